#pragma once

#include <cstdint>

namespace quorvel {

// Unsigned integers read from bytes stored most significant first (big-endian, "network order") or least
// significant first (little-endian), whatever the host's order. The caller makes sure the bytes are there.
inline std::uint16_t readBigEndian16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t readBigEndian32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

inline std::uint64_t readBigEndian64(const std::uint8_t *p)
{
    return (std::uint64_t(readBigEndian32(p)) << 32) | readBigEndian32(p + 4);
}

inline std::uint16_t readLittleEndian16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readLittleEndian32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t readLittleEndian64(const std::uint8_t *p)
{
    return std::uint64_t(readLittleEndian32(p)) | (std::uint64_t(readLittleEndian32(p + 4)) << 32);
}

} // namespace quorvel
