/*
 * Lower-cases through ICU's UTF-16 string, so malformed UTF-8 comes back as U+FFFD.
 */
#include "Platform/RootLocaleCase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvel {

std::string rootLocaleLowercase(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The length can change: İ (2 bytes) becomes i plus U+0307 (3 bytes).
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

} // namespace quorvel
