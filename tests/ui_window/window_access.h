// Reaches the window's members and private steps the way its own code does,
// for every test program that drives the real window (the window, playback
// and crash-prompt tests), and the message boxes such a test records.
#pragma once

#include "image_viewer.h"
#include "main_window.h"
#include "sr_worker.h"

#include <QAction>
#include <QAudioOutput>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QThread>
#include <QVideoSink>
#include <QVideoWidget>

// Holds a reference to the window and hands out its private members and steps directly, so every
// pointer returned is the live widget the window itself uses. The reference must not outlive the
// window; the harness resets its accessor before the window for that reason.
class MainWindowTestAccess {
public:
    explicit MainWindowTestAccess(MainWindow& w) : w(w) {}
    MainWindow& w;

    QLineEdit* inputEdit() const { return w.inputEdit; }
    QLineEdit* outputEdit() const { return w.outputEdit; }
    QComboBox* scaleCombo() const { return w.scaleCombo; }
    QStackedWidget* stack() const { return w.stack; }
    QTextEdit* logView() const { return w.logView; }
    QLabel* statusLabel() const { return w.statusLabel; }
    QString statusText() const { return w.statusLabel->text(); }
    QLabel* zoomLabel() const { return w.zoomLabel; }
    QLabel* frameLabel() const { return w.frameLabel; }
    QLabel* playbackTitle() const { return w.playbackTitle; }
    QLabel* leftPanelTitle() const { return w.leftPanelTitle; }
    QProgressBar* progressBar() const { return w.progressBar; }
    QPushButton* startBtn() const { return w.startBtn; }
    QPushButton* cancelBtn() const { return w.cancelBtn; }
    QPushButton* saveBtn() const { return w.saveBtn; }
    QPushButton* playBtn() const { return w.playBtn; }
    QPushButton* modeBtn() const { return w.modeBtn; }
    QPushButton* backBtn() const { return w.backBtn; }
    QPushButton* playbackFitBtn() const { return w.playbackFitBtn; }
    QPushButton* zoomInBtn() const { return w.zoomInBtn; }
    QSlider* seekSlider() const { return w.seekSlider; }
    QLabel* timeLabel() const { return w.timeLabel; }
    QSplitter* splitter() const { return w.splitter; }
    QPushButton* importImageBtn() const { return w.importImageBtn; }
    QPushButton* browseOutputBtn() const { return w.browseOutputBtn; }
    // Listed fit, actual, in, out, the same order as zoomActions, so a button can be paired with
    // its action by position.
    QList<QPushButton*> zoomButtons() const { return {w.zoomFitBtn, w.zoomActualBtn, w.zoomInBtn, w.zoomOutBtn}; }
    QList<QAction*> zoomActions() const { return {w.actZoomFit, w.actZoomActual, w.actZoomIn, w.actZoomOut}; }
    ImageViewer* leftViewer() const { return w.leftViewer; }
    ImageViewer* rightViewer() const { return w.rightViewer; }
    ImageViewer* slideViewer() const { return w.slideViewer; }
    QWidget* playbackPage() const { return w.playbackPage; }
    QMenu* appMenu() const { return w.appMenu; }
    QMenu* fileMenu() const { return w.fileMenu; }
    QMenu* viewMenu() const { return w.viewMenu; }
    QMenu* helpMenu() const { return w.helpMenu; }
    QAction* actAbout() const { return w.actAbout; }
    QAction* actSettings() const { return w.actSettings; }
    QAction* actQuit() const { return w.actQuit; }
    QAction* actImportImage() const { return w.actImportImage; }
    QAction* actImportVideo() const { return w.actImportVideo; }
    QAction* actSaveResult() const { return w.actSaveResult; }
    QAction* actToggleMode() const { return w.actToggleMode; }
    QAction* actZoomIn() const { return w.actZoomIn; }
    QAction* actHelpAbout() const { return w.actHelpAbout; }
    QAction* actDisclaimer() const { return w.actDisclaimer; }
    QAudioOutput* originalAudioOut() const { return w.originalAudioOut; }
    QAudioOutput* resultAudioOut() const { return w.resultAudioOut; }
    QMediaPlayer* originalPlayer() const { return w.originalPlayer; }
    QMediaPlayer* resultPlayer() const { return w.resultPlayer; }
    QVideoWidget* originalVideoWidget() const { return w.originalVideoWidget; }
    QVideoWidget* resultVideoWidget() const { return w.resultVideoWidget; }
    QScrollArea* originalScrollArea() const { return w.originalScrollArea; }
    QScrollArea* resultScrollArea() const { return w.resultScrollArea; }

    bool running() const { return w.running; }
    // Flips the flag alone, starting no job and no thread; a test that sets it must clear it again
    // itself.
    void setRunning(bool on) { w.running = on; }
    bool cancelling() const { return w.cancelling; }
    bool errorState() const { return w.errorState; }
    QThread* workerThread() const { return w.workerThread; }
    SRWorker* worker() const { return w.worker; }
    const QImage& sourceImage() const { return w.sourceImage; }
    const QImage& resultImage() const { return w.resultImage; }
    const QString& lastOutputPath() const { return w.lastOutputPath; }
    const QString& currentInputPath() const { return w.currentInputPath; }
    const QString& originalVideoPath() const { return w.originalVideoPath; }
    const QString& resultVideoPath() const { return w.resultVideoPath; }
    // Non-const references, so a test can set the native sizes as well as read them.
    QSize& originalNativeSize() { return w.originalNativeSize; }
    QSize& resultNativeSize() { return w.resultNativeSize; }
    // Writes the window's stopWaitMs field directly; the value is in milliseconds.
    void setStopWaitMs(int ms) { w.stopWaitMs = ms; }
    // Held as QPointer, so an entry reads as null once its thread object has been deleted.
    const QList<QPointer<QThread>>& abandonedThreads() const { return w.abandonedThreads; }
    bool playbackActive() const { return w.playbackActive; }
    bool playbackFit() const { return w.playbackFit; }
    bool seeking() const { return w.seeking; }
    int pageBeforePlayback() const { return w.pageBeforePlayback; }
    int scrollSyncLinks() const
    {
        // Counts the stored connections that are valid; a default-constructed Connection converts
        // to false and adds nothing.
        int n = 0;
        for (const QMetaObject::Connection& c : w.scrollSyncConnections)
            n += bool(c) ? 1 : 0;
        return n;
    }
    bool uploading() const { return w.crashReportUploading; }
    // Writes crashUploadTimeoutMs directly, so a test can choose the upload timeout in
    // milliseconds.
    void setUploadTimeout(int ms) { w.crashUploadTimeoutMs = ms; }

    // The log view shows its lines as rich text, where runs of blanks read
    // as one: lines are compared that way.
    bool logHas(const QString& line) const { return w.logView->toPlainText().contains(line.simplified()); }
    // The raw plain text, with blanks as the document holds them, for checks that need exact
    // spacing or line order.
    QString logText() const { return w.logView->toPlainText(); }

    void log(const QString& m) { w.log(m); }
    QString currentScaleTag() const { return w.currentScaleTag(); }
    void setStatusError(bool on) { w.setStatusError(on); }
    bool loadInput(const QString& path) { return w.loadInput(path); }
    void suggestOutputPath(const QString& path) { w.suggestOutputPath(path); }
    // validatePreconditions can ask the overwrite question through the message hook, so a call may
    // record a box; a null error pointer is accepted.
    bool validate(QString* error) { return w.validatePreconditions(error); }
    void onStart() { w.onStart(); }
    void onCancel() { w.onCancel(); }
    void onSaveResult() { w.onSaveResult(); }
    void onChooseOutput() { w.onChooseOutput(); }
    void onImportImage() { w.onImportImage(); }
    void stopWorker() { w.stopWorker(); }
    void retranslateUi() { w.retranslateUi(); }
    // Static, so a file's size can be probed without any window state.
    static QSize probeVideoSize(const QString& path) { return MainWindow::probeVideoSize(path); }

    // A video imported with the Import Video button (the file dialog
    // answered with the path), and a finished job's results as the
    // worker's signals deliver them.
    void importVideo(const QString& path)
    {
        // Every file dialog, whatever it asks, gets this path and an empty filter until the hook
        // is reset after the click, so later dialogs in the test are not answered with it.
        w.setFileDialogHook([path](bool, const QString&, const QString&, const QString&) {
            return MainWindow::FileAnswer{path, QString()};
        });
        w.importVideoBtn->click();
        w.setFileDialogHook({});
    }
    // Calls the finish slot straight away with fixed extra arguments, so no worker or thread is
    // needed to show a video result.
    void finishVideoJob(const QString& output) { w.onVideoFinished(output, 75, 1.5); }
    // The output path is left empty, unlike WindowImport::showResult, which passes one.
    void finishImageJob(const QImage& source, const QImage& result) { w.onImageFinished(source, result, QString()); }
};

namespace windowtest {

// One message box the window showed (through its message hook).
struct Box {
    // The icon the window asked for, for example Question for the overwrite prompt.
    QMessageBox::Icon icon;
    QString title;
    // Tests compare title and text in full, so any change of wording in the window's messages
    // shows up as a failure.
    QString text;
};

} // namespace windowtest
