/*
 * Reduces a URL to the text of its origin and turns that text into an anchored filter. make checks
 * the parsed parts one by one and builds the address from scheme, host and port alone, so path and
 * query never reach it; urlFilter then works from the stored address.
 */
#include "Preview/PreviewInternetOrigin.h"

#include "Platform/AsciiCase.h"
#include "Preview/PreviewURL.h"

namespace quorvel {

namespace {

constexpr std::size_t hostByteLimit = 253;

bool isAllowedHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
}

} // namespace

std::optional<PreviewInternetOrigin> PreviewInternetOrigin::make(std::string_view text)
{
    const auto url = PreviewURL::parse(text);
    if (!url) {
        return std::nullopt;
    }
    const std::string scheme = asciiLowercase(url->scheme);
    if (scheme != "https" && scheme != "http") {
        return std::nullopt;
    }
    if (!url->hasAuthority) {
        return std::nullopt;
    }
    std::string host = asciiLowercase(url->host);
    if (host.empty() || host.size() > hostByteLimit) {
        return std::nullopt;
    }
    // Runs after lowercasing, so capitals pass, while a percent sign or a non-ASCII byte rejects
    // the whole URL.
    for (char c : host) {
        if (!isAllowedHostByte(c)) {
            return std::nullopt;
        }
    }
    if (url->user || url->password) {
        return std::nullopt;
    }
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: "::1" with port 8080 ends as "[::1]:8080".
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        host = "[" + host + "]";
    }
    std::string address = scheme + "://" + host;
    if (url->port) {
        address += ":" + std::to_string(*url->port);
    }
    return PreviewInternetOrigin(std::move(address));
}

std::string escapedURLFilterLiteral(std::string_view text)
{
    static constexpr std::string_view special = "\\*?+[](){}^$|./";
    std::string escaped;
    // Room for the worst case, in which each character gets a backslash.
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

std::string PreviewInternetOrigin::urlFilter() const
{
    // An address holds only ".", "/", "[" and "]" of the special characters, but escaping them all keeps the
    // filter literal whatever changes.
    std::string filter = "^" + escapedURLFilterLiteral(m_address);
    // This slash ends the host or port: "a.b" becomes "a\.b/", which "a.bc" does not match.
    filter.push_back('/');
    return filter;
}

} // namespace quorvel
