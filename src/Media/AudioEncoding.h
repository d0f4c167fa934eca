#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel {

// A four-character code as a big-endian 32-bit value ('lpcm', 'aac ', …).
constexpr std::uint32_t fourCharacterCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// What a decoder reports about one audio stream, in the shape of a classic audio stream description: format
// identifier and flags as four-character codes and bit sets, zero for "unknown". See AudioStreamDescription.h for
// the FFmpeg adapter that fills it.
struct AudioStreamDescription
{
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool operator==(const AudioStreamDescription &) const = default;
};

inline constexpr std::uint32_t audioFormatFlagIsFloat = 1;

// The description of one audio stream that the sound and video editor pages show. Every item may be missing.
struct AudioEncoding
{
    std::optional<std::string> codec;
    std::optional<double> sampleRate;
    std::optional<int> channels;
    std::optional<int> sampleBits;
    bool floatPCM = false;
    std::optional<double> bitRate;

    bool operator==(const AudioEncoding &) const = default;

    // Describes a stream from its description and an optional bit rate (bits per second). Never fails: an
    // unknown format gives a description without a codec.
    static AudioEncoding source(const AudioStreamDescription &description, std::optional<double> bitRate);

    // Recognises an Ogg identification page carrying Opus or Vorbis, or an ADTS frame header (AAC), at the start
    // of a whole file's bytes. Reads only that header.
    static std::optional<AudioEncoding> fromHeader(std::span<const std::uint8_t> bytes);

    // The page form: only known items, "floatPCM" only when true.
    nlohmann::json bridgeFields() const;
};

} // namespace quorvel
