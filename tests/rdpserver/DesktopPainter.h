#pragma once

#include <freerdp/freerdp.h>

#include <cstdint>
#include <vector>

namespace velmora::rdpserver {

// The desktop this server shows: one solid colour with a frame counter in the top left corner (a
// 32x32 block whose colour changes with each frame, then the frame number), sent as uncompressed
// 32-bit bitmap updates (every client takes them). A changed counter sends only its own box.
class DesktopPainter {
  public:
    explicit DesktopPainter(unsigned rgb) : rgb_(rgb) {}

    bool PaintAll(rdpContext* context, int width, int height, std::uint64_t frame);
    bool PaintCounter(rdpContext* context, std::uint64_t frame);

    static constexpr int kCounterWidth = 160;
    static constexpr int kCounterHeight = 32;

  private:
    // One rectangle of pixels, top-down while painted; Send() turns it into the wire's bottom-up
    // rows.
    struct Tile {
        int left, top, width, height;
        std::vector<std::uint32_t> pixels;
    };

    Tile Solid(int left, int top, int width, int height) const;
    Tile Counter(std::uint64_t frame) const;
    static bool Send(rdpContext* context, const Tile& tile);

    unsigned rgb_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace velmora::rdpserver
