#pragma once

#include "playback_rules.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <initializer_list>

class QAction;
class QAudioOutput;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QThread;
class QVideoFrame;
class QVideoWidget;
class ImageViewer;
class SRWorker;
class PanelVideoFeed;

// The program's only top-level window: the media input column on the left,
// the preview pane (dual, slide and playback pages) on the right, the status
// row at the bottom.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Self-test: drives one whole job on this window and saves snapshots.
    void runAutoTest(const QString& inputPath, const QString& outputPath, const QString& snapshotDir,
                     const QString& mode);
    // Offers last run's crash report, once, a few seconds after start-up.
    void checkCrashReport();

    // Every message box of the window goes through showMessage; a hook set
    // here answers in place of the user (tests), given the box's icon,
    // title and text.
    using MessageHook = std::function<QMessageBox::StandardButton(QMessageBox::Icon, const QString&, const QString&)>;
    void setMessageHook(MessageHook hook) { messageHook = std::move(hook); }

    // Every file dialog of the window goes through askFileName; a hook set
    // here answers in place of the user (tests): given whether it saves,
    // the title, start path and filter, it returns the chosen name and the
    // selected filter.
    struct FileAnswer {
        QString path;
        QString selectedFilter;
    };
    using FileDialogHook =
        std::function<FileAnswer(bool save, const QString& title, const QString& start, const QString& filter)>;
    void setFileDialogHook(FileDialogHook hook) { fileDialogHook = std::move(hook); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void onImportImage();
    void onImportVideo();
    void onChooseOutput();
    void updateStartEnabled();
    void onStart();
    void onCancel();
    void onToggleMode();
    void onZoomFit();
    void onZoomActual();
    void onZoomIn();
    void onZoomOut();
    void onSaveResult();
    void onPlayPause();
    void onTogglePlaybackFit();
    void onTogglePlaybackFit(bool refreshOnly);
    void onSeekSliderPressed();
    void onSeekSliderMoved(int value);
    void onSeekSliderReleased();
    void onBackToCompare();
    void onAbout();
    void onDisclaimer();
    void onPreferences();
    void onSrcScrollerValueChanged(int value);
    void onDstScrollerValueChanged(int value);
    void onProgress(int percent, const QString& msg);
    void onStatus(const QString& status);
    void onError(const QString& msg);
    void onImageFinished(const QImage& source, const QImage& result, const QString& out);
    void onFrameProcessed(const QImage& src, const QImage& dst, int fn, int total);
    void onVideoFinished(const QString& out, int frames, double seconds);

private:
    // Construction (main_window.cpp): one builder per pane.
    void setupUi();
    QWidget* buildInputColumn();
    QGroupBox* buildMediaInputCard();
    QWidget* buildPreviewPane();
    QHBoxLayout* buildPreviewTools();
    QWidget* buildDualPage();
    QWidget* buildSlidePage();
    QWidget* buildPlaybackPage();
    QHBoxLayout* buildStatusRow();
    void restoreWindowState();

    // Menus and wiring (main_window_menus.cpp).
    void setupMenus();
    void setupConnections();

    // Texts, dialogs, log view and persistence (main_window_texts.cpp).
    void log(const QString& message);
    QString currentScaleTag() const;
    void setStatusError(bool on);
    void updatePreviewToolState();
    void retranslateUi();
    // Texts that depend on what the window shows are kept as the function
    // that makes them in the current language, and made again when the
    // language changes: the status line, the frame and zoom read-outs, the
    // viewers' busy card and the slide view's result badge.
    using TextFn = std::function<QString()>;
    void showText(QLabel* label, TextFn text);
    void showBusyText(std::initializer_list<ImageViewer*> viewers, TextFn text);
    void showResultTag(TextFn text);
    void fitOutputPlaceholder();
    void fillScaleItems();
    void showEmptySource();
    void showEmptyResult();
    void saveWindowState();
    QMessageBox::StandardButton showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Import, output naming and validation (main_window_import.cpp).
    void suggestOutputPath(const QString& inputPath);
    bool loadInput(const QString& path);
    void onInputEditingFinished();
    bool validatePreconditions(QString* error);
    FileAnswer askFileName(bool save, const QString& title, const QString& start, const QString& filter);
    void importWithDialog(const QString& title, const QString& filter);

    // Processing control and worker results (main_window_processing.cpp).
    void startProcessing();
    void stopWorker();
    void setBusy(bool busy);
    void resetResultState();
    void onWorkerFinished();
    void connectWorker(quint64 serial);
    void abandonJobThread();
    void endAbandonedJobs();

    // Synchronized playback (main_window_playback.cpp).
    void stopVideoPlayback();
    void updateTransportUi();
    void applyVideoSizing(QVideoWidget* video, QMediaPlayer* player, QScrollArea* scroll, const QSize& native);
    static QSize probeVideoSize(const QString& path);
    static QString formatTime(qint64 ms);
    void onOriginalPositionChanged(qint64 position);
    void onOriginalDurationChanged(qint64 duration);
    void onOriginalMediaStatusChanged(QMediaPlayer::MediaStatus status);
    void onPlayerMediaLoaded(QMediaPlayer::MediaStatus status);
    void onOriginalPlayerError(QMediaPlayer::Error error, const QString& errorString);
    void onResultPlayerError(QMediaPlayer::Error error, const QString& errorString);

    // Compare pages and zoom routing (main_window_compare.cpp).
    void onLeftViewerZoomChanged(int pct);
    void onSlideViewerZoomChanged(int pct);

    // Self-test (main_window_selftest.cpp). During a self-test run an
    // existing output is replaced without a question (main_window_import.cpp).
    static QString snapshotPath(const QString& folder, const QString& mode, int step, const QString& name);
    bool selfTestRun = false;

    static constexpr int kInputColumnMinWidth = 340;

    QLineEdit* inputEdit = nullptr;
    QPushButton* importImageBtn = nullptr;
    QPushButton* importVideoBtn = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* browseOutputBtn = nullptr;
    QPushButton* startBtn = nullptr;
    QPushButton* cancelBtn = nullptr;
    QPushButton* saveBtn = nullptr;
    QAction* actImportImage = nullptr;
    QAction* actImportVideo = nullptr;
    QAction* actSaveResult = nullptr;
    QLabel* brandHeader = nullptr;
    QGroupBox* inputGroup = nullptr;
    QLabel* inputLabel = nullptr;
    QLabel* outputLabel = nullptr;
    QLabel* scaleLabel = nullptr;
    QLabel* logLabel = nullptr;
    QLabel* zoomLabel = nullptr;
    QPushButton* zoomFitBtn = nullptr;
    QLabel* leftPanelTitle = nullptr;
    QLabel* rightPanelTitle = nullptr;
    QLabel* originalVideoTitle = nullptr;
    QLabel* resultVideoTitle = nullptr;
    QLabel* slideTitle = nullptr;
    QMenu* appMenu = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* actAbout = nullptr;
    QAction* actQuit = nullptr;
    QAction* actSettings = nullptr;
    QAction* actZoomFit = nullptr;
    QAction* actZoomActual = nullptr;
    QAction* actZoomIn = nullptr;
    QAction* actZoomOut = nullptr;
    QAction* actToggleMode = nullptr;
    QAction* actDisclaimer = nullptr;
    QAction* actHelpAbout = nullptr;
    QComboBox* scaleCombo = nullptr;
    QStackedWidget* stack = nullptr;
    ImageViewer* leftViewer = nullptr;
    ImageViewer* rightViewer = nullptr;
    ImageViewer* slideViewer = nullptr;
    QPushButton* modeBtn = nullptr;
    QPushButton* playBtn = nullptr;
    QLabel* frameLabel = nullptr;
    QPushButton* playbackFitBtn = nullptr;
    QPushButton* zoomActualBtn = nullptr;
    QPushButton* zoomInBtn = nullptr;
    QPushButton* zoomOutBtn = nullptr;
    QSlider* seekSlider = nullptr;
    QLabel* timeLabel = nullptr;
    QPushButton* backBtn = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QTextEdit* logView = nullptr;
    QSplitter* splitter = nullptr;
    bool logFollowsEnd = true;         // the log view shows its last line (main_window.cpp)
    QHash<QLabel*, TextFn> labelTexts; // main_window_texts.cpp
    TextFn busyText;
    TextFn resultTagText;
    QThread* workerThread = nullptr;
    SRWorker* worker = nullptr;
    bool running = false;
    bool errorState = false;
    bool seeking = false;
    bool crashReportUploading = false;
    int crashUploadTimeoutMs = 0; // 0 = the program's own upload time-out; tests shorten it
    int pageBeforePlayback = 0;
    QImage sourceImage;
    QImage resultImage;
    QString lastOutputPath;
    QString inputKind;
    QString currentInputPath;
    QMediaPlayer* originalPlayer = nullptr;
    QMediaPlayer* resultPlayer = nullptr;
    QAudioOutput* originalAudioOut = nullptr;
    QAudioOutput* resultAudioOut = nullptr;
    QVideoWidget* originalVideoWidget = nullptr;
    QVideoWidget* resultVideoWidget = nullptr;
    PanelVideoFeed* originalFeed = nullptr; // the players' pictures, thinned for the panels
    PanelVideoFeed* resultFeed = nullptr;
    QScrollArea* originalScrollArea = nullptr;
    QScrollArea* resultScrollArea = nullptr;
    QWidget* playbackPage = nullptr;
    QLabel* playbackTitle = nullptr;
    QString originalVideoPath;
    QString resultVideoPath;
    QSize originalNativeSize{-1, -1};
    QSize resultNativeSize{-1, -1};
    bool playbackActive = false;
    bool syncingSeek = false;
    bool playbackFit = true;
    bool cancelling = false;
    bool syncingScroll = false;
    QMetaObject::Connection scrollSyncConnections[4];

    MessageHook messageHook;
    FileDialogHook fileDialogHook;

    // Job bookkeeping (main_window_processing.cpp): the number of the
    // current job, so that signals still queued from an earlier one are
    // ignored; how long the tear-down waits for a job thread; the job
    // threads that did not end in time and were left to finish on their own.
    quint64 jobSerial = 0;
    int stopWaitMs = 15000;
    QList<QPointer<QThread>> abandonedThreads;

    // Playback (main_window_playback.cpp): keeps the right-hand player with
    // the left-hand one at each position report of the left; copies the
    // scroll position of one 1:1 panel onto the other.
    void keepFollowerInStep(qint64 leaderPosition);
    void mirrorScrollArea(QScrollArea* from, QScrollArea* to);
    // Both players load before either plays, and start together. Each
    // player has one seek on its way at a time (playback_rules::SeekQueue):
    // it counts as under way until a picture of its target reaches the
    // player's panel; a seek wanted meanwhile is made after that, and no
    // correction of the right-hand player is made meanwhile.
    void startPlayersWhenLoaded();
    void seekLeader(qint64 position);
    void seekFollower(qint64 position);
    void seekPlayer(QMediaPlayer* player, playback_rules::SeekQueue& seeks, qint64 position);
    void makeKeptSeek(QMediaPlayer* player, playback_rules::SeekQueue& seeks, qint64 target);
    void makeOverdueSeeks();
    void onLeaderFrame(const QVideoFrame& frame);
    void onFollowerFrame(const QVideoFrame& frame);
    void rewindFollower();
    bool startWhenLoaded = false;
    playback_rules::SeekQueue leaderSeeks;
    playback_rules::SeekQueue followerSeeks;
    QElapsedTimer seekClock; // the queues' clock, started with playback
    qint64 leaderPictureMs = -1; // times of the panels' pictures, -1 before the first
    qint64 followerPictureMs = -1;

    friend class MainWindowTestAccess;
};
