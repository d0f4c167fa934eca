/*
 * Checks how an audio encoding is derived from two inputs and how it is then serialised. Stream
 * descriptions go through AudioEncoding::source and raw leading bytes through
 * AudioEncoding::fromHeader. The helpers build minimal descriptions, Ogg pages and ADTS headers,
 * so each table row needs to spell out just the values it is about. Each row compares a complete
 * encoding, which makes a field that should be absent as much a part of the expectation as one
 * that is known. The last test turns encodings into JSON and checks which keys appear and with
 * which number types.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Media/AudioEncoding.h"

using namespace quorvel;

namespace {

// The array reference accepts only a four-letter literal with its terminator, so a code of the
// wrong length does not compile. The defaults give 44.1 kHz stereo, which is why most expected
// rows repeat 44100 and 2.
AudioStreamDescription description(const char (&format)[5], std::uint32_t flags = 0, std::uint32_t bits = 0,
                                   double rate = 44100, std::uint32_t channels = 2)
{
    AudioStreamDescription d;
    d.formatID = fourCharacterCode(format);
    d.formatFlags = flags;
    d.bitsPerChannel = bits;
    d.sampleRate = rate;
    d.channelsPerFrame = channels;
    return d;
}

// Builds a page as a 26-byte fixed part, the segment count at byte 26, the segment table, then the
// packet. The packet is appended even when `segments` is 0, so that case differs from a good page
// just in its count and missing table.
std::vector<std::uint8_t> oggPage(std::vector<std::uint8_t> packet, std::uint8_t segments = 1)
{
    // Byte 5 holds the page flags, and 0x02 marks the beginning of a stream. Everything from there
    // to byte 25 stays zero, the checksum included.
    std::vector<std::uint8_t> page = {'O', 'g', 'g', 'S', 0, 0x02};
    page.resize(26, 0);
    page.push_back(segments);
    for (int i = 0; i < segments; ++i) {
        // The first segment carries the whole packet length in one byte, so packets must stay
        // below 255 bytes; a value of 255 would mean that the packet goes on in the next segment.
        page.push_back(static_cast<std::uint8_t>(i == 0 ? packet.size() : 0));
    }
    page.insert(page.end(), packet.begin(), packet.end());
    return page;
}

std::vector<std::uint8_t> opusHead(std::uint8_t channels)
{
    // The channel count is byte 9 of the packet. The padding to 19 bytes gives the shortest
    // complete header and leaves its sample rate field at zero.
    std::vector<std::uint8_t> packet = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
    packet.resize(19, 0);
    return packet;
}

std::vector<std::uint8_t> vorbisIdentification(std::uint8_t channels, std::uint32_t rate)
{
    // Four version bytes follow the signature, which puts the channel count at byte 11 and the
    // rate at bytes 12 to 15. The remaining fields, bit rates among them, are zero up to the
    // header's fixed 30 bytes.
    std::vector<std::uint8_t> packet = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels};
    for (int i = 0; i < 4; ++i) {
        // The rate is little-endian: 44100 is 0xAC44 and becomes 44 AC 00 00.
        packet.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
    }
    packet.resize(30, 0);
    return packet;
}

// An ADTS header (protection absent) for a frame of `length` bytes, followed by zeros up to `total` bytes.
std::vector<std::uint8_t> adts(unsigned index, unsigned configuration, unsigned length, std::size_t total)
{
    // The channel configuration and the 13-bit frame length straddle byte boundaries. For index 4,
    // configuration 2 and length 100 the bytes from the third on are 50 80 0C 9F FC: the
    // configuration's low bits sit at the top of 80, and 100 is split into 12 (0C) and a remainder
    // of 4 (the top of 9F).
    std::vector<std::uint8_t> b = {
        0xFF,
        0xF1,
        static_cast<std::uint8_t>((1 << 6) | (index << 2) | (configuration >> 2)),
        static_cast<std::uint8_t>(((configuration & 3) << 6) | ((length >> 11) & 3)),
        static_cast<std::uint8_t>((length >> 3) & 0xFF),
        static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
        0xFC,
    };
    // `total` is independent of `length`, which lets a case claim a longer frame than it holds. It
    // must be at least 7, or the header itself is cut.
    b.resize(total, 0);
    return b;
}

} // namespace

TEST(AudioEncodingTest, SourceDescribesStreamsByFormat)
{
    // The flags mean different things per format. For PCM the lowest bit marks floating point (9
    // and 1 do, 12 does not). For ALAC and FLAC they are a depth code: 3 gives 24 bits and 4 gives
    // 32, while FLAC with 7 falls back to the 20 bits per channel.
    struct Case
    {
        const char *name;
        AudioStreamDescription input;
        // Zero, negative and infinite rates are passed here too, and each is expected to come out
        // as absent.
        std::optional<double> bitRate;
        AudioEncoding expected;
    };

    AudioStreamDescription imaWav = description("lpcm");
    // This identifier is not four printable letters, so it replaces the placeholder code as a
    // number.
    imaWav.formatID = 0x6D730011;
    // Flags 3 and 24 bits would give a depth for ALAC. With an unknown format they must yield
    // neither a depth nor a float mark, while rate, channels and bit rate are still kept.
    AudioStreamDescription unknown = description("zzzz", 3, 24);
    // clang-format off
    const Case cases[] = {
        {"float PCM", description("lpcm", 9, 32), 1411200, {"PCM", 44100, 2, 32, true, 1411200}},
        {"integer PCM", description("lpcm", 12, 16), std::nullopt, {"PCM", 44100, 2, 16, false, std::nullopt}},
        {"ALAC by flags", description("alac", 3, 0), std::nullopt, {"ALAC", 44100, 2, 24, false, std::nullopt}},
        {"ALAC without depth", description("alac", 0, 0), std::nullopt, {"ALAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"FLAC falls back to bits", description("flac", 7, 20), std::nullopt, {"FLAC", 44100, 2, 20, false, std::nullopt}},
        {"FLAC 32 by flags", description("flac", 4, 0), std::nullopt, {"FLAC", 44100, 2, 32, false, std::nullopt}},
        {"AAC never has sample bits", description("aac ", 1, 16), 128000, {"AAC", 44100, 2, std::nullopt, false, 128000}},
        {"HE-AAC", description("aach"), std::nullopt, {"HE-AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"HE-AAC v2", description("aacp"), std::nullopt, {"HE-AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"AAC LD", description("aacl"), std::nullopt, {"AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"AAC ELD", description("aace"), std::nullopt, {"AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"AAC ELD SBR", description("aacf"), std::nullopt, {"AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"MP3", description(".mp3", 1, 0), std::nullopt, {"MP3", 44100, 2, std::nullopt, false, std::nullopt}},
        {"Opus", description("opus"), std::nullopt, {"Opus", 44100, 2, std::nullopt, false, std::nullopt}},
        {"AC-3", description("ac-3"), std::nullopt, {"AC-3", 44100, 2, std::nullopt, false, std::nullopt}},
        {"E-AC-3", description("ec-3"), std::nullopt, {"E-AC-3", 44100, 2, std::nullopt, false, std::nullopt}},
        {"mu-law", description("ulaw", 0, 8), std::nullopt, {"\xCE\xBC-law", 44100, 2, std::nullopt, false, std::nullopt}},
        {"A-law", description("alaw", 0, 8), std::nullopt, {"A-law", 44100, 2, std::nullopt, false, std::nullopt}},
        {"IMA4", description("ima4"), std::nullopt, {"IMA ADPCM", 44100, 2, std::nullopt, false, std::nullopt}},
        {"DVI IMA", imaWav, std::nullopt, {"IMA ADPCM", 44100, 2, std::nullopt, false, std::nullopt}},
        {"unknown format", unknown, 96000, {std::nullopt, 44100, 2, std::nullopt, false, 96000}},
        {"zero rate, channels and bit rate", description("lpcm", 1, 32, 0, 0), 0, {"PCM", std::nullopt, std::nullopt, 32, true, std::nullopt}},
        {"NaN rate", description("aac ", 0, 0, std::nan("")), std::nullopt, {"AAC", std::nullopt, 2, std::nullopt, false, std::nullopt}},
        {"infinite rate and bit rate", description("aac ", 0, 0, INFINITY), INFINITY, {"AAC", std::nullopt, 2, std::nullopt, false, std::nullopt}},
        {"negative bit rate", description("aac "), -5, {"AAC", 44100, 2, std::nullopt, false, std::nullopt}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioEncoding::source(c.input, c.bitRate), c.expected);
    }
}

// The refused inputs sit next to accepted ones that differ in one respect, so each row pins a
// single condition of the header reader.
TEST(AudioEncodingTest, FromHeaderReadsOggAndADTS)
{
    std::vector<std::uint8_t> flacInOgg = {0x7F, 'F', 'L', 'A', 'C'};
    // Padded to 40 bytes so that the packet cannot be turned down merely for being short.
    flacInOgg.resize(40, 0);
    std::vector<std::uint8_t> notBeginningOfStream = oggPage(opusHead(2));
    // Byte 5 holds the page flags; clearing it removes the beginning-of-stream mark and leaves the
    // rest of the page intact.
    notBeginningOfStream[5] = 0;
    std::vector<std::uint8_t> shortOgg = {'O', 'g', 'g', 'S', 0, 2};
    // The fill value 1 also lands in byte 26, so the page announces one segment but ends before
    // the table entry for it.
    shortOgg.resize(27, 1);
    std::vector<std::uint8_t> truncatedOpus = oggPage(opusHead(2));
    // The segment table still promises 19 bytes while 18 are left.
    truncatedOpus.resize(truncatedOpus.size() - 1);
    // The smallest acceptable input: a header alone, whose frame length of 7 counts just the
    // header itself.
    auto sevenBytes = adts(4, 2, 7, 7);
    auto sixBytes = sevenBytes;
    sixBytes.pop_back();

    // In the ADTS rows, configuration 7 stands for eight channels and 0 leaves the count unstated,
    // so it is expected as absent. Index 12 (7350 Hz) is the last one with a rate; 13 and 15 are
    // refused. The MPEG layer 3 row begins with the same twelve sync bits as ADTS but has nonzero
    // layer bits.
    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::optional<AudioEncoding> expected;
    };

    // clang-format off
    const Case cases[] = {
        {"Opus", oggPage(opusHead(2)), AudioEncoding{"Opus", std::nullopt, 2, std::nullopt, false, std::nullopt}},
        {"Opus without channels", oggPage(opusHead(0)), AudioEncoding{"Opus", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}},
        {"Opus packet cut short", truncatedOpus, std::nullopt},
        {"Vorbis", oggPage(vorbisIdentification(2, 44100)), AudioEncoding{"Vorbis", 44100, 2, std::nullopt, false, std::nullopt}},
        {"Vorbis without rate", oggPage(vorbisIdentification(1, 0)), AudioEncoding{"Vorbis", std::nullopt, 1, std::nullopt, false, std::nullopt}},
        {"FLAC in Ogg", oggPage(flacInOgg), std::nullopt},
        {"no segments", oggPage(opusHead(2), 0), std::nullopt},
        {"27 bytes of Ogg", shortOgg, std::nullopt},
        {"not the first page", notBeginningOfStream, std::nullopt},
        {"ADTS 44.1 kHz stereo", adts(4, 2, 100, 100), AudioEncoding{"AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"ADTS configuration 7", adts(3, 7, 100, 200), AudioEncoding{"AAC", 48000, 8, std::nullopt, false, std::nullopt}},
        {"ADTS configuration 0", adts(12, 0, 7, 7), AudioEncoding{"AAC", 7350, std::nullopt, std::nullopt, false, std::nullopt}},
        {"ADTS index 13", adts(13, 2, 100, 100), std::nullopt},
        {"ADTS index 15", adts(15, 2, 100, 100), std::nullopt},
        {"ADTS frame length 6", adts(4, 2, 6, 100), std::nullopt},
        {"ADTS frame longer than the data", adts(4, 2, 101, 100), std::nullopt},
        {"ADTS in seven bytes", sevenBytes, AudioEncoding{"AAC", 44100, 2, std::nullopt, false, std::nullopt}},
        {"six bytes of ADTS", sixBytes, std::nullopt},
        {"MPEG layer 3 sync", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioEncoding::fromHeader(c.bytes), c.expected);
    }
}

TEST(AudioEncodingTest, BridgeFieldsCarryOnlyKnownItems)
{
    // An encoding with nothing known must give an empty object, not a JSON null.
    EXPECT_EQ(AudioEncoding().bridgeFields(), nlohmann::json::object());

    const auto floatPCM = AudioEncoding::source(description("lpcm", 1, 32, 48000, 2), 3072000).bridgeFields();
    EXPECT_EQ(floatPCM, nlohmann::json::parse(R"({"codec":"PCM","sampleRate":48000.0,"channels":2,"sampleBits":32,
                                                  "floatPCM":true,"bitRate":3072000.0})"));
    // The comparison above treats 48000 and 48000.0 as equal, so the number types need checks of
    // their own.
    EXPECT_TRUE(floatPCM["sampleRate"].is_number_float());
    EXPECT_TRUE(floatPCM["channels"].is_number_integer());

    const auto integerPCM = AudioEncoding::source(description("lpcm", 12, 16), std::nullopt).bridgeFields();
    // For integer PCM the key is left out; it is not written as false.
    EXPECT_FALSE(integerPCM.contains("floatPCM"));
    EXPECT_FALSE(integerPCM.contains("bitRate"));
    EXPECT_EQ(integerPCM["codec"], "PCM");
}
