#pragma once

#include <QImage>
#include <QMutex>
#include <QRegion>

class QPainter;

namespace velmora {

// The picture of the remote screen that the view paints. The FreeRDP thread copies the rectangles
// it has just drawn in its own buffer into this one; the GUI thread paints from it. Both sides go
// through one short lock, so the GUI never sees a half-resized picture and FreeRDP never waits
// for a whole paint of the widget.
class FrameBuffer {
  public:
    // Starts a new picture of the given size, black; everything counts as changed.
    void Reset(int width, int height);

    // Takes the given rectangles from FreeRDP's buffer (32-bit pixels, 0xXXRRGGBB).
    void Take(const uchar* pixels, int stride, int width, int height, const QRegion& changed);

    // Whether the GUI has to be told of changes now: true once for any number of frames taken
    // since the GUI last collected them.
    bool NeedsNotice();

    // The changes since the last call, and whether any frame arrived at all since Reset().
    QRegion CollectChanges();
    bool HasFrame() const;

    QSize Size() const;
    // Paints the part of the picture under `area` (in the painter's logical pixels, `ratio`
    // device pixels each) 1:1 onto the device.
    void Paint(QPainter& painter, const QRect& area, qreal ratio = 1.0) const;

    // Totals since Reset(), for the benchmark: frames taken and pixels copied.
    quint64 Frames() const;
    quint64 Pixels() const;

  private:
    mutable QMutex mutex_;
    QImage image_;
    QRegion pending_;
    bool notified_ = false;
    bool hasFrame_ = false;
    quint64 frames_ = 0;
    quint64 pixels_ = 0;
};

}  // namespace velmora
