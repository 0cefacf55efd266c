/*
 * Paints the desktop as a solid colour and a frame counter, and sends both as uncompressed 32-bit
 * bitmap updates. PaintAll() records the desktop size, sends the whole area in tiles of at most
 * 64x64 and then the counter. PaintCounter() resends only the counter box, clipped to the size
 * PaintAll() last recorded. Tiles are built top-down and flipped to bottom-up rows in Send().
 */
#include "tests/rdpserver/DesktopPainter.h"

#include <freerdp/update.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace velmora::rdpserver {
namespace {

constexpr int kTile = 64;
constexpr int kDigitScale = 4;  // each font cell is a 4x4 block
constexpr int kMarker = 32;

// Digits 0-9 in a 3x5 cell font, one row of three bits per entry (bit 2 is the left column).
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

std::uint32_t Pixel(unsigned rgb) {
    return 0xff000000u | rgb;  // B, G, R, A in memory on a little-endian machine
}

}  // namespace

DesktopPainter::Tile DesktopPainter::Solid(int left, int top, int width, int height) const {
    return Tile{left, top, width, height,
                std::vector<std::uint32_t>(static_cast<size_t>(width) * height, Pixel(rgb_))};
}

DesktopPainter::Tile DesktopPainter::Counter(std::uint64_t frame) const {
    // The counter box is clipped to the desktop, so a desktop smaller than 160x32 gets a smaller
    // box.
    Tile tile = Solid(0, 0, std::min(kCounterWidth, width_), std::min(kCounterHeight, height_));
    // A marker block whose colour changes with every frame, for a probe that counts frames on
    // the client's screen from one pixel; the digits follow it.
    const std::uint32_t marker = Pixel(static_cast<unsigned>(frame * 0x2f5a1d) & 0xffffffu);
    for (int y = 0; y < std::min(kMarker, tile.height); ++y)
        for (int x = 0; x < std::min(kMarker, tile.width); ++x)
            tile.pixels[static_cast<size_t>(y) * tile.width + x] = marker;
    const std::string digits = std::to_string(frame);
    // The ink is the bitwise inverse of the background colour, so the digits contrast with any
    // background.
    const std::uint32_t ink = Pixel(~rgb_ & 0xffffffu);
    // Digits start 4 pixels right of the 32-pixel marker, at x = 36.
    int x0 = kMarker + 4;
    for (const char digit : digits) {
        const auto& glyph = kDigits[digit - '0'];
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 3; ++column) {
                // 4 >> column tests bit 2 for column 0, bit 1 for column 1 and bit 0 for column 2.
                if (!(glyph[row] & (4 >> column))) continue;
                for (int dy = 0; dy < kDigitScale; ++dy)
                    for (int dx = 0; dx < kDigitScale; ++dx) {
                        const int x = x0 + column * kDigitScale + dx;
                        // Rows start 6 pixels down; five rows of 4 pixels cover y = 6 to 25 inside
                        // the 32-pixel box.
                        const int y = 6 + row * kDigitScale + dy;
                        // Pixels past the box are skipped, so digits beyond the right edge are
                        // clipped. Example: in a 160-wide box the eighth digit starts at x = 148
                        // and loses its last column.
                        if (x < tile.width && y < tile.height)
                            tile.pixels[static_cast<size_t>(y) * tile.width + x] = ink;
                    }
            }
        // Each digit takes 16 pixels: 3 cells of 4 plus a 4-pixel gap. Example: frame 42 puts "4"
        // at x = 36 and "2" at x = 52.
        x0 += 4 * kDigitScale;
    }
    return tile;
}

bool DesktopPainter::Send(rdpContext* context, const Tile& tile) {
    // The wire's uncompressed bitmap runs bottom-up.
    std::vector<std::uint32_t> rows(tile.pixels.size());
    // Row y goes to slot height - 1 - y. Example: with height 3, row 0 lands in slot 2 and row 2
    // in slot 0.
    for (int y = 0; y < tile.height; ++y)
        std::copy_n(tile.pixels.begin() + static_cast<std::ptrdiff_t>(y) * tile.width, tile.width,
                    rows.begin() + static_cast<std::ptrdiff_t>(tile.height - 1 - y) * tile.width);
    BITMAP_DATA data{};
    data.destLeft = tile.left;
    data.destTop = tile.top;
    data.destRight = tile.left + tile.width - 1;
    data.destBottom = tile.top + tile.height - 1;
    data.width = tile.width;
    data.height = tile.height;
    data.bitsPerPixel = 32;
    // Four bytes per pixel, matching bitsPerPixel = 32.
    data.bitmapLength = static_cast<UINT32>(rows.size() * 4);
    data.bitmapDataStream = reinterpret_cast<BYTE*>(rows.data());
    data.compressed = FALSE;
    BITMAP_UPDATE update{};
    update.count = 1;
    update.number = 1;
    update.rectangles = &data;
    update.skipCompression = TRUE;
    // rows is a local vector, so the bitmap data lives only until this call returns.
    return context->update->BitmapUpdate(context, &update);
}

bool DesktopPainter::PaintAll(rdpContext* context, int width, int height, std::uint64_t frame) {
    width_ = width;
    height_ = height;
    // Edge tiles are narrower. Example: a width of 200 gives tiles at x = 0, 64 and 128 that are
    // 64 wide, and one at x = 192 that is 8 wide.
    for (int top = 0; top < height; top += kTile)
        for (int left = 0; left < width; left += kTile)
            if (!Send(context, Solid(left, top, std::min(kTile, width - left),
                                     std::min(kTile, height - top))))
                return false;
    // The counter goes last so that it lies over the solid tiles.
    return PaintCounter(context, frame);
}

bool DesktopPainter::PaintCounter(rdpContext* context, std::uint64_t frame) {
    // Before any PaintAll() there is no size to clip to, so nothing is sent and the call reports
    // success.
    if (width_ <= 0 || height_ <= 0) return true;
    return Send(context, Counter(frame));
}

}  // namespace velmora::rdpserver
