// The real main window on the offscreen platform, with its members in
// reach, message boxes and file dialogs answered by the test, and small
// media files made for each test.
#pragma once

#include "image_viewer.h"
#include "main_window.h"
#include "sr_worker.h"

#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// Readable test failures for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Reaches the window's members and private steps the way its own code does.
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
    QSlider* seekSlider() const { return w.seekSlider; }
    QLabel* timeLabel() const { return w.timeLabel; }
    QSplitter* splitter() const { return w.splitter; }
    QPushButton* importImageBtn() const { return w.importImageBtn; }
    QPushButton* browseOutputBtn() const { return w.browseOutputBtn; }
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
    QAction* actHelpAbout() const { return w.actHelpAbout; }
    QAction* actDisclaimer() const { return w.actDisclaimer; }
    QAudioOutput* originalAudioOut() const { return w.originalAudioOut; }
    QAudioOutput* resultAudioOut() const { return w.resultAudioOut; }
    QMediaPlayer* originalPlayer() const { return w.originalPlayer; }
    QMediaPlayer* resultPlayer() const { return w.resultPlayer; }

    bool running() const { return w.running; }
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
    QSize originalNativeSize() const { return w.originalNativeSize; }
    QSize resultNativeSize() const { return w.resultNativeSize; }
    void setStopWaitMs(int ms) { w.stopWaitMs = ms; }
    const QList<QPointer<QThread>>& abandonedThreads() const { return w.abandonedThreads; }

    void log(const QString& m) { w.log(m); }
    QString currentScaleTag() const { return w.currentScaleTag(); }
    void setStatusError(bool on) { w.setStatusError(on); }
    bool loadInput(const QString& path) { return w.loadInput(path); }
    void suggestOutputPath(const QString& path) { w.suggestOutputPath(path); }
    bool validate(QString* error) { return w.validatePreconditions(error); }
    void onStart() { w.onStart(); }
    void onCancel() { w.onCancel(); }
    void onSaveResult() { w.onSaveResult(); }
    void onChooseOutput() { w.onChooseOutput(); }
    void onImportImage() { w.onImportImage(); }
    void stopWorker() { w.stopWorker(); }
    void retranslateUi() { w.retranslateUi(); }
};

namespace windowtest {

// One message box the window showed, and the answer the test gave.
struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// The application, a private settings store, and the window's boxes
// recorded and answered.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!configDir)
            configDir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", configDir->path().toUtf8());
        // One application for the whole program, kept to its end.
        static int argc = 1;
        static char arg0[] = "ui_window_tests";
        static char* argv[] = {arg0, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        QSettings("Lumitra", "Lumitra").clear();
        QSettings("Quorvane", "Tavrindel").clear();
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<MainWindow>();
        access = std::make_unique<MainWindowTestAccess>(*window);
        window->setMessageHook([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            boxes.push_back({icon, title, text});
            return answer;
        });
    }
    void TearDown() override
    {
        access.reset();
        window.reset();
    }

    QString file(const QString& name) const { return dir.filePath(name); }
    // A small colour image with a gradient, saved under `name`.
    QString makeImage(const QString& name, int width = 64, int height = 48) const
    {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
        const QString path = file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // The log view shows its lines as rich text, where runs of blanks read
    // as one: texts are compared that way.
    // The text of the log view's last line and the colour of its message.
    QString lastLogText() const { return access->logView()->document()->lastBlock().text(); }
    QString lastLogColour() const
    {
        const QTextBlock block = access->logView()->document()->lastBlock();
        QString colour;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            colour = it.fragment().charFormat().foreground().color().name(QColor::HexRgb).toUpper();
        return colour;
    }
    QStringList logLines() const { return access->logView()->toPlainText().split(QLatin1Char('\n')); }
    bool logHas(const QString& text) const { return access->logView()->toPlainText().contains(text.simplified()); }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowTestAccess> access;
    std::vector<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    static inline std::unique_ptr<QTemporaryDir> configDir;
};

} // namespace windowtest
