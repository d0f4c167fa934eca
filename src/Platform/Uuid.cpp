/*
 * Makes random version 4 UUIDs and converts between their 16 bytes and the 36-character text form.
 * Parsing takes digits of either case, while the caller chooses the case for output.
 */
#include "Platform/Uuid.h"

#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

namespace quorvel {

namespace {

// Where each hyphen of the text form stands.
constexpr std::array<std::size_t, 4> hyphens = {8, 13, 18, 23};

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Hyphens precede bytes 4, 6, 8 and 10; at two digits a byte plus the earlier hyphens, they land
// at text positions 8, 13, 18 and 23.
std::string format(const std::array<std::uint8_t, 16> &bytes, const char *digits)
{
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

} // namespace

Uuid Uuid::random()
{
    Uuid uuid;
    std::size_t filled = 0;
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where it stopped.
    while (filled < uuid.m_bytes.size()) {
        const ssize_t got = ::getrandom(uuid.m_bytes.data() + filled, uuid.m_bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("the kernel's random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    uuid.m_bytes[6] = static_cast<std::uint8_t>((uuid.m_bytes[6] & 0x0F) | 0x40); // version 4
    uuid.m_bytes[8] = static_cast<std::uint8_t>((uuid.m_bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::fromString(std::string_view text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == hyphens[0] || i == hyphens[1] || i == hyphens[2] || i == hyphens[3]) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        // The digit runs between hyphens have even lengths, so a pair cannot straddle a hyphen's
        // place, and the last pair starts at 34, which keeps i + 1 within the 36 characters.
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.m_bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::uppercaseString() const
{
    return format(m_bytes, "0123456789ABCDEF");
}

std::string Uuid::lowercaseString() const
{
    return format(m_bytes, "0123456789abcdef");
}

} // namespace quorvel
