/*
 * Builds the main window's widget tree and restores its last size and splitter position. The
 * constructor calls setupUi, then setupConnections, then restoreWindowState. setupUi puts a
 * splitter (input column, preview pane) above a status row. Each builder creates its widgets,
 * stores pointers to them in MainWindow's fields for the other parts of the class, and returns a
 * widget or layout that its caller places. The preview pane's stacked widget receives its pages in
 * a fixed order: dual, slide, playback. Translatable texts that change with state are passed as
 * functions, so they can be made again in a new language.
 */
#include "main_window.h"

#include "image_viewer.h"
#include "settings_store.h"
#include "sr_worker.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVideoWidget>

#include <QtMath>

namespace {

// Holds the box layout of one form row.
class Wrap : public QWidget {};

// A titled panel frame: the title label on top, the content added below it.
QVBoxLayout* makePanelFrame(QWidget* panel, const QString& title, QLabel** titleOut)
{
    // The title label is added first, so whatever the caller adds to the returned layout sits
    // below it. titleOut may be null; otherwise it receives the label so the caller can retitle it
    // later.
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(4);
    auto* label = new QLabel(title);
    label->setObjectName("panelTitle");
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box->addWidget(label);
    if (titleOut)
        *titleOut = label;
    return box;
}

QWidget* makeImagePanel(ImageViewer* viewer, const QString& title, QLabel** titleOut)
{
    auto* panel = new QWidget;
    // Stretch 1 gives the viewer all the height left under the title.
    makePanelFrame(panel, title, titleOut)->addWidget(viewer, 1);
    return panel;
}

QWidget* makeVideoPanel(QVideoWidget* video, const QString& title, QLabel** titleOut)
{
    auto* panel = new QWidget;
    QVBoxLayout* box = makePanelFrame(panel, title, titleOut);

    // The scroll area lets a video wider or taller than the panel be scrolled. With
    // widgetResizable set, it stretches the video to the viewport when the viewport is larger.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setObjectName("previewScroller");
    scroll->viewport()->setObjectName("previewViewport");
    // These attributes are set false explicitly, so the scroller and its viewport keep Qt's normal
    // background painting.
    scroll->setAttribute(Qt::WA_OpaquePaintEvent, false);
    scroll->viewport()->setAttribute(Qt::WA_NoSystemBackground, false);
    scroll->viewport()->setAttribute(Qt::WA_PaintOnScreen, false);

    video->setMinimumSize(320, 180);
    video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    video->setAspectRatioMode(Qt::KeepAspectRatio);
    video->setAttribute(Qt::WA_NativeWindow);
    // setWidget reparents the video into the scroll area, which from then on owns it.
    scroll->setWidget(video);
    box->addWidget(scroll, 1);
    return panel;
}

// The height of a line of text in `font` whichever of its families draws
// it: the tallest ascent and the deepest descent among them.
int lineHeight(const QFont& font)
{
    // Families missing from the font database are skipped. The font's own metrics are always
    // included, so with no usable family the result is simply its own height. For example, own
    // ascent 11 and descent 3, and one family with ascent 13 and descent 4: ceil(13 + 4) = 17.
    qreal ascent = 0;
    qreal descent = 0;
    for (const QString& family : font.families()) {
        if (!QFontDatabase::hasFamily(family))
            continue;
        QFont member = font;
        member.setFamilies({family});
        const QFontMetricsF metrics(member);
        ascent = qMax(ascent, metrics.ascent());
        descent = qMax(descent, metrics.descent());
    }
    const QFontMetricsF own(font);
    return qCeil(qMax(ascent, own.ascent()) + qMax(descent, own.descent()));
}

QPushButton* toolButton(const QString& text)
{
    auto* b = new QPushButton(text);
    b->setObjectName("toolBtn");
    return b;
}

// The remembered output size: the program's store first, the legacy store
// when the program has none (or a negative one). ScaleSource has no item.
int rememberedScaleMode()
{
    // For example, with no "output/scale" in the program store, or a stored -1, the legacy store
    // is read with default 1. A value equal to ScaleSource becomes Scale2K. A value with no
    // matching item makes findData return -1 further on, and the combo falls back to index 2.
    ProgramSettings store;
    const QVariant stored = store.value("output/scale");
    int value = -1;
    if (stored.isValid())
        value = stored.toInt();
    if (!stored.isValid() || value < 0) {
        LegacySettings legacy;
        value = legacy.value("output/scale", 1).toInt();
    }
    if (value == ScaleSource)
        value = Scale2K;
    return value;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Lumitra"));
    resize(1400, 900);
    // The video panels paint their frames in software: on Qt's GL video
    // path a player's pictures now and then never start when it begins.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    setupUi();            // the widgets: input column, preview pane, status row
    setupConnections();   // menus, shortcuts, media players and every signal
    restoreWindowState(); // the layout the user left last time
}

MainWindow::~MainWindow()
{
    // The order is playback first, then the current worker, then the job threads of earlier jobs
    // that were left running.
    stopVideoPlayback();
    stopWorker();
    endAbandonedJobs();
}

void MainWindow::setupUi()
{
    // Accepting drops lets the dragEnterEvent and dropEvent overrides receive files.
    setAcceptDrops(true);
    setMinimumSize(1080, 700);

    auto* central = new QWidget;
    setCentralWidget(central);
    // Kept as a field so its state can be saved and restored. Only the preview side stretches, and
    // neither side can collapse. The starting sizes of 400 and 1000 add up to the 1400 width set
    // in the constructor.
    splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildInputColumn());
    splitter->addWidget(buildPreviewPane());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({400, 1000});

    auto* centralBox = new QVBoxLayout(central);
    centralBox->setContentsMargins(0, 0, 0, 0);
    centralBox->addWidget(splitter, 1);
    centralBox->addLayout(buildStatusRow());
    fitOutputPlaceholder();
}

// Left column: brand, media input card, start/cancel, save, log.
QWidget* MainWindow::buildInputColumn()
{
    auto* left = new QWidget;
    // The column never gets narrower than kInputColumnMinWidth, which is 340.
    left->setMinimumWidth(kInputColumnMinWidth);
    auto* leftBox = new QVBoxLayout(left);
    leftBox->setContentsMargins(14, 14, 10, 10);
    leftBox->setSpacing(10);

    brandHeader = new QLabel(tr("✨  Lumitra"));
    brandHeader->setObjectName("brandHeader");
    leftBox->addWidget(brandHeader);

    leftBox->addWidget(buildMediaInputCard());

    auto* runBox = new QHBoxLayout;
    runBox->setSpacing(8);
    startBtn = new QPushButton(tr("🚀  Start Lumitra Enhance"));
    startBtn->setObjectName("primaryBtn");
    startBtn->setFixedHeight(44);
    cancelBtn = new QPushButton(tr("Cancel"));
    // Cancel, and Save below, start disabled because no job or result exists yet.
    cancelBtn->setEnabled(false);
    cancelBtn->setFixedHeight(44);
    runBox->addWidget(startBtn, 1);
    runBox->addWidget(cancelBtn);
    leftBox->addLayout(runBox);

    saveBtn = new QPushButton(tr("💾  Save Current Result"));
    saveBtn->setEnabled(false);
    leftBox->addWidget(saveBtn);

    logLabel = new QLabel(tr("Log:"));
    logLabel->setObjectName("sectionTitle");
    leftBox->addWidget(logLabel);

    // Plain text only, with no undo history. The document keeps at most 500 blocks; past that, the
    // oldest are dropped from the top.
    logView = new QTextEdit;
    logView->setReadOnly(true);
    logView->setAcceptRichText(false);
    logView->document()->setUndoRedoEnabled(false);
    logView->document()->setMaximumBlockCount(500);
    leftBox->addWidget(logView, 1);
    // The log follows its end while it shows its end: after a new line, and
    // after the view changed its height, the last line stays in sight. Once
    // scrolled up by the user, it stays where it was scrolled to.
    QScrollBar* logBar = logView->verticalScrollBar();
    // logFollowsEnd is true only while the bar is at its maximum. For example, with maximum 800,
    // dragging to 600 stops following, and dragging back to 800 resumes it. rangeChanged then
    // jumps to the new maximum only while following.
    connect(logBar, &QScrollBar::valueChanged, this,
            [this, logBar](int value) { logFollowsEnd = value >= logBar->maximum(); });
    connect(logBar, &QScrollBar::rangeChanged, this, [this, logBar](int, int maximum) {
        if (logFollowsEnd)
            logBar->setValue(maximum);
    });
    return left;
}

// The card with the import buttons, the two path fields and the output size.
QGroupBox* MainWindow::buildMediaInputCard()
{
    inputGroup = new QGroupBox(tr("Media Input"));
    auto* form = new QFormLayout(inputGroup);
    form->setVerticalSpacing(8);
    form->setHorizontalSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // A one-widget addRow spans both form columns, so the import buttons take the whole row width.
    auto* importRow = new Wrap;
    auto* importBox = new QHBoxLayout(importRow);
    importBox->setContentsMargins(0, 0, 0, 0);
    importBox->setSpacing(8);
    importImageBtn = new QPushButton(tr("🖼  Import Image"));
    importImageBtn->setObjectName("importBtn");
    importImageBtn->setFixedHeight(36);
    importVideoBtn = new QPushButton(tr("🎬  Import Video"));
    importVideoBtn->setObjectName("importBtnVideo");
    importVideoBtn->setFixedHeight(36);
    importBox->addWidget(importImageBtn, 1);
    importBox->addWidget(importVideoBtn, 1);
    form->addRow(importRow);

    inputLabel = new QLabel(tr("Input:"));
    inputEdit = new QLineEdit;
    inputEdit->setPlaceholderText(tr("Input media path (auto-detect image/video)"));
    form->addRow(inputLabel, inputEdit);

    outputLabel = new QLabel(tr("Output:"));
    auto* outputRow = new Wrap;
    auto* outputBox = new QHBoxLayout(outputRow);
    outputBox->setContentsMargins(0, 0, 0, 0);
    outputBox->setSpacing(6);
    outputEdit = new QLineEdit;
    outputEdit->setPlaceholderText(tr("Output path (optional, auto if empty)"));
    browseOutputBtn = new QPushButton(tr("..."));
    browseOutputBtn->setFixedWidth(44);
    outputBox->addWidget(outputEdit, 1);
    outputBox->addWidget(browseOutputBtn);
    form->addRow(outputLabel, outputRow);

    scaleLabel = new QLabel(tr("Resolution:"));
    scaleCombo = new QComboBox;
    scaleCombo->setMinimumContentsLength(20);
    scaleCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    scaleCombo->setFixedHeight(28);
    // The items must exist before findData, which searches their data.
    fillScaleItems();
    const int startIndex = scaleCombo->findData(rememberedScaleMode());
    // Index 2 is used when the remembered value matches no item.
    scaleCombo->setCurrentIndex(startIndex >= 0 ? startIndex : 2);
    // Connected after the starting index is set, so restoring the selection does not write it
    // back. Each later choice stores the item's data at once.
    connect(scaleCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        ProgramSettings store;
        store.setValue("output/scale", scaleCombo->itemData(index).toInt());
    });
    form->addRow(scaleLabel, scaleCombo);

    // A shared minimum width keeps the three captions the same width in the label column.
    for (QLabel* caption : {inputLabel, outputLabel, scaleLabel}) {
        caption->setMinimumWidth(72);
        caption->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    }
    return inputGroup;
}

// Preview pane: the tool row over the three pages (dual, slide, playback).
QWidget* MainWindow::buildPreviewPane()
{
    auto* preview = new QWidget;
    preview->setObjectName("previewPane");
    auto* previewBox = new QVBoxLayout(preview);
    previewBox->setContentsMargins(10, 10, 10, 10);
    previewBox->setSpacing(8);
    previewBox->addLayout(buildPreviewTools());

    // Pages are added in this order, giving them indexes 0 (dual), 1 (slide) and 2 (playback).
    stack = new QStackedWidget;
    stack->addWidget(buildDualPage());
    stack->addWidget(buildSlidePage());
    stack->addWidget(buildPlaybackPage());
    previewBox->addWidget(stack, 1);

    // Empty states.
    showEmptySource();
    showEmptyResult();
    showResultTag([] { return tr("SR Result"); });
    leftViewer->zoomToFit();
    rightViewer->zoomToFit();
    return preview;
}

// Zoom label and buttons, the mode toggle, the frame counter and Play.
QHBoxLayout* MainWindow::buildPreviewTools()
{
    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    zoomLabel = new QLabel(tr("Zoom:"));
    zoomLabel->setObjectName("toolLabel");
    zoomLabel->setMinimumWidth(72);
    zoomFitBtn = toolButton(tr("⤢ Fit"));
    zoomActualBtn = toolButton(tr("1:1"));
    zoomInBtn = toolButton(tr("＋"));
    zoomOutBtn = toolButton(tr("−"));
    modeBtn = toolButton(tr("⎯⎯⎯  Switch to Slide/Compare"));
    // The mode button is checkable, so its checked state carries which compare mode is chosen.
    modeBtn->setCheckable(true);
    frameLabel = new QLabel;
    frameLabel->setObjectName("frameLabel");
    // Set through showText rather than setText, so the dash is made again when the language
    // changes.
    showText(frameLabel, [] { return tr("—"); });
    playBtn = new QPushButton(tr("▶  Play"));
    playBtn->setObjectName("playBtn");
    // Play starts disabled, as there is nothing to play at start-up.
    playBtn->setEnabled(false);
    tools->addWidget(zoomLabel);
    tools->addWidget(zoomFitBtn);
    tools->addWidget(zoomActualBtn);
    tools->addWidget(zoomInBtn);
    tools->addWidget(zoomOutBtn);
    tools->addSpacing(16);
    tools->addWidget(modeBtn);
    tools->addStretch();
    tools->addWidget(frameLabel);
    tools->addWidget(playBtn);
    // Only the zoom buttons are wired here, each straight to its slot.
    connect(zoomFitBtn, &QPushButton::clicked, this, &MainWindow::onZoomFit);
    connect(zoomActualBtn, &QPushButton::clicked, this, &MainWindow::onZoomActual);
    connect(zoomInBtn, &QPushButton::clicked, this, &MainWindow::onZoomIn);
    connect(zoomOutBtn, &QPushButton::clicked, this, &MainWindow::onZoomOut);
    return tools;
}

// Page 0: the original and the result side by side.
QWidget* MainWindow::buildDualPage()
{
    auto* dual = new QWidget;
    auto* dualBox = new QHBoxLayout(dual);
    dualBox->setContentsMargins(0, 0, 0, 0);
    dualBox->setSpacing(8);
    // The viewers are created without a parent. The panel's layout reparents them when they are
    // added.
    leftViewer = new ImageViewer(nullptr);
    leftViewer->setMode(ImageViewer::Single);
    rightViewer = new ImageViewer(nullptr);
    rightViewer->setMode(ImageViewer::Single);
    dualBox->addWidget(makeImagePanel(leftViewer, tr("◀  Original  (Input)"), &leftPanelTitle), 1);
    dualBox->addWidget(makeImagePanel(rightViewer, tr("▶  SR Result  (Output)"), &rightPanelTitle), 1);
    return dual;
}

// Page 1: the slide compare.
QWidget* MainWindow::buildSlidePage()
{
    auto* slidePage = new QWidget;
    auto* slideBox = new QVBoxLayout(slidePage);
    slideBox->setContentsMargins(4, 4, 4, 4);
    slideBox->setSpacing(4);
    slideTitle = new QLabel(tr("⎯⎯⎯  Slide Compare (drag the center handle to compare Before / After)"));
    slideTitle->setObjectName("panelTitleSlide");
    slideViewer = new ImageViewer(nullptr);
    slideViewer->setObjectName("slideViewer");
    slideViewer->setMode(ImageViewer::SlideCompare);
    // The slide handle starts at the middle, 50 percent.
    slideViewer->setSplitPercent(50);
    slideBox->addWidget(slideTitle);
    slideBox->addWidget(slideViewer, 1);
    return slidePage;
}

// Page 2: synchronized playback of the two videos.
QWidget* MainWindow::buildPlaybackPage()
{
    playbackPage = new QWidget;
    auto* playBox = new QVBoxLayout(playbackPage);
    playBox->setContentsMargins(4, 4, 4, 4);
    playBox->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    playbackTitle = new QLabel(tr("▶  Side-by-Side Playback  (left = Original, right = SR Result)"));
    playbackTitle->setObjectName("panelTitleSlide");
    playbackFitBtn = toolButton(tr("⤢  Fit"));
    playbackFitBtn->setCheckable(true);
    playbackFitBtn->setChecked(false);
    playbackFitBtn->setToolTip(tr("Current display mode — click to toggle\nFit:  videos scaled to fit panels\n1:1:  "
                                  "actual video pixel size, scroll to compare"));
    header->addWidget(playbackTitle, 1);
    header->addWidget(playbackFitBtn);
    playBox->addLayout(header);

    auto* videos = new QHBoxLayout;
    videos->setContentsMargins(0, 0, 0, 0);
    videos->setSpacing(8);
    originalVideoWidget = new QVideoWidget(nullptr);
    resultVideoWidget = new QVideoWidget(nullptr);
    QWidget* originalPanel = makeVideoPanel(originalVideoWidget, tr("◀  Original  (Input)"), &originalVideoTitle);
    QWidget* resultPanel = makeVideoPanel(resultVideoWidget, tr("▶  SR Result  (Output)"), &resultVideoTitle);
    // makeVideoPanel returns only the panel. Each panel holds exactly one QScrollArea, so
    // findChild returns the one made for that video.
    originalScrollArea = originalPanel->findChild<QScrollArea*>();
    resultScrollArea = resultPanel->findChild<QScrollArea*>();
    videos->addWidget(originalPanel, 1);
    videos->addWidget(resultPanel, 1);
    playBox->addLayout(videos, 1);

    auto* transport = new QHBoxLayout;
    transport->setContentsMargins(4, 0, 4, 0);
    transport->setSpacing(10);
    backBtn = toolButton(tr("←  Back to Compare"));
    backBtn->setToolTip(tr("Stop playback and return to the comparison view"));
    seekSlider = new QSlider(Qt::Horizontal);
    // A range of 0 to 0, disabled: there is nothing to seek yet.
    seekSlider->setRange(0, 0);
    seekSlider->setEnabled(false);
    seekSlider->setToolTip(tr("Drag to seek — both players stay in sync"));
    timeLabel = new QLabel(QStringLiteral("0:00 / 0:00"));
    timeLabel->setObjectName("timeLabel");
    transport->addWidget(backBtn);
    transport->addWidget(seekSlider, 1);
    transport->addWidget(timeLabel);
    playBox->addLayout(transport);
    return playbackPage;
}

// The status line and the progress bar below both columns.
QHBoxLayout* MainWindow::buildStatusRow()
{
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(14, 8, 14, 8);
    statusLabel = new QLabel;
    statusLabel->setObjectName("statusLabel");
    showText(statusLabel, [] { return tr("Ready."); });
    // One height in every state: the symbols of some status texts come from
    // fonts of taller lines, and a row that grew with them would shrink the
    // log view above it.
    statusLabel->ensurePolished();
    statusLabel->setFixedHeight(lineHeight(statusLabel->font()));
    progressBar = new QProgressBar;
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    progressBar->setMinimumWidth(180);
    progressBar->setMaximumWidth(320);
    // The progress bar stays hidden until a job shows it. Its width is held between 180 and 320.
    progressBar->hide();
    statusRow->addWidget(statusLabel, 1);
    statusRow->addWidget(progressBar);
    return statusRow;
}

void MainWindow::restoreWindowState()
{
    ProgramSettings store;
    // On a first run the stored values are empty, and restoring is skipped. The constructor's 1400
    // by 900 size and the 400/1000 split then stand.
    const QByteArray geometry = store.value("ui/geometry").toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray splitterState = store.value("ui/splitter").toByteArray();
    if (!splitterState.isEmpty() && splitter)
        splitter->restoreState(splitterState);
}
