// The split and fan-out restoration readers over any text: a split value that reads writes back to the same
// value, and so does the fan-out's value of viewer positions inside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Viewers/FanoutViewController.h"
#include "Viewers/SplitViewLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (const auto restoration = SplitViewRestoration::decode(text)) {
        if (const auto encoded = restoration->encode();
            encoded && SplitViewRestoration::decode(*encoded) != restoration) {
            std::abort();
        }
        if (const auto clamped = restoration->layout.clampedForStorage()) {
            if (clamped->extentAsPercentage < 0 || clamped->extentAsPercentage > 100 || clamped->extentAsPixels < 0) {
                std::abort();
            }
        }
    }
    // The same bytes as the fan-out's own value (the split carries it as a string).
    if (const auto positions = FanoutViewController::decodePositions(text)) {
        if (const auto encoded = FanoutViewController::encodePositions(*positions);
            encoded && FanoutViewController::decodePositions(*encoded) != positions) {
            std::abort();
        }
    }
    return 0;
}
