// The window's menu bar, keyboard shortcuts, media players and the wiring of
// every control to its slot.
#include "main_window.h"

#include "image_viewer.h"
#include "panel_video_feed.h"
#include "player_decoders.h"

#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QLabel>
#include <QVideoSink>
#include <QVideoWidget>

namespace {

// The platform's standard key, or the given one where the platform has none
// (Preferences and sometimes Quit have no binding outside macOS).
QKeySequence standardOr(QKeySequence::StandardKey key, const char* fallback)
{
    // A standard key with no binding on this platform gives an empty sequence, and the fallback
    // text is parsed instead. For example, Preferences with no platform binding becomes Ctrl+,.
    const QKeySequence standard(key);
    return standard.isEmpty() ? QKeySequence(QString::fromLatin1(fallback)) : standard;
}

} // namespace

// Every action is parented to the window. modeBtn must already exist, because the mode action is
// wired to it below.
void MainWindow::setupMenus()
{
    QMenuBar* bar = menuBar();

    actAbout = new QAction(tr("About Lumitra"), this);
    // With the About, Preferences and Quit roles, Qt can move these three actions into the
    // platform's application menu.
    actAbout->setMenuRole(QAction::AboutRole);
    connect(actAbout, &QAction::triggered, this, &MainWindow::onAbout);
    actSettings = new QAction(tr("Settings…"), this);
    actSettings->setMenuRole(QAction::PreferencesRole);
    actSettings->setShortcut(standardOr(QKeySequence::Preferences, "Ctrl+,"));
    connect(actSettings, &QAction::triggered, this, &MainWindow::onPreferences);
    actQuit = new QAction(tr("Quit Lumitra"), this);
    actQuit->setMenuRole(QAction::QuitRole);
    actQuit->setShortcut(standardOr(QKeySequence::Quit, "Ctrl+Q"));
    // Quit goes straight to the application's quit slot rather than through a window slot.
    connect(actQuit, &QAction::triggered, qApp, &QCoreApplication::quit);

    appMenu = bar->addMenu(tr("Lumitra"));
    appMenu->addAction(actAbout);
    appMenu->addSeparator();
    appMenu->addAction(actSettings);
    appMenu->addSeparator();
    appMenu->addAction(actQuit);

    fileMenu = bar->addMenu(tr("&File"));
    actImportImage = new QAction(tr("Import Image"), this);
    actImportImage->setShortcut(QKeySequence::Open);
    actImportVideo = new QAction(tr("Import Video"), this);
    actImportVideo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    actSaveResult = new QAction(tr("Save Current Result"), this);
    actSaveResult->setShortcut(QKeySequence::Save);
    // Save starts disabled.
    actSaveResult->setEnabled(false);
    fileMenu->addAction(actImportImage);
    fileMenu->addAction(actImportVideo);
    fileMenu->addSeparator();
    fileMenu->addAction(actSaveResult);
    connect(actImportImage, &QAction::triggered, this, &MainWindow::onImportImage);
    connect(actImportVideo, &QAction::triggered, this, &MainWindow::onImportVideo);
    connect(actSaveResult, &QAction::triggered, this, &MainWindow::onSaveResult);

    viewMenu = bar->addMenu(tr("&View"));
    actZoomFit = new QAction(tr("Fit Window"), this);
    actZoomFit->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
    actZoomActual = new QAction(tr("Actual Size"), this);
    actZoomActual->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
    actZoomIn = new QAction(tr("Zoom In"), this);
    actZoomIn->setShortcut(QKeySequence::ZoomIn);
    actZoomOut = new QAction(tr("Zoom Out"), this);
    actZoomOut->setShortcut(QKeySequence::ZoomOut);
    // The mode action is checkable so that its check mark can mirror modeBtn through the two
    // connections below.
    actToggleMode = new QAction(tr("Switch to Slide/Compare"), this);
    actToggleMode->setCheckable(true);
    viewMenu->addAction(actZoomFit);
    viewMenu->addAction(actZoomActual);
    viewMenu->addAction(actZoomIn);
    viewMenu->addAction(actZoomOut);
    viewMenu->addSeparator();
    viewMenu->addAction(actToggleMode);
    connect(actZoomFit, &QAction::triggered, this, &MainWindow::onZoomFit);
    connect(actZoomActual, &QAction::triggered, this, &MainWindow::onZoomActual);
    connect(actZoomIn, &QAction::triggered, this, &MainWindow::onZoomIn);
    connect(actZoomOut, &QAction::triggered, this, &MainWindow::onZoomOut);
    // The menu item flips the button; every change of the button shows in
    // the check mark (setChecked does not trigger, so this cannot loop).
    connect(actToggleMode, &QAction::triggered, modeBtn, &QPushButton::toggle);
    connect(modeBtn, &QPushButton::toggled, actToggleMode, &QAction::setChecked);

    helpMenu = bar->addMenu(tr("&Help"));
    actDisclaimer = new QAction(tr("Disclaimer…"), this);
    actHelpAbout = new QAction(tr("About Lumitra"), this);
    // NoRole keeps this second About item in the Help menu instead of having it merged with the
    // first one by its menu role; both call onAbout.
    actHelpAbout->setMenuRole(QAction::NoRole);
    helpMenu->addAction(actDisclaimer);
    helpMenu->addSeparator();
    helpMenu->addAction(actHelpAbout);
    connect(actDisclaimer, &QAction::triggered, this, &MainWindow::onDisclaimer);
    connect(actHelpAbout, &QAction::triggered, this, &MainWindow::onAbout);
}

void MainWindow::setupConnections()
{
    // The menus are built first, so their actions exist before the buttons and players are wired.
    setupMenus();

    connect(importImageBtn, &QPushButton::clicked, this, &MainWindow::onImportImage);
    connect(importVideoBtn, &QPushButton::clicked, this, &MainWindow::onImportVideo);
    connect(browseOutputBtn, &QPushButton::clicked, this, &MainWindow::onChooseOutput);
    connect(startBtn, &QPushButton::clicked, this, &MainWindow::onStart);
    connect(cancelBtn, &QPushButton::clicked, this, &MainWindow::onCancel);
    connect(saveBtn, &QPushButton::clicked, this, &MainWindow::onSaveResult);
    // The button's toggled signal is the only route to onToggleMode. The menu item reaches it by
    // toggling the button, so both paths run the same slot once.
    connect(modeBtn, &QPushButton::toggled, this, &MainWindow::onToggleMode);
    connect(playBtn, &QPushButton::clicked, this, &MainWindow::onPlayPause);
    // The start button's state is rechecked on every edit of the input text, while loading the
    // input waits for editingFinished.
    connect(inputEdit, &QLineEdit::textChanged, this, &MainWindow::updateStartEnabled);

    // Both shortcuts use the window context, so they fire wherever focus is in the window, and
    // they call the same slots as the Start and Cancel buttons.
    auto* startKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Return")), this);
    startKey->setContext(Qt::WindowShortcut);
    connect(startKey, &QShortcut::activated, this, &MainWindow::onStart);
    auto* cancelKey = new QShortcut(QKeySequence::Cancel, this);
    cancelKey->setContext(Qt::WindowShortcut);
    connect(cancelKey, &QShortcut::activated, this, &MainWindow::onCancel);
    // Space is bound to the stack with the widget-with-children context, so it fires only while
    // focus is in the stacked pages; elsewhere the key keeps its usual meaning.
    auto* playKey = new QShortcut(QKeySequence(Qt::Key_Space), stack);
    playKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(playKey, &QShortcut::activated, this, &MainWindow::onPlayPause);

    connect(backBtn, &QPushButton::clicked, this, &MainWindow::onBackToCompare);
    connect(seekSlider, &QSlider::sliderPressed, this, &MainWindow::onSeekSliderPressed);
    connect(seekSlider, &QSlider::sliderMoved, this, &MainWindow::onSeekSliderMoved);
    connect(seekSlider, &QSlider::sliderReleased, this, &MainWindow::onSeekSliderReleased);

    // Only the left and slide viewers report zoom, so on the dual page the read-out follows the
    // left panel. The slide slot ignores reports unless page 1 is shown.
    connect(leftViewer, &ImageViewer::zoomChanged, this, &MainWindow::onLeftViewerZoomChanged);
    connect(slideViewer, &ImageViewer::zoomChanged, this, &MainWindow::onSlideViewerZoomChanged);
    // The read-out shows a dash until a viewer first reports its zoom.
    showText(zoomLabel, [] { return tr("Zoom: —"); });

    // Both players decode at once: each gets a share of the cores.
    player_decoders::shareCores();
    originalPlayer = new QMediaPlayer(this);
    resultPlayer = new QMediaPlayer(this);
    originalAudioOut = new QAudioOutput(this);
    resultAudioOut = new QAudioOutput(this);
    // Only the original player's audio is audible: the result output's volume is set to zero
    // below.
    originalPlayer->setAudioOutput(originalAudioOut);
    // Each player's pictures reach its panel thinned to the panel's size.
    originalFeed = new PanelVideoFeed(originalVideoWidget, this);
    resultFeed = new PanelVideoFeed(resultVideoWidget, this);
    originalPlayer->setVideoOutput(originalFeed->sink());
    resultPlayer->setAudioOutput(resultAudioOut);
    resultPlayer->setVideoOutput(resultFeed->sink());
    resultAudioOut->setVolume(0.0f);

    // Position, duration and media status come from the original player alone, so it drives the
    // transport.
    connect(originalPlayer, &QMediaPlayer::positionChanged, this, &MainWindow::onOriginalPositionChanged);
    connect(originalPlayer, &QMediaPlayer::durationChanged, this, &MainWindow::onOriginalDurationChanged);
    connect(originalPlayer, &QMediaPlayer::mediaStatusChanged, this, &MainWindow::onOriginalMediaStatusChanged);
    connect(originalPlayer, &QMediaPlayer::errorOccurred, this, &MainWindow::onOriginalPlayerError);
    connect(resultPlayer, &QMediaPlayer::errorOccurred, this, &MainWindow::onResultPlayerError);

    // qOverload<> selects the no-argument overload of onTogglePlaybackFit for the clicked signal.
    connect(playbackFitBtn, &QPushButton::clicked, this, qOverload<>(&MainWindow::onTogglePlaybackFit));

    // Both players report to one loaded slot. For the original player this runs after
    // onOriginalMediaStatusChanged, because Qt calls slots in the order they were connected.
    connect(originalPlayer, &QMediaPlayer::mediaStatusChanged, this, &MainWindow::onPlayerMediaLoaded);
    connect(resultPlayer, &QMediaPlayer::mediaStatusChanged, this, &MainWindow::onPlayerMediaLoaded);
    // The pictures that reach the panels: where the left one stands, and
    // when a seek of the right one has landed.
    connect(originalVideoWidget->videoSink(), &QVideoSink::videoFrameChanged, this, &MainWindow::onLeaderFrame);
    connect(resultVideoWidget->videoSink(), &QVideoSink::videoFrameChanged, this, &MainWindow::onFollowerFrame);

    connect(inputEdit, &QLineEdit::editingFinished, this, &MainWindow::onInputEditingFinished);

    // With every connection made, the start button, preview tools and transport controls get their
    // initial states.
    updateStartEnabled();
    updatePreviewToolState();
    updateTransportUi();
}
