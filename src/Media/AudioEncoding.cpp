/*
 * Builds the description of an audio stream by two routes. source translates the fields a decoder
 * reports, looking the format identifier up in a name table, while fromHeader reads the first
 * bytes of a file directly and tries an Ogg page before an ADTS frame. Both leave an item empty
 * when its value is unknown or unusable, and bridgeFields then writes out just the items that are
 * present. Nothing here keeps state between calls.
 */
#include "Media/AudioEncoding.h"

#include <array>
#include <cmath>
#include <cstring>

#include "Platform/ByteOrder.h"

namespace quorvel {

namespace {

// Several identifiers may share one display name: both "aach" and "aacp" show as "HE-AAC". An
// identifier absent from the table leaves the codec empty in source.
struct CodecName
{
    std::uint32_t formatID;
    const char *name;
};

// clang-format off
constexpr std::array<CodecName, 17> codecNames = {{
    {fourCharacterCode("lpcm"), "PCM"},
    {fourCharacterCode("flac"), "FLAC"},
    {fourCharacterCode("alac"), "ALAC"},
    {fourCharacterCode("aac "), "AAC"},
    {fourCharacterCode("aach"), "HE-AAC"},
    {fourCharacterCode("aacp"), "HE-AAC"},
    {fourCharacterCode("aacl"), "AAC"},
    {fourCharacterCode("aace"), "AAC"},
    {fourCharacterCode("aacf"), "AAC"},
    {fourCharacterCode(".mp3"), "MP3"},
    {fourCharacterCode("opus"), "Opus"},
    {fourCharacterCode("ac-3"), "AC-3"},
    {fourCharacterCode("ec-3"), "E-AC-3"},
    {fourCharacterCode("ulaw"), "\u03BC-law"},
    {fourCharacterCode("alaw"), "A-law"},
    {fourCharacterCode("ima4"), "IMA ADPCM"},
    {0x6D730011, "IMA ADPCM"}, // 'm' 's' 0x00 0x11: DVI/Intel IMA ADPCM
}};

// Indexed by the four-bit rate index of an ADTS header. Indexes 13 to 15 have no entry, so
// fromADTSHeader rejects them before the lookup.
constexpr std::array<double, 13> adtsSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350,
};

// clang-format on

// Lossless formats carry their source depth in the flags value as a whole.
std::optional<int> losslessSampleBits(const AudioStreamDescription &description)
{
    switch (description.formatFlags) {
        case 1:
            return 16;
        case 2:
            return 20;
        case 3:
            return 24;
        case 4:
            return 32;
        default:
            break;
    }
    // Reached when the flags name no depth; a zero width then means the depth is unknown.
    if (description.bitsPerChannel > 0) {
        return static_cast<int>(description.bitsPerChannel);
    }
    return std::nullopt;
}

std::optional<AudioEncoding> fromOggPage(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    // Byte 26 holds the number of segments and the table of their lengths starts at byte 27, so
    // the first packet begins at 27 plus that number. The caller has made sure of 28 bytes, which
    // covers both reads.
    const std::size_t segments = b[26];
    const std::size_t p = 27 + segments;
    if (segments == 0 || p >= n) {
        return std::nullopt;
    }
    // The first table entry is the length of the first segment, cut to the bytes that are present.
    // The checks below compare against this length, so their fixed offsets stay inside the buffer.
    const std::size_t length = std::min<std::size_t>(b[27], n - p);
    if (length >= 19 && std::memcmp(b.data() + p, "OpusHead", 8) == 0) {
        AudioEncoding encoding;
        encoding.codec = "Opus";
        // The channel count follows the eight-byte mark and a version byte. Zero is left as
        // unknown, and the sample rate is not filled for Opus.
        if (b[p + 9] >= 1) {
            encoding.channels = b[p + 9];
        }
        return encoding;
    }
    // A Vorbis identification packet starts with type 1 and the word "vorbis", then four version
    // bytes, the channel count at offset 11 and a little-endian rate at offset 12.
    if (length >= 30 && b[p] == 1 && std::memcmp(b.data() + p + 1, "vorbis", 6) == 0) {
        AudioEncoding encoding;
        encoding.codec = "Vorbis";
        if (b[p + 11] >= 1) {
            encoding.channels = b[p + 11];
        }
        const std::uint32_t rate = readLittleEndian32(b.data() + p + 12);
        if (rate != 0) {
            encoding.sampleRate = static_cast<double>(rate);
        }
        return encoding;
    }
    return std::nullopt;
}

std::optional<AudioEncoding> fromADTSHeader(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    // The mask tests the sync bits and the two layer bits, which must be zero, and ignores the
    // version and protection bits: 0xF1 and 0xF9 both pass.
    if (n < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
        return std::nullopt;
    }
    const unsigned index = (b[2] >> 2) & 0x0F;
    // The 13-bit length spans three bytes and includes the header, hence the minimum of 7. With
    // low bits 0 in b[3], b[4] = 0x2E and b[5] = 0x7F it is 46 * 8 + 3 = 371, and all 371 bytes
    // must be present.
    const std::size_t frameLength = ((std::size_t(b[3]) & 0x03) << 11) | (std::size_t(b[4]) << 3) | (b[5] >> 5);
    if (index >= 13 || frameLength < 7 || n < frameLength) {
        return std::nullopt;
    }
    // Values 1 to 6 equal the channel count, 7 stands for eight channels and 0 gives no count. For
    // b[2] = 0x50 and b[3] = 0x80 the index is 4 (44100 Hz) and the configuration 2 (stereo).
    const unsigned configuration = ((b[2] & 0x01) << 2) | (b[3] >> 6);
    AudioEncoding encoding;
    encoding.codec = "AAC";
    encoding.sampleRate = adtsSampleRates[index];
    if (configuration == 7) {
        encoding.channels = 8;
    } else if (configuration != 0) {
        encoding.channels = static_cast<int>(configuration);
    }
    return encoding;
}

} // namespace

AudioEncoding AudioEncoding::source(const AudioStreamDescription &description, std::optional<double> bitRate)
{
    AudioEncoding encoding;
    // A NaN fails the first comparison and an infinity the second, so neither is passed on.
    if (description.sampleRate > 0 && std::isfinite(description.sampleRate)) {
        encoding.sampleRate = description.sampleRate;
    }
    if (description.channelsPerFrame > 0 && description.channelsPerFrame <= INT32_MAX) {
        encoding.channels = static_cast<int>(description.channelsPerFrame);
    }
    if (bitRate && *bitRate > 0 && std::isfinite(*bitRate)) {
        encoding.bitRate = *bitRate;
    }
    for (const auto &entry : codecNames) {
        if (entry.formatID == description.formatID) {
            encoding.codec = entry.name;
            break;
        }
    }
    // The flags must be read by format: the value 1 means floating point for "lpcm" but a 16-bit
    // source for "flac" and "alac".
    if (description.formatID == fourCharacterCode("lpcm")) {
        encoding.floatPCM = (description.formatFlags & audioFormatFlagIsFloat) != 0;
        if (description.bitsPerChannel > 0 && description.bitsPerChannel <= INT32_MAX) {
            encoding.sampleBits = static_cast<int>(description.bitsPerChannel);
        }
    } else if (description.formatID == fourCharacterCode("flac") || description.formatID == fourCharacterCode("alac")) {
        encoding.sampleBits = losslessSampleBits(description);
    }
    return encoding;
}

std::optional<AudioEncoding> AudioEncoding::fromHeader(std::span<const std::uint8_t> bytes)
{
    // Only a page of version 0 marked as the beginning of a stream is taken, since the
    // identification packet is there.
    if (bytes.size() >= 28 && std::memcmp(bytes.data(), "OggS", 4) == 0 && bytes[4] == 0 && (bytes[5] & 0x02) != 0) {
        // A recognised Ogg page that carries neither Opus nor Vorbis is not ADTS either.
        return fromOggPage(bytes);
    }
    return fromADTSHeader(bytes);
}

nlohmann::json AudioEncoding::bridgeFields() const
{
    // Starts as an object because a default json value is null, and an encoding with no items must
    // still give {}.
    nlohmann::json fields = nlohmann::json::object();
    if (codec) {
        fields["codec"] = *codec;
    }
    if (sampleRate) {
        fields["sampleRate"] = *sampleRate;
    }
    if (channels) {
        fields["channels"] = *channels;
    }
    if (sampleBits) {
        fields["sampleBits"] = *sampleBits;
    }
    if (floatPCM) {
        fields["floatPCM"] = true;
    }
    if (bitRate) {
        fields["bitRate"] = *bitRate;
    }
    return fields;
}

} // namespace quorvel
