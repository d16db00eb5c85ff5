// The compare pages on the real window: where the four zoom commands go,
// the mode toggle with its View action, and the zoom read-out.
#include "playback_clips.h"
#include "window_access.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Builds a plain single-colour RGB888 picture of the given size, standing in for a source or
// result image.
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// An exact zoom: the viewers step from the whole percentage they show.
void setZoom(ImageViewer* v, int percent)
{
    // The transform is cleared first, so the requested percent is the starting zoom for the next
    // step rather than a scale on top of an earlier one.
    v->resetTransform();
    v->applyZoom(percent, false, QPoint());
}

class ComparePagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        a = std::make_unique<MainWindowTestAccess>(*window);
        // Every message the window raises is answered with Ok at once, so no dialog waits for a
        // click during the test.
        window->setMessageHook([](QMessageBox::Icon, const QString&, const QString&) { return QMessageBox::Ok; });
        window->show();
        // An ASSERT in SetUp ends the test here if the window never appears on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The result is twice the source (800x600 against 400x300), so fitted zooms and the slide
    // viewer's image sizes tell the two apart.
    void showResult() { a->finishImageJob(solid(400, 300, Qt::darkBlue), solid(800, 600, Qt::darkGreen)); }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowTestAccess> a;
};

TEST_F(ComparePagesTest, ZoomCommandsGoToTheVisibleViewers)
{
    showResult();
    const struct {
        const char* slot;
        int from;
        int to; // 0: the fitted zoom
    } ops[] = {{"onZoomIn", 50, 60}, {"onZoomOut", 50, 40}, {"onZoomActual", 50, 100}, {"onZoomFit", 50, 0}};
    const struct {
        const char* page;
        bool left, right, slide; // which viewers take the command
    } pages[] = {{"dual", true, true, false}, {"slide", false, false, true}, {"playback", false, false, false}};

    ImageViewer* viewers[] = {a->leftViewer(), a->rightViewer(), a->slideViewer()};
    for (const auto& page : pages) {
        // The dual page is stack index 0 and the slide page index 1; the playback page is chosen
        // by its widget.
        if (QByteArray(page.page) == "dual")
            a->stack()->setCurrentIndex(0);
        else if (QByteArray(page.page) == "slide")
            a->stack()->setCurrentIndex(1);
        else
            a->stack()->setCurrentWidget(a->playbackPage());
        for (const auto& op : ops) {
            SCOPED_TRACE(std::string(page.page) + " page, " + op.slot);
            // Each viewer's fitted zoom is read before the reset to `from`, because the source and
            // result panels fit to different percents.
            int fitted[3];
            for (int i = 0; i < 3; ++i) {
                viewers[i]->zoomToFit();
                fitted[i] = viewers[i]->zoomPercent();
                setZoom(viewers[i], op.from);
            }
            // The slot is called by name; the ASSERT fails if the window has no such slot.
            ASSERT_TRUE(QMetaObject::invokeMethod(&a->w, op.slot));
            const bool takes[] = {page.left, page.right, page.slide};
            for (int i = 0; i < 3; ++i) {
                // A viewer that takes the command gets the row's target, or its own fitted zoom
                // when the target is 0; the others stay at 50. On the slide page, for example,
                // onZoomFit moves only viewer 2, to fitted[2].
                const int expected = takes[i] ? (op.to ? op.to : fitted[i]) : op.from;
                EXPECT_EQ(viewers[i]->zoomPercent(), expected) << "viewer " << i;
            }
        }
    }

    // On the dual page each panel steps from its own zoom, by the toolbar
    // button and by the View menu.
    a->stack()->setCurrentIndex(0);
    // The panels start apart so a shared step would show: each step multiplies a panel's own zoom
    // by 1.2, giving 50→60→72 and 200→240→288.
    setZoom(a->leftViewer(), 50);
    setZoom(a->rightViewer(), 200);
    a->zoomInBtn()->click();
    EXPECT_EQ(a->leftViewer()->zoomPercent(), 60);
    EXPECT_EQ(a->rightViewer()->zoomPercent(), 240);
    a->actZoomIn()->trigger();
    EXPECT_EQ(a->leftViewer()->zoomPercent(), 72);
    EXPECT_EQ(a->rightViewer()->zoomPercent(), 288);
}

TEST_F(ComparePagesTest, ModeToggleSwitchesPagesWithTheViewActionInStep)
{
    showResult();
    // The tag is cleared so the check below shows that switching pages sets it again from the
    // shown result.
    a->slideViewer()->setResultTag(QString());

    a->modeBtn()->click();
    EXPECT_EQ(a->stack()->currentIndex(), 1);
    EXPECT_TRUE(a->actToggleMode()->isChecked());
    EXPECT_EQ(a->modeBtn()->text(), QString::fromUtf8("⬡  Switch to Dual Split (two panels)"));
    EXPECT_EQ(a->statusLabel()->text(),
              QString::fromUtf8("Slide Compare: drag the handle to compare before/after — drag elsewhere to pan"));
    EXPECT_EQ(a->slideViewer()->resultTagText(), QString::fromUtf8("SR Result · 2K"));
    EXPECT_EQ(a->slideViewer()->sourceImage().size(), QSize(400, 300));
    EXPECT_EQ(a->slideViewer()->resultImage().size(), QSize(800, 600));
    EXPECT_TRUE(a->modeBtn()->isEnabled());

    // The View menu's item flips the button back.
    a->actToggleMode()->trigger();
    // Triggering the View action unchecks the button too, so the two stay in step in both
    // directions.
    EXPECT_FALSE(a->modeBtn()->isChecked());
    EXPECT_FALSE(a->actToggleMode()->isChecked());
    EXPECT_EQ(a->stack()->currentIndex(), 0);
    EXPECT_EQ(a->modeBtn()->text(), QString::fromUtf8("⎯⎯⎯  Switch to Slide/Compare"));
    EXPECT_EQ(a->statusLabel()->text(),
              QString::fromUtf8("Dual Split: two separate panels — left original / right SR"));

    a->actToggleMode()->trigger();
    EXPECT_TRUE(a->modeBtn()->isChecked());
    EXPECT_EQ(a->stack()->currentIndex(), 1);
}

TEST_F(ComparePagesTest, SlidePageBeforeAnyResultKeepsWhatTheViewerHolds)
{
    // With no result shown yet, switching to the slide page must leave the busy text in place and
    // the result image null.
    a->slideViewer()->setBusyMessage(QStringLiteral("busy"));
    a->modeBtn()->click();
    EXPECT_EQ(a->stack()->currentIndex(), 1);
    EXPECT_EQ(a->slideViewer()->busyText(), QStringLiteral("busy"));
    EXPECT_TRUE(a->slideViewer()->resultImage().isNull());
}

TEST_F(ComparePagesTest, ModeToggleLeavesPlayback)
{
    // The clips are made once per test program; an empty source means ffmpeg failed there.
    const PlaybackClips& clips = playbackClips();
    ASSERT_FALSE(clips.source.isEmpty());
    a->importVideo(clips.source);
    a->playBtn()->click();
    ASSERT_TRUE(a->playbackActive());
    // The button is disabled on the playback page; a programmatic toggle
    // still leaves playback before it switches.
    a->modeBtn()->toggle();
    // After the toggle, playback has stopped, the original player holds no source, and the mode
    // button is enabled again.
    EXPECT_FALSE(a->playbackActive());
    EXPECT_EQ(a->stack()->currentIndex(), 1);
    EXPECT_TRUE(a->originalPlayer()->source().isEmpty());
    EXPECT_TRUE(a->modeBtn()->isEnabled());
}

TEST_F(ComparePagesTest, ZoomLabelFollowsTheVisibleViewer)
{
    showResult();
    a->leftViewer()->applyZoom(70, false, QPoint());
    EXPECT_EQ(a->zoomLabel()->text(), QString("Zoom: 70%"));
    // The slide viewer speaks only while its page is shown.
    a->slideViewer()->applyZoom(30, false, QPoint());
    // While the dual page is shown, the slide viewer's 30% leaves the label at the left viewer's
    // 70%.
    EXPECT_EQ(a->zoomLabel()->text(), QString("Zoom: 70%"));
    // Clicking the mode button shows the slide page, whose viewer then drives the label.
    a->modeBtn()->click();
    a->slideViewer()->applyZoom(35, false, QPoint());
    EXPECT_EQ(a->zoomLabel()->text(), QString("Zoom: 35%"));
    // The left viewer speaks on any page.
    a->leftViewer()->applyZoom(90, false, QPoint());
    EXPECT_EQ(a->zoomLabel()->text(), QString("Zoom: 90%"));
}

} // namespace
