#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvel {

// Tells a file's type from its first bytes, never from its name: the image crop picks its decoder and encoder
// with it, and the preview sandbox uses it to answer with the content's real type. Returns a type identifier
// (the UTType constants of Platform/TypeRegistry.h, plus "public.heics" and "public.avif"), or nothing when the
// bytes match no known signature.
class TypeSniffer
{
public:
    static std::optional<std::string> sniff(std::span<const std::uint8_t> bytes);

    TypeSniffer() = delete;
};

inline constexpr const char *heicsTypeIdentifier = "public.heics";
inline constexpr const char *avifTypeIdentifier = "public.avif";

} // namespace quorvel
