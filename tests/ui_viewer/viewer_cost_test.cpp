// What the compare viewer costs while it works: the repaints of the scan
// animation, the background grid, and the pixels it keeps of a very large
// picture.
#include "image_viewer.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A picture whose every pixel differs from its neighbours, so that a pixel
// shown from anywhere but its own place in the picture is told apart.
QImage speckled(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
            row[3 * x] = uchar(v);
            row[3 * x + 1] = uchar(v >> 8);
            row[3 * x + 2] = uchar(v >> 16);
        }
    }
    return img;
}

qint64 areaOf(const QRegion& region)
{
    qint64 area = 0;
    for (const QRect& r : region)
        area += qint64(r.width()) * r.height();
    return area;
}

// The regions of the paint events a widget receives.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* target) { target->installEventFilter(this); }
    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

// A paint device that draws nothing and counts what it is asked to draw.
class CountingDevice : public QPaintDevice {
public:
    explicit CountingDevice(QSize size) : size(size) {}
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++fills; }
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { ++fills; }
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { ++fills; }
        void drawRects(const QRectF*, int n) override { fills += n; }
        void drawRects(const QRect*, int n) override { fills += n; }
        void drawLines(const QLineF*, int n) override { lines += n; }
        void drawLines(const QLine*, int n) override { lines += n; }
        void drawPath(const QPainterPath&) override { ++fills; }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++fills; }
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override { ++fills; }
        Type type() const override { return User; }
        int lines = 0;
        int fills = 0;
    };
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable Engine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size;
};

// What the screen shows of the viewer's viewport (the window's backing
// store, with every partial repaint in it).
QImage onScreen(ImageViewer& v)
{
    const QRect vp(v.viewport()->mapTo(&v, QPoint(0, 0)), v.viewport()->size());
    return v.screen()->grabWindow(v.winId(), vp.x(), vp.y(), vp.width(), vp.height()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

int largestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

struct AnimatedCase {
    const char* name;
    ImageViewer::Mode mode;
    QSize source, result; // an empty result: none
    bool busy;
    double largestShare; // of the viewport's area, per tick
};

const AnimatedCase kAnimatedCases[] = {
    {"single picture running", ImageViewer::Single, {1600, 900}, {}, false, 0.30},
    {"slide compare", ImageViewer::SlideCompare, {1600, 900}, {1600, 900}, false, 0.30},
    {"side by side", ImageViewer::SideBySide, {800, 900}, {800, 900}, false, 0.30},
    // The card's four corner glows pulse over most of a small viewport.
    {"busy card", ImageViewer::Single, {1600, 900}, {}, true, 0.75},
};

void setUpCase(ImageViewer& v, const AnimatedCase& c)
{
    v.setMode(c.mode);
    v.setLeftImage(solid(c.source.width(), c.source.height(), QColor(200, 40, 40)));
    if (!c.result.isEmpty())
        v.setRightImage(solid(c.result.width(), c.result.height(), QColor(40, 60, 200)));
    v.zoomToFit();
    if (c.busy)
        v.setBusyMessage(QStringLiteral("Loading"));
}

void PrintTo(const AnimatedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViewerAnimationCost : public ::testing::TestWithParam<AnimatedCase> {};

} // namespace

// Each tick of the scan animation repaints the band where it was and where
// it is now (and what pulses with it), never the whole viewport; and what
// the screen shows after many such ticks is exactly a full repaint of the
// state reached.
TEST_P(ViewerAnimationCost, TickRepaintsOnlyWhatMoves)
{
    ImageViewer v;
    v.resize(1000, 700);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    setUpCase(v, GetParam());
    v.startAnimate();
    QApplication::processEvents();
    PaintLog log(v.viewport());
    const double viewportArea = double(v.viewport()->width()) * v.viewport()->height();
    for (int tick = 0; tick < 50; ++tick) {
        log.regions.clear();
        v.onScanLineTick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.regions.empty(); }));
        QRegion painted;
        for (const QRegion& r : log.regions)
            painted += r;
        EXPECT_LE(areaOf(painted) / viewportArea, GetParam().largestShare) << "tick " << tick;
        EXPECT_TRUE(painted.intersects(v.animatedRegion())) << "tick " << tick;
    }
    v.stopAnimate();
    v.startAnimate(); // the scan line back at the top; no repaint of its own
    for (int tick = 0; tick < 7; ++tick)
        v.onScanLineTick();
    log.regions.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.regions.empty(); }));
    const QImage screen = onScreen(v);
    const QImage full = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_LE(largestDifference(screen, full), 2);
    v.stopAnimate();
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewerAnimationCost, ::testing::ValuesIn(kAnimatedCases),
                         [](const ::testing::TestParamInfo<AnimatedCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The background grid is one fill from a cached cell, not a line per grid
// line, and it stays put where a part of the viewport is repainted alone.
TEST(ViewerGrid, DrawnFromACachedCellAndContinuousAcrossPartialRepaints)
{
    ImageViewer v;
    v.resize(1000, 700);
    CountingDevice device(v.viewport()->size());
    {
        QPainter p(&device);
        v.render(&p, QRectF(QPointF(0, 0), v.viewport()->size()), v.viewport()->rect());
    }
    EXPECT_EQ(device.engine.lines, 0);
    EXPECT_LE(device.engine.fills, 2);

    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.setSingleImage(solid(400, 300, QColor(200, 40, 40)));
    v.zoomToFit();
    QApplication::processEvents();
    // A part of the viewport repainted on its own matches the whole.
    PaintLog log(v.viewport());
    v.viewport()->update(QRect(37, 53, 131, 97));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.regions.empty(); }));
    const QImage full = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(largestDifference(onScreen(v), full), 0);
}

namespace {

// A speckled picture wider than the display limit.
const QSize kLarge(viewer_rules::kDisplayLimit + 208, 600);

struct PictureHold {
    const char* name;
    ImageViewer::Mode mode;
};

void expectBoundedPixmaps(const ImageViewer& v)
{
    for (const QGraphicsPixmapItem* item : {v.sourceItem(), v.resultItem()}) {
        const QPixmap& pm = item->pixmap();
        EXPECT_LE(std::max(pm.width(), pm.height()), viewer_rules::kReducedSide);
    }
}

} // namespace

// A picture beyond the display limit is held as a reduced copy that covers
// the picture's rectangle exactly, in every mode; the full picture is not
// copied.
TEST(ViewerLargePicture, ShownFromAReducedCopyInEveryMode)
{
    const QImage big = speckled(kLarge.width(), kLarge.height());
    const QImage other = speckled(kLarge.height(), kLarge.width()); // tall
    for (ImageViewer::Mode mode : {ImageViewer::Single, ImageViewer::SideBySide, ImageViewer::SlideCompare}) {
        SCOPED_TRACE(int(mode));
        ImageViewer v;
        v.resize(800, 500);
        v.setMode(mode);
        v.setLeftImage(big);
        if (mode != ImageViewer::Single)
            v.setRightImage(other);
        expectBoundedPixmaps(v);
        // The items cover their layout rectangles (slide compare paints the
        // pictures itself), up to a pixel of the reduced copy.
        const auto layout = v.currentLayout();
        const auto expectCovers = [](const QGraphicsPixmapItem* item, const QRectF& rect) {
            const QRectF shown = item->sceneBoundingRect();
            const double slack = 0.5 / item->pixmap().devicePixelRatio() + 1e-6;
            EXPECT_DOUBLE_EQ(shown.x(), rect.x());
            EXPECT_DOUBLE_EQ(shown.y(), rect.y());
            EXPECT_NEAR(shown.width(), rect.width(), slack);
            EXPECT_NEAR(shown.height(), rect.height(), slack);
        };
        if (mode != ImageViewer::SlideCompare)
            expectCovers(v.sourceItem(), layout.first);
        if (mode == ImageViewer::SideBySide)
            expectCovers(v.resultItem(), layout.second);
        EXPECT_EQ(v.sourceImage().constBits(), big.constBits()); // shared, not copied
    }
    // Within the limit the picture is its own pixmap.
    ImageViewer v;
    v.setSingleImage(solid(viewer_rules::kDisplayLimit, 40, Qt::red));
    EXPECT_EQ(v.sourceItem()->pixmap().width(), viewer_rules::kDisplayLimit);
}

// Zoomed in to 1:1, every visible pixel is the picture's own; at the fit
// the reduced copy shows the picture's average colours.
TEST(ViewerLargePicture, OneToOneShowsThePicturesOwnPixels)
{
    const QImage big = speckled(kLarge.width(), kLarge.height());
    ImageViewer v;
    v.resize(640, 420);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.setSingleImage(big);
    expectBoundedPixmaps(v);

    const QRectF layout = v.currentLayout().first;
    for (const QPointF& focus : {QPointF(0.5, 0.5), QPointF(0.9, 0.2), QPointF(0.02, 0.9)}) {
        v.zoomToActual(); // the user's zoom: no refit on the next resize
        v.setTransform(QTransform()); // exactly 1:1
        v.centerOn(layout.x() + layout.width() * focus.x(), layout.y() + layout.height() * focus.y());
        QApplication::processEvents();
        const QImage shot = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int checked = 0;
        int wrong = 0;
        for (int y = 0; y < shot.height(); y += 3) {
            for (int x = 0; x < shot.width(); x += 3) {
                // The picture pixel under the centre of viewport pixel (x, y).
                const QPointF at = v.mapToScene(QPoint(x, y)) + QPointF(0.5, 0.5) - layout.topLeft();
                const QPoint pixel(int(std::floor(at.x())), int(std::floor(at.y())));
                if (!big.rect().adjusted(1, 1, -1, -1).contains(pixel))
                    continue;
                // Keep clear of the size label at the bottom left.
                if (y > shot.height() - 40 && x < 140)
                    continue;
                ++checked;
                if (shot.pixel(x, y) != (big.pixel(pixel) | 0xff000000u))
                    ++wrong;
            }
        }
        EXPECT_GT(checked, 1000) << focus.x() << "," << focus.y();
        EXPECT_EQ(wrong, 0) << focus.x() << "," << focus.y();
    }

    // At the fit: speckles average out to mid grey in each channel.
    v.zoomToFit();
    QApplication::processEvents();
    const QImage fit = v.viewport()->grab().toImage();
    const QRectF S = v.viewRectOf(layout);
    const QColor middle = fit.pixelColor(S.center().toPoint());
    for (int channel : {middle.red(), middle.green(), middle.blue()}) {
        EXPECT_GT(channel, 90);
        EXPECT_LT(channel, 165);
    }
}

// Once a large picture's full pixels are let go (a job runs on it), the
// viewer still shows it at its own size from the reduced copy, in every
// mode, and holds nothing of the full picture.
TEST(ViewerLargePicture, ReleasedPictureKeepsItsSizeAndCopy)
{
    QImage big = speckled(kLarge.width(), kLarge.height());
    ImageViewer v;
    v.resize(640, 420);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.setSingleImage(big);
    const QImage fitted = v.viewport()->grab().toImage();
    v.releaseFullPictures();
    EXPECT_TRUE(v.sourceImage().isNull());
    EXPECT_TRUE(big.isDetached()); // the test's copy is the only one left
    EXPECT_EQ(v.currentLayout().first.size(), QSizeF(kLarge));
    EXPECT_EQ(largestDifference(v.viewport()->grab().toImage(), fitted), 0);

    // Slide compare draws the released picture from its copy, stretched to
    // the shared rectangle like the picture itself.
    v.setMode(ImageViewer::SlideCompare);
    v.setRightImage(solid(kLarge.width() / 4, kLarge.height() / 4, QColor(40, 60, 200)));
    v.setSplitPercent(100);
    v.zoomToFit();
    const QImage slide = v.viewport()->grab().toImage();
    const QRectF S = v.viewRectOf(v.currentLayout().first);
    const QColor middle = slide.pixelColor(QPointF(S.x() + S.width() * 0.3, S.center().y()).toPoint());
    for (int channel : {middle.red(), middle.green(), middle.blue()}) {
        EXPECT_GT(channel, 60) << middle.name().toStdString();
        EXPECT_LT(channel, 195) << middle.name().toStdString();
    }
}

// Pictures of what the screen shows in the viewer's working states, written
// to a folder when asked for (run under Xvfb to see the X server's own
// screen, partial repaints and all).
TEST(ViewerLargePicture, PicturesOfTheScreen)
{
    const QByteArray folder = qgetenv("LUMITRA_VIEWER_PICTURES");
    if (folder.isEmpty())
        GTEST_SKIP() << "set LUMITRA_VIEWER_PICTURES to a folder";
    // The ticks below, and no more: the animation's own timer is stopped.
    const auto holdStill = [](ImageViewer& viewer) {
        for (QTimer* timer : viewer.findChildren<QTimer*>())
            if (timer->interval() == 30)
                timer->stop();
    };
    const auto save = [&](ImageViewer& v, const char* name) {
        QApplication::processEvents();
        QApplication::sync(); // the X server has the last repaint
        ASSERT_TRUE(onScreen(v).save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name)));
    };
    QImage photo(1600, 900, QImage::Format_RGB888);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixelColor(x, y, QColor(40 + x * 150 / 1600, 60 + ((x / 40 + y / 40) % 2) * 40, 90 + y * 100 / 900));
    ImageViewer v;
    v.resize(900, 600);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));

    v.setSingleImage(photo);
    v.setFrameInfo(QStringLiteral("Frame 12 / 250"));
    v.setAnimateProgress(37);
    v.startAnimate();
    holdStill(v);
    for (int tick = 0; tick < 30; ++tick) {
        v.onScanLineTick();
        QApplication::processEvents();
    }
    save(v, "single_scanning.png");
    v.setBusyMessage(QStringLiteral("Loading"));
    v.setAnimateProgress(0);
    for (int tick = 0; tick < 30; ++tick) {
        v.onScanLineTick();
        QApplication::processEvents();
    }
    save(v, "busy_card.png");
    v.stopAnimate();
    v.setBusyMessage(QString());
    v.setFrameInfo(QString());
    v.zoomOut();
    save(v, "single_done_grid.png");

    v.setMode(ImageViewer::SideBySide);
    v.setLeftImage(photo.scaled(800, 450));
    v.setRightImage(photo);
    v.zoomToFit();
    v.startAnimate();
    holdStill(v);
    for (int tick = 0; tick < 30; ++tick) {
        v.onScanLineTick();
        QApplication::processEvents();
    }
    save(v, "side_by_side_scanning.png");
    v.stopAnimate();

    v.setMode(ImageViewer::SlideCompare);
    v.setSplitPercent(40);
    v.zoomToFit();
    save(v, "slide_compare.png");

    const QImage big = speckled(20000, 1200);
    v.setSingleImage(big);
    save(v, "large_fit.png");
    v.zoomToActual();
    v.setTransform(QTransform());
    v.centerOn(v.currentLayout().first.center());
    save(v, "large_1to1.png");
}
