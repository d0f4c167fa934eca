// The window-state restoration reader over any text: whatever it accepts writes back to a record that reads as
// the same state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Documents/DocumentWindowState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const auto state = DocumentWindowState::decode(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!state) {
        return 0;
    }
    // A text that is not UTF-8 cannot be written; everything else round-trips.
    if (const auto text = state->encode()) {
        if (DocumentWindowState::decode(*text) != state) {
            std::abort();
        }
    }
    return 0;
}
