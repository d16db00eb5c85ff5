#pragma once

#include <QImage>
#include <QMainWindow>
#include <QMetaObject>
#include <QSize>
#include <QString>

class QAction;
class QAudioOutput;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMediaPlayer;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QThread;
class QVideoWidget;
class ImageViewer;
class SRWorker;

// The program's only top-level window: the media input column on the left,
// the preview pane (dual, slide and playback pages) on the right, the status
// row at the bottom.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private:
    void setupUi();
    void restoreWindowState();
    void stopWorker();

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
    QThread* workerThread = nullptr;
    SRWorker* worker = nullptr;
    bool running = false;
    bool errorState = false;
    bool seeking = false;
    bool crashReportUploading = false;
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

    friend class MainWindowTestAccess;
};
