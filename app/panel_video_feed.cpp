/*
 * Thins each video picture to the panel's size in device pixels, then hands it to the panel's own
 * sink. Pictures reach the feed's private sink, whose videoFrameChanged signal calls deliver
 * directly on the thread that brought them. deliver reads the current bounds under the recursive
 * lock, asks thinned for a smaller frame, and sets the result on the panel's sink. Each panel
 * resize refreshes the bounds through the event filter and re-delivers the last picture if the one
 * shown had been thinned; showAgain always re-delivers it. thinned is built from planeLayouts,
 * nearest and sampleRows, and pictureCopy supplies a frame distinct from the one the panel already
 * holds.
 */
#include "panel_video_feed.h"

#include <QEvent>
#include <QMutexLocker>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>

#include <cstring>
#include <vector>

namespace {

// How one plane of a format is sampled: bytes per sample and the picture's
// pixels per sample across and down.
struct PlaneLayout {
    int bytes;
    int across;
    int down;
};

// An empty result makes thinned return the frame unchanged. For example, YUV420P gives a full-size
// luma plane and two chroma planes of one byte per 2x2 pixels, and NV12's second plane holds one
// 2-byte chroma pair per 2x2 pixels.
std::vector<PlaneLayout> planeLayouts(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
        return {{1, 1, 1}, {1, 2, 2}, {1, 2, 2}};
    case QVideoFrameFormat::Format_YUV422P:
        return {{1, 1, 1}, {1, 2, 1}, {1, 2, 1}};
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        return {{1, 1, 1}, {2, 2, 2}};
    case QVideoFrameFormat::Format_Y8:
        return {{1, 1, 1}};
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
    case QVideoFrameFormat::Format_XRGB8888:
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888:
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888:
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
    case QVideoFrameFormat::Format_AYUV:
    case QVideoFrameFormat::Format_AYUV_Premultiplied:
        return {{4, 1, 1}};
    default:
        return {};
    }
}

// Copies every `bytes`-wide sample named by `columns` from the rows named
// by `rows`.
void sampleRows(const uchar* from, int fromStride, uchar* to, int toStride, int bytes, const std::vector<int>& columns,
                const std::vector<int>& rows)
{
    // Each output row y takes source row rows[y]. The strides are bytes per line and may exceed
    // the sampled width. Any width other than 1 or 2 takes the 4-byte branch.
    for (size_t y = 0; y < rows.size(); ++y) {
        const uchar* in = from + qsizetype(rows[y]) * fromStride;
        uchar* out = to + qsizetype(y) * toStride;
        switch (bytes) {
        case 1:
            for (size_t x = 0; x < columns.size(); ++x)
                out[x] = in[columns[x]];
            break;
        case 2:
            for (size_t x = 0; x < columns.size(); ++x)
                std::memcpy(out + 2 * x, in + 2 * qsizetype(columns[x]), 2);
            break;
        default:
            for (size_t x = 0; x < columns.size(); ++x)
                std::memcpy(out + 4 * x, in + 4 * qsizetype(columns[x]), 4);
            break;
        }
    }
}

// The source index of each of `count` samples spread over `of` samples,
// each from the middle of its span.
std::vector<int> nearest(int count, int of)
{
    std::vector<int> at(size_t(qMax(count, 0)));
    for (int i = 0; i < count; ++i)
        at[size_t(i)] = qMin(of - 1, int((2 * qint64(i) + 1) * of / (2 * qint64(count))));
    return at;
}

} // namespace

QVideoFrame PanelVideoFeed::pictureCopy(QVideoFrame frame)
{
    // A source that cannot be mapped yields an invalid frame.
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    QVideoFrame copy(frame.surfaceFormat());
    if (copy.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < frame.planeCount() && plane < copy.planeCount(); ++plane) {
            const int from = frame.bytesPerLine(plane), to = copy.bytesPerLine(plane);
            if (from <= 0 || to <= 0)
                continue;
            // Rows come from each plane's mapped size divided by its stride. Each row copies the
            // smaller of the two strides, so differing padding never overruns either buffer.
            const int rows = qMin(frame.mappedBytes(plane) / from, copy.mappedBytes(plane) / to);
            for (int row = 0; row < rows; ++row)
                std::memcpy(copy.bits(plane) + qsizetype(row) * to, frame.bits(plane) + qsizetype(row) * from,
                            size_t(qMin(from, to)));
        }
        copy.unmap();
        copy.setStartTime(frame.startTime());
        copy.setEndTime(frame.endTime());
        copy.setRotationAngle(frame.rotationAngle());
        copy.setMirrored(frame.mirrored());
    } else {
        // The invalid result makes deliver skip the frame, so the panel keeps its last picture.
        copy = QVideoFrame();
    }
    frame.unmap();
    return copy;
}

PanelVideoFeed::PanelVideoFeed(QVideoWidget* panel, QObject* parent)
    : QObject(parent), panel(panel), source(new QVideoSink(this)), bounds(panelBounds())
{
    // Direct: the picture is thinned on the thread that brings it.
    connect(
        source, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) { deliver(frame, false); },
        Qt::DirectConnection);
    // The filter only watches resizes of the panel, to refresh `bounds`.
    panel->installEventFilter(this);
}

QSize PanelVideoFeed::panelBounds() const
{
    // The size is in device pixels, e.g. a 400x300 panel at ratio 1.5 gives 600x450.
    return (QSizeF(panel->size()) * panel->devicePixelRatioF()).toSize();
}

bool PanelVideoFeed::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == panel && event->type() == QEvent::Resize) {
        bool thinnedShown = false;
        {
            const QMutexLocker hold(&lock);
            bounds = panelBounds();
            const QVideoFrame shown = panel->videoSink()->videoFrame();
            // A shown frame of another size than the feed's last picture can only be a thinned
            // one.
            thinnedShown = shown.isValid() && shown.size() != source->videoFrame().size();
        }
        // A thinned picture is thinned again for the new size; a picture
        // handed over whole is scaled by the panel itself.
        if (thinnedShown)
            deliver(source->videoFrame(), true);
    }
    // The event is passed on, not consumed.
    return QObject::eventFilter(watched, event);
}

void PanelVideoFeed::showAgain()
{
    {
        const QMutexLocker hold(&lock);
        bounds = panelBounds();
    }
    // Passing true makes deliver copy the picture if the panel already holds that very frame.
    deliver(source->videoFrame(), true);
}

void PanelVideoFeed::deliver(const QVideoFrame& frame, bool fresh)
{
    const QMutexLocker hold(&lock);
    // An invalid frame from the player clears the panel; on a re-delivery there is nothing to show
    // again, so the panel is left alone.
    if (!frame.isValid()) {
        if (!fresh)
            panel->videoSink()->setVideoFrame(frame);
        return;
    }
    QVideoFrame shown = thinned(frame, bounds);
    // When the picture already fits, thinned returns the frame itself. If the panel holds an equal
    // frame it would ignore it, so an own copy is handed over instead.
    if (fresh && shown == panel->videoSink()->videoFrame())
        shown = pictureCopy(shown);
    // A failed copy sets nothing.
    if (shown.isValid())
        panel->videoSink()->setVideoFrame(shown);
}

QVideoFrame PanelVideoFeed::thinned(const QVideoFrame& frame, const QSize& bounds)
{
    const QSize size = frame.size();
    const QVideoFrameFormat format = frame.surfaceFormat();
    const std::vector<PlaneLayout> planes = planeLayouts(format.pixelFormat());
    // Bounds under 2 on either side leave the picture whole.
    if (planes.empty() || bounds.width() < 2 || bounds.height() < 2)
        return frame;
    // A turned picture is shown with its sides swapped.
    const bool turned = frame.rotationAngle() % 180 != 0;
    const QSize shown = turned ? size.transposed() : size;
    // The fit is taken in the shown orientation and turned back. E.g. a 1920x1080 frame turned 90
    // degrees into 600x800 bounds is shown as 1080x1920, fits at 450x800, and is stored as
    // 800x450.
    QSize fit = shown.scaled(bounds, Qt::KeepAspectRatio);
    if (turned)
        fit.transpose();
    // Even sides keep every subsampled plane whole.
    fit = QSize(qMax(2, fit.width() & ~1), qMax(2, fit.height() & ~1));
    // Thinning happens only when both sides shrink. E.g. 1920x1080 into 1000x1000 fits at
    // 1000x562.
    if (fit.width() >= size.width() || fit.height() >= size.height())
        return frame;

    QVideoFrame in = frame;
    if (!in.map(QVideoFrame::ReadOnly))
        return frame;
    // The colour description is kept so the panel converts the smaller picture the same way as the
    // original.
    QVideoFrameFormat outFormat(fit, format.pixelFormat());
    outFormat.setFrameRate(format.frameRate());
    outFormat.setScanLineDirection(format.scanLineDirection());
    outFormat.setColorRange(format.colorRange());
    outFormat.setColorTransfer(format.colorTransfer());
    outFormat.setColorSpace(format.colorSpace());
    outFormat.setMirrored(format.isMirrored());
    QVideoFrame out(outFormat);
    // Any mismatch with the layout table returns the original frame, after unmapping the input.
    if (!out.map(QVideoFrame::WriteOnly) || out.planeCount() != int(planes.size()) ||
        in.planeCount() != int(planes.size())) {
        in.unmap();
        return frame;
    }
    for (int p = 0; p < int(planes.size()); ++p) {
        const PlaneLayout& l = planes[size_t(p)];
        // Source plane sides are rounded up and target sides rounded down. Because fit is even,
        // the target divides exactly: 1920x1080 YUV420P into 1000x562 samples chroma from 960x540
        // into 500x281.
        const int fromW = (size.width() + l.across - 1) / l.across, fromH = (size.height() + l.down - 1) / l.down;
        const int toW = fit.width() / l.across, toH = fit.height() / l.down;
        const int fromRows = in.bytesPerLine(p) > 0 ? in.mappedBytes(p) / in.bytesPerLine(p) : 0;
        const int toRows = out.bytesPerLine(p) > 0 ? out.mappedBytes(p) / out.bytesPerLine(p) : 0;
        // These checks keep every sampled read and write inside the mapped planes; failing any one
        // returns the original frame.
        if (fromRows < fromH || toRows < toH || in.bytesPerLine(p) < fromW * l.bytes ||
            out.bytesPerLine(p) < toW * l.bytes) {
            out.unmap();
            in.unmap();
            return frame;
        }
        sampleRows(in.bits(p), in.bytesPerLine(p), out.bits(p), out.bytesPerLine(p), l.bytes, nearest(toW, fromW),
                   nearest(toH, fromH));
    }
    out.unmap();
    in.unmap();
    // Times and orientation are copied so the panel places and turns the picture as before.
    out.setStartTime(frame.startTime());
    out.setEndTime(frame.endTime());
    out.setRotationAngle(frame.rotationAngle());
    out.setMirrored(frame.mirrored());
    out.setSubtitleText(frame.subtitleText());
    return out;
}
