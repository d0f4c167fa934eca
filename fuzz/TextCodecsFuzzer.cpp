/*
 * Takes the input through the plain-text and base64 codecs and aborts when a round trip changes
 * it.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Viewers/TextCodecs.h"

// Decoding arbitrary bytes never crashes, and whatever decodes writes back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (auto decoded = decodePlainText(bytes)) {
        if (encodePlainText(decoded->text, decoded->encoding, decoded->marker) != bytes) {
            std::abort();
        }
    }
    // Holds only if fromBase64 refuses other spellings of the same bytes: "QR==" must not decode,
    // as its byte encodes to "QQ==".
    if (auto decoded = fromBase64(bytes)) {
        if (toBase64(*decoded) != bytes) {
            std::abort();
        }
    }
    auto encoded = toBase64(bytes);
    if (fromBase64(encoded) != bytes) {
        std::abort();
    }
    return 0;
}
