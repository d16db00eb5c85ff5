// Reaches the window's members and private slots the way its own code does.
#pragma once

#include "image_viewer.h"
#include "main_window.h"

#include <QAction>
#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVideoSink>
#include <QVideoWidget>

// Holds a reference to the window rather than a copy, so the window must outlive this object. Each
// getter reads the member at the moment it is called, so a test sees the window's current state
// and widgets.
class MainWindowTestAccess {
public:
    explicit MainWindowTestAccess(MainWindow& w) : w(w) {}
    MainWindow& w;

    // A video imported with the Import Video button (the file dialog
    // answered with the path), and a finished job's results as the
    // worker's signals deliver them.
    void importVideo(const QString& path)
    {
        // The hook ignores every argument and answers any file dialog opened during the click with
        // `path` and an empty second field.
        w.setFileDialogHook([path](bool, const QString&, const QString&, const QString&) {
            return MainWindow::FileAnswer{path, QString()};
        });
        // The click runs the window's import handler at once, and that handler consults the hook
        // installed above.
        w.importVideoBtn->click();
        // An empty hook is put back so that dialogs opened later are not answered with this path.
        w.setFileDialogHook({});
    }
    // Calls the slot directly instead of emitting a signal, so it takes effect before this call
    // returns. The two numeric arguments are fixed.
    void finishVideoJob(const QString& output) { w.onVideoFinished(output, 75, 1.5); }
    void finishImageJob(const QImage& source, const QImage& result) { w.onImageFinished(source, result, QString()); }

    // The log view shows its lines as rich text, where runs of blanks read
    // as one: lines are compared that way.
    bool logHas(const QString& line) const { return w.logView->toPlainText().contains(line.simplified()); }
    // Returns the raw plain text with no simplification, unlike logHas.
    QString logText() const { return w.logView->toPlainText(); }
    bool playbackActive() const { return w.playbackActive; }
    bool playbackFit() const { return w.playbackFit; }
    bool seeking() const { return w.seeking; }
    int pageBeforePlayback() const { return w.pageBeforePlayback; }
    // Returns a mutable reference, so a test can overwrite the stored native size in place.
    QSize& originalNativeSize() { return w.originalNativeSize; }
    QSize& resultNativeSize() { return w.resultNativeSize; }
    int scrollSyncLinks() const
    {
        int n = 0;
        // A default-constructed or disconnected connection converts to false and so adds nothing.
        // Only live links are counted, however many entries the container holds.
        for (const QMetaObject::Connection& c : w.scrollSyncConnections)
            n += bool(c) ? 1 : 0;
        return n;
    }
    // Static, so a video can be probed without building a window.
    static QSize probeVideoSize(const QString& path) { return MainWindow::probeVideoSize(path); }

    QStackedWidget* stack() const { return w.stack; }
    QWidget* playbackPage() const { return w.playbackPage; }
    QSplitter* splitter() const { return w.splitter; }
    QLabel* statusLabel() const { return w.statusLabel; }
    QLabel* zoomLabel() const { return w.zoomLabel; }
    QLabel* frameLabel() const { return w.frameLabel; }
    QLabel* timeLabel() const { return w.timeLabel; }
    QLabel* playbackTitle() const { return w.playbackTitle; }
    QPushButton* playBtn() const { return w.playBtn; }
    QPushButton* backBtn() const { return w.backBtn; }
    QPushButton* modeBtn() const { return w.modeBtn; }
    QPushButton* playbackFitBtn() const { return w.playbackFitBtn; }
    QPushButton* zoomInBtn() const { return w.zoomInBtn; }
    QAction* actToggleMode() const { return w.actToggleMode; }
    QAction* actZoomIn() const { return w.actZoomIn; }
    QSlider* seekSlider() const { return w.seekSlider; }
    QMediaPlayer* originalPlayer() const { return w.originalPlayer; }
    QMediaPlayer* resultPlayer() const { return w.resultPlayer; }
    QAudioOutput* originalAudioOut() const { return w.originalAudioOut; }
    QAudioOutput* resultAudioOut() const { return w.resultAudioOut; }
    QVideoWidget* originalVideoWidget() const { return w.originalVideoWidget; }
    QVideoWidget* resultVideoWidget() const { return w.resultVideoWidget; }
    QScrollArea* originalScrollArea() const { return w.originalScrollArea; }
    QScrollArea* resultScrollArea() const { return w.resultScrollArea; }
    ImageViewer* leftViewer() const { return w.leftViewer; }
    ImageViewer* rightViewer() const { return w.rightViewer; }
    ImageViewer* slideViewer() const { return w.slideViewer; }
};
