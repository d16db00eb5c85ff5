// Painting of the compare viewer: the background grid in scene units and
// every overlay in viewport pixels. Painting reads the viewer's state only.
#include "image_viewer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// Distance between two grid lines, in viewport pixels.
constexpr double kGridStep = 20.0;

// The busy card's rectangle in a viewport of vw x vh.
QRectF busyCardRect(double vw, double vh)
{
    // The card is 78 % of the viewport's width but never wider than 560 pixels, always 200 tall,
    // and centred in the viewport. For example, vw = 1000 gives 560, and vw = 400 gives 312.
    const double cw = std::min(0.78 * vw, 560.0);
    return QRectF(vw / 2.0 - cw / 2.0, vh / 2.0 - 100.0, cw, 200.0);
}

// A scan band's rectangle: across [x, x + width], 2 * half tall, centred on yc.
QRectF bandRect(double x, double width, double yc, double half)
{
    // The band's top is yc - half, so yc = 100 with half = 30 covers y 70 to 130.
    return QRectF(x, yc - half, width, 2.0 * half);
}

// Square caps and bevel joins are used for every pen built here, including the dashed empty-card
// border.
QPen widePen(const QColor& color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
}

// This leaves the painter with no pen and this brush, so callers that draw text afterwards set
// their pen again first.
void fillRounded(QPainter* p, const QRectF& r, double radius, const QBrush& brush)
{
    p->setPen(Qt::NoPen);
    p->setBrush(brush);
    p->drawRoundedRect(r, radius, radius);
}

using Stops = std::initializer_list<QPair<double, QColor>>;

// The gradient is taken by value and returned with every stop added, so one helper serves linear
// and radial gradients alike.
template <typename Gradient> Gradient withStops(Gradient g, Stops stops)
{
    for (const auto& s : stops)
        g.setColorAt(s.first, s.second);
    return g;
}

// A vertical gradient over [top, bottom] with the given stops.
QLinearGradient verticalGradient(double top, double bottom, Stops stops)
{
    // x is fixed at 0 on both ends, so the colour varies only with y.
    return withStops(QLinearGradient(0.0, top, 0.0, bottom), stops);
}

QLinearGradient horizontalGradient(double left, double right, Stops stops)
{
    // y is fixed at 0 on both ends, so the colour varies only with x.
    return withStops(QLinearGradient(left, 0.0, right, 0.0), stops);
}

// Like fillRounded, this leaves the pen off and the brush set on the painter.
void fillRect(QPainter* p, const QRectF& r, const QBrush& brush)
{
    p->setPen(Qt::NoPen);
    p->setBrush(brush);
    p->drawRect(r);
}

// A band across [x, x + width], 2 * half tall and centred on yc, shaded
// from top to bottom: the scan lines.
void fillBand(QPainter* p, double x, double width, double yc, double half, Stops stops)
{
    // The gradient spans exactly the band, so stop 0 is its top edge, stop 1 its bottom edge and
    // stop 0.5 the centre line at yc.
    fillRect(p, bandRect(x, width, yc, half), verticalGradient(yc - half, yc + half, stops));
}

void fillRadialGlow(QPainter* p, const QPointF& centre, double radius, Stops stops)
{
    // Written as a negated comparison, so a zero, negative or NaN radius paints nothing.
    if (!(radius > 0.0))
        return;
    // The square bounds the circle; outside the radius the gradient keeps its last stop, which
    // each caller makes fully transparent.
    fillRect(p, QRectF(centre.x() - radius, centre.y() - radius, 2.0 * radius, 2.0 * radius),
             withStops(QRadialGradient(centre, radius), stops));
}

// The filled part of a 12-pixel progress track.
void fillProgress(QPainter* p, const QRectF& track, int percent)
{
    // The percentage is capped at 100, and the bar is always 12 pixels tall from the track's top.
    // For example, a 400-pixel track at 37 % fills 148 pixels.
    const QRectF bar(track.x(), track.y(), track.width() * std::min(percent, 100) / 100.0, 12.0);
    fillRounded(p, bar, 6.0,
                verticalGradient(bar.top(), bar.bottom(),
                                 {{0.0, QColor(80, 210, 255, 255)}, {1.0, QColor(60, 170, 255, 255)}}));
}

} // namespace

// Each cached font belongs to one size and weight pair. Callers pass the returned reference
// straight to setFont.
const QFont& ImageViewer::overlayFont(int pixelSize, bool bold)
{
    // Doubling the size leaves the low bit for boldness, so keys never collide: 12 bold is 25, and
    // 12 normal is 24.
    const int key = pixelSize * 2 + (bold ? 1 : 0);
    auto it = overlayFonts.find(key);
    if (it == overlayFonts.end()) {
        QFont font(QStringLiteral("Menlo"));
        // The monospace style hint lets the font system pick another monospace family when the
        // named one is not installed.
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        font.setPixelSize(pixelSize);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        it = overlayFonts.insert(key, font);
    }
    return *it;
}

// One cell of the background grid: the background colour with the grid's
// left and top lines, drawn as the lines of a whole grid would be (each on
// the border between two pixels, so half of it falls into the neighbouring
// cell). Made again only for another device pixel ratio or antialiasing.
const QPixmap& ImageViewer::gridTile(const QPainter* painter)
{
    // The tile is rebuilt only when the target device's pixel ratio or the antialiasing hint
    // differs from the cached one.
    const qreal ratio = painter->device()->devicePixelRatio();
    const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
    if (gridTileCache.isNull() || gridTileCache.devicePixelRatio() != ratio || gridTileAntialiased != antialiased) {
        // The cell's side is in device pixels: a ratio of 1.5 gives 30, and 1.25 gives 25, so one
        // cell still covers kGridStep logical pixels.
        const int cell = static_cast<int>(std::lround(kGridStep * ratio));
        QPixmap tile(cell, cell);
        // With the ratio set, the tile measures 20 logical pixels, so the brush repeats at exactly
        // the grid step.
        tile.setDevicePixelRatio(ratio);
        // The tile replaces the background wherever it is drawn, so it carries the view's
        // background colour beneath the lines.
        tile.fill(backgroundBrush().color());
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing, antialiased);
        // One device pixel wide at every zoom.
        QPen grid(QColor(50, 50, 60, 60), 1);
        // A cosmetic pen keeps its one-pixel width in device pixels whatever the tile's ratio.
        grid.setCosmetic(true);
        p.setPen(grid);
        // Lines are drawn at both 0 and the far edge, each running one unit past the tile. The
        // tile holds half of each border line, and neighbouring tiles add up to whole lines
        // without gaps at the corners.
        for (double x : {0.0, kGridStep})
            p.drawLine(QPointF(x, -1.0), QPointF(x, kGridStep + 1.0));
        for (double y : {0.0, kGridStep})
            p.drawLine(QPointF(-1.0, y), QPointF(kGridStep + 1.0, y));
        // Painting must end before the tile is copied into the cache.
        p.end();
        gridTileCache = tile;
        gridTileAntialiased = antialiased;
    }
    return gridTileCache;
}

// The grid lines are 20 viewport pixels apart at any zoom and run through
// the scene origin, so an exposed part of the viewport (a scan band, a strip
// scrolled into view) continues the grid around it. The grid is one tiled
// fill of a cached cell, not line after line.
void ImageViewer::drawBackground(QPainter* painter, const QRectF& rect)
{
    // The scene-to-viewport transform is captured before it is reset, since the exposed rect and
    // the grid origin are in scene units.
    const QTransform toViewport = painter->transform();
    const QPixmap& tile = gridTile(painter);
    painter->save();
    painter->resetTransform();
    const QPointF origin = toViewport.map(QPointF(0.0, 0.0));
    // The tiling starts at the scene origin's viewport position, rounded to whole pixels. If the
    // origin sits at (103.6, 47.2), the lines run at x = 104 + 20k and y = 47 + 20k, so a repaint
    // of any strip lines up with what is already shown.
    painter->setBrushOrigin(QPointF(std::round(origin.x()), std::round(origin.y())));
    // The exposed scene rect is mapped to the viewport and grown outward to whole pixels before
    // one tiled fill.
    painter->fillRect(toViewport.mapRect(rect).toAlignedRect(), QBrush(tile));
    painter->restore();
}

// The rect argument is ignored: everything is drawn in viewport pixels after the transform reset.
// A busy message takes precedence over pictures, pictures over the empty card. With none of these,
// the mode overlay still runs.
void ImageViewer::drawForeground(QPainter* painter, const QRectF& /*rect*/)
{
    painter->save();
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    const double vw = viewport()->width();
    const double vh = viewport()->height();
    const auto layout = currentLayout();
    const QRectF S = viewRectOf(layout.first);
    const QRectF R = viewRectOf(layout.second);
    // t is the scan position as a fraction 0..1, shared by every band drawn below.
    const double t = scanFraction();

    if (!busyMessage.isEmpty()) {
        paintBusyCard(painter, vw, vh, t);
    } else if (hasSource() || hasResult()) {
        paintModeOverlay(painter, S, R, t);

        // A non-empty result tag replaces the default result label after the arrow.
        const QString resultText = resultTag.isEmpty() ? tr("  ▶  SR Result") : tr("  ▶  %1").arg(resultTag);
        if (mode == SideBySide || mode == SlideCompare) {
            // In slide compare both badges sit on one rectangle, so the result badge moves to its
            // right corner. Side by side, each image gets its own left corner.
            const bool resultRight = (mode == SlideCompare);
            if (hasSource())
                drawBadge(painter, S, tr("  ◀  Original"), false);
            if (hasResult())
                drawBadge(painter, R, resultText, resultRight);
            // Labels are requested even for a missing picture; drawSizeLabel skips a 0 x 0 size.
            drawSizeLabel(painter, S, sourceSize().width(), sourceSize().height(), false);
            drawSizeLabel(painter, R, resultSize().width(), resultSize().height(), resultRight);
        } else {
            // In the single mode only the source has a rectangle to label.
            drawSizeLabel(painter, S, sourceSize().width(), sourceSize().height(), false);
        }
    } else if (!emptyTitle.isEmpty()) {
        paintEmptyCard(painter, vw, vh);
    } else {
        paintModeOverlay(painter, S, R, t);
    }

    painter->restore();
}

double ImageViewer::scanFraction() const
{
    // scanY is read in the units of the result's layout height, with at least 1 as divisor, and is
    // clamped. For example, scanY 300 over a height of 1200 gives 0.25.
    return std::clamp(scanY / std::max(currentLayout().second.height(), 1.0), 0.0, 1.0);
}

// Everything the scan animation moves or pulses, with the overlays drawn
// only while it runs (progress texts, chip, bar), as whole viewport pixels
// with a pixel to spare for antialiased edges.
QRegion ImageViewer::animatedRegion() const
{
    // Without a running scan the region is empty, so a tick has nothing to repaint.
    if (!scanning)
        return QRegion();
    const double vw = viewport()->width();
    const double vh = viewport()->height();
    const double t = scanFraction();
    QRegion region;
    // Empty rectangles are skipped. The others are rounded outward to whole pixels and grown by
    // one pixel on every side for antialiased edges.
    const auto add = [&region](const QRectF& r) {
        if (r.width() > 0.0 && r.height() > 0.0)
            region += r.toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    const bool haveSource = hasSource();
    const bool haveResult = hasResult();
    // The branches follow drawForeground's precedence. The empty card does not animate, so when it
    // would be shown nothing is added.
    if (!busyMessage.isEmpty()) {
        // The card (progress text, track, highlight), its corner glows and
        // the band across the viewport.
        const QRectF card = busyCardRect(vw, vh);
        // The glows are centred 20 pixels inside each card corner with radius 1.4 x glowRadius, so
        // they reach r - 20 past the card. For example, glowRadius 50 reaches 50 pixels out.
        const double r = std::max(glowRadius * 1.4 - 20.0, 0.0);
        add(card.adjusted(-r, -r, r, r));
        // This matches the 60-pixel band painted across the whole viewport at t x vh.
        add(bandRect(0.0, vw, t * vh, 30.0));
    } else if (haveSource || haveResult || emptyTitle.isEmpty()) {
        const auto layout = currentLayout();
        const QRectF S = viewRectOf(layout.first);
        const QRectF R = viewRectOf(layout.second);
        if (mode == SlideCompare) {
            if (haveSource || haveResult)
                add(bandRect(S.x(), S.width(), S.y() + t * S.height(), 25.0));
        } else if (mode == SideBySide) {
            // Band, glow and text, all clipped to the result.
            const QPointF glow(R.x() + R.width() - 30.0, R.y() + 30.0);
            // The intersection with R mirrors the clip paintModeOverlay sets for this mode.
            add(bandRect(R.x(), R.width(), R.y() + t * R.height(), 30.0) & R);
            // The glow's square is centred 30 pixels in from the result's top-right corner.
            add(QRectF(glow.x() - glowRadius, glow.y() - glowRadius, 2.0 * glowRadius, 2.0 * glowRadius) & R);
            // This is the progress text's rectangle.
            add(QRectF(R.x() + R.width() - 200.0, R.y() + 8.0, 190.0, 24.0) & R);
        } else if (haveSource) {
            double t2 = t + 0.4;
            // The second band runs 0.4 ahead and wraps into [0, 1): t = 0.7 gives 1.1, which
            // becomes 0.1.
            t2 -= std::floor(t2);
            add(bandRect(S.x(), S.width(), S.y() + t * S.height(), 30.0));
            add(bandRect(S.x(), S.width(), S.y() + t2 * S.height(), 20.0));
            // These are the chip and progress-bar rectangles of the single-mode overlay, unclipped
            // as they are painted.
            add(QRectF(S.x() + 10.0, S.y() + 10.0, 260.0, 60.0));
            add(QRectF(S.x() + S.width() - 210.0, S.y() + S.height() - 34.0, 200.0, 12.0));
        }
    }
    // The region never extends past the viewport.
    return region & viewport()->rect();
}

void ImageViewer::paintBusyCard(QPainter* p, double vw, double vh, double t)
{
    // The same geometry as in animatedRegion, so the repainted area and the painted card agree.
    const QRectF card = busyCardRect(vw, vh);
    const double cw = card.width();
    const double x = card.x();
    const double y = card.y();

    p->setPen(widePen(QColor(130, 220, 255, 220), 2.0));
    p->setBrush(QColor(18, 24, 32, 220));
    p->drawRoundedRect(card, 14.0, 14.0);

    p->setPen(QColor(245, 250, 255, 255));
    p->setFont(overlayFont(15, true));
    p->drawText(QRectF(x + 24.0, y + 26.0, cw - 48.0, 46.0), Qt::AlignHCenter | Qt::AlignTop, busyMessage);

    // While no scan runs, only the card and its message are shown.
    if (!scanning)
        return;

    // Below 1 % the text says it is preparing and the track shows a moving highlight instead of a
    // filled bar.
    const QString progressText = progressPercent < 1 ? tr("Preparing…") : QStringLiteral("%1 %").arg(progressPercent);
    p->setPen(QColor(130, 220, 255, 255));
    p->setFont(overlayFont(12, false));
    p->drawText(QRectF(x + 24.0, y + 82.0, cw - 48.0, 24.0), Qt::AlignHCenter | Qt::AlignTop, progressText);

    // The track sits 64 pixels above the 200-pixel card's bottom, inset 40 pixels on each side.
    const QRectF track(x + 40.0, y + 200.0 - 64.0, cw - 80.0, 12.0);
    fillRounded(p, track, 6.0, QColor(32, 44, 58, 220));
    const double tx = track.x();
    const double ty = track.y();
    const double tw = track.width();

    if (progressPercent >= 1) {
        fillProgress(p, track, progressPercent);
    } else {
        // The highlight is a 90-pixel segment ending at the head, cut to the track. When it lies
        // wholly outside the track, nothing is filled.
        const double head = tx + viewer_rules::highlightOffset(phaseDeg, tw);
        const double left = std::max(tx, head - 90.0);
        const double right = std::min(tx + tw, head);
        if (right - left > 0.0) {
            fillRounded(p, QRectF(left, ty, right - left, 12.0), 6.0,
                        horizontalGradient(left, right,
                                           {{0.0, QColor(130, 220, 255, 0)},
                                            {0.5, QColor(130, 220, 255, 220)},
                                            {1.0, QColor(130, 220, 255, 0)}}));
        }
    }

    // Unlike the mode overlays, this band sweeps the whole viewport height rather than an image.
    const double yc = t * vh;
    fillBand(p, 0.0, vw, yc, 30.0,
             {{0.0, QColor(255, 200, 80, 0)}, {0.5, QColor(255, 200, 80, 40)}, {1.0, QColor(255, 200, 80, 0)}});

    const double r = glowRadius * 1.4;
    // The four centres sit 20 pixels in from each corner of the 200-pixel card.
    const QPointF centres[] = {
        {x + 20.0, y + 20.0}, {x + cw - 20.0, y + 20.0}, {x + 20.0, y + 180.0}, {x + cw - 20.0, y + 180.0}};
    for (const QPointF& c : centres) {
        fillRadialGlow(
            p, c, r,
            {{0.0, QColor(100, 200, 255, 180)}, {0.7, QColor(100, 200, 255, 30)}, {1.0, QColor(100, 200, 255, 0)}});
    }
}

void ImageViewer::paintModeOverlay(QPainter* p, const QRectF& S, const QRectF& R, double t)
{
    const bool haveSource = hasSource();
    const bool haveResult = hasResult();

    if (mode == SlideCompare) {
        // f is the divider's fraction of the width. When either picture is missing, f is 1, which
        // leaves the result half undrawn.
        const double f = (haveSource && haveResult) ? std::clamp(splitPercent / 100.0, 0.0, 1.0) : 1.0;
        if (f > 0.0 && haveSource) {
            // The source part's width in source pixels is rounded and at least 1. For example, f =
            // 0.3 on a 1920-pixel source takes 576 columns.
            const int sw = std::max(1, static_cast<int>(std::lround(f * sourceSize().width())));
            drawPicturePart(p, QRectF(S.x(), S.y(), S.width() * f, S.height()), leftItem, leftImage,
                            QRectF(0.0, 0.0, sw, sourceSize().height()));
        }
        if (f < 1.0 && haveResult) {
            const int rw = resultSize().width();
            // The result is cut at the same fraction of its own width, because its pixel size may
            // differ from the source's. For example, rw = 3840 with f = 0.3 starts at column 1152,
            // and c never passes rw.
            const int c = std::min(rw, static_cast<int>(std::lround(f * rw)));
            drawPicturePart(p, QRectF(S.x() + S.width() * f, S.y(), S.width() * (1.0 - f), S.height()), rightItem,
                            rightImage, QRectF(c, 0.0, rw - c, resultSize().height()));
        }
        if (haveSource && haveResult) {
            // X is the divider's viewport position, shared by the glow strip, the line and the
            // handle.
            const double X = S.x() + S.width() * f;
            const double cy = S.y() + S.height() / 2.0;
            // A 30-pixel glow strip is centred on the divider line.
            fillRect(p, QRectF(X - 15.0, S.y(), 30.0, S.height()),
                     horizontalGradient(X - 15.0, X + 15.0,
                                        {{0.0, QColor(255, 255, 255, 0)},
                                         {0.5, QColor(80, 210, 255, 240)},
                                         {1.0, QColor(255, 255, 255, 0)}}));
            p->setPen(widePen(QColor(130, 220, 255, 255), 2.0));
            p->drawLine(QPointF(X, S.y()), QPointF(X, S.y() + S.height()));
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(30, 40, 50, 180));
            p->drawEllipse(QRectF(X - 22.0, cy - 22.0, 44.0, 44.0));
            p->setBrush(QColor(130, 220, 255, 230));
            p->drawEllipse(QRectF(X - 18.0, cy - 18.0, 36.0, 36.0));
            p->setPen(widePen(QColor(20, 20, 20, 220), 1.5));
            for (double d : {-6.0, 0.0, 6.0})
                p->drawLine(QPointF(X - 8.0, cy + d), QPointF(X + 8.0, cy + d));
        }
        if (scanning && (haveSource || haveResult)) {
            fillBand(p, S.x(), S.width(), S.y() + t * S.height(), 25.0,
                     {{0.0, QColor(0, 255, 180, 0)},
                      {0.45, QColor(0, 255, 180, 60)},
                      {0.5, QColor(180, 255, 230, 240)},
                      {0.55, QColor(0, 255, 180, 60)},
                      {1.0, QColor(0, 255, 180, 0)}});
        }
        return;
    }

    if (mode == SideBySide) {
        // Side by side, nothing of the pictures is drawn here; without a scan this overlay adds
        // nothing.
        if (!scanning)
            return;
        p->save();
        // The clip keeps the band, glow and text inside the result, and save/restore removes it
        // again.
        p->setClipRect(R);
        fillBand(p, R.x(), R.width(), R.y() + t * R.height(), 30.0,
                 {{0.0, QColor(255, 200, 80, 0)},
                  {0.45, QColor(255, 200, 80, 80)},
                  {0.5, QColor(255, 240, 200, 220)},
                  {0.55, QColor(255, 200, 80, 80)},
                  {1.0, QColor(255, 200, 80, 0)}});
        fillRadialGlow(
            p, QPointF(R.x() + R.width() - 30.0, R.y() + 30.0), glowRadius,
            {{0.0, QColor(100, 200, 255, 200)}, {0.6, QColor(100, 200, 255, 60)}, {1.0, QColor(100, 200, 255, 0)}});
        p->setPen(QColor(100, 200, 255, 255));
        p->setFont(overlayFont(10, true));
        p->drawText(QRectF(R.x() + R.width() - 200.0, R.y() + 8.0, 190.0, 24.0), Qt::AlignRight | Qt::AlignVCenter,
                    tr("SR PROCESSING  %1%").arg(progressPercent));
        p->restore();
        return;
    }

    // Single: the running overlay on the one image.
    if (!scanning || !haveSource)
        return;
    fillBand(p, S.x(), S.width(), S.y() + t * S.height(), 30.0,
             {{0.0, QColor(0, 255, 180, 0)},
              {0.45, QColor(0, 255, 180, 50)},
              {0.5, QColor(180, 255, 230, 200)},
              {0.55, QColor(0, 255, 180, 50)},
              {1.0, QColor(0, 255, 180, 0)}});
    // The second band is 0.4 ahead of the first, wrapped into [0, 1) as in animatedRegion.
    double t2 = t + 0.4;
    t2 -= std::floor(t2);
    fillBand(p, S.x(), S.width(), S.y() + t2 * S.height(), 20.0,
             {{0.0, QColor(255, 200, 80, 0)}, {0.5, QColor(255, 200, 80, 60)}, {1.0, QColor(255, 200, 80, 0)}});

    const QRectF chip(S.x() + 10.0, S.y() + 10.0, 260.0, 60.0);
    fillRounded(p, chip, 8.0, QColor(0, 0, 0, 160));
    p->setPen(QColor(130, 220, 255, 255));
    p->setFont(overlayFont(11, true));
    p->drawText(QRectF(chip.x() + 12.0, chip.y() + 12.0, 236.0, 20.0), Qt::AlignLeft | Qt::AlignVCenter,
                tr("SR RUNNING  %1%").arg(progressPercent));
    // The frame line sits under the progress text only when frame info is set.
    if (!frameInfo.isEmpty()) {
        p->setPen(QColor(255, 200, 80, 255));
        p->setFont(overlayFont(10, false));
        p->drawText(QRectF(chip.x() + 12.0, chip.y() + 34.0, 236.0, 18.0), Qt::AlignLeft | Qt::AlignVCenter, frameInfo);
    }

    // The bar is 200 pixels wide, 10 pixels from the right edge and 22 pixels above the bottom.
    // Unlike the busy card, there is no highlight below 1 %.
    const QRectF bar(S.x() + S.width() - 210.0, S.y() + S.height() - 34.0, 200.0, 12.0);
    fillRounded(p, bar, 6.0, QColor(0, 0, 0, 160));
    if (progressPercent >= 1)
        fillProgress(p, bar, progressPercent);
}

// A part of a picture (in its own pixels) drawn into a viewport rectangle:
// from the picture itself, or from its reduced copy where that holds as
// much detail as the viewport shows (or the full pixels were let go).
void ImageViewer::drawPicturePart(QPainter* p, const QRectF& target, const PictureItem* item, const QImage& picture,
                                  const QRectF& part)
{
    const QPixmap& copy = item->pixmap();
    // The copy's ratio is the number of its pixels per picture pixel, and detail is the number of
    // device pixels the viewport spends per picture pixel. For example, 8000 picture columns in
    // 800 viewport pixels at device ratio 2 gives 0.2, so a copy with ratio 0.25 is enough.
    const double ratio = copy.devicePixelRatio();
    const double detail = target.width() / std::max(part.width(), 1.0) * p->device()->devicePixelRatio();
    // Once the full pixels are let go (picture is null), a reduced item is always drawn from its
    // copy.
    if (item->isReduced() && (picture.isNull() || detail <= ratio)) {
        // The part is scaled by the ratio into the copy's own pixel coordinates.
        p->drawPixmap(target, copy,
                      QRectF(part.x() * ratio, part.y() * ratio, part.width() * ratio, part.height() * ratio));
        return;
    }
    // When the item is not reduced, or the view shows more detail than the copy holds, the full
    // picture is drawn.
    p->drawImage(target, picture, part);
}

void ImageViewer::paintEmptyCard(QPainter* p, double vw, double vh)
{
    // The card's size comes from the viewport size, and the card is centred in it.
    const QSizeF size = viewer_rules::emptyCardSize(vw, vh);
    const double w = size.width();
    const double h = size.height();
    const double x = vw / 2.0 - w / 2.0;
    const double y = vh / 2.0 - h / 2.0;

    // The border is dashed with no fill, so the background grid shows through.
    p->setPen(widePen(QColor(58, 70, 90, 255), 2.0, Qt::DashLine));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(QRectF(x, y, w, h), 16.0, 16.0);

    p->setPen(QColor(7, 193, 96, 255));
    p->setFont(overlayFont(38, false));
    p->drawText(QRectF(x, y + 30.0, w, 52.0), Qt::AlignCenter, emptyGlyph);

    p->setPen(QColor(205, 214, 228, 255));
    p->setFont(overlayFont(18, true));
    // The glyph, the title and the optional hint are stacked at fixed offsets from the card's top.
    p->drawText(QRectF(x + 20.0, y + 96.0, w - 40.0, 30.0), Qt::AlignCenter, emptyTitle);

    if (!emptyHint.isEmpty()) {
        p->setPen(QColor(146, 156, 174, 255));
        p->setFont(overlayFont(12, false));
        // The hint wraps within what is left of the card below the title: h - 150 pixels.
        p->drawText(QRectF(x + 24.0, y + 134.0, w - 48.0, h - 150.0),
                    Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyHint);
    }
}

void ImageViewer::drawBadge(QPainter* painter, const QRectF& imageRect, const QString& text, bool rightSide)
{
    // The badge rectangle comes from the rule for the chosen corner. The text starts 10 pixels in,
    // in a 152 x 30 box.
    const QRectF badge = viewer_rules::badgeRect(imageRect, rightSide);
    fillRounded(painter, badge, 6.0, QColor(0, 0, 0, 150));
    painter->setPen(QColor(255, 255, 255, 255));
    painter->setFont(overlayFont(12, true));
    painter->drawText(QRectF(badge.x() + 10.0, badge.y(), 152.0, 30.0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void ImageViewer::drawSizeLabel(QPainter* painter, const QRectF& imageRect, int width, int height, bool rightSide)
{
    // A 0 x 0 size stands for no picture and gets no label.
    if (width == 0 && height == 0)
        return;
    // A collapsed rectangle gets no label.
    if (imageRect.width() <= 0.0 || imageRect.height() <= 0.0)
        return;
    const QRectF label = viewer_rules::sizeLabelRect(imageRect, rightSide);
    fillRounded(painter, label, 4.0, QColor(0, 0, 0, 150));
    painter->setPen(QColor(230, 230, 230, 255));
    painter->setFont(overlayFont(10, false));
    // The text reads width × height, for example 1920×1080.
    painter->drawText(label, Qt::AlignCenter, QStringLiteral("%1×%2").arg(width).arg(height));
}
