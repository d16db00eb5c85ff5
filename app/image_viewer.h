#pragma once

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QFont>
#include <QGraphicsView>
#include <QHash>
#include <QImage>
#include <QMetaObject>
#include <QPair>
#include <QPixmap>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QString>

class QScreen;
class QTimer;

// Pure rules of the compare viewer, free of widgets so they can be checked
// on their own.
namespace viewer_rules {

constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 3200;
constexpr double kSideBySideGap = 16.0;
constexpr int kHandleReach = 14;

enum class ZoomStep { In, Out, Actual, WheelUp, WheelDown };

// The whole percentage shown for a horizontal view scale (truncated).
int zoomPercentOf(double scale);
// The divisor of a zoom step: the current percentage, or 100 below 1 %.
int zoomDivisor(int cur);
// The target percentage of a zoom step from the current percentage,
// clamped to 1..3200. Zooming in or out always moves by at least one
// percent while the limit allows it.
int zoomTarget(ZoomStep step, int cur);
int clampZoom(int percent);

// Divider position (0..100) for a scene x inside the image rectangle
// [left, left + width); -1 when the width is not positive.
int splitPercentAt(double sceneX, double left, double width);

// Size of the dashed empty-state card for a viewport size.
QSizeF emptyCardSize(double vw, double vh);
// Badge and size-label rectangles at a top or bottom corner of an image.
QRectF badgeRect(const QRectF& imageRect, bool rightSide);
QRectF sizeLabelRect(const QRectF& imageRect, bool rightSide);
// Offset of the indeterminate highlight's head along a track of width tw.
double highlightOffset(int phaseDeg, double trackWidth);

// A picture larger than kDisplayLimit on a side is shown from a reduced copy
// whose longer side is kReducedSide: the size of that copy, or the
// picture's own size when it is within the limit.
constexpr int kDisplayLimit = 8192;
constexpr int kReducedSide = 4096;
QSize displaySize(QSize picture);

} // namespace viewer_rules

// The item that shows one picture in the scene, one image pixel per scene
// unit. Its pixmap is the picture itself, or, for a picture beyond the
// display limit, a reduced copy whose device pixel ratio makes it cover the
// picture's whole rectangle; once the view shows more detail than that copy
// holds, the visible part is drawn from the full picture instead.
class PictureItem : public QGraphicsPixmapItem {
public:
    PictureItem();
    void setPicture(const QImage& picture);
    // The picture's own size (0 x 0 for none), also once its full pixels
    // are let go.
    QSize pictureSize() const { return size; }
    // The full picture, held only while the pixmap is a reduced copy.
    const QImage& fullPicture() const { return full; }
    bool isReduced() const { return reduced; }
    // Keeps only the reduced copy of a large picture; true when there was
    // one.
    bool releaseFullPicture();
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QPixmap pixmapOf(const QImage& picture);

    QImage full;
    QSize size{0, 0};
    bool reduced = false;
    // Two screen-format buffers for pictures that arrive one after another
    // at one size (a video's frames); see pixmapOf().
    QImage frameBuffers[2];
    int nextBuffer = 0;
};

// The before/after compare view: source and result laid out side by side,
// in one rectangle with a draggable divider, or the source alone.
class ImageViewer : public QGraphicsView {
    Q_OBJECT
    Q_PROPERTY(float fadeOpacity READ getFadeOpacity WRITE setFadeOpacity)
    Q_PROPERTY(double scanY READ getScanY WRITE setScanY)

public:
    enum Mode { SideBySide = 0, SlideCompare = 1, Single = 2 };
    Q_ENUM(Mode)

    struct LayoutKey {
        QSize source{-1, -1};
        QSize result{-1, -1};
        Mode mode = SideBySide;
    };

    explicit ImageViewer(QWidget* parent = nullptr);

    void setLeftImage(const QImage& img);
    void setRightImage(const QImage& img);
    void setSingleImage(const QImage& img);
    void setMode(ImageViewer::Mode m);
    void setBusyMessage(const QString& message);
    void setFrameInfo(const QString& info);
    void setResultTag(const QString& tag);
    void setEmptyState(const QString& glyph, const QString& title, const QString& hint);
    void setSplitPercent(int percent);
    void setAnimateProgress(int percent);
    void startAnimate();
    void stopAnimate();
    // Lets go of the full pixels of each picture shown from a reduced copy:
    // the copy stays, at the picture's size, and zooming in shows it alone.
    // For a picture whose pixels are not needed while a job runs.
    void releaseFullPictures();

    int zoomPercent() const;
    void applyZoom(int percent, bool underMouse, const QPoint& pos);
    void zoomToFit();
    void zoomToActual();
    void zoomIn();
    void zoomOut();

    QPair<QRectF, QRectF> currentLayout() const;
    void rebuildScene();
    QRectF viewRectOf(const QRectF& sceneRect) const;
    bool nearSplitHandle(const QPoint& viewportPos) const;

    // Read access for the window and for checks.
    Mode currentMode() const { return mode; }
    int currentSplitPercent() const { return splitPercent; }
    int animateProgress() const { return progressPercent; }
    bool isAnimating() const { return scanning; }
    bool isUserZoomed() const { return userZoomed; }
    bool isDraggingHandle() const { return dragging; }
    const QImage& sourceImage() const { return leftImage; }
    const QImage& resultImage() const { return rightImage; }
    const QString& busyText() const { return busyMessage; }
    const QString& resultTagText() const { return resultTag; }
    int animationPhase() const { return phaseDeg; }
    double animationGlowRadius() const { return glowRadius; }
    const QGraphicsPixmapItem* sourceItem() const { return leftItem; }
    const QGraphicsPixmapItem* resultItem() const { return rightItem; }
    // The viewport area the scan animation paints in the current state
    // (empty while it does not run): what a tick repaints, before and after.
    QRegion animatedRegion() const;

    float getFadeOpacity() const { return fadeOpacity; }
    void setFadeOpacity(float value);
    double getScanY() const { return scanY; }
    void setScanY(double value);

signals:
    void zoomChanged(int pct);

public slots:
    void onScanLineTick();
    void onScreenChanged(QScreen* screen);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void zoomStep(viewer_rules::ZoomStep step, bool underMouse);
    void zoomTo(int target, bool underMouse);

    // Painting (image_viewer_paint.cpp).
    const QFont& overlayFont(int pixelSize, bool bold);
    void paintBusyCard(QPainter* p, double vw, double vh, double t);
    void paintModeOverlay(QPainter* p, const QRectF& S, const QRectF& R, double t);
    void paintEmptyCard(QPainter* p, double vw, double vh);
    void drawBadge(QPainter* painter, const QRectF& imageRect, const QString& text, bool rightSide);
    void drawSizeLabel(QPainter* painter, const QRectF& imageRect, int width, int height, bool rightSide);
    void drawPicturePart(QPainter* p, const QRectF& target, const PictureItem* item, const QImage& picture,
                         const QRectF& part);
    QSize sourceSize() const { return leftItem->pictureSize(); }
    QSize resultSize() const { return rightItem->pictureSize(); }
    bool hasSource() const { return !sourceSize().isEmpty(); }
    bool hasResult() const { return !resultSize().isEmpty(); }
    double scanFraction() const;
    const QPixmap& gridTile(const QPainter* painter);

    QGraphicsScene scene;
    Mode mode = SideBySide;
    int splitPercent = 50;
    QImage leftImage;
    QImage rightImage;
    PictureItem* leftItem = nullptr;
    PictureItem* rightItem = nullptr;
    QString busyMessage;
    QString frameInfo;
    QString resultTag;
    QString emptyGlyph;
    QString emptyTitle;
    QString emptyHint;
    bool scanning = false;
    int progressPercent = 0;
    QTimer* scanTimer = nullptr;
    float fadeOpacity = 0.0f;
    double scanY = 0.0;
    int phaseDeg = 0;
    double glowRadius = 0.0;
    bool userZoomed = false;
    bool dragging = false;
    LayoutKey layoutKey;
    QMetaObject::Connection screenConnection;
    QHash<int, QFont> overlayFonts; // built on first use, by pixel size and weight
    QPixmap gridTileCache;          // one cell of the background grid, for the painter it was made for
    bool gridTileAntialiased = false;
};

namespace viewer_rules {

// The two layout rectangles (source, result) for image sizes and a viewer
// mode; null sizes count as 1 x 1.
QPair<QRectF, QRectF> layoutRects(QSize source, QSize result, ImageViewer::Mode mode);

} // namespace viewer_rules
