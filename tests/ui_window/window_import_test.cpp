// Import by loadInput, drops and the typed path; the checks before a job
// (one row per check); the overwrite question; saving the result shown.
#include "crafted_images.h"
#include "media_tools.h"
#include "named_pipe.h"
#include "window_harness.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using windowtest::WindowTest;

namespace {

// Adds drag and drop delivery to the window harness, along with file dialogs answered with a
// chosen path and a direct way to put a finished image result in place.
class WindowImport : public WindowTest {
protected:
    // Sends a drag of the given URLs onto the window and drops it there;
    // true when the window took the drop.
    bool drop(const QList<QUrl>& urls) { return dragEnter(urls) && deliver<QDropEvent>(urls); }
    // Only the entry step, which decides whether the window takes the drag at all; drop sends the
    // drop event only when entry was accepted, as a real drag would.
    bool dragEnter(const QList<QUrl>& urls) { return deliver<QDragEnterEvent>(urls); }
    // Sends a drag event carrying `urls`; true when the window accepted it.
    template <class DragEvent> bool deliver(const QList<QUrl>& urls)
    {
        // The mime data lives on the stack; sendEvent delivers synchronously, so the event never
        // outlives it.
        QMimeData data;
        data.setUrls(urls);
        DragEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The accepted flag is cleared first, so a true result can only come from the window's
        // handler accepting the event.
        event.setAccepted(false);
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }
    // File dialogs answered with `path` and `filter`; what the window asked
    // for is kept in `asked`.
    struct Asked {
        bool save = false;
        QString title;
        QString start;
        QString filter;
    };
    void answerFileDialogs(const QString& path, const QString& filter)
    {
        window->setFileDialogHook(
            [this, path, filter](bool save, const QString& title, const QString& start, const QString& offered) {
                // Each request overwrites asked, so after several dialogs only the last one's
                // arguments remain; every request gets the same path and filter.
                asked = {save, title, start, offered};
                return MainWindow::FileAnswer{path, filter};
            });
    }
    Asked asked;

    // Puts a result image in place as a finished image job does.
    void showResult(const QImage& result, const QString& out)
    {
        // The source is an 8x8 grey filler; only the result and the output path matter to the
        // tests that use this.
        QImage source(8, 8, QImage::Format_RGB888);
        source.fill(Qt::gray);
        // Invoked by name through the meta-object system, so the slot must be registered; the
        // assertion fails if the name or argument types stop matching.
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "onImageFinished", Q_ARG(QImage, source),
                                              Q_ARG(QImage, result), Q_ARG(QString, out)));
    }
};

} // namespace

TEST_F(WindowImport, ImageLoadsIntoTheLeftPanel)
{
    MainWindowTestAccess& a = *access;
    const QString path = makeImage("in.png", 64, 48);
    a.inputEdit()->setText(path);
    // Checked before the load so the later check can show that loading an input unchecks the mode
    // button.
    a.modeBtn()->setChecked(true);
    ASSERT_TRUE(a.loadInput(path));
    EXPECT_EQ(a.sourceImage().size(), QSize(64, 48));
    EXPECT_EQ(a.leftViewer()->sourceImage().size(), QSize(64, 48));
    EXPECT_EQ(a.currentInputPath(), path);
    EXPECT_FALSE(a.playBtn()->isEnabled());
    EXPECT_EQ(a.frameLabel()->text(), "—");
    EXPECT_EQ(a.stack()->currentIndex(), 0);
    EXPECT_FALSE(a.modeBtn()->isChecked());
    EXPECT_TRUE(a.startBtn()->isEnabled());
    // endsWith leaves whatever the window puts before the message unchecked.
    EXPECT_TRUE(lastLogText().endsWith("Loaded image: 64x48 in.png")) << lastLogText().toStdString();
    EXPECT_EQ(a.statusLabel()->text(), "Image loaded: 64x48");
    EXPECT_TRUE(boxes.empty());
}

// A photo whose picture takes more than Qt's image reader allows (128 MB
// as 32-bit pixels: 6000x6000 is 144 MB) loads as the job would read it.
TEST_F(WindowImport, LargePhotoLoadsAsTheJobReadsIt)
{
    MainWindowTestAccess& a = *access;
    const QString path = file("large.png");
    // One 6000x6000 frame in rgb24 of a single colour, so the corner pixel checked below must
    // match it.
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=c=0x2080c0:s=6000x6000 -frames:v 1 -pix_fmt rgb24",
                              path.toStdString()));
    ASSERT_TRUE(a.loadInput(path));
    EXPECT_EQ(a.sourceImage().size(), QSize(6000, 6000));
    const QColor corner = a.sourceImage().pixelColor(5999, 5999); // the colour as ffmpeg's source made it
    EXPECT_NEAR(corner.red(), 0x20, 2);
    EXPECT_NEAR(corner.green(), 0x80, 2);
    EXPECT_NEAR(corner.blue(), 0xc0, 2);
    EXPECT_EQ(a.statusLabel()->text(), "Image loaded: 6000x6000");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowImport, VideoLoadsItsFirstFrame)
{
    MainWindowTestAccess& a = *access;
    // Ten frames at 30000/1001, about 29.97 per second, which the log and status line below show
    // rounded to two places.
    const QString path = makeClip("clip.mp4", 10, "30000/1001");
    // A stale frame label, so the load can be seen clearing it.
    a.frameLabel()->setText("Frame 3 / 9");
    ASSERT_TRUE(a.loadInput(path));
    EXPECT_EQ(a.sourceImage().size(), QSize(160, 120));
    EXPECT_EQ(a.originalVideoPath(), path);
    EXPECT_EQ(a.originalNativeSize(), QSize(160, 120));
    // QSize(-1, -1) is the invalid default QSize: no result size is known after a fresh load.
    EXPECT_EQ(a.resultNativeSize(), QSize(-1, -1));
    EXPECT_TRUE(a.playBtn()->isEnabled());
    EXPECT_EQ(a.frameLabel()->text(), "—"); // cleared with the previous result
    EXPECT_TRUE(lastLogText().endsWith("Loaded video: 160x120 @ 29.97fps, ~10 frames clip.mp4"))
        << lastLogText().toStdString();
    EXPECT_EQ(a.statusLabel()->text(), "Video loaded: 160x120, 29.97fps, 10 frames");

    // An image afterwards forgets the video.
    ASSERT_TRUE(a.loadInput(makeImage("in.png")));
    EXPECT_TRUE(a.originalVideoPath().isEmpty());
    EXPECT_FALSE(a.playBtn()->isEnabled());
}

// A phone clip, stored at 160x120 with a display rotation of 90: its first
// picture shows upright, as a player shows it, and every size the window
// states is the upright one (the log, the status line, the picture's size
// label, playback's 1:1 size).
TEST_F(WindowImport, RotatedVideoLoadsUpright)
{
    MainWindowTestAccess& a = *access;
    const std::string plain = file("plain.mp4").toStdString();
    // 0.4 seconds at 25 fps gives the 10 frames logged below. The geq filter sets red to 255 on
    // the left half and green to 255 on the top half, so the four quadrants differ and a wrongly
    // turned picture puts a colour in the wrong corner.
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=black:size=160x120:rate=25:duration=0.4 -vf " +
                                  media::quote("geq=r=255*lt(X\\,W/2):g=255*lt(Y\\,H/2):b=128") +
                                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                              plain));
    const QString path = file("phone.mp4");
    // The stream is copied unchanged, still stored at 160x120; only the rotation tag is added.
    ASSERT_TRUE(media::ffmpeg("-i " + media::quote(plain) + " -c copy -metadata:s:v rotate=90", path.toStdString()));
    // The reference decode, asked for at the upright 120x160 size, gives the pixels a player
    // shows.
    const cv::Mat shown = media::decodeFrameRgb(path.toStdString(), 120, 160);
    ASSERT_FALSE(shown.empty());

    ASSERT_TRUE(a.loadInput(path));
    ASSERT_EQ(a.sourceImage().size(), QSize(120, 160));
    EXPECT_EQ(a.leftViewer()->sourceImage().size(), QSize(120, 160));
    // One point inside each quadrant of the upright frame; the tolerance of 8 covers the lossy
    // codec.
    for (const QPoint& at : {QPoint(30, 40), QPoint(90, 40), QPoint(30, 120), QPoint(90, 120)}) {
        const QColor got = a.sourceImage().pixelColor(at);
        const cv::Vec3b want = shown.at<cv::Vec3b>(at.y(), at.x()); // RGB
        EXPECT_NEAR(got.red(), want[0], 8) << at.x() << "," << at.y();
        EXPECT_NEAR(got.green(), want[1], 8) << at.x() << "," << at.y();
        EXPECT_NEAR(got.blue(), want[2], 8) << at.x() << "," << at.y();
    }
    EXPECT_EQ(a.originalNativeSize(), QSize(120, 160));
    // The static probe agrees on the upright size.
    EXPECT_EQ(MainWindowTestAccess::probeVideoSize(path), QSize(120, 160));
    EXPECT_TRUE(lastLogText().endsWith("Loaded video: 120x160 @ 25.00fps, ~10 frames phone.mp4"))
        << lastLogText().toStdString();
    EXPECT_EQ(a.statusLabel()->text(), "Video loaded: 120x160, 25.00fps, 10 frames");
}

TEST_F(WindowImport, UnreadableFilesKeepThePreviousInput)
{
    MainWindowTestAccess& a = *access;
    const QString good = makeImage("in.png");
    ASSERT_TRUE(a.loadInput(good));
    // Recorded so the end can show that none of the failed loads adds a log line.
    const int lines = a.logView()->document()->blockCount();

    // Starts with the PNG signature but holds text, so it fails in decoding rather than on its
    // name.
    ASSERT_TRUE(media::writeFile(file("broken.png").toStdString(), "\x89PNG but not really"));
    EXPECT_FALSE(a.loadInput(file("broken.png")));
    ASSERT_TRUE(media::writeFile(file("broken.mp4").toStdString(), "not media"));
    EXPECT_FALSE(a.loadInput(file("broken.mp4")));
    // A header declaring 60000x60000, refused on its declared size with the decoder's limits in
    // the message.
    ASSERT_TRUE(media::writeFile(file("huge.png").toStdString(), crafted::pngDeclaring(60000, 60000).toStdString()));
    EXPECT_FALSE(a.loadInput(file("huge.png")));
    // One box per failed load, in the order of the loads.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].title, "Failed");
    EXPECT_EQ(boxes[0].text, "Cannot read image\n\nIts content is in none of the picture formats the image decoder "
                             "reads.");
    EXPECT_EQ(boxes[1].text, "Cannot read video");
    EXPECT_EQ(boxes[2].text, "Cannot read image\n\n60000×60000 is more than the image decoder takes (at most 1048576 "
                             "pixels a side and 1073741824 pixels in all).");
    EXPECT_EQ(a.currentInputPath(), good);
    EXPECT_EQ(a.sourceImage().size(), QSize(64, 48));
    EXPECT_EQ(a.logView()->document()->blockCount(), lines);
}

// A failed job's error stays in the status line, in the error look, until an
// input loads; an input that fails to load changes neither.
TEST_F(WindowImport, FailedImportKeepsTheErrorLook)
{
    MainWindowTestAccess& a = *access;
    // Called by name to put the window into its error look without running a job.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "onError", Q_ARG(QString, QStringLiteral("boom"))));
    const QString error = a.statusText();
    ASSERT_TRUE(error.contains("Error: boom"));
    ASSERT_TRUE(media::writeFile(file("broken.png").toStdString(), "\x89PNG but not really"));
    ASSERT_TRUE(media::writeFile(file("broken.mp4").toStdString(), "not media"));
    for (const QString& broken : {file("broken.png"), file("broken.mp4")}) {
        SCOPED_TRACE(broken.toStdString());
        EXPECT_FALSE(a.loadInput(broken));
        EXPECT_EQ(a.statusText(), error);
        EXPECT_TRUE(a.errorState());
        EXPECT_EQ(a.statusLabel()->property("state").toString(), "error");
        // The progress bar stays shown while the error look lasts.
        EXPECT_FALSE(a.progressBar()->isHidden());
    }
    ASSERT_TRUE(a.loadInput(makeImage("in.png")));
    EXPECT_FALSE(a.errorState());
    // A successful load clears the error look: state "ok", the bar hidden, and the load message in
    // place of the error.
    EXPECT_EQ(a.statusLabel()->property("state").toString(), "ok");
    EXPECT_TRUE(a.progressBar()->isHidden());
    EXPECT_EQ(a.statusText(), "Image loaded: 64x48");
}

TEST_F(WindowImport, DroppedFiles)
{
    MainWindowTestAccess& a = *access;
    const QString image = makeImage("dropped.png");
    QDir().mkpath(file("folder"));
    ASSERT_TRUE(media::writeFile(file("notes.txt").toStdString(), "not media"));

    // A folder first, then an image: the folder's own box, then the image loads.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(file("folder")), QUrl::fromLocalFile(image)}));
    // The folder is tried first, gets its own box and is skipped; the image that follows loads,
    // and the drop counts as taken.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot read video");
    EXPECT_EQ(a.currentInputPath(), image);
    EXPECT_EQ(a.inputEdit()->text(), image);
    // The suggested output sits beside the input, with _sr before the suffix.
    EXPECT_EQ(a.outputEdit()->text(), file("dropped_sr.png"));

    // Nothing usable: each file's own box, then one summary of all.
    boxes.clear();
    EXPECT_FALSE(drop({QUrl::fromLocalFile(file("notes.txt")), QUrl::fromLocalFile(file("missing.png")),
                       QUrl("https://example.com/a.png")}));
    // Only two boxes: the text file's own box and the summary. The missing file gets no box of its
    // own but is listed, and the web address appears in neither.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Cannot read video");
    EXPECT_EQ(boxes[1].title, "Import Failed");
    EXPECT_EQ(boxes[1].text, "Failed to import the following file(s):\n• " + file("notes.txt") + "\n• " +
                                 file("missing.png") + "\n\nOnly supported image and video formats are accepted.");
    EXPECT_EQ(a.currentInputPath(), image);

    // A web address alone is refused on entry; a local file is taken.
    EXPECT_FALSE(dragEnter({QUrl("https://example.com/a.png")}));
    // One local file among the URLs is enough for the drag to be taken on entry.
    EXPECT_TRUE(dragEnter({QUrl("https://example.com/a.png"), QUrl::fromLocalFile(image)}));
}

// A named pipe given as input, typed, dropped or checked before a job, is
// never opened (that would wait for a writer and freeze the window): each
// way ends at once with its usual message.
TEST_F(WindowImport, NamedPipeAsInputIsNeverOpened)
{
    MainWindowTestAccess& a = *access;
    // A video suffix, a picture suffix and no suffix, so each probing path meets a pipe.
    const QString names[] = {"pipe.mp4", "pipe.png", "pipe"};
    std::vector<std::unique_ptr<NamedPipe>> pipes;
    for (const QString& name : names) {
        // Each NamedPipe reports whether it was made and how often it was opened, which the end
        // checks is never.
        pipes.push_back(std::make_unique<NamedPipe>(file(name).toStdString()));
        ASSERT_TRUE(pipes.back()->made());
    }

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        a.inputEdit()->setText(file(name));
        // Emitting editingFinished runs the typed-path handler as leaving the field would;
        // processEvents lets any queued follow-up run before the checks.
        emit a.inputEdit()->editingFinished();
        QCoreApplication::processEvents();
        EXPECT_TRUE(a.currentInputPath().isEmpty());
        a.outputEdit()->setText(file("out.mp4"));
        QString error;
        EXPECT_FALSE(a.validate(&error));
        // The same refusal for all three, whatever the suffix.
        EXPECT_EQ(error, "Input path is not a regular file (folders are not supported):\n" + file(name));
    }
    EXPECT_TRUE(boxes.empty());

    EXPECT_FALSE(drop({QUrl::fromLocalFile(file("pipe.mp4")), QUrl::fromLocalFile(file("pipe.png")),
                       QUrl::fromLocalFile(file("pipe"))}));
    // Per-file boxes first, then the summary: the suffixless pipe gets the video box, like the
    // .mp4 one, and the summary lists all three.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "Cannot read video");
    EXPECT_EQ(boxes[1].text, "Cannot read image");
    EXPECT_EQ(boxes[2].text, "Cannot read video");
    EXPECT_EQ(boxes[3].title, "Import Failed");
    EXPECT_EQ(boxes[3].text, "Failed to import the following file(s):\n• " + file("pipe.mp4") + "\n• " +
                                 file("pipe.png") + "\n• " + file("pipe") +
                                 "\n\nOnly supported image and video formats are accepted.");
    EXPECT_TRUE(a.currentInputPath().isEmpty());
    for (const auto& pipe : pipes)
        EXPECT_EQ(pipe->timesOpened(), 0) << pipe->path();
}

TEST_F(WindowImport, TypedPathLoadsOnceAndRenamesTheOutputByKind)
{
    MainWindowTestAccess& a = *access;
    const QString image = makeImage("typed.png");
    const QString clip = makeClip("typed.mkv", 10, "30000/1001");

    // The two trailing blanks are trimmed. The output name is already set when the signal returns,
    // while the input path is waited for, since its load may finish later.
    a.inputEdit()->setText(image + "  ");
    emit a.inputEdit()->editingFinished();
    EXPECT_EQ(a.outputEdit()->text(), file("typed_sr.png"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.currentInputPath() == image; }));

    // Same kind again: a typed output stays; the same path does not reload.
    a.outputEdit()->setText(file("mine.png"));
    // An unchanged line count after the repeat shows that no second load was logged.
    const int lines = a.logView()->document()->blockCount();
    emit a.inputEdit()->editingFinished();
    QCoreApplication::processEvents();
    EXPECT_EQ(a.outputEdit()->text(), file("mine.png"));
    EXPECT_EQ(a.logView()->document()->blockCount(), lines);

    // A video path replaces the output name with an "_sr.mp4" one.
    a.inputEdit()->setText(clip);
    emit a.inputEdit()->editingFinished();
    // The kind changes from picture to video, so the typed output is replaced rather than kept.
    EXPECT_EQ(a.outputEdit()->text(), file("typed_sr.mp4"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.currentInputPath() == clip; }));

    // While a job runs the fields describe it: neither renamed nor reloaded.
    a.setRunning(true);
    a.outputEdit()->setText(file("job.mp4"));
    a.inputEdit()->setText(image);
    emit a.inputEdit()->editingFinished();
    QCoreApplication::processEvents();
    EXPECT_EQ(a.outputEdit()->text(), file("job.mp4"));
    EXPECT_EQ(a.currentInputPath(), clip);
    a.setRunning(false);
}

TEST_F(WindowImport, ImportDialogLoadsTheChosenFile)
{
    MainWindowTestAccess& a = *access;
    const QString image = makeImage("chosen.png");
    // The hook answers with an empty filter, which the import does not need in order to load the
    // file.
    answerFileDialogs(image, {});
    a.actImportImage()->trigger();
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.title, "Import Image");
    EXPECT_EQ(asked.filter, "Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp *.ppm);;All (*)");
    EXPECT_EQ(a.currentInputPath(), image);
    // Importing through the dialog also sets the suggested output name.
    EXPECT_EQ(a.outputEdit()->text(), file("chosen_sr.png"));
}

TEST_F(WindowImport, ValidationRefusesEachBadCaseInTurn)
{
    MainWindowTestAccess& a = *access;
    const QString in = makeImage("in.png");
    QDir().mkpath(file("folder"));
    ASSERT_TRUE(media::writeFile(file("notes.txt").toStdString(), "not media"));
    // Paths for later rows: link.png points at the input, pipe.png is a FIFO, pipe_link.mp4 points
    // at the FIFO and null_link.png at a device.
    ASSERT_EQ(::symlink(QFile::encodeName(in).constData(), QFile::encodeName(file("link.png")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("pipe.png")).constData(), 0600), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(file("pipe.png")).constData(),
                        QFile::encodeName(file("pipe_link.mp4")).constData()),
              0);
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(file("null_link.png")).constData()), 0);
    // A video named as a picture, and a picture larger than the decoder takes.
    ASSERT_TRUE(
        media::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=5 -frames:v 2 -f mp4", file("clip.png").toStdString()));
    const QByteArray huge = crafted::pngDeclaring(60000, 60000);
    ASSERT_TRUE(media::writeFile(file("huge.png").toStdString(), huge.toStdString()));
    // The list of writable picture names that each row-13 message ends with.
    const QString formats = "PNG (.png), JPEG (.jpg, .jpeg, .jpe), BMP (.bmp, .dib), TIFF (.tif, .tiff), WebP (.webp), "
                            "JPEG 2000 (.jp2), Netpbm (.ppm, .pnm, .pam), Sun raster (.sr, .ras), PFM (.pfm) and "
                            "Radiance HDR (.hdr, .pic)";
    // Permission bits do not stop root, so under root the locked-file and read-only-folder rows
    // are skipped through their skip field.
    const bool root = ::geteuid() == 0;
    if (!root) {
        ASSERT_TRUE(media::writeFile(file("locked.png").toStdString(), "not media"));
        ::chmod(QFile::encodeName(file("locked.png")).constData(), 0);
        QDir().mkpath(file("readonly"));
        ::chmod(QFile::encodeName(file("readonly")).constData(), 0555);
    }

    // A row names the check by its number, the two paths typed and the exact refusal expected;
    // skip marks rows that cannot fail here.
    struct Row {
        const char* name;
        QString input;
        QString output;
        QString error; // empty: passes
        bool skip = false;
    };
    // Rows go check by check, and within each row every earlier check passes, so each row reaches
    // the check it names. The "8 missing folders" row creates new/deeper as a side effect, which
    // is checked after the loop.
    const Row rows[] = {
        {"1 empty input", "   ", file("out.png"), "Please select an input image or video file."},
        {"2 missing input", file("nope.png"), file("out.png"), "Input file does not exist:\n" + file("nope.png")},
        {"3 folder input", file("folder"), file("out.png"),
         "Input path is not a regular file (folders are not supported):\n" + file("folder")},
        {"4 unreadable input", file("locked.png"), file("out.png"),
         "Input file is not readable (check permissions):\n" + file("locked.png"), root},
        {"5 unsupported input", file("notes.txt"), file("out.png"),
         "Unsupported input format.\n\nSupported images: PNG / JPG / BMP / TIFF / WEBP\n"
         "Supported videos: MP4 / MOV / MKV / AVI"},
        {"5 a video named as a picture", file("clip.png"), file("out.png"),
         "Cannot read image:\n" + file("clip.png") +
             "\n\nIt is an MP4 or QuickTime video, not a picture (give it a video suffix such as .mp4 to process it "
             "as a video)."},
        {"5 a picture larger than the decoder takes", file("huge.png"), file("out.png"),
         "Cannot read image:\n" + file("huge.png") +
             "\n\n60000×60000 is more than the image decoder takes (at most 1048576 pixels a side and 1073741824 "
             "pixels in all)."},
        {"6 empty output gets the suggested name", in, " ", ""},
        {"8 missing folders are created", in, file("new/deeper/out.png"), ""},
        {"8 a file in place of a missing parent", in, file("in.png/sub/out.png"),
         "Cannot create output folder:\n" + file("in.png/sub")},
        {"9 a file at the folder's own path", in, file("in.png/out.png"),
         "Output folder path is not a directory:\n" + file("in.png")},
        {"10 unwritable folder", in, file("readonly/out.png"),
         "Output folder is not writable (check permissions):\n" + file("readonly"), root},
        {"11 same file", in, in,
         "Output path must be different from input path (overwriting source file is forbidden)."},
        {"11 letter case", in, file("IN.png"),
         "Output path must be different from input path (overwriting source file is forbidden)."},
        {"11 through a symlink", in, file("link.png"),
         "Output path must be different from input path (overwriting source file is forbidden)."},
        {"11 through ..", in, file("folder/../in.png"),
         "Output path must be different from input path (overwriting source file is forbidden)."},
        {"12 a FIFO is never replaced", in, file("pipe.png"), "Output must be a regular file:\n" + file("pipe.png")},
        {"12 nor a link to one", in, file("pipe_link.mp4"), "Output must be a regular file:\n" + file("pipe_link.mp4")},
        {"12 nor a link to a device", in, file("null_link.png"),
         "Output must be a regular file:\n" + file("null_link.png")},
        {"12 nor a folder", in, file("folder"), "Output must be a regular file:\n" + file("folder")},
        {"13 no picture format", in, file("out.xyz"),
         "The result of a picture cannot be written under this name:\n" + file("out.xyz") +
             "\n\nPictures are written as " + formats + "."},
        {"13 a video's name", in, file("out.mp4"),
         "The result of a picture cannot be written under this name:\n" + file("out.mp4") +
             "\n\nPictures are written as " + formats + "."},
        {"13 no suffix", in, file("out"),
         "The result of a picture cannot be written under this name:\n" + file("out") + "\n\nPictures are written as " +
             formats + "."},
        {"13 a listed suffix of any case", in, file("out.JPE"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.skip)
            continue;
        a.inputEdit()->setText(row.input);
        a.outputEdit()->setText(row.output);
        // Preset so a wrong row cannot pass by leaving the text alone: failing rows must write
        // their own message.
        QString error = "untouched";
        const bool ok = a.validate(&error);
        EXPECT_EQ(ok, row.error.isEmpty());
        // On success the message is not compared, whatever it holds.
        EXPECT_EQ(ok ? QString() : error, row.error);
    }
    EXPECT_TRUE(QFileInfo(file("new/deeper")).isDir());
    EXPECT_TRUE(boxes.empty());

    // Validation fills an empty output with the suggested name and writes a
    // typed path back cleaned and trimmed.
    a.inputEdit()->setText(in);
    a.outputEdit()->clear();
    // A null error pointer is accepted, and validation writes the suggested in_sr.png into the
    // empty field.
    EXPECT_TRUE(a.validate(nullptr));
    EXPECT_EQ(a.outputEdit()->text(), file("in_sr.png"));
    a.outputEdit()->setText("  " + file("folder/./x/../out.png") + " ");
    EXPECT_TRUE(a.validate(nullptr));
    // Blanks are trimmed and ./x/.. collapses, leaving folder/out.png written back into the field.
    EXPECT_EQ(a.outputEdit()->text(), file("folder/out.png"));
}

TEST_F(WindowImport, OverwriteQuestionBothWays)
{
    MainWindowTestAccess& a = *access;
    const QString in = makeImage("in.png");
    const QString out = makeImage("out.png");
    // Both files exist, so this output path meets the overwrite question.
    a.inputEdit()->setText(in);

    a.outputEdit()->setText(out);
    // Answered No: refused with the message below, and exactly one Question box recorded.
    answer = QMessageBox::No;
    QString error;
    EXPECT_FALSE(a.validate(&error));
    EXPECT_EQ(error, "Please choose another output path or confirm overwrite.");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].title, "Overwrite Existing File?");
    EXPECT_EQ(boxes[0].text, "Output file already exists:\n" + out + "\n\nOverwrite it?");

    // Answered Yes: validation passes, having asked again.
    answer = QMessageBox::Yes;
    EXPECT_TRUE(a.validate(&error));
    EXPECT_EQ(boxes.size(), 2u);

    // The file the last job has just written is written over without asking.
    QImage result(8, 8, QImage::Format_RGB888);
    result.fill(Qt::red);
    // The result names out as the last output, and makeImage wrote out moments ago, so it counts
    // as freshly written and no box appears.
    showResult(result, out);
    EXPECT_TRUE(a.validate(&error));
    EXPECT_EQ(boxes.size(), 2u);
    // ... but not once it is older than 10 seconds.
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Eleven seconds back is past the ten-second limit, so the question returns; answer is still
    // Yes, so validation passes with a third box.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-11), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_TRUE(a.validate(&error));
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(WindowImport, SavingTheResultAddsTheFilterSuffix)
{
    MainWindowTestAccess& a = *access;
    // Nothing to save yet: a box and a disabled button.
    a.onSaveResult();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "No result");
    EXPECT_EQ(boxes[0].text, "No SR result to save.");
    EXPECT_FALSE(a.saveBtn()->isEnabled());

    // 10000 wide, the widest for which BMP is still offered below.
    QImage result(10000, 2, QImage::Format_RGB888);
    result.fill(Qt::blue);
    // A video output name: the save dialog starts at its base name with _frame.png.
    showResult(result, file("clip_sr.mp4"));
    EXPECT_TRUE(a.saveBtn()->isEnabled());
    EXPECT_TRUE(a.actSaveResult()->isEnabled());

    // The answer has no suffix, so the JPEG filter adds .jpg, and the 10000x2 file is written
    // there.
    answerFileDialogs(file("picked"), "JPEG (*.jpg)");
    a.onSaveResult();
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.title, "Save result");
    EXPECT_EQ(asked.filter, "PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp)");
    EXPECT_EQ(asked.start, file("clip_sr_frame.png"));
    EXPECT_EQ(QImage(file("picked.jpg")).size(), QSize(10000, 2));
    EXPECT_EQ(a.statusLabel()->text(), "Saved: " + file("picked.jpg"));
    EXPECT_TRUE(lastLogText().endsWith("Saved result → " + file("picked.jpg")));

    // Wider than 10000 pixels: no BMP.
    showResult(QImage(10001, 1, QImage::Format_RGB888), file("wide_sr.png"));
    // One pixel wider drops BMP from the filters, and a picture output name is offered unchanged.
    a.onSaveResult();
    EXPECT_EQ(asked.filter, "PNG (*.png);;JPEG (*.jpg)");
    EXPECT_EQ(asked.start, file("wide_sr.png"));

    // A name that cannot be written: the "Failed" box.
    boxes.clear();
    // A folder that does not exist makes the write fail with the Failed box.
    answerFileDialogs(file("no/such/folder/x.png"), "PNG (*.png)");
    a.onSaveResult();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Failed");
    EXPECT_EQ(boxes[0].text, "Cannot save to " + file("no/such/folder/x.png"));
}

TEST_F(WindowImport, OutputDialogUsesTheTrimmedPathsAndAddsTheSuffix)
{
    MainWindowTestAccess& a = *access;
    const QString in = makeImage("in.png");
    // Both fields carry blanks, which are trimmed before the dialog uses them.
    a.inputEdit()->setText(in + " ");
    a.outputEdit()->setText(" " + file("old.png") + " ");
    answerFileDialogs(file("chosen"), "BMP (*.bmp)");
    a.onChooseOutput();
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.title, "Output Path");
    EXPECT_EQ(asked.filter, "PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp);;All (*)");
    EXPECT_EQ(asked.start, file("old.png"));
    // The bare name takes the chosen BMP filter's suffix.
    EXPECT_EQ(a.outputEdit()->text(), file("chosen.bmp"));

    // A .mov input counts as video by its name, and the file is never created; the empty output
    // makes the dialog start in the input's folder.
    a.inputEdit()->setText(file("clip.mov"));
    a.outputEdit()->clear();
    a.onChooseOutput();
    EXPECT_EQ(asked.filter, "MP4 (*.mp4);;All (*)");
    EXPECT_EQ(asked.start, dir.path());
}
