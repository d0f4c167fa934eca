// Header parsers that see the first bytes of any document: the audio header reader and the type sniffer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Media/AudioEncoding.h"
#include "Media/TypeSniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto encoding = quorvel::AudioEncoding::fromHeader(bytes)) {
        (void)encoding->bridgeFields().dump();
    }
    (void)quorvel::TypeSniffer::sniff(bytes);
    return 0;
}
