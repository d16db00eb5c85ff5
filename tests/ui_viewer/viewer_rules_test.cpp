// Pure rules of the compare viewer: zoom steps, divider mapping, layout and
// overlay geometry.
#include "image_viewer.h"

#include <gtest/gtest.h>

using viewer_rules::ZoomStep;

// Each row gives a step kind, the current whole percent and the percent zoomTarget must return. A
// current value of 0 is treated as 100: In gives 120, Out gives 80, Actual gives 100. Steps
// truncate, so Out from 6 gives 4 (6 × 0.8 = 4.8). In from 3000 would give 3600 but is capped at
// 3200.
TEST(ViewerZoomRules, StepTargets)
{
    struct Row {
        ZoomStep step;
        int cur;
        int target;
    } rows[] = {
        {ZoomStep::In, 45, 54},
        {ZoomStep::In, 100, 120},
        {ZoomStep::In, 0, 120},
        {ZoomStep::In, 3000, 3200},
        {ZoomStep::In, 3200, 3200},
        {ZoomStep::In, 5, 6},
        {ZoomStep::Out, 100, 80},
        {ZoomStep::Out, 0, 80},
        {ZoomStep::Out, 6, 4},
        {ZoomStep::Out, 5, 4},
        {ZoomStep::Actual, 45, 100},
        {ZoomStep::Actual, 0, 100},
        {ZoomStep::WheelUp, 100, 120},
        {ZoomStep::WheelDown, 100, 80},
        {ZoomStep::WheelUp, 0, 120},
        {ZoomStep::WheelDown, 0, 80},
        // At 1..4 % the 20 % step truncates to nothing: zooming still moves
        // by one percent.
        {ZoomStep::In, 1, 2},
        {ZoomStep::In, 2, 3},
        {ZoomStep::In, 3, 4},
        {ZoomStep::In, 4, 5},
        {ZoomStep::WheelUp, 1, 2},
        {ZoomStep::WheelUp, 4, 5},
        {ZoomStep::Out, 4, 3},
        {ZoomStep::Out, 3, 2},
        {ZoomStep::Out, 2, 1},
        {ZoomStep::WheelDown, 2, 1},
        // Never below 1 %.
        {ZoomStep::Out, 1, 1},
        {ZoomStep::WheelDown, 1, 1},
    };
    // The step is printed as its underlying integer, because the enum has no stream operator here.
    for (const Row& r : rows)
        EXPECT_EQ(viewer_rules::zoomTarget(r.step, r.cur), r.target)
            << "step " << static_cast<int>(r.step) << " from " << r.cur;
}

// zoomPercentOf truncates a scale to whole percent: 0.456 gives 45 and 0.009 gives 0. Products
// such as 1.2 × 1.2 must still land on 144 and not on 143. zoomDivisor replaces 0 with 100 so that
// a ratio never divides by zero, and clampZoom keeps results within 1..3200.
TEST(ViewerZoomRules, PercentDivisorAndClamp)
{
    EXPECT_EQ(viewer_rules::zoomPercentOf(0.456), 45);
    EXPECT_EQ(viewer_rules::zoomPercentOf(0.5472), 54);
    // (100 / 45) × 0.456 ≈ 1.0133, which truncates to 101, not 100.
    EXPECT_EQ(viewer_rules::zoomPercentOf(1.0 * 100 / 45 * 0.456), 101);
    EXPECT_EQ(viewer_rules::zoomPercentOf(0.009), 0);
    EXPECT_EQ(viewer_rules::zoomPercentOf(1.2 * 1.2), 144); // no floating-point truncation slip
    EXPECT_EQ(viewer_rules::zoomPercentOf(1.2 * 1.2 * 1.2 * 1.2), 207);
    EXPECT_EQ(viewer_rules::zoomDivisor(0), 100);
    EXPECT_EQ(viewer_rules::zoomDivisor(1), 1);
    EXPECT_EQ(viewer_rules::zoomDivisor(45), 45);
    EXPECT_EQ(viewer_rules::clampZoom(0), 1);
    EXPECT_EQ(viewer_rules::clampZoom(-5), 1);
    EXPECT_EQ(viewer_rules::clampZoom(3600), 3200);
    EXPECT_EQ(viewer_rules::clampZoom(250), 250);
}

// splitPercentAt maps a scene x over [left, left + width] to a truncated percent, clamped to
// 0..100. With left −1000 and width 2000: x −990.5 is 9.5 in, or 0.475 %, giving 0; x −979.9 is
// 1.005 %, giving 1; x 999 is 99.95 %, giving 99. A zero or negative width returns −1.
TEST(ViewerDividerRules, SceneXToPercent)
{
    struct Row {
        double x, left, width;
        int percent;
    } rows[] = {
        {-1000, -1000, 2000, 0},  {0, -1000, 2000, 50},    {999, -1000, 2000, 99},   {1000, -1000, 2000, 100},
        {5000, -1000, 2000, 100}, {-5000, -1000, 2000, 0}, {-990.5, -1000, 2000, 0}, {-979.9, -1000, 2000, 1},
        {0.5, 0, 1, 50},          {10, 0, 0, -1},          {10, 0, -3, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(viewer_rules::splitPercentAt(r.x, r.left, r.width), r.percent)
            << r.x << " in [" << r.left << ", +" << r.width << ")";
}

// Layouts are centred on the scene origin. Side by side: 100 + 16 + 200 = 316 wide, so the first
// image starts at −158 and the second at −158 + 100 + 16 = −42.
TEST(ViewerLayoutRules, RectanglesPerMode)
{
    // Slide compare: one shared rectangle of the larger image.
    auto slide = viewer_rules::layoutRects(QSize(2000, 1000), QSize(1000, 500), ImageViewer::SlideCompare);
    EXPECT_EQ(slide.first, QRectF(-1000, -500, 2000, 1000));
    EXPECT_EQ(slide.second, slide.first);
    // Side by side, 16 apart, centred horizontally, each centred vertically.
    auto side = viewer_rules::layoutRects(QSize(100, 50), QSize(200, 100), ImageViewer::SideBySide);
    EXPECT_EQ(side.first, QRectF(-158, -25, 100, 50));
    EXPECT_EQ(side.second, QRectF(-42, -50, 200, 100));
    // Single: the source alone.
    auto single = viewer_rules::layoutRects(QSize(300, 200), QSize(600, 400), ImageViewer::Single);
    EXPECT_EQ(single.first, QRectF(-150, -100, 300, 200));
    EXPECT_EQ(single.second, single.first);
    // Null images count as 1 x 1.
    auto none = viewer_rules::layoutRects(QSize(), QSize(), ImageViewer::SideBySide);
    EXPECT_EQ(none.first, QRectF(-9, -0.5, 1, 1));
    EXPECT_EQ(none.second, QRectF(8, -0.5, 1, 1));
}

// The card for a 200 × 150 viewport is 220 × 160, which is larger than the viewport itself.
TEST(ViewerOverlayRules, CardBadgeAndLabelGeometry)
{
    EXPECT_EQ(viewer_rules::emptyCardSize(200, 150), QSizeF(220, 160));
    EXPECT_EQ(viewer_rules::emptyCardSize(1200, 900), QSizeF(520, 280));
    EXPECT_EQ(viewer_rules::emptyCardSize(400, 300), QSizeF(340, 240));

    const QRectF img(100, 50, 600, 400);
    // Badges are 170 × 30 and sit 10 px in from the top corner. Size labels are 120 × 22 and sit 8
    // px in from the bottom corner: 50 + 400 − 8 − 22 = 420.
    EXPECT_EQ(viewer_rules::badgeRect(img, false), QRectF(110, 60, 170, 30));
    EXPECT_EQ(viewer_rules::badgeRect(img, true).right(), img.right() - 10);
    EXPECT_EQ(viewer_rules::sizeLabelRect(img, false), QRectF(108, 420, 120, 22));
    EXPECT_EQ(viewer_rules::sizeLabelRect(img, true).right(), img.right() - 8);
}

// The test takes 60 phase steps of 6 degrees, which is one full turn. Each offset must stay in [0,
// track + 60), and the offset may decrease exactly once, at the wrap.
TEST(ViewerOverlayRules, IndeterminateHighlightTravelsAndWraps)
{
    const double tw = 400;
    EXPECT_DOUBLE_EQ(viewer_rules::highlightOffset(0, tw), 180);
    // Moves forward every tick and stays within the track plus run-out.
    double prev = viewer_rules::highlightOffset(0, tw);
    int wraps = 0;
    for (int phase = 6; phase <= 360; phase += 6) {
        // The modulo feeds 0 in place of 360, as the caller's phase counter would.
        const double h = viewer_rules::highlightOffset(phase % 360, tw);
        EXPECT_GE(h, 0);
        EXPECT_LT(h, tw + 60);
        if (h < prev)
            ++wraps;
        prev = h;
    }
    EXPECT_EQ(wraps, 1);
    // The phase wrap at 360 continues smoothly.
    EXPECT_DOUBLE_EQ(viewer_rules::highlightOffset(0, tw), viewer_rules::highlightOffset(360, tw));
}
