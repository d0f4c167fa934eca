#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The parts of an absolute URL exactly as written: nothing is decoded, lower-cased or normalised (dot segments
// stay). The generic syntax only, as the sandbox needs it to judge the URLs a page asks for; a text with control
// characters, a malformed authority or a port that is not a number up to 65535 gives no parts.
struct PreviewURL
{
    std::string scheme;
    bool hasAuthority = false;           // "//" after the scheme
    std::optional<std::string> user;     // present when the authority has "@" (possibly empty)
    std::optional<std::string> password; // present when the user info has ":" (possibly empty)
    std::string host;                    // IPv6 literals keep their brackets
    bool hasPortSeparator = false;       // ":" after the host, even with no digits after it
    std::optional<unsigned> port;        // absent when no digits follow the ":"
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<PreviewURL> parse(std::string_view text);
};

// Decodes "%XX" escapes; absent when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> percentDecodedUTF8(std::string_view text);

} // namespace quorvel
