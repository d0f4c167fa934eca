// The opening-type decision over a file's first bytes: the first input byte picks the content type the file's
// name gave, the rest are the bytes. The probe always decides for plain text or data, and plain text only when
// the bytes decode as text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Configuration/AppConfiguration.h"
#include "Platform/TypeRegistry.h"
#include "Viewers/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    if (size == 0) {
        return 0;
    }
    static const std::array<std::optional<std::string>, 6> contentTypes{
        std::nullopt,
        std::string(UTType::data),
        std::string(UTType::plainText),
        std::string("public.rtf"),
        std::string(UTType::png),
        std::string(UTType::item),
    };
    const auto &contentType = contentTypes[data[0] % contentTypes.size()];
    const std::string_view head(reinterpret_cast<const char *>(data) + 1, size - 1);
    const auto [type, reason] = AppConfiguration::openingTypeOfBytes(head, contentType);
    if (type != UTType::plainText && type != UTType::data) {
        std::abort();
    }
    if (type == UTType::plainText && !decodePlainText(head.substr(0, AppConfiguration::openingProbeLength - 1)) &&
        head.size() < AppConfiguration::openingProbeLength) {
        std::abort(); // an uncut sample must decode whole to count as text
    }
    return 0;
}
