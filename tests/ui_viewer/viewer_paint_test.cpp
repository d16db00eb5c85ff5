// Painting of the compare viewer, checked by sampling pixels of real renders
// with solid-colour images (never text pixels).
#include "image_viewer.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 60, 220);
const QColor kBackground(18, 21, 28);

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A colour under the badge and label fill: black at alpha 150.
QColor darkened(const QColor& c)
{
    return QColor(c.red() * 105 / 255, c.green() * 105 / 255, c.blue() * 105 / 255);
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

::testing::AssertionResult isColour(const QColor& got, const QColor& want, int tolerance = 4)
{
    if (distance(got, want) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << got.name().toStdString() << ", expected "
                                         << want.name().toStdString();
}

// A shown viewer whose viewport renders can be sampled in viewport pixels.
class PaintFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        v.resize(640, 420);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    }

    QImage render()
    {
        // While animating, no event processing: a timer tick would move the
        // scan line away from the state under test.
        if (!v.isAnimating())
            QApplication::processEvents();
        shot = v.grab().toImage();
        return shot;
    }

    // Viewport point to a pixel of the last render.
    QColor at(double x, double y) const
    {
        const QPoint p = v.viewport()->mapTo(&v, QPoint(int(x), int(y)));
        return shot.pixelColor(p);
    }

    QRectF sourceRect() const { return v.viewRectOf(v.currentLayout().first); }
    QRectF resultRect() const { return v.viewRectOf(v.currentLayout().second); }

    void slideWith(const QImage& source, const QImage& result, int split)
    {
        v.setMode(ImageViewer::SlideCompare);
        v.setLeftImage(source);
        if (!result.isNull())
            v.setRightImage(result);
        v.setSplitPercent(split);
        v.zoomToFit();
    }

    ImageViewer v;
    QImage shot;
};

} // namespace

TEST_F(PaintFixture, SlideCompareShowsSourceLeftAndResultRightOfTheDivider)
{
    slideWith(solid(300, 200, kRed), solid(300, 200, kBlue), 50);
    render();
    const QRectF S = sourceRect();
    const double y = S.y() + S.height() * 0.6;
    EXPECT_TRUE(isColour(at(S.x() + S.width() * 0.25, y), kRed));
    EXPECT_TRUE(isColour(at(S.x() + S.width() * 0.75, y), kBlue));
    // The handle sits on the divider: neither image shows through its centre.
    // (beside the grip lines, inside the light inner disc).
    const QColor handle = at(S.x() + S.width() * 0.5 + 12, S.center().y());
    EXPECT_GT(distance(handle, kRed), 60);
    EXPECT_GT(distance(handle, kBlue), 60);
    EXPECT_GT(handle.green(), 150);
}

TEST_F(PaintFixture, SlideCompareEndsAndMissingResult)
{
    struct Row {
        int split;
        bool withResult;
        QColor left, right;
    } rows[] = {
        {0, true, kBlue, kBlue},
        {100, true, kRed, kRed},
        {30, false, kRed, kRed}, // source alone: drawn whole, no divider
    };
    for (const Row& r : rows) {
        v.setSingleImage(QImage()); // reset to no images
        slideWith(solid(300, 200, kRed), r.withResult ? solid(300, 200, kBlue) : QImage(), r.split);
        render();
        const QRectF S = sourceRect();
        const double y = S.y() + S.height() * 0.6;
        EXPECT_TRUE(isColour(at(S.x() + S.width() * 0.1, y), r.left)) << "split " << r.split;
        EXPECT_TRUE(isColour(at(S.x() + S.width() * 0.9, y), r.right)) << "split " << r.split;
        if (!r.withResult) { // no handle where the divider would be
            EXPECT_TRUE(isColour(at(S.x() + S.width() * 0.3, S.center().y()), kRed));
        }
    }
}

TEST_F(PaintFixture, SlideCompareStretchesASmallerResultToTheSharedRectangle)
{
    slideWith(solid(2000, 1000, kRed), solid(1000, 500, kBlue), 0);
    EXPECT_EQ(v.currentLayout().first, QRectF(-1000, -500, 2000, 1000));
    render();
    const QRectF S = sourceRect();
    // Clear of the divider glow at the left edge and of the labels.
    EXPECT_TRUE(isColour(at(S.x() + 20, S.y() + S.height() * 0.7), kBlue));
    EXPECT_TRUE(isColour(at(S.right() - 4, S.center().y()), kBlue));
    EXPECT_TRUE(isColour(at(S.center().x(), S.y() + S.height() * 0.55), kBlue));
}

TEST_F(PaintFixture, BadgesAndSizeLabelsSitInTheirCorners)
{
    slideWith(solid(300, 200, kRed), solid(300, 200, kBlue), 50);
    render();
    const QRectF S = sourceRect();
    const double right = S.x() + S.width();
    const double bottom = S.y() + S.height();
    // Left badge (10 px in) darkens the source; its text starts further in.
    EXPECT_TRUE(isColour(at(S.x() + 13, S.y() + 25), darkened(kRed), 8));
    EXPECT_TRUE(isColour(at(S.x() + 6, S.y() + 25), kRed));
    // Right badge ends 10 px from the right edge; right size label 8 px.
    EXPECT_TRUE(isColour(at(right - 13, S.y() + 25), darkened(kBlue), 8));
    EXPECT_TRUE(isColour(at(right - 9, S.y() + 25), kBlue));
    EXPECT_TRUE(isColour(at(right - 11, bottom - 19), darkened(kBlue), 8));
    EXPECT_TRUE(isColour(at(right - 7, bottom - 19), kBlue));
    // Left size label 8 px from the left edge.
    EXPECT_TRUE(isColour(at(S.x() + 10, bottom - 19), darkened(kRed), 8));
    EXPECT_TRUE(isColour(at(S.x() + 6, bottom - 19), kRed));
}

TEST_F(PaintFixture, SingleModeHasNoBadges)
{
    v.setSingleImage(solid(300, 200, kRed));
    render();
    const QRectF S = sourceRect();
    EXPECT_TRUE(isColour(at(S.x() + 13, S.y() + 25), kRed));                   // no badge
    EXPECT_TRUE(isColour(at(S.x() + 10, S.bottom() - 19), darkened(kRed), 8)); // but a size label

    // Side by side does show the source badge.
    v.setMode(ImageViewer::SideBySide);
    v.setRightImage(solid(300, 200, kBlue));
    v.zoomToFit();
    render();
    const QRectF S2 = sourceRect();
    const QRectF R2 = resultRect();
    EXPECT_TRUE(isColour(at(S2.x() + 13, S2.y() + 25), darkened(kRed), 8));
    EXPECT_TRUE(isColour(at(R2.x() + 13, R2.y() + 25), darkened(kBlue), 8)); // result badge left
    EXPECT_TRUE(isColour(at(R2.center().x(), R2.center().y()), kBlue));
}

TEST_F(PaintFixture, BusyCardHidesThePictureAndShowsProgressOnlyWhileScanning)
{
    slideWith(solid(300, 200, kRed), solid(300, 200, kBlue), 50);
    v.setBusyMessage(QStringLiteral("Working"));
    render();
    const double vw = v.viewport()->width();
    const double vh = v.viewport()->height();
    const double cw = std::min(0.78 * vw, 560.0);
    const double x = vw / 2 - cw / 2;
    const double y = vh / 2 - 100;
    // Outside the card only the background shows: no image, no badge.
    EXPECT_LE(distance(at(vw * 0.2, y - 40), kBackground), 14);
    EXPECT_LE(distance(at(8, vh * 0.5), kBackground), 14);
    EXPECT_LE(distance(at(vw - 8, vh * 0.5), kBackground), 14);
    // Inside the card, below the title, its fill; no progress track.
    const QColor cardFill = at(x + 50, y + 142);
    EXPECT_LE(distance(cardFill, QColor(18, 23, 31)), 8);

    // Scanning at 50 %: the bar fills the left half of the track.
    v.startAnimate();
    v.setAnimateProgress(50);
    render();
    v.stopAnimate();
    const double tx = x + 40;
    const double tw = cw - 80;
    const QColor bar = at(tx + tw * 0.25, y + 142);
    EXPECT_GT(bar.blue(), 230);
    EXPECT_GT(bar.green(), 150);
    const QColor track = at(tx + tw * 0.75, y + 142);
    EXPECT_LT(track.blue(), 90);
    EXPECT_GT(distance(track, cardFill), 6); // the track itself is drawn
}

TEST_F(PaintFixture, ScanBandFollowsScanYInSingleMode)
{
    v.setSingleImage(solid(300, 200, kRed));
    v.startAnimate();
    v.setScanY(100); // half the image height
    v.setAnimateProgress(40);
    render();
    v.stopAnimate();
    const QRectF S = sourceRect();
    const QColor band = at(S.center().x(), S.y() + S.height() * 0.5);
    EXPECT_GT(band.green(), 150); // the bright core of the band
    EXPECT_TRUE(isColour(at(S.center().x(), S.y() + S.height() * 0.25), kRed));
}

TEST_F(PaintFixture, EmptyStateCardAndGrid)
{
    v.setEmptyState(QStringLiteral("E"), QStringLiteral("Import to Begin"), QStringLiteral("hint"));
    render();
    const double vw = v.viewport()->width();
    const double vh = v.viewport()->height();
    const QSizeF card = viewer_rules::emptyCardSize(vw, vh);
    const int top = int(vh / 2 - card.height() / 2);
    // The dashed frame: some pixels of its top edge take the frame colour,
    // some gaps show the background.
    int frame = 0;
    int gap = 0;
    for (int px = int(vw / 2 - 100); px < int(vw / 2 + 100); ++px) {
        const QColor c = at(px, top);
        if (distance(c, QColor(58, 70, 90)) <= 20)
            ++frame;
        else if (distance(c, kBackground) <= 14)
            ++gap;
    }
    EXPECT_GT(frame, 40);
    EXPECT_GT(gap, 20);
    // Grid lines 20 pixels apart, one pixel wide: a background row has
    // faint lines. The same when the empty scene is fitted, at a zoom of
    // hundreds of times.
    for (bool fitted : {false, true}) {
        SCOPED_TRACE(fitted ? "fitted" : "100 %");
        if (fitted) {
            v.setMode(ImageViewer::Single);
            v.setSingleImage(QImage());
            v.zoomToFit();
            ASSERT_GT(v.zoomPercent(), 1000);
            render();
        }
        int lines = 0;
        for (int px = 0; px < int(vw); ++px)
            if (distance(at(px, 4), kBackground) >= 3)
                ++lines;
        EXPECT_GE(lines, int(vw / 20) - 2);
        EXPECT_LE(lines, int(vw / 20) * 3);
    }
}

TEST_F(PaintFixture, Snapshot)
{
    // A look at the slide-compare picture, written when asked for.
    const QByteArray out = qgetenv("LUMITRA_VIEWER_SNAPSHOT");
    if (out.isEmpty())
        GTEST_SKIP() << "set LUMITRA_VIEWER_SNAPSHOT to a PNG path";
    QImage before(800, 500, QImage::Format_RGB32);
    QImage after(1600, 1000, QImage::Format_RGB32);
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            before.setPixelColor(x, y, QColor(40 + x * 150 / 800, 60, 90 + y * 100 / 500));
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            after.setPixelColor(x, y, QColor(200 - x * 120 / 1600, 120 + y * 100 / 1000, 60));
    v.resize(900, 600);
    slideWith(before, after, 40);
    v.setResultTag(QStringLiteral("SR Result · 2K"));
    render();
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(out)));
}
