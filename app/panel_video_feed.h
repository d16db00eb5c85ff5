// Hands a player's pictures to a video panel no larger than the panel
// shows them. The panels paint in software on the GUI thread, and their
// painting converts the whole picture to RGB before scaling it down to the
// panel: a result of several times the panel's pixels kept the GUI thread
// busy for each of its pictures. The player hands its pictures over on the
// GUI thread too and waits only so long for it, so on a loaded machine the
// right player's next pictures were dropped while the GUI thread painted.
// The player writes to the feed's own sink; each picture is thinned to the
// panel's size where it arrives and only then handed to the panel's sink,
// with its times. A picture that fits the panel is handed over as it is.
#pragma once

#include <QRecursiveMutex>
#include <QObject>
#include <QSize>
#include <QVideoFrame>

class QVideoSink;
class QVideoWidget;

class PanelVideoFeed : public QObject {
public:
    // Feeds `panel`; give `sink()` to the player as its video output.
    explicit PanelVideoFeed(QVideoWidget* panel, QObject* parent = nullptr);

    QVideoSink* sink() const { return source; }
    // Hands the last picture over again at the panel's present size, as a
    // frame of its own: a sink handed the frame it already holds ignores it
    // and the panel draws nothing.
    void showAgain();

    // The picture at most `bounds` large (its aspect kept, never enlarged),
    // by nearest samples, in its own pixel format, with its times and
    // colour description. Formats other than the common planar, semi-planar
    // and 32-bit packed ones are returned unchanged.
    static QVideoFrame thinned(const QVideoFrame& frame, const QSize& bounds);
    // A frame with the picture of `frame` but of its own.
    static QVideoFrame pictureCopy(QVideoFrame frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSize panelBounds() const;
    void deliver(const QVideoFrame& frame, bool fresh);

    QVideoWidget* panel;
    QVideoSink* source;
    QRecursiveMutex lock; // one picture handed over at a time
    QSize bounds; // under `lock`
};
