#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Lower-cases UTF-8 text by Unicode's rules for no particular language (ICU's root locale), whatever the user's
// locale: for comparing names and keywords that are not protocol texts (for those, see AsciiCase.h).
std::string rootLocaleLowercase(std::string_view text);

} // namespace quorvel
