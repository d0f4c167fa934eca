#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// An http or https origin a preview may be allowed to load from: scheme, host and the port the URL wrote out,
// normalised so that two URLs of one origin give equal values. Every URL that is not a plain http or https origin
// (another scheme, no host, a user or password, a host with characters other than a-z, 0-9, "-", ".", ":", "[",
// "]", a host longer than 253 bytes) gives none, so a holder never has anything else.
class PreviewInternetOrigin
{
public:
    static std::optional<PreviewInternetOrigin> make(std::string_view url);

    // "scheme://host" or "scheme://host:port"; the origin's text in the permission rows and in stored state.
    // Building an origin again from its address gives the same address.
    const std::string &address() const { return m_address; }

    // The content-rule URL filter matching every URL of this origin: "^", the address with its regular-expression
    // characters escaped, then "/" (so neither a longer host nor another port matches).
    std::string urlFilter() const;

    auto operator<=>(const PreviewInternetOrigin &) const = default;

private:
    explicit PreviewInternetOrigin(std::string address)
        : m_address(std::move(address))
    {}

    std::string m_address;
};

// `text` as a content-rule URL filter that matches exactly that text: a backslash before every character a
// regular expression gives a meaning to.
std::string escapedURLFilterLiteral(std::string_view text);

} // namespace quorvel

template <>
struct std::hash<quorvel::PreviewInternetOrigin>
{
    std::size_t operator()(const quorvel::PreviewInternetOrigin &origin) const noexcept
    {
        return std::hash<std::string>()(origin.address());
    }
};
