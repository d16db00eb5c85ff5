// Pictures of the window as the program shows it (theme, font, real jobs),
// taken only when LUMITRA_WINDOW_SHOTS names a folder; for looking at.
#include "language_manager.h"
#include "media_tools.h"
#include "theme.h"
#include "window_harness.h"

#include <QFileInfo>
#include <QScrollBar>
#include <QTest>

using windowtest::WindowTest;

namespace {

const char kPhoto[] = "/usr/share/doc/opencv-doc/examples/data/butterfly.jpg";
const char kClip[] = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";

// Counts the resizes of a widget.
class ComboResizes : public QObject {
public:
    explicit ComboResizes(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            ++count;
        return false;
    }
    int count = 0;
};

class WindowShots : public WindowTest {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("LUMITRA_WINDOW_SHOTS");
        if (folder.isEmpty())
            GTEST_SKIP() << "set LUMITRA_WINDOW_SHOTS to a folder for the pictures";
        auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
        QApplication::setFont(theme::applicationFont());
        theme::apply(*qapp);
        WindowTest::SetUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    bool comboFillsItsRow() const
    {
        return access->scaleCombo()->geometry().right() == access->inputEdit()->geometry().right();
    }
    void shot(const QString& name)
    {
        QCoreApplication::processEvents();
        window->repaint();
        ASSERT_TRUE(window->grab().save(folder + "/" + name + ".png"));
    }
    // A whole job of the shipped model; true when it ended within ten minutes.
    bool runJob(const QString& input, const QString& output)
    {
        importFile(input, output);
        if (HasFatalFailure())
            return false;
        access->startBtn()->click();
        return waitIdle(600000);
    }

    QString folder;
};

} // namespace

TEST_F(WindowShots, ImageVideoAndChinese)
{
    if (!QFileInfo::exists(kPhoto) || !QFileInfo::exists(kClip))
        GTEST_SKIP() << "the opencv-doc sample files are not installed";
    shot("window_empty");

    ASSERT_TRUE(runJob(kPhoto, file("butterfly_sr.png")));
    shot("window_image_done");
    access->modeBtn()->click();
    shot("window_image_slide");
    access->modeBtn()->click();

    const QString clip = file("megamind.mp4");
    ASSERT_TRUE(media::ffmpeg(std::string("-i ") + kClip + " -t 1.2 -an -pix_fmt yuv420p", clip.toStdString()));
    ASSERT_TRUE(runJob(clip, file("megamind_sr.mp4")));
    shot("window_video_done");

    auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A combo box whose items changed is first resized to its contents by a
    // timer of its own and laid out again right after: wait for both.
    ComboResizes resizes(access->scaleCombo());
    LanguageManager::instance().setLang(LanguageManager::Chinese, qapp);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_TRUE(QTest::qWaitFor([&] { return resizes.count >= 2 && comboFillsItsRow(); }));
    shot("window_video_done_zh");
    LanguageManager::instance().setLang(LanguageManager::English, qapp);
}

// The log after a cancelled video job and three more jobs: it still shows
// its last line.
TEST_F(WindowShots, LogAfterACancelAndThreeJobs)
{
    access->scaleCombo()->setCurrentIndex(1); // 2×
    importFile(makeClip("clip.mp4", 40), file("clip_sr.mp4"));
    access->startBtn()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return access->frameLabel()->text() == "Frame 1 / 40" || !access->running(); },
                                kJobTimeoutMs));
    access->cancelBtn()->click();
    ASSERT_TRUE(waitIdle());
    shot("window_video_cancelled");
    for (int job = 1; job <= 3; ++job)
        ASSERT_TRUE(
            runJob(makeImage(QStringLiteral("photo%1.png").arg(job)), file(QStringLiteral("photo%1_sr.png").arg(job))));
    QScrollBar* bar = access->logView()->verticalScrollBar();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    shot("window_log_after_cancel_and_three_jobs");
}
