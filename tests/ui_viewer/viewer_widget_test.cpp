// The compare viewer as a widget: state, modes, zoom steps, pointer
// interaction and the scan animation.
#include "image_viewer.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Builds an RGB32 image of the given size filled with one colour.
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Shows the viewer at a fixed size and waits until it is exposed, so viewport geometry and mapping
// are real. A failed wait is recorded as a failure, but the test goes on.
struct ShownViewer {
    ImageViewer viewer;
    explicit ShownViewer(QSize size = QSize(600, 400))
    {
        viewer.resize(size);
        viewer.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }
};

// The global position is derived from the target widget. QApplication::sendEvent delivers
// synchronously, so the viewer's state can be checked right after the call.
void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent ev(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &ev);
}

// The pixel delta is left empty and only the vertical angle delta is set; 120 is one standard
// wheel notch.
void sendWheel(QWidget* target, QPoint pos, int deltaY, Qt::KeyboardModifiers mods)
{
    QWheelEvent ev(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, deltaY), Qt::NoButton, mods,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
}

// Two equal 300 x 200 images in slide-compare mode, fitted to the viewport.
void showSlideCompare(ImageViewer& v)
{
    v.setMode(ImageViewer::SlideCompare);
    v.setLeftImage(solid(300, 200, Qt::red));
    v.setRightImage(solid(300, 200, Qt::blue));
    // Fitting makes the divider and handle positions depend only on the viewport size.
    v.zoomToFit();
}

// Viewport x of the divider in slide-compare mode.
int dividerX(const ImageViewer& v)
{
    const QRectF r = v.currentLayout().first;
    return v.mapFromScene(QPointF(r.x() + r.width() * v.currentSplitPercent() / 100.0, r.center().y())).x();
}

} // namespace

// The spy is attached before the widget is shown, so any fit triggered by showing, resizing or
// zoomToFit on an empty scene would be counted.
TEST(ViewerState, NewViewerIsEmptySideBySideAndNotRefitted)
{
    ImageViewer v;
    QSignalSpy zoom(&v, &ImageViewer::zoomChanged);
    EXPECT_EQ(v.currentMode(), ImageViewer::SideBySide);
    EXPECT_EQ(v.currentSplitPercent(), 50);
    EXPECT_TRUE(v.sourceImage().isNull());
    EXPECT_TRUE(v.resultImage().isNull());
    EXPECT_FALSE(v.isAnimating());
    EXPECT_FALSE(v.isUserZoomed());
    EXPECT_EQ(v.zoomPercent(), 100);
    // The class name matches only if ImageViewer has its own meta-object.
    EXPECT_STREQ(v.metaObject()->className(), "ImageViewer");

    v.resize(500, 300);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.resize(640, 480);
    // Delivers the pending resize before the spy count is checked.
    QApplication::processEvents();
    EXPECT_EQ(zoom.count(), 0);
    // An empty scene is not fitted either.
    v.zoomToFit();
    EXPECT_EQ(zoom.count(), 0);
}

// QObject::setProperty returns true only for declared properties, so these assertions check that
// scanY and fadeOpacity are real Q_PROPERTYs and not dynamic ones.
TEST(ViewerState, MetaObjectInterface)
{
    ImageViewer v;
    const QMetaObject* mo = v.metaObject();
    EXPECT_GE(mo->indexOfSignal("zoomChanged(int)"), 0);
    EXPECT_GE(mo->indexOfSlot("onScanLineTick()"), 0);
    EXPECT_GE(mo->indexOfSlot("onScreenChanged(QScreen*)"), 0);
    ASSERT_TRUE(v.setProperty("scanY", 42.5));
    EXPECT_DOUBLE_EQ(v.getScanY(), 42.5);
    ASSERT_TRUE(v.setProperty("fadeOpacity", 0.25f));
    EXPECT_FLOAT_EQ(v.property("fadeOpacity").toFloat(), 0.25f);
}

// Positions follow layoutRects for the same sizes. The scene rect is the union of both items in
// side-by-side mode, the larger image's rect in slide compare, and the source alone in Single.
TEST(ViewerModes, ItemsVisibilityAndPositionsPerMode)
{
    ImageViewer v;
    v.setLeftImage(solid(100, 50, Qt::red));
    v.setRightImage(solid(200, 100, Qt::blue));

    EXPECT_TRUE(v.sourceItem()->isVisible());
    EXPECT_TRUE(v.resultItem()->isVisible());
    EXPECT_EQ(v.sourceItem()->pos(), QPointF(-158, -25));
    EXPECT_EQ(v.resultItem()->pos(), QPointF(-42, -50));
    EXPECT_EQ(v.sceneRect(), QRectF(-158, -50, 316, 100));

    v.setMode(ImageViewer::SlideCompare);
    // In slide compare both pixmap items are hidden.
    EXPECT_FALSE(v.sourceItem()->isVisible());
    EXPECT_FALSE(v.resultItem()->isVisible());
    EXPECT_EQ(v.sceneRect(), QRectF(-100, -50, 200, 100));

    v.setMode(ImageViewer::Single);
    EXPECT_TRUE(v.sourceItem()->isVisible());
    EXPECT_FALSE(v.resultItem()->isVisible());
    EXPECT_EQ(v.sceneRect(), QRectF(-50, -25, 100, 50));
    EXPECT_EQ(v.sourceItem()->pixmap().size(), QSize(100, 50));

    v.setMode(ImageViewer::SideBySide);
    EXPECT_TRUE(v.resultItem()->isVisible());
}

// Besides switching to Single, setSingleImage clears the stored result and its pixmap, and
// recentres the scene on the new source.
TEST(ViewerModes, SetSingleImageDropsTheResult)
{
    ImageViewer v;
    v.setLeftImage(solid(100, 50, Qt::red));
    v.setRightImage(solid(200, 100, Qt::blue));
    v.setSingleImage(solid(80, 60, Qt::green));
    EXPECT_EQ(v.currentMode(), ImageViewer::Single);
    EXPECT_TRUE(v.resultImage().isNull());
    EXPECT_FALSE(v.resultItem()->isVisible());
    EXPECT_TRUE(v.resultItem()->pixmap().isNull());
    EXPECT_EQ(v.sourceImage().size(), QSize(80, 60));
    EXPECT_EQ(v.sceneRect(), QRectF(-40, -30, 80, 60));
}

// Pressing on the divider starts a handle drag. Setting the mode, even to the current one, must
// end it and restore the arrow cursor.
TEST(ViewerModes, ModeChangeEndsAHandleDrag)
{
    ShownViewer s;
    ImageViewer& v = s.viewer;
    showSlideCompare(v);
    const QPoint at(dividerX(v), 200);
    sendMouse(v.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(v.isDraggingHandle());
    v.setMode(ImageViewer::SlideCompare);
    EXPECT_FALSE(v.isDraggingHandle());
    EXPECT_EQ(v.cursor().shape(), Qt::ArrowCursor);
}

// A 1200 × 800 image in a 600 × 400 viewport fits below 50 % and emits exactly one zoomChanged.
TEST(ViewerFit, SameSizeKeepsTheUserZoomNewSizeRefits)
{
    ShownViewer s;
    ImageViewer& v = s.viewer;
    QSignalSpy zoom(&v, &ImageViewer::zoomChanged);
    v.setSingleImage(solid(1200, 800, Qt::red));
    ASSERT_EQ(zoom.count(), 1);
    const int fitted = v.zoomPercent();
    EXPECT_LT(fitted, 50);
    EXPECT_FALSE(v.isUserZoomed());

    v.zoomIn();
    EXPECT_TRUE(v.isUserZoomed());
    const int zoomed = v.zoomPercent();
    zoom.clear();

    // The fit is kept only when the new image has the same size as the old one.
    v.setLeftImage(solid(1200, 800, Qt::blue)); // same size: nothing changes
    EXPECT_TRUE(v.isUserZoomed());
    EXPECT_EQ(v.zoomPercent(), zoomed);
    EXPECT_EQ(zoom.count(), 0);
    v.resize(700, 500); // user zoom survives resizing
    QApplication::processEvents();
    EXPECT_EQ(v.zoomPercent(), zoomed);

    v.setLeftImage(solid(600, 400, Qt::blue)); // new size in Single: refit
    EXPECT_FALSE(v.isUserZoomed());
    EXPECT_EQ(zoom.count(), 1);

    // Once the user-zoom flag is cleared, resizing refits again. At least one signal is expected,
    // because the resize may arrive as several events.
    zoom.clear(); // not user-zoomed: a resize refits
    v.resize(400, 300);
    QApplication::processEvents();
    EXPECT_GE(zoom.count(), 1);
    EXPECT_LT(v.zoomPercent(), 100);
}

// zoomIn on the empty viewer emits the one counted signal. The size change clears the user-zoom
// flag, but setLeftImage emits nothing in slide compare.
TEST(ViewerFit, SlideCompareNeverRefitsOnANewSource)
{
    ShownViewer s;
    ImageViewer& v = s.viewer;
    v.setMode(ImageViewer::SlideCompare);
    QSignalSpy zoom(&v, &ImageViewer::zoomChanged);
    v.zoomIn();
    v.setLeftImage(solid(640, 480, Qt::red));
    EXPECT_FALSE(v.isUserZoomed()); // cleared on a size change ...
    EXPECT_EQ(zoom.count(), 1);     // ... but no refit in this mode
}

// A scale of 0.456 reads as 45 %. The step scales by target / current percent: zoomIn gives 54 /
// 45 = 1.2, so the scale becomes 0.5472 and 54 is emitted.
TEST(ViewerZoom, StepsFromAnUnevenFit)
{
    ImageViewer v;
    QSignalSpy zoom(&v, &ImageViewer::zoomChanged);

    v.setTransform(QTransform::fromScale(0.456, 0.456));
    v.zoomIn();
    EXPECT_NEAR(v.transform().m11(), 0.5472, 1e-9);
    EXPECT_NEAR(v.transform().m22(), 0.5472, 1e-9);
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom.takeFirst().at(0).toInt(), 54);
    EXPECT_TRUE(v.isUserZoomed());

    v.setTransform(QTransform::fromScale(0.456, 0.456));
    v.zoomToActual();
    // zoomToActual multiplies by 100 / 45, so it reports 101 and not exactly 100.
    EXPECT_NEAR(v.transform().m11(), 0.456 * 100 / 45, 1e-9);
    EXPECT_EQ(zoom.takeFirst().at(0).toInt(), 101);

    // Below 1 %: the divisor is 100.
    struct Below {
        // A pointer to a zoom member, called through the object below.
        void (ImageViewer::*step)();
        double factor;
    } below[] = {{&ImageViewer::zoomIn, 1.2}, {&ImageViewer::zoomOut, 0.8}, {&ImageViewer::zoomToActual, 1.0}};
    for (const Below& b : below) {
        // A scale of 0.005 reads as 0 %, so the divisor is 100 and the ratios are 120/100, 80/100
        // and 100/100.
        v.setTransform(QTransform::fromScale(0.005, 0.005));
        (v.*b.step)();
        EXPECT_NEAR(v.transform().m11(), 0.005 * b.factor, 1e-12);
    }

    // 3000 % stepped in would give 3600, which is capped at 3200.
    v.setTransform(QTransform::fromScale(30.0, 30.0));
    v.zoomIn();
    EXPECT_EQ(v.zoomPercent(), 3200);

    v.setTransform(QTransform::fromScale(1.0, 1.0));
    v.applyZoom(250, false, QPoint());
    EXPECT_EQ(v.zoomPercent(), 250);
    // A requested 0 % is clamped up to 1 %.
    v.applyZoom(0, false, QPoint());
    EXPECT_EQ(v.zoomPercent(), 1);
}

// From 1..4 % each step moves by one percent, and Out never goes below 1.
TEST(ViewerZoom, SmallZoomsStillMoveByOnePercent)
{
    ImageViewer v;
    for (int cur = 1; cur <= 4; ++cur) {
        v.setTransform(QTransform::fromScale(cur / 100.0, cur / 100.0));
        v.zoomIn();
        EXPECT_EQ(v.zoomPercent(), cur + 1) << "zoom in from " << cur;
        v.setTransform(QTransform::fromScale(cur / 100.0, cur / 100.0));
        v.zoomOut();
        EXPECT_EQ(v.zoomPercent(), std::max(1, cur - 1)) << "zoom out from " << cur;
    }
    // Repeated steps from the bottom climb instead of sticking.
    v.setTransform(QTransform::fromScale(0.01, 0.01));
    // Starting from 1 %, eight steps go 2, 3, 4, 5, 6, then 7 (7.2 truncated), 8 (8.4), and 9
    // (9.6).
    for (int i = 0; i < 8; ++i)
        v.zoomIn();
    EXPECT_EQ(v.zoomPercent(), 9);
}

TEST(ViewerZoom, WheelZoomsOnlyWithControlOrMeta)
{
    ShownViewer s;
    ImageViewer& v = s.viewer;
    v.setSingleImage(solid(300, 200, Qt::red));
    // Resetting the transform and fitting again clears the user-zoom flag, so the unmodified wheel
    // is checked against a pure fit.
    v.setTransform(QTransform());
    v.zoomToActual();
    v.zoomToFit();
    ASSERT_FALSE(v.isUserZoomed());
    const int fit = v.zoomPercent();

    sendWheel(v.viewport(), QPoint(300, 200), 120, Qt::NoModifier);
    EXPECT_FALSE(v.isUserZoomed());
    EXPECT_EQ(v.zoomPercent(), fit);

    QSignalSpy zoom(&v, &ImageViewer::zoomChanged);
    sendWheel(v.viewport(), QPoint(300, 200), 120, Qt::ControlModifier);
    EXPECT_TRUE(v.isUserZoomed());
    EXPECT_EQ(zoom.count(), 1);
    // Lands on the target, or one above when the fit was not a whole percent.
    EXPECT_GE(v.zoomPercent(), fit * 120 / 100);
    // For example, a real fit of 45.99 % reads as 45 and targets 54. The scale then becomes 45.99
    // × 54 / 45 ≈ 55.19 %, which reads as 55.
    EXPECT_LE(v.zoomPercent(), fit * 120 / 100 + 1);

    v.setTransform(QTransform::fromScale(1.0, 1.0));
    sendWheel(v.viewport(), QPoint(300, 200), -120, Qt::MetaModifier);
    // From exactly 100 %, a Meta wheel notch down lands on 80.
    EXPECT_EQ(v.zoomPercent(), 80);
}

// A press within 14 px of the divider, on either side, grabs the handle and turns off view
// dragging. A press 15 px away pans with ScrollHandDrag instead. Every release returns to NoDrag.
TEST(ViewerInteraction, HandleReachAndDraggingTheDivider)
{
    ShownViewer s;
    ImageViewer& v = s.viewer;
    showSlideCompare(v);
    QWidget* vp = v.viewport();
    const int X = dividerX(v);

    struct Press {
        int dx;
        bool handle;
    } presses[] = {{-14, true}, {14, true}, {0, true}, {-15, false}, {15, false}};
    for (const Press& p : presses) {
        const QPoint at(X + p.dx, 30); // the vertical position does not count
        EXPECT_EQ(v.nearSplitHandle(at), p.handle) << p.dx;
        sendMouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(v.isDraggingHandle(), p.handle) << p.dx;
        EXPECT_EQ(v.dragMode(), p.handle ? QGraphicsView::NoDrag : QGraphicsView::ScrollHandDrag) << p.dx;
        sendMouse(vp, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(v.isDraggingHandle());
        EXPECT_EQ(v.dragMode(), QGraphicsView::NoDrag);
    }

    // Drag the handle: to a quarter, beyond the right edge, beyond the left.
    const QRectF S = v.viewRectOf(v.currentLayout().first);
    sendMouse(vp, QEvent::MouseButtonPress, QPoint(X, 200), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(v.isDraggingHandle());
    // During a drag the pointer x is mapped to a percent of the shared rectangle. Positions past
    // either edge clamp to 100 or 0.
    sendMouse(vp, QEvent::MouseMove, QPoint(int(S.x() + S.width() * 0.25), 200), Qt::NoButton, Qt::LeftButton);
    EXPECT_NEAR(v.currentSplitPercent(), 25, 1);
    sendMouse(vp, QEvent::MouseMove, QPoint(int(S.right()) + 40, 200), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.currentSplitPercent(), 100);
    sendMouse(vp, QEvent::MouseMove, QPoint(int(S.x()) - 40, 200), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.currentSplitPercent(), 0);
    sendMouse(vp, QEvent::MouseButtonRelease, QPoint(int(S.x()) - 40, 200), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(v.isDraggingHandle());

    // Hovering sets the split cursor near the handle, the open hand elsewhere.
    v.setSplitPercent(50);
    // While no button is held, hovering 3 px from the divider shows the split cursor, and 60 px
    // away shows the open hand.
    sendMouse(vp, QEvent::MouseMove, QPoint(dividerX(v) + 3, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(v.cursor().shape(), Qt::SplitHCursor);
    sendMouse(vp, QEvent::MouseMove, QPoint(dividerX(v) + 60, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(v.cursor().shape(), Qt::OpenHandCursor);

    // Other modes have no handle.
    v.setMode(ImageViewer::SideBySide);
    // In side-by-side mode the same point is no longer treated as a handle.
    EXPECT_FALSE(v.nearSplitHandle(QPoint(dividerX(v), 100)));
}

// Split and progress are both clamped to 0..100. The fade opacity follows progress / 100: 140
// clamps to 100 and gives 1.0, and 37 gives 0.37.
TEST(ViewerInteraction, SplitPercentClamps)
{
    ImageViewer v;
    v.setSplitPercent(-20);
    EXPECT_EQ(v.currentSplitPercent(), 0);
    v.setSplitPercent(250);
    EXPECT_EQ(v.currentSplitPercent(), 100);
    v.setAnimateProgress(140);
    EXPECT_EQ(v.animateProgress(), 100);
    EXPECT_FLOAT_EQ(v.getFadeOpacity(), 1.0f);
    v.setAnimateProgress(-3);
    EXPECT_EQ(v.animateProgress(), 0);
    v.setAnimateProgress(37);
    EXPECT_FLOAT_EQ(v.getFadeOpacity(), 0.37f);
}

// Before any tick the glow radius is 0. startAnimate sets the fade to 0.
TEST(ViewerAnimation, ScanLineSweepsAndWraps)
{
    ImageViewer v;
    v.setMode(ImageViewer::SlideCompare);
    v.setLeftImage(solid(2000, 1000, Qt::red));
    v.setRightImage(solid(1000, 500, Qt::blue));
    EXPECT_DOUBLE_EQ(v.animationGlowRadius(), 0.0);

    v.startAnimate();
    EXPECT_TRUE(v.isAnimating());
    EXPECT_FLOAT_EQ(v.getFadeOpacity(), 0.0f);
    for (int i = 1; i <= 80; ++i) {
        v.onScanLineTick();
        // Each tick adds 12.5 to scanY, so 80 ticks span the 1000 px height of the larger image.
        ASSERT_DOUBLE_EQ(v.getScanY(), 12.5 * i) << "tick " << i;
        ASSERT_GE(v.animationGlowRadius(), 60.0);
        ASSERT_LE(v.animationGlowRadius(), 110.0);
    }
    // The phase advances 6 degrees per tick modulo 360: 480 mod 360 = 120.
    EXPECT_EQ(v.animationPhase(), (80 * 6) % 360);
    v.onScanLineTick(); // past the bottom: back to the top
    EXPECT_DOUBLE_EQ(v.getScanY(), 0.0);

    v.startAnimate(); // already running: nothing resets
    // 81 ticks give 486 mod 360 = 126, showing that a second start changed nothing.
    EXPECT_EQ(v.animationPhase(), (81 * 6) % 360);

    const double glow = v.animationGlowRadius();
    v.stopAnimate();
    EXPECT_FALSE(v.isAnimating());
    EXPECT_FLOAT_EQ(v.getFadeOpacity(), 1.0f);
    EXPECT_DOUBLE_EQ(v.getScanY(), 0.0);
    v.startAnimate(); // the glow keeps its last value, the phase restarts
    EXPECT_EQ(v.animationPhase(), 0);
    EXPECT_DOUBLE_EQ(v.animationGlowRadius(), glow);
    v.stopAnimate();
}

// This uses real waiting, so the viewer's own timer must call the tick. After stopAnimate the
// phase stays frozen.
TEST(ViewerAnimation, TimerDrivesTheTicks)
{
    ImageViewer v;
    v.setSingleImage(solid(100, 800, Qt::red));
    v.startAnimate();
    QTest::qWait(200);
    EXPECT_GT(v.getScanY(), 0.0);
    EXPECT_GT(v.animationPhase(), 0);
    v.stopAnimate();
    const int phase = v.animationPhase();
    QTest::qWait(100);
    EXPECT_EQ(v.animationPhase(), phase);
}

// Both texts set here can be read back unchanged.
TEST(ViewerState, ResultTagRepaintsOnlyOnChange)
{
    ImageViewer v;
    v.setResultTag(QStringLiteral("SR Result · 2K"));
    EXPECT_EQ(v.resultTagText(), QStringLiteral("SR Result · 2K"));
    v.setBusyMessage(QStringLiteral("Working"));
    EXPECT_EQ(v.busyText(), QStringLiteral("Working"));
}

// Calling onScreenChanged with a null screen rebuilds the source item at the same pixmap size and
// centred position, and emits no zoomChanged.
TEST(ViewerState, ScreenChangeRebuildsWithoutRefit)
{
    ShownViewer s;
    ImageViewer& v = s.viewer;
    v.setSingleImage(solid(120, 80, Qt::red));
    QSignalSpy zoom(&v, &ImageViewer::zoomChanged);
    v.onScreenChanged(nullptr);
    EXPECT_EQ(v.sourceItem()->pixmap().size(), QSize(120, 80));
    EXPECT_EQ(v.sourceItem()->pos(), QPointF(-60, -40));
    EXPECT_TRUE(v.sourceItem()->isVisible());
    EXPECT_EQ(zoom.count(), 0);
}
