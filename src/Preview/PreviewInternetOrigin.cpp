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
    for (char c : host) {
        if (!isAllowedHostByte(c)) {
            return std::nullopt;
        }
    }
    if (url->user || url->password) {
        return std::nullopt;
    }
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        host = "[" + host + "]";
    }
    std::string address = scheme + "://" + host;
    if (url->port) {
        address += ":" + std::to_string(*url->port);
    }
    return PreviewInternetOrigin(std::move(address));
}

std::string PreviewInternetOrigin::urlFilter() const
{
    // The characters a regular expression gives a meaning to; an address holds only ".", "/", "[" and "]" of
    // them, but escaping the whole set keeps the filter literal whatever changes.
    static constexpr std::string_view special = "\\*?+[](){}^$|./";
    std::string filter = "^";
    for (char c : m_address) {
        if (special.find(c) != std::string_view::npos) {
            filter.push_back('\\');
        }
        filter.push_back(c);
    }
    filter.push_back('/');
    return filter;
}

} // namespace quorvel
