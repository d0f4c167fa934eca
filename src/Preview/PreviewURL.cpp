/*
 * Splits an absolute URL by cutting pieces off a shrinking view: scheme, fragment, query,
 * authority, and what is left becomes the path. The authority goes on to parseHostAndPort, which
 * fills host and port in the same PreviewURL; a false from it makes parse answer nothing, so
 * half-filled parts never get out. Parsing leaves "%XX" escapes alone; percentDecodedUTF8 decodes
 * them separately, on text the caller picks.
 */
#include "Preview/PreviewURL.h"

#include <glib.h>

namespace quorvel {

namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    // Needs a character that passed isHexDigit. Setting bit 0x20 turns 'F' into 'f', so both give
    // 15.
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool parseHostAndPort(std::string_view text, PreviewURL &url)
{
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        // An IP literal: hexadecimal digits, colons and dots between brackets, nothing else.
        const auto close = text.find(']');
        // "[]" has its closing bracket at index 1 and is refused as empty.
        if (close == std::string_view::npos || close < 2) {
            return false;
        }
        for (char c : text.substr(1, close - 1)) {
            if (!isHexDigit(c) && c != ':' && c != '.') {
                return false;
            }
        }
        url.host = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        url.host = std::string(text.substr(0, colon));
        if (url.host.find_first_of("[]") != std::string::npos) {
            return false;
        }
        // The colon stays in the rest, so both branches share the port check below.
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (rest.empty()) {
        return true;
    }
    if (rest.front() != ':') {
        return false;
    }
    url.hasPortSeparator = true;
    const std::string_view digits = rest.substr(1);
    if (digits.empty()) {
        return true;
    }
    unsigned port = 0;
    for (char c : digits) {
        if (!isDigit(c)) {
            return false;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the number cannot overflow however many digits follow: it
        // is at most 65535 * 10 + 9 here. Leading zeros pass; "0080" gives 80.
        if (port > 65535) {
            return false;
        }
    }
    url.port = port;
    return true;
}

} // namespace

std::optional<PreviewURL> PreviewURL::parse(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    PreviewURL url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text.front())) {
        return std::nullopt;
    }
    for (char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment must go before the query: in "a:b#c?d" the question mark belongs to the
    // fragment "c?d", and there is no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority = true;
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (authority.find(' ') != std::string_view::npos) {
            return std::nullopt;
        }
        // The last "@" ends the user info, so "a@b@host" has user "a@b" and host "host".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            const auto separator = userInfo.find(':');
            url.user = std::string(userInfo.substr(0, separator));
            if (separator != std::string_view::npos) {
                url.password = std::string(userInfo.substr(separator + 1));
            }
            authority = authority.substr(at + 1);
        }
        if (!parseHostAndPort(authority, url)) {
            return std::nullopt;
        }
    }
    url.path = std::string(rest);
    return url;
}

std::optional<std::string> percentDecodedUTF8(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return std::nullopt;
        }
        // "%2F" gives 2 << 4 | 15 = 47, a slash. Decoded bytes are not looked at again: "%2541"
        // becomes "%41", not "A".
        decoded.push_back(static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
        i += 2;
    }
    // The check with an explicit length also refuses NUL bytes, so "%00" gives no result.
    if (!g_utf8_validate_len(decoded.data(), decoded.size(), nullptr)) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace quorvel
