/*
 * Computes layout, zoom steps and overlay geometry as plain functions in viewer_rules, and uses
 * them to show one or two pictures in a QGraphicsView. ImageViewer keeps two PictureItems in its
 * own scene, and every image or mode change goes through rebuildScene, which moves and shows or
 * hides them only when a size or the mode changed. Zoom is the view transform's scale, read and
 * set in whole percent, and follows the viewport until the user zooms. PictureItem shows a large
 * picture as a reduced pixmap and paints from the kept full picture when more detail is needed. A
 * 30 ms timer drives the scan animation.
 */
#include "image_viewer.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStyleOptionGraphicsItem>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace viewer_rules {

// zoomPercent reads the view's scale through this, so 1.0 gives 100 and 0.333 gives 33.
int zoomPercentOf(double scale)
{
    // Truncated toward zero; the small allowance keeps products such as
    // 1.2 x 1.2 from reading as 143 instead of 144.
    return static_cast<int>(std::trunc(scale * 100.0 + 1e-7));
}

// Guards the division in zoomTo: a scale under 0.01 truncates to a reading of 0, which is treated
// as 100 so the factor becomes target/100.
int zoomDivisor(int cur)
{
    return cur >= 1 ? cur : 100;
}

// Every zoom target passes through this, so zoomTo never scales past kMinZoom or kMaxZoom.
int clampZoom(int percent)
{
    return std::clamp(percent, kMinZoom, kMaxZoom);
}

// Next zoom percent from the current one, with integer division truncating: Actual is 100, In and
// WheelUp add 20 %, Out and WheelDown take 20 % off. At 150 a step in gives 180 and a step out
// gives 120; at 3 a step in gives 3*120/100 = 3, so it is forced to 4.
int zoomTarget(ZoomStep step, int cur)
{
    int target = 0;
    switch (step) {
    case ZoomStep::Actual:
        target = 100;
        break;
    case ZoomStep::In:
    case ZoomStep::WheelUp:
        // A reading below 1 gives no usable base, so In goes straight to 120 and Out to 80.
        target = cur < 1 ? 120 : cur * 120 / 100;
        if (cur >= 1 && target <= cur)
            target = cur + 1; // at 1..4 % the 20 % step rounds away to nothing
        break;
    case ZoomStep::Out:
    case ZoomStep::WheelDown:
        target = cur < 1 ? 80 : cur * 80 / 100;
        if (cur >= 1 && target >= cur)
            target = cur - 1;
        break;
    }
    // A step out from 1 % yields 0 here, which the clamp raises to kMinZoom.
    return clampZoom(target);
}

// Split position in percent of a width for a scene x, truncated and clamped to 0..100. The negated
// test returns -1 for a zero, negative or NaN width. With left -200, width 400 and x 0 the result
// is (0 + 200) * 100 / 400 = 50.
int splitPercentAt(double sceneX, double left, double width)
{
    if (!(width > 0.0))
        return -1;
    const double raw = std::trunc((sceneX - left) * 100.0 / width);
    return static_cast<int>(std::clamp(raw, 0.0, 100.0));
}

// Both rectangles are centred on the scene origin, and an empty size counts as 1 x 1 so no
// rectangle has zero extent. H is used only by SlideCompare.
QPair<QRectF, QRectF> layoutRects(QSize source, QSize result, ImageViewer::Mode mode)
{
    const double sw = source.isEmpty() ? 1.0 : source.width();
    const double sh = source.isEmpty() ? 1.0 : source.height();
    const double rw = result.isEmpty() ? 1.0 : result.width();
    const double rh = result.isEmpty() ? 1.0 : result.height();
    const double H = std::max(sh, rh);
    switch (mode) {
    // The rectangle is as wide and as tall as the larger of each side, so 800 x 600 and 1600 x
    // 1200 give (-800, -600, 1600, 1200).
    case ImageViewer::SlideCompare: { // one shared rectangle
        const double W = std::max(sw, rw);
        const QRectF r(-W / 2.0, -H / 2.0, W, H);
        return {r, r};
    }
    // The result's size is ignored here, so the union taken in rebuildScene is the source
    // rectangle alone.
    case ImageViewer::Single: {
        const QRectF r(-sw / 2.0, -sh / 2.0, sw, sh);
        return {r, r};
    }
    case ImageViewer::SideBySide:
        break;
    }
    // Side by side: the two pictures with a gap between them, centred.
    const double L = -(sw + kSideBySideGap + rw) / 2.0;
    // With sw 400, rw 600 and gap G, L is -(1000 + G) / 2 and the right picture starts at L + 400
    // + G. Each picture is centred vertically on its own height.
    return {QRectF(L, -sh / 2.0, sw, sh), QRectF(L + sw + kSideBySideGap, -rh / 2.0, rw, rh)};
}

// The viewport less a 60-pixel margin, kept within 220..520 wide and 160..280 tall, so a 1000 x
// 300 viewport gives 520 x 240.
QSizeF emptyCardSize(double vw, double vh)
{
    return QSizeF(std::clamp(vw - 60.0, 220.0, 520.0), std::clamp(vh - 60.0, 160.0, 280.0));
}

// A 170 x 30 box 10 pixels in from the image rectangle's top left corner, or from its top right
// corner when rightSide, in whatever coordinates imageRect uses.
QRectF badgeRect(const QRectF& imageRect, bool rightSide)
{
    const double x = rightSide ? imageRect.x() + imageRect.width() - 10.0 - 170.0 : imageRect.x() + 10.0;
    return QRectF(x, imageRect.y() + 10.0, 170.0, 30.0);
}

// A 120 x 22 box 8 pixels in from a bottom corner, its top 30 above the rectangle's bottom edge.
QRectF sizeLabelRect(const QRectF& imageRect, bool rightSide)
{
    const double x = rightSide ? imageRect.x() + imageRect.width() - 8.0 - 120.0 : imageRect.x() + 8.0;
    return QRectF(x, imageRect.y() + imageRect.height() - 30.0, 120.0, 22.0);
}

double highlightOffset(int phaseDeg, double trackWidth)
{
    // One trip along the track (plus its 60-pixel run-out) per animation
    // phase cycle, starting 180 pixels in; continuous where the phase wraps.
    const double span = trackWidth + 60.0;
    // Keeps fmod away from a zero, negative or NaN span, which a track narrower than -60 or a NaN
    // width would give.
    if (!(span > 0.0))
        return 0.0;
    // A 300-pixel track gives span 360: phase 0 gives 180, and phase 180 gives 360 mod 360 = 0.
    const double h = std::fmod(180.0 + span * (phaseDeg / 360.0), span);
    // fmod keeps the sign of its first argument, so a negative phase gives a negative h, which
    // adding span brings back into 0..span.
    return h < 0.0 ? h + span : h;
}

// A picture whose longer side is within kDisplayLimit keeps its size. Any other is scaled so its
// longer side is kReducedSide, each side rounded and at least 1.
QSize displaySize(QSize picture)
{
    const int longer = std::max(picture.width(), picture.height());
    if (longer <= kDisplayLimit)
        return picture;
    const double f = static_cast<double>(kReducedSide) / longer;
    return QSize(std::max(1, static_cast<int>(std::lround(picture.width() * f))),
                 std::max(1, static_cast<int>(std::lround(picture.height() * f))));
}

} // namespace viewer_rules

using viewer_rules::ZoomStep;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

ImageViewer::ImageViewer(QWidget* parent) : QGraphicsView(parent)
{
    // The scene is a member object, so it lives exactly as long as the view.
    setScene(&scene);

    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::NoDrag);
    // zoomTo sets the anchor again on every zoom; this is only the starting one.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundBrush(QColor(18, 21, 28));
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);

    // Both items stay in the scene, which owns them once added. rebuildScene only moves them and
    // shows or hides them.
    leftItem = new PictureItem;
    rightItem = new PictureItem;
    scene.addItem(leftItem);
    scene.addItem(rightItem);

    // Ticks every 30 ms while scanning; only startAnimate and stopAnimate start and stop it.
    scanTimer = new QTimer(this);
    scanTimer->setInterval(30);
    connect(scanTimer, &QTimer::timeout, this, &ImageViewer::onScanLineTick);
}

// ---- images and layout ----------------------------------------------------

QPair<QRectF, QRectF> ImageViewer::currentLayout() const
{
    // Worked out afresh on each call from the current sizes and mode; nothing is cached here.
    return viewer_rules::layoutRects(sourceSize(), resultSize(), mode);
}

namespace {

// The OpenCV element type of a QImage format whose pixels are whole bytes
// or 16-bit words per channel, or -1.
int matTypeOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8:
        return CV_8UC1;
    // RGB and BGR orders share a type because area averaging treats every channel alike, so
    // channel order does not matter.
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return CV_8UC3;
    // All four-byte formats, with or without alpha or premultiplication, are averaged channel by
    // channel as plain bytes.
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return CV_8UC4;
    case QImage::Format_Grayscale16:
        return CV_16UC1;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return CV_16UC4;
    default:
        return -1;
    }
}

// The picture reduced to `size` by area averaging, in its own format, read
// in place: no full-size converted copy is ever made.
QImage reducedCopy(const QImage& picture, QSize size)
{
    // Formats with no matching element type fall back to QImage's smooth scaling.
    const int type = matTypeOf(picture.format());
    if (type < 0)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage reduced(size, picture.format());
    // A failed allocation gives a null image, which is returned as is and never wrapped in a Mat.
    if (reduced.isNull())
        return reduced;
    // Both Mats wrap image memory with its own row stride, so padding at line ends is honoured and
    // resize writes straight into reduced. constBits does not detach the shared picture.
    const cv::Mat from(picture.height(), picture.width(), type, const_cast<uchar*>(picture.constBits()),
                       static_cast<size_t>(picture.bytesPerLine()));
    cv::Mat to(reduced.height(), reduced.width(), type, reduced.bits(), static_cast<size_t>(reduced.bytesPerLine()));
    // INTER_AREA averages all source pixels under each target pixel, which suits a large
    // reduction.
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
    return reduced;
}

} // namespace

PictureItem::PictureItem()
{
    setTransformationMode(Qt::SmoothTransformation);
    // The exposed part, not the whole picture, is what paint() is told.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
}

// Only a reduced picture is kept in full, for detailed painting; a picture that fits is turned
// into a pixmap and not kept.
void PictureItem::setPicture(const QImage& picture)
{
    // The same large picture again (the slide view shown anew): its reduced
    // copy is still the right one.
    if (!full.isNull() && picture.cacheKey() == full.cacheKey())
        return;
    // Cleared first, so a null or small picture leaves no stale full image or reduced flag behind.
    full = QImage();
    reduced = false;
    // size keeps the picture's own dimensions even when only a reduced pixmap is shown.
    size = picture.size();
    if (picture.isNull()) {
        setPixmap(QPixmap());
        return;
    }
    const QSize shown = viewer_rules::displaySize(picture.size());
    // One image pixel per scene unit, whatever ratio the image carries: the
    // view's own transform (fitted to the viewport) maps it to the screen.
    if (shown == picture.size()) {
        QPixmap pm = pixmapOf(picture);
        pm.setDevicePixelRatio(1.0);
        setPixmap(pm);
        return;
    }
    // A 2000 x 1000 picture reduced to kReducedSide wide gets a ratio of kReducedSide/2000, so the
    // pixmap still spans 2000 scene units across.
    QPixmap pm = QPixmap::fromImage(reducedCopy(picture, shown));
    // The longer side decides, so that side covers the picture exactly; the
    // other, rounded to whole pixels of the copy, is off by less than one of
    // them.
    pm.setDevicePixelRatio(picture.width() >= picture.height()
                               ? static_cast<double>(shown.width()) / picture.width()
                               : static_cast<double>(shown.height()) / picture.height());
    setPixmap(pm);
    // Kept only for a reduced copy: paint() draws from it when the view needs more detail than the
    // copy has, until releaseFullPicture drops it.
    full = picture;
    reduced = true;
}

// The pixmap of an RGB picture: converted into the one of two kept buffers
// that no pixmap shares any more, which the pixmap then uses as it is. A
// stream of same-sized frames so needs no new memory for each one; a new
// buffer for each frame would leave the memory of many of them behind, kept
// by the allocator for reuse.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 is written as B, G, R, 255");

QPixmap PictureItem::pixmapOf(const QImage& picture)
{
    // Only the three-byte RGB formats go through the kept buffers; every other format is converted
    // by QPixmap directly.
    const bool rgb = picture.format() == QImage::Format_RGB888 || picture.format() == QImage::Format_BGR888;
    if (!rgb)
        return QPixmap::fromImage(picture);
    QImage* target = nullptr;
    for (QImage& buffer : frameBuffers) {
        // A detached buffer is shared by no pixmap or image, so writing into it cannot change a
        // frame that is already shown.
        if (!buffer.isNull() && buffer.isDetached() && buffer.size() == picture.size()) {
            target = &buffer;
            break;
        }
    }
    if (!target) {
        // With no free buffer of the right size, the two buffers are replaced in turn.
        target = &frameBuffers[nextBuffer];
        nextBuffer ^= 1;
        *target = QImage(picture.size(), QImage::Format_RGB32);
        // When the new buffer cannot be allocated, QPixmap converts the picture itself instead.
        if (target->isNull())
            return QPixmap::fromImage(picture);
    }
    // QImage::Format_RGB32 is B, G, R, 255 in memory on this byte order.
    const cv::Mat from(picture.height(), picture.width(), CV_8UC3, const_cast<uchar*>(picture.constBits()),
                       static_cast<size_t>(picture.bytesPerLine()));
    cv::Mat to(target->height(), target->width(), CV_8UC4, target->bits(), static_cast<size_t>(target->bytesPerLine()));
    // Writes straight into the buffer's memory, adding the fourth byte as 255.
    cv::cvtColor(from, to, picture.format() == QImage::Format_RGB888 ? cv::COLOR_RGB2BGRA : cv::COLOR_BGR2BGRA);
    return QPixmap::fromImage(*target);
}

// Returns reduced, so ImageViewer drops its own copy only where the shown pixmap is a reduced
// copy. After this, paint() always draws that pixmap.
bool PictureItem::releaseFullPicture()
{
    full = QImage();
    return reduced;
}

void PictureItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // Device pixels per image pixel, against the reduced copy's own.
    const double detail = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform()) *
                          painter->device()->devicePixelRatio();
    // The pixmap suffices when nothing full is kept or its ratio already meets the device detail.
    // A copy of ratio 0.25 shown at 20 % on a ratio-1 screen gives detail 0.2, so the pixmap is
    // drawn.
    if (full.isNull() || detail <= pixmap().devicePixelRatio()) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    // exposedRect is in item coordinates, one unit per image pixel, so clipping it to the image's
    // rect gives the part to copy to the same place.
    const QRect part = option->exposedRect.toAlignedRect() & full.rect();
    if (part.isEmpty())
        return;
    // drawImage does not follow the item's transformation mode, so the painter is set to match it.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, transformationMode() == Qt::SmoothTransformation);
    painter->drawImage(QRectF(part), full, QRectF(part));
}

void ImageViewer::rebuildScene()
{
    // A null image has size 0 x 0, so the key tells "no image" apart.
    const QSize srcSize = sourceSize();
    const QSize resSize = resultSize();
    // With the same sizes and mode only a repaint is needed; item positions and the scene rect
    // stay as they are.
    if (srcSize == layoutKey.source && resSize == layoutKey.result && mode == layoutKey.mode) {
        viewport()->update();
        return;
    }
    layoutKey.source = srcSize;
    layoutKey.result = resSize;
    layoutKey.mode = mode;

    // The right item shows only side by side with a result, and in SlideCompare both items are
    // hidden.
    rightItem->setVisible(mode == SideBySide && hasResult());
    leftItem->setVisible(mode != SlideCompare);
    const auto rects = currentLayout();
    leftItem->setPos(rects.first.topLeft());
    rightItem->setPos(rects.second.topLeft());
    // zoomToFit fits this union of both rectangles into the viewport.
    scene.setSceneRect(rects.first.united(rects.second));
    viewport()->update();
}

void ImageViewer::setLeftImage(const QImage& img)
{
    const QSize oldSize = sourceSize();
    leftImage = img;
    leftItem->setPicture(img);
    rebuildScene();
    // A picture of the same size keeps the current zoom and scroll, so a stream of same-sized
    // frames is not refitted each time.
    if (img.size() == oldSize)
        return;
    // A new size hands zoom back to fitting, but the fit happens at once only in Single mode, or
    // side by side while there is no result.
    userZoomed = false;
    const bool refit =
        (mode == SideBySide && !img.isNull() && !hasResult()) || (mode == Single && !img.isNull());
    if (refit)
        zoomToFit();
}

// A new right image never resets the zoom or refits, whatever its size.
void ImageViewer::setRightImage(const QImage& img)
{
    rightImage = img;
    rightItem->setPicture(img);
    rebuildScene();
}

void ImageViewer::setSingleImage(const QImage& img)
{
    // The mode changes first, so the layout is Single before setLeftImage compares sizes and
    // decides whether to refit.
    if (mode != Single) {
        mode = Single;
        dragging = false;
        unsetCursor();
        rebuildScene();
    }
    // Any result is dropped, so the hidden right item holds no picture.
    if (hasResult()) {
        rightImage = QImage();
        rightItem->setPicture(QImage());
        rightItem->setVisible(false);
    }
    setLeftImage(img);
}

void ImageViewer::setMode(ImageViewer::Mode m)
{
    mode = m;
    // Ends any split drag, so a drag begun in SlideCompare cannot go on in another mode.
    dragging = false;
    unsetCursor();
    rebuildScene();
}

void ImageViewer::releaseFullPictures()
{
    // The view's copy goes only where the item shows a reduced copy; the items keep showing their
    // pixmaps.
    if (leftItem->releaseFullPicture())
        leftImage = QImage();
    if (rightItem->releaseFullPicture())
        rightImage = QImage();
}

void ImageViewer::onScreenChanged(QScreen* /*screen*/)
{
    // A new screen can bring a new device pixel ratio. A size of -1 x -1 matches no image, so
    // rebuildScene cannot take its early return.
    layoutKey.source = QSize(-1, -1);
    layoutKey.result = QSize(-1, -1);
    rebuildScene();
}

// ---- overlay state ----------------------------------------------------------

void ImageViewer::setBusyMessage(const QString& message)
{
    busyMessage = message;
    viewport()->update();
}

void ImageViewer::setFrameInfo(const QString& info)
{
    frameInfo = info;
    viewport()->update();
}

void ImageViewer::setResultTag(const QString& tag)
{
    if (tag == resultTag)
        return;
    resultTag = tag;
    viewport()->update();
}

void ImageViewer::setEmptyState(const QString& glyph, const QString& title, const QString& hint)
{
    emptyGlyph = glyph;
    emptyTitle = title;
    emptyHint = hint;
    viewport()->update();
}

void ImageViewer::setSplitPercent(int percent)
{
    // Kept within 0..100, the same range the split drag produces.
    splitPercent = std::clamp(percent, 0, 100);
    viewport()->update();
}

void ImageViewer::setAnimateProgress(int percent)
{
    progressPercent = std::clamp(percent, 0, 100);
    // Progress also sets the fade, so 40 % progress gives opacity 0.4; the min only guards, since
    // progress is already clamped.
    fadeOpacity = std::min(static_cast<float>(progressPercent) / 100.0f, 1.0f);
    viewport()->update();
}

void ImageViewer::setFadeOpacity(float value)
{
    fadeOpacity = value;
    viewport()->update();
}

void ImageViewer::setScanY(double value)
{
    scanY = value;
    viewport()->update();
}

// ---- scan animation ---------------------------------------------------------

void ImageViewer::startAnimate()
{
    // Calling this again while running resets neither the phase nor the scan line.
    if (scanning)
        return;
    scanning = true;
    phaseDeg = 0;
    fadeOpacity = 0.0f;
    scanY = 0.0;
    scanTimer->start();
}

void ImageViewer::stopAnimate()
{
    if (!scanning)
        return;
    scanning = false;
    scanTimer->stop();
    // Stopping leaves the overlay fully opaque and the scan line back at 0.
    fadeOpacity = 1.0f;
    scanY = 0.0;
    viewport()->update();
}

// A tick repaints only what the animation paints, where it was and where it
// is now; the rest of the viewport (pictures, grid, badges) stays as it is.
void ImageViewer::onScanLineTick()
{
    // Taken before the values change, so the old position is repainted too.
    const QRegion before = animatedRegion();
    const double h = currentLayout().second.height();
    // The line crosses the result rectangle's height in 80 ticks, about 2.4 s at 30 ms each, then
    // starts again at 0.
    scanY += h / 80.0;
    if (scanY > h)
        scanY = 0.0;
    // At 6 degrees a tick, one phase cycle takes 60 ticks, 1.8 s.
    phaseDeg = (phaseDeg + 6) % 360;
    // The radius swings between 60 and 110: 85 at 0 and 180 degrees, 110 at 90, and 60 at 270.
    glowRadius = 60.0 + 50.0 * (std::sin(phaseDeg * kPi / 180.0) + 1.0) / 2.0;
    viewport()->update(before + animatedRegion());
}

// ---- zoom -------------------------------------------------------------------

int ImageViewer::zoomPercent() const
{
    // zoomTo and fitInView always scale both axes alike, so m11 stands for both.
    return viewer_rules::zoomPercentOf(transform().m11());
}

// The scale is relative, so the factor is target over the current reading. Because the reading is
// truncated, a fitted scale of 0.537 reads 53, and stepping to 63 gives about 0.638.
void ImageViewer::zoomTo(int target, bool underMouse)
{
    // Wheel zoom keeps the point under the mouse fixed; the zoom slots zoom about the view centre.
    setTransformationAnchor(underMouse ? QGraphicsView::AnchorUnderMouse : QGraphicsView::AnchorViewCenter);
    const int clamped = viewer_rules::clampZoom(target);
    const double factor = static_cast<double>(clamped) / viewer_rules::zoomDivisor(zoomPercent());
    scale(factor, factor);
    // Any explicit zoom, even to 100 %, counts as the user's, so resizes and shows stop refitting.
    userZoomed = true;
    emit zoomChanged(zoomPercent());
}

void ImageViewer::zoomStep(ZoomStep step, bool underMouse)
{
    zoomTo(viewer_rules::zoomTarget(step, zoomPercent()), underMouse);
}

void ImageViewer::applyZoom(int percent, bool underMouse, const QPoint& /*pos*/)
{
    zoomTo(percent, underMouse);
}

void ImageViewer::zoomToActual()
{
    zoomStep(ZoomStep::Actual, false);
}
void ImageViewer::zoomIn()
{
    zoomStep(ZoomStep::In, false);
}
void ImageViewer::zoomOut()
{
    zoomStep(ZoomStep::Out, false);
}

void ImageViewer::zoomToFit()
{
    const QRectF r = sceneRect();
    // An empty scene rect leaves the zoom untouched.
    if (r.width() <= 0.0 || r.height() <= 0.0)
        return;
    // fitInView scales on top of the current transform, so the transform is reset first.
    resetTransform();
    fitInView(r, Qt::KeepAspectRatio);
    // A fit is not a user zoom, so later resizes keep refitting.
    userZoomed = false;
    emit zoomChanged(zoomPercent());
}

// ---- geometry helpers ---------------------------------------------------------

QRectF ImageViewer::viewRectOf(const QRectF& sceneRect) const
{
    // The bounding box in viewport coordinates, rounded to whole pixels by the integer polygon
    // that mapFromScene returns.
    return QRectF(mapFromScene(sceneRect).boundingRect());
}

// The handle is the vertical line at splitPercent across the shared rectangle. Only horizontal
// distance in viewport pixels counts, so a press at any height, even outside the picture, can
// reach it.
bool ImageViewer::nearSplitHandle(const QPoint& viewportPos) const
{
    if (mode != SlideCompare)
        return false;
    const QRectF R = currentLayout().first;
    if (R.width() <= 0.0 || R.height() <= 0.0)
        return false;
    const QPointF handle(R.x() + R.width() * splitPercent / 100.0, R.y() + R.height() / 2.0);
    const QPoint v = mapFromScene(handle);
    return std::abs(viewportPos.x() - v.x()) <= viewer_rules::kHandleReach;
}

// ---- interaction --------------------------------------------------------------

void ImageViewer::mousePressEvent(QMouseEvent* event)
{
    // In SlideCompare a left press near the handle starts a split drag instead of a pan; any other
    // left press pans with the hand drag.
    if (event->button() == Qt::LeftButton) {
        if (mode == SlideCompare && nearSplitHandle(event->position().toPoint())) {
            dragging = true;
            setDragMode(QGraphicsView::NoDrag);
            setCursor(Qt::SplitHCursor);
            event->accept();
            return;
        }
        // Set just before the base class sees the press; mouseReleaseEvent turns it off again.
        setDragMode(QGraphicsView::ScrollHandDrag);
    }
    QGraphicsView::mousePressEvent(event);
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (mode != SlideCompare) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    // While dragging, the split follows the mouse across the second rectangle, which in this mode
    // is the same shared one, and the move is not passed on for panning.
    if (dragging && leftHeld) {
        const QRectF R = currentLayout().second;
        if (R.width() > 0.0) {
            const QPointF scenePos = mapToScene(event->position().toPoint());
            splitPercent = viewer_rules::splitPercentAt(scenePos.x(), R.x(), R.width());
            viewport()->update();
        }
        event->accept();
        return;
    }
    // With no button held, the cursor shows what a press here would do.
    if (!leftHeld)
        setCursor(nearSplitHandle(event->position().toPoint()) ? Qt::SplitHCursor : Qt::OpenHandCursor);
    QGraphicsView::mouseMoveEvent(event);
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button's release ends both a split drag and a pan.
    dragging = false;
    setDragMode(QGraphicsView::NoDrag);
    unsetCursor();
    QGraphicsView::mouseReleaseEvent(event);
}

void ImageViewer::wheelEvent(QWheelEvent* event)
{
    // With Ctrl or Meta held, each wheel event is exactly one step about the mouse, whatever the
    // delta's size. A zero or horizontal-only delta counts as a step out; without those keys the
    // wheel scrolls.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        event->accept();
        zoomStep(event->angleDelta().y() > 0 ? ZoomStep::WheelUp : ZoomStep::WheelDown, true);
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // Refits only when a picture is shown and the user has not zoomed; rebuildScene runs first so
    // the layout is current.
    if ((!hasSource() && !hasResult()) || userZoomed)
        return;
    rebuildScene();
    zoomToFit();
}

void ImageViewer::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    // The window handle may not exist before the first show, so the screen connection is made
    // here, once.
    if (!screenConnection) {
        if (QWindow* handle = window()->windowHandle())
            screenConnection = connect(handle, &QWindow::screenChanged, this, &ImageViewer::onScreenChanged);
    }
    // Fits any pictures that were set while the view was hidden.
    if (!userZoomed && (hasSource() || hasResult()))
        zoomToFit();
}
