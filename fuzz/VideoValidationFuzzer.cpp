#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Media/MovieBoxes.h"
#include "Media/VideoDocumentEdit.h"

// Validating arbitrary bytes never crashes, never reads outside them and throws only the two validation failures.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        VideoDocumentEdit::validate(bytes);
    } catch (const VideoDocumentEdit::Failure &failure) {
        if (failure.value() != VideoDocumentEdit::Failure::notSelfContained) {
            std::abort();
        }
    }
    // Walk every box at every level the budget allows, as the metadata readers do.
    try {
        MovieBoxes walker(bytes);
        std::vector<MovieBoxes::Box> pending = walker.boxes(0, size);
        while (!pending.empty()) {
            const MovieBoxes::Box box = pending.back();
            pending.pop_back();
            if (box.bodyBegin > box.bodyEnd || box.bodyEnd > size) {
                std::abort();
            }
            try {
                for (const auto &child : walker.children(box)) {
                    pending.push_back(child);
                }
            } catch (const MovieBoxes::Malformed &) {
            }
            if (walker.remainingBudget() <= 0) {
                break;
            }
        }
    } catch (const MovieBoxes::Malformed &) {
    }
    return 0;
}
