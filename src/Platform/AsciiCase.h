#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Lower-cases "A" to "Z" only, whatever the user's locale (a Turkish locale would turn "I" into a dotless "ı"):
// for schemes, host names, file-name extensions and other protocol texts.
inline char asciiLowercase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char16_t asciiLowercase(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

inline std::string asciiLowercase(std::string_view text)
{
    std::string lowered(text);
    for (char &c : lowered) {
        c = asciiLowercase(c);
    }
    return lowered;
}

inline std::string asciiUppercase(std::string_view text)
{
    std::string raised(text);
    for (char &c : raised) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return raised;
}

} // namespace quorvel
