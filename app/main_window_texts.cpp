// The window's cross-cutting services and small dialogs: the coloured log
// view, the scale tag, the error look of the status row, the preview tool
// state, re-translation (with the output-size items and the viewers' empty
// states), About/Disclaimer/Settings, layout saving and the close question.
#include "main_window.h"

#include "image_viewer.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "theme.h"
#include "window_rules.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

namespace {

// The single Close button at the foot of a small dialog.
void addCloseButton(QDialog& dialog, QVBoxLayout* box)
{
    // The box is a child of the dialog and is deleted with it; its only button emits rejected,
    // which closes the dialog through reject, so exec returns Rejected.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    box->addWidget(buttons);
}

// Marks a widget "error" or "ok" through its "state" property so styling keyed on that property
// can tell the two apart; a null widget is skipped.
void setStateProperty(QWidget* widget, bool error)
{
    if (!widget)
        return;
    widget->setProperty("state", error ? QStringLiteral("error") : QStringLiteral("ok"));
    // Changing a dynamic property does not by itself make the style look at it again; unpolish and
    // then polish make it re-apply the rules, and update repaints with the new look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// Each message becomes one HTML line stamped with the 24-hour time, such as 14:05:09; append adds
// it as a new block at the end, so lastBlock below is the line just added.
void MainWindow::log(const QString& message)
{
    logView->append(window_rules::logLineHtml(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), message));
    // Every line as high as a line of the log's own font: a symbol or a
    // Chinese character drawn from a fallback font would make its line
    // taller than the others.
    QTextCursor line(logView->document()->lastBlock());
    // FixedHeight ignores the glyphs' own heights: with a log font whose line spacing is 17 px,
    // every block is exactly 17 px tall.
    QTextBlockFormat format = line.blockFormat();
    format.setLineHeight(logView->fontMetrics().lineSpacing(), QTextBlockFormat::FixedHeight);
    line.setBlockFormat(format);
}

QString MainWindow::currentScaleTag() const
{
    // Before the combo exists, the tag falls back to the 2K scale.
    return window_rules::scaleTag(scaleCombo ? scaleCombo->currentData().toInt() : int(Scale2K));
}

void MainWindow::setStatusError(bool on)
{
    // The flag is kept with the look so other code can read it; the self-test's exit status checks
    // errorState. The status label and progress bar always change together.
    errorState = on;
    setStateProperty(statusLabel, on);
    setStateProperty(progressBar, on);
}

void MainWindow::updatePreviewToolState()
{
    // Missing pages count as not playback, so this can run before the stack is built. Every widget
    // and action below is null-checked for the same reason.
    const bool notPlayback = !(stack && playbackPage && stack->currentWidget() == playbackPage);
    const bool hasImage = !sourceImage.isNull() || !resultImage.isNull();
    // Zoom needs a source or result picture and a compare page: with a result but the playback
    // page shown, both zoom and the mode switch are off.
    const bool zoomOn = hasImage && notPlayback;
    for (QWidget* w :
         {static_cast<QWidget*>(zoomFitBtn), static_cast<QWidget*>(zoomActualBtn), static_cast<QWidget*>(zoomInBtn),
          static_cast<QWidget*>(zoomOutBtn), static_cast<QWidget*>(zoomLabel)})
        if (w)
            w->setEnabled(zoomOn);
    for (QAction* a : {actZoomFit, actZoomActual, actZoomIn, actZoomOut})
        if (a)
            a->setEnabled(zoomOn);
    if (modeBtn)
        modeBtn->setEnabled(notPlayback);
    if (actToggleMode)
        actToggleMode->setEnabled(notPlayback);
}

void MainWindow::changeEvent(QEvent* event)
{
    // The base handling runs first; a language change, raised when a translator is installed or
    // removed, then rewrites every text.
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void MainWindow::retranslateUi()
{
    setWindowTitle(tr("Lumitra"));
    brandHeader->setText(tr("✨  Lumitra"));
    inputGroup->setTitle(tr("Media Input"));
    importImageBtn->setText(tr("🖼  Import Image"));
    importVideoBtn->setText(tr("🎬  Import Video"));
    inputLabel->setText(tr("Input:"));
    outputLabel->setText(tr("Output:"));
    scaleLabel->setText(tr("Resolution:"));
    inputEdit->setPlaceholderText(tr("Input media path (auto-detect image/video)"));
    outputEdit->setPlaceholderText(tr("Output path (optional, auto if empty)"));

    // The resolution items again, keeping the chosen one (or "2K").
    const QVariant chosen = scaleCombo->currentData();
    // blockSignals returns the previous state, which is restored afterwards; without it, clear and
    // addItem would report index changes to listeners as if the user had chosen.
    const bool wasBlocked = scaleCombo->blockSignals(true);
    fillScaleItems();
    scaleCombo->blockSignals(wasBlocked);
    const int index = scaleCombo->findData(chosen);
    // The earlier choice is found by its data, not by its text, because the texts change language;
    // if it is not found (-1), index 2 is the third item fillScaleItems adds, the 2K entry.
    scaleCombo->setCurrentIndex(index >= 0 ? index : 2);

    // While a job runs the button says so; afterwards it returns to its idle
    // text in the language of now.
    if (running) {
        startBtn->setText(tr("⚙  Running…"));
        // The idle text is also stored on the button in the new language, so restoring it after
        // the job uses the current language.
        startBtn->setProperty("sr_orig_text", tr("🚀  Start Lumitra Enhance"));
    } else {
        startBtn->setText(tr("🚀  Start Lumitra Enhance"));
    }
    cancelBtn->setText(tr("Cancel"));
    saveBtn->setText(tr("💾  Save Current Result"));
    logLabel->setText(tr("Log:"));
    zoomFitBtn->setText(tr("⤢ Fit"));
    // The button names the view it switches to: checked means the slide view is up, so it offers
    // the dual split.
    modeBtn->setText(modeBtn->isChecked() ? tr("⬡  Switch to Dual Split (two panels)")
                                          : tr("⎯⎯⎯  Switch to Slide/Compare"));
    // Playing, or about to: both players still load before they start.
    const bool playing = playbackActive && originalPlayer &&
                         (startWhenLoaded || originalPlayer->playbackState() == QMediaPlayer::PlayingState);
    // Shows Pause while playing or while waiting for both players to load, otherwise Play.
    playBtn->setText(playing ? tr("⏸  Pause") : tr("▶  Play"));
    leftPanelTitle->setText(tr("◀  Original  (Input)"));
    rightPanelTitle->setText(tr("▶  SR Result  (Output)"));
    slideTitle->setText(tr("⎯⎯⎯  Slide Compare (drag the center handle to compare Before / After)"));
    originalVideoTitle->setText(tr("◀  Original  (Input)"));
    resultVideoTitle->setText(tr("▶  SR Result  (Output)"));
    // There are three titles: no playback, playback with a result video, and playback of the
    // original alone when there is no result path yet.
    if (!playbackActive)
        playbackTitle->setText(tr("▶  Side-by-Side Playback  (left = Original, right = SR Result)"));
    else if (!resultVideoPath.isEmpty())
        playbackTitle->setText(tr("▶  Side-by-Side  (left = Original, right = SR Result)"));
    else
        playbackTitle->setText(tr("▶  Original Only  (SR Result not ready yet — run process first)"));
    // The button shows the current display mode, Fit when playbackFit is set and 1:1 Pixel
    // otherwise.
    playbackFitBtn->setText(playbackFit ? tr("⤢  Fit") : tr("1:1  Pixel"));
    playbackFitBtn->setToolTip(tr("Current display mode — click to toggle\nFit:  videos scaled to fit panels\n"
                                  "1:1:  actual video pixel size, scroll to compare"));
    backBtn->setText(tr("←  Back to Compare"));
    backBtn->setToolTip(tr("Stop playback and return to the comparison view"));
    seekSlider->setToolTip(tr("Drag to seek — both players stay in sync"));

    // Only empty viewers are rebuilt, so their empty-state texts come in the new language; a
    // viewer holding a picture is left as it is.
    if (sourceImage.isNull())
        showEmptySource();
    if (resultImage.isNull())
        showEmptyResult();

    // The texts of what the window shows now (status line, frame and zoom
    // read-outs, busy card, result badge), made again; the viewers paint
    // their own texts anew.
    for (auto it = labelTexts.cbegin(); it != labelTexts.cend(); ++it)
        it.key()->setText(it.value()());
    for (ImageViewer* viewer : {leftViewer, rightViewer, slideViewer}) {
        // busyText is empty until showBusyText first runs; only a viewer showing a busy message
        // now gets the new one, and viewers without one stay clear.
        if (busyText && !viewer->busyText().isEmpty())
            viewer->setBusyMessage(busyText());
        viewer->viewport()->update();
    }
    // The tag function is set only by showResultTag, so no tag is written before one was shown.
    if (resultTagText)
        slideViewer->setResultTag(resultTagText());
    // This runs after the new placeholder is set above, since the field's width depends on that
    // text's width in the new language.
    fitOutputPlaceholder();

    appMenu->setTitle(tr("Lumitra"));
    actAbout->setText(tr("About Lumitra"));
    actSettings->setText(tr("Settings…"));
    actQuit->setText(tr("Quit Lumitra"));
    fileMenu->setTitle(tr("&File"));
    actImportImage->setText(tr("Import Image"));
    actImportVideo->setText(tr("Import Video"));
    actSaveResult->setText(tr("Save Current Result"));
    viewMenu->setTitle(tr("&View"));
    actZoomFit->setText(tr("Fit Window"));
    actZoomActual->setText(tr("Actual Size"));
    actZoomIn->setText(tr("Zoom In"));
    actZoomOut->setText(tr("Zoom Out"));
    actToggleMode->setText(tr("Switch to Slide/Compare"));
    helpMenu->setTitle(tr("&Help"));
    actDisclaimer->setText(tr("Disclaimer…"));
    actHelpAbout->setText(tr("About Lumitra"));
}

void MainWindow::showText(QLabel* label, TextFn text)
{
    // The function runs once now and is kept so retranslateUi can run it again in another
    // language.
    label->setText(text());
    labelTexts.insert(label, std::move(text));
}

void MainWindow::showBusyText(std::initializer_list<ImageViewer*> viewers, TextFn text)
{
    // Each given viewer gets the same text, but one function is stored for all; retranslateUi
    // later applies it to whichever of the three viewers still shows a busy text.
    for (ImageViewer* viewer : viewers)
        viewer->setBusyMessage(text());
    busyText = std::move(text);
}

void MainWindow::showResultTag(TextFn text)
{
    slideViewer->setResultTag(text());
    resultTagText = std::move(text);
}

// The output field is wide enough for its placeholder in the language of
// now, and the left column wide enough for the field.
void MainWindow::fitOutputPlaceholder()
{
    // Polishing first makes the field's style and font final before they are measured.
    outputEdit->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(outputEdit);
    // The frame width comes from the style, as the line edit's own size hint does.
    option.lineWidth = outputEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, outputEdit);
    // The text's width, the margins the field keeps beside it and the cursor.
    const QSize text(outputEdit->fontMetrics().horizontalAdvance(outputEdit->placeholderText()) + 2 * 2 + 1,
                     outputEdit->fontMetrics().height());
    // The style adds frame and padding to the text size: a 300 px placeholder gives 305 px of
    // content before the style's additions.
    outputEdit->setMinimumWidth(
        outputEdit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, outputEdit).width());
    // The left column is the splitter's first widget; it takes at least kInputColumnMinWidth, or
    // more if its contents now need it.
    if (QWidget* column = splitter->widget(0))
        column->setMinimumWidth(qMax(kInputColumnMinWidth, column->minimumSizeHint().width()));
}

// The output-size items in the current language, in place of any there are.
void MainWindow::fillScaleItems()
{
    // Clearing first lets retranslateUi call this again without duplicates. The item order is
    // fixed, and index 2 being 2K is relied on when no earlier choice is found.
    scaleCombo->clear();
    scaleCombo->addItem(tr("1.5×  (source × 1.5)"), int(ScaleX1_5));
    scaleCombo->addItem(tr("2×    (source × 2)"), int(ScaleX2));
    scaleCombo->addItem(tr("2K    (2560×1440)"), int(Scale2K));
    scaleCombo->addItem(tr("4K    (3840×2160)"), int(Scale4K));
    scaleCombo->setToolTip(tr("Output resolution after super-resolution"));
}

// The left viewer without a picture, showing how to begin.
void MainWindow::showEmptySource()
{
    // A null picture clears whatever was shown before the empty state is set.
    leftViewer->setMode(ImageViewer::Single);
    leftViewer->setSingleImage(QImage());
    leftViewer->setEmptyState(QStringLiteral("📥"), tr("Import to Begin"),
                              tr("Drag & drop an image or video here\nor use the Import buttons"));
}

// The right viewer without a picture, waiting for a result.
void MainWindow::showEmptyResult()
{
    rightViewer->setMode(ImageViewer::Single);
    rightViewer->setSingleImage(QImage());
    rightViewer->setEmptyState(QStringLiteral("✨"), tr("SR Result"), tr("Your enhanced output will appear here"));
}

void MainWindow::onAbout()
{
    // The modal dialog lives on the stack; exec blocks until Close, and its child widgets are
    // destroyed with it.
    QDialog dialog(this);
    dialog.setWindowTitle(tr("About Lumitra"));
    dialog.setMinimumWidth(460);
    auto* box = new QVBoxLayout(&dialog);

    auto* title = new QLabel(QStringLiteral("Lumitra"), &dialog);
    // The title font is the label's own font passed through theme::enlargedFont with 4, then made
    // bold.
    QFont titleFont = theme::enlargedFont(title->font(), 4);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    box->addWidget(title);

    // Fixed texts only: nothing from outside the program reaches this markup.
    auto* body = new QLabel(&dialog);
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    // Links open outside the program instead of inside the label.
    body->setOpenExternalLinks(true);
    // The three-argument arg fills %1 to %3 in one pass, so a percent sign inside a translated
    // text is not substituted again.
    body->setText(QStringLiteral("<p>%1</p><p>%2</p><p>%3</p>")
                      .arg(tr("Image &amp; video super-resolution, GPU accelerated."), tr("Version 1.0.1"),
                           tr("Contact: <a href=\"mailto:support@lumitra.app\">support@lumitra.app</a><br>"
                              "© 2026 Lumitra. All rights reserved.")));
    box->addWidget(body);
    addCloseButton(dialog, box);
    dialog.exec();
}

void MainWindow::onDisclaimer()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Disclaimer"));
    dialog.resize(600, 480);
    auto* box = new QVBoxLayout(&dialog);
    auto* text = new QTextBrowser(&dialog);
    text->setOpenExternalLinks(true);
    // The whole HTML body is one translatable string, so a translator sees it as a single unit.
    text->setHtml(tr(
        "<h3>Disclaimer</h3>"
        "<p><b>1. As-is basis.</b> This software, including its AI super-resolution model, is provided “as is” and "
        "“as available”, without warranty of any kind, express or implied, including but not limited to the "
        "warranties of merchantability, fitness for a particular purpose and non-infringement.</p>"
        "<p><b>2. Output results.</b> Results are generated by an AI model and may contain artefacts, inaccuracies or "
        "reconstructed details that do not exist in the original. No guarantee is given as to their accuracy, "
        "authenticity or completeness; results are for reference only.</p>"
        "<p><b>3. Lawful use of source material.</b> You must ensure that all material you process has been legally "
        "obtained and may lawfully be processed. You must not process content that infringes the intellectual "
        "property, portrait or other rights of third parties, nor use the software for any unlawful purpose. You "
        "alone bear any liability arising from the source material or its use.</p>"
        "<p><b>4. Limitation of liability.</b> To the maximum extent permitted by law, the author shall not be liable "
        "for any direct or indirect damages arising from the use of, or inability to use, this software, including "
        "but not limited to data loss, business interruption or misuse of results.</p>"
        "<p>If you have any questions about these terms or the software, please contact "
        "<a href=\"mailto:support@lumitra.app\">support@lumitra.app</a>.</p>"));
    box->addWidget(text);
    addCloseButton(dialog, box);
    dialog.exec();
}

void MainWindow::onPreferences()
{
    SettingsDialog dialog(this);
    dialog.exec();
}

void MainWindow::saveWindowState()
{
    // sync writes the values now, because the program may be quitting right after.
    ProgramSettings store;
    store.setValue(QStringLiteral("ui/geometry"), saveGeometry());
    // Without a splitter only the geometry is stored.
    if (splitter)
        store.setValue(QStringLiteral("ui/splitter"), splitter->saveState());
    store.sync();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The layout is saved before the question, so it is stored even when the close is declined.
    saveWindowState();
    if (running) {
        const QMessageBox::StandardButton answer =
            showMessage(QMessageBox::Question, tr("Quit While Processing?"),
                        tr("A job is still running. Quitting now will cancel it and the current output file may be "
                           "incomplete.\n\nQuit anyway?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Any answer other than Yes keeps the window open, including one returned by messageHook.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        setStatusError(false);
        showText(statusLabel, [] { return tr("⏹  Stopping… please wait"); });
        // A range of 0 to 0 makes the bar an indeterminate busy indicator.
        progressBar->setRange(0, 0);
        progressBar->show();
        // The whole window is disabled while the worker stops. Processing events without user
        // input lets the stopping text and busy bar paint before stopWorker runs.
        setEnabled(false);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        stopWorker();
        QApplication::restoreOverrideCursor();
        setEnabled(true);
    }
    // Reached with no job running, or after the job was stopped.
    QMainWindow::closeEvent(event);
}

QMessageBox::StandardButton MainWindow::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    // A set hook replaces the dialog entirely and gets only the icon, title and text; the buttons
    // and default are not passed to it.
    if (messageHook)
        return messageHook(icon, title, text);
    // Texts carry file names and worker messages: shown as plain text, never
    // as markup.
    QMessageBox box(icon, title, text, buttons, this);
    box.setTextFormat(Qt::PlainText);
    // With NoButton the default choice is left to the message box.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec returns the value of the standard button that closed the box.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
