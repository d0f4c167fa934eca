/*
 * Reduces a transform to quarter turns and mirrorings, then copies a picture plane turned that way
 * into a larger one, sample by sample without scaling.
 */
#include "Media/MovieStreamReader.h"

#include <cmath>
#include <cstring>

namespace quorvel {

CodecContext openThreadedDecoder(const AVStream &stream)
{
    return openDecoder(stream, 0);
}

Orientation orientationOf(const AffineTransform &t)
{
    // Half is the cut-off: a slight tilt of (0.99, 0.1) snaps to (1, 0).
    const auto unit = [](double v) { return v > 0.5 ? 1 : (v < -0.5 ? -1 : 0); };
    const double xScale = std::hypot(t.a, t.b);
    const double yScale = std::hypot(t.c, t.d);
    // The negated comparisons also catch NaN, which would pass a plain <= 0 test.
    if (!(xScale > 0) || !(yScale > 0) || !std::isfinite(xScale) || !std::isfinite(yScale)) {
        return {};
    }
    Orientation o{unit(t.a / xScale), unit(t.b / xScale), unit(t.c / yScale), unit(t.d / yScale)};
    // A 45 degree turn gives about 0.71 everywhere, so all four entries become nonzero and the
    // default is returned.
    const bool axisAligned =
        (o.a != 0 && o.b == 0 && o.c == 0 && o.d != 0) || (o.a == 0 && o.b != 0 && o.c != 0 && o.d == 0);
    return axisAligned ? o : Orientation{};
}

// Strides are in bytes, left and top in samples. Nothing is clipped, so the destination must hold
// the turned size, h by w after a quarter turn.
void blitOriented(const std::uint8_t *src, int srcStride, int w, int h, int bytesPerSample, const Orientation &o,
                  std::uint8_t *dst, int dstStride, int left, int top)
{
    if (o.isIdentity()) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(dst + std::ptrdiff_t(top + y) * dstStride + std::ptrdiff_t(left) * bytesPerSample,
                        src + std::ptrdiff_t(y) * srcStride, std::size_t(w) * bytesPerSample);
        }
        return;
    }
    // Shifts negative coordinates back to start at 0: with a=0, b=1, c=-1, d=0 and h=4, x0 is 3,
    // so row 0 lands in column 3.
    const int x0 = (o.a < 0 ? w - 1 : 0) + (o.c < 0 ? h - 1 : 0);
    const int y0 = (o.b < 0 ? w - 1 : 0) + (o.d < 0 ? h - 1 : 0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *row = src + std::ptrdiff_t(y) * srcStride;
        for (int x = 0; x < w; ++x) {
            const int dx = o.a * x + o.c * y + x0;
            const int dy = o.b * x + o.d * y + y0;
            std::memcpy(dst + std::ptrdiff_t(top + dy) * dstStride + std::ptrdiff_t(left + dx) * bytesPerSample,
                        row + std::ptrdiff_t(x) * bytesPerSample, std::size_t(bytesPerSample));
        }
    }
}

} // namespace quorvel
