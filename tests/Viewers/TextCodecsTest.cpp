/*
 * Pins down the conversions between bytes and UTF-16 text: mark detection and strict decoding,
 * encoding back to the same bytes, UTF-8 checks, JSON string escaping and Base64. Fixed tables
 * give the exact answer for small inputs; long or random texts are compared with a second route to
 * the same answer, such as encoding the whole text, ICU or nlohmann's JSON library. Lengths and
 * offsets are picked so that faults fall on the edges of the pieces and eight-unit steps the
 * codecs work in.
 */
#include "Viewers/TextCodecs.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "Platform/UTF16.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

std::string hex(std::string_view bytes)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

TEST(DecodePlainText, ByteOrderMarksInTableOrder)
{
    struct Case
    {
        // Some cases contain zero bytes, which the s suffix keeps; a plain literal would end at
        // the first one. The case with A and B is written as two literals because \x00B would be
        // read as a single escape.
        std::string bytes;
        // nullopt stands for bytes that are refused. The UTF-32 LE mark has to win over the UTF-16
        // LE one it starts with: FF FE 00 00 is an empty UTF-32 text, not UTF-16 holding U+0000.
        std::optional<DecodedPlainText> expected;
    };

    using E = TextEncoding;
    // clang-format off
    const Case cases[] = {
        {"", DecodedPlainText{u"", E::utf8, ""}},
        {"\xFF\xFE", DecodedPlainText{u"", E::utf16LittleEndian, "\xFF\xFE"}},
        {"\xFE\xFF", DecodedPlainText{u"", E::utf16BigEndian, "\xFE\xFF"}},
        {"\xEF\xBB\xBF", DecodedPlainText{u"", E::utf8, "\xEF\xBB\xBF"}},
        {"\xFF\xFE\x00\x00"s, DecodedPlainText{u"", E::utf32LittleEndian, "\xFF\xFE\x00\x00"s}},
        {"\x00\x00\xFE\xFF"s, DecodedPlainText{u"", E::utf32BigEndian, "\x00\x00\xFE\xFF"s}},
        {"\xFF\xFE\x00"s, std::nullopt},                                 // UTF-16 LE mark, odd payload 00
        {"\xFE\xFF\x00\x41"s, DecodedPlainText{u"A", E::utf16BigEndian, "\xFE\xFF"}},
        {"\xFF\xFE\x41\x00"s, DecodedPlainText{u"A", E::utf16LittleEndian, "\xFF\xFE"}},
        {"\xEF\xBB\xBF\x41", DecodedPlainText{u"A", E::utf8, "\xEF\xBB\xBF"}},
        {"\xFF\xFE\x00\x00\x41\x00\x00\x00"s, DecodedPlainText{u"A", E::utf32LittleEndian, "\xFF\xFE\x00\x00"s}},
        // UTF-16 LE text starting with U+0000 is taken as UTF-32 LE and not retried.
        {"\xFF\xFE\x00\x00\x41\x00"s, std::nullopt},
        {"\xEF\xBB\xBF\x80", std::nullopt},                               // no retry without the mark
        {"AB", DecodedPlainText{u"AB", E::utf8, ""}},
        {"\x80", std::nullopt},
        {"\xC0\x80", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},
        {"\xE2\x82", std::nullopt},
        {"\xF4\x90\x80\x80", std::nullopt},                               // past U+10FFFF
        {"\xF0\x9F\x98\x80", DecodedPlainText{u"\U0001F600", E::utf8, ""}},
        {"A\x00" "B\x00"s, DecodedPlainText{u"A\0B\0"s, E::utf8, ""}},     // UTF-16 without a mark reads as UTF-8
        {"\xFE\xFF\xD8\x3D"s, std::nullopt},                              // unpaired surrogate
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        auto decoded = decodePlainText(c.bytes);
        EXPECT_EQ(decoded, c.expected);
        if (decoded) {
            // Decoding must lose nothing: FF FE 41 00 gives "A" and a two-byte marker, encoding
            // them gives the same four bytes, and encodedLength counts only the two after the
            // marker.
            EXPECT_EQ(encodePlainText(decoded->text, decoded->encoding, decoded->marker), c.bytes);
            EXPECT_TRUE(encodesTo(decoded->text, decoded->encoding, decoded->marker, c.bytes));
            // The text viewer counts a decoded text's encoded length as its payload's.
            EXPECT_EQ(encodedLength(decoded->text, decoded->encoding),
                      static_cast<int64_t>(c.bytes.size() - decoded->marker.size()));
        }
    }
}

// UTF-16 is decoded a small buffer at a time: a surrogate pair, an unpaired surrogate or a lone trail where one
// buffer ends and the next begins is taken or refused as anywhere else, in both byte orders, and a text of
// megabytes decodes to what it encodes from.
TEST(DecodePlainText, UTF16AcrossTheDecodersPieces)
{
    // U+1F600 is D83D DE00 in UTF-16, so substr(0, 1) is a lone lead and substr(1) a lone trail.
    const std::u16string pair = u"\U0001F600";
    for (const auto encoding : {TextEncoding::utf16LittleEndian, TextEncoding::utf16BigEndian}) {
        const std::string mark = encoding == TextEncoding::utf16LittleEndian ? "\xFF\xFE" : "\xFE\xFF";
        const auto bytesOf = [&](std::u16string_view text) { return encodePlainText(text, encoding, mark); };
        for (const size_t around : {size_t(8192), size_t(16384)}) {
            // With before at 8191 the lead is unit 8191 and the trail unit 8192, so the pair
            // straddles that boundary; the neighbouring values put it wholly on one side.
            for (size_t before = around - 4; before <= around + 2; ++before) {
                SCOPED_TRACE(std::to_string(before) + (encoding == TextEncoding::utf16BigEndian ? " BE" : " LE"));
                const std::u16string start(before, u'a');
                const std::u16string text = start + pair + u"z";
                const auto decoded = decodePlainText(bytesOf(text));
                ASSERT_TRUE(decoded);
                EXPECT_EQ(decoded->text, text);
                EXPECT_EQ(decoded->encoding, encoding);
                EXPECT_EQ(decoded->marker, mark);
                // For these refusals encodePlainText must write an unpaired surrogate into UTF-16
                // unchanged; a replacement character would decode without complaint.
                EXPECT_EQ(decodePlainText(bytesOf(start + pair.substr(0, 1))), std::nullopt) << "a lead at the end";
                EXPECT_EQ(decodePlainText(bytesOf(start + pair.substr(0, 1) + u"z")), std::nullopt)
                    << "a lead before a character";
                EXPECT_EQ(decodePlainText(bytesOf(start + pair.substr(1) + u"z")), std::nullopt) << "a lone trail";
                // Cuts the input one byte into the lead: with a two-byte mark and before at 8191
                // that leaves 2 + 16382 + 1 bytes, an odd payload.
                EXPECT_EQ(decodePlainText(bytesOf(text).substr(0, mark.size() + 2 * before + 1)), std::nullopt)
                    << "an odd number of bytes";
            }
        }
        std::u16string large;
        std::mt19937 random(3);
        // Grows to at least 3,145,728 units from runs of up to 199 equal letters, each followed by
        // a pair or by two characters outside ASCII, so pairs land at many offsets.
        while (large.size() < (size_t(3) << 20)) {
            large.append(random() % 200, static_cast<char16_t>(u'a' + random() % 26));
            large += random() % 2 ? pair : u"\u00E9\u4E2D";
        }
        const std::string bytes = bytesOf(large);
        const auto decoded = decodePlainText(bytes);
        ASSERT_TRUE(decoded);
        // EXPECT_TRUE on the comparison keeps a failure from printing two texts of megabytes.
        EXPECT_TRUE(decoded->text == large);
        EXPECT_TRUE(encodePlainText(decoded->text, encoding, mark) == bytes);
    }
}

// The comparison agrees with encodePlainText on long texts, where it works a piece at a time: a surrogate pair
// across a piece boundary, an unpaired surrogate, and one byte changed, missing or added anywhere.
TEST(EncodesTo, AgreesWithEncodingTheWholeText)
{
    // In UTF-8 without a mark this text comes to 200,005 bytes: 199,996 of one byte, four for the
    // pair, two for U+00E9 and three for U+FFFD. Byte offsets therefore drift away from unit
    // offsets along the text.
    std::u16string text(200'000, u'a');
    text[65'535] = 0xD83D; // a pair across the first piece boundary
    text[65'536] = 0xDE00;
    text[100'000] = u'\u00e9';
    text[150'000] = 0xDC00; // unpaired: written as U+FFFD
    text[170'000] = u'\r';
    using E = TextEncoding;
    for (const auto &[encoding, marker] : {std::pair<E, std::string>{E::utf8, ""},
                                           {E::utf8, "\xEF\xBB\xBF"},
                                           {E::utf16LittleEndian, "\xFF\xFE"},
                                           {E::utf16BigEndian, "\xFE\xFF"},
                                           {E::utf32LittleEndian, "\xFF\xFE\x00\x00"s}}) {
        SCOPED_TRACE(hex(marker));
        const std::string bytes = encodePlainText(text, encoding, marker);
        EXPECT_TRUE(encodesTo(text, encoding, marker, bytes));
        for (const size_t at : {size_t(0), size_t(3), bytes.size() / 2, bytes.size() - 1}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_FALSE(encodesTo(text, encoding, marker, changed)) << at;
            // Inside a run of one letter, a removed or added byte leaves its neighbours matching
            // in UTF-8, so the difference may show only further on or in the length.
            EXPECT_FALSE(encodesTo(text, encoding, marker, std::string(bytes).erase(at, 1))) << at;
            EXPECT_FALSE(encodesTo(text, encoding, marker, std::string(bytes).insert(at, 1, 'a'))) << at;
        }
        EXPECT_FALSE(encodesTo(text, encoding, marker, bytes + "a"));
        // The mark is part of what is compared, so the right payload under another mark must fail.
        EXPECT_FALSE(encodesTo(text, encoding, marker.empty() ? "\xEF\xBB\xBF" : "", bytes));
    }
    EXPECT_TRUE(encodesTo(u"", E::utf8, "", ""));
    EXPECT_FALSE(encodesTo(u"", E::utf8, "", "a"));
    EXPECT_FALSE(encodesTo(u"a", E::utf8, "", ""));
}

// Spread over calls of one piece each, the comparison gives the whole comparison's answer, and keeps it.
TEST(EncodesTo, AComparisonSpreadOverCallsGivesTheSameAnswer)
{
    std::u16string text(200'000, u'a');
    text[65'535] = 0xD83D; // a pair across the first piece boundary
    text[65'536] = 0xDE00;
    text[120'000] = 0xDC00; // unpaired: written as U+FFFD
    using E = TextEncoding;
    for (const auto &[encoding, marker] : {std::pair<E, std::string>{E::utf8, "\xEF\xBB\xBF"},
                                           {E::utf16BigEndian, "\xFE\xFF"},
                                           {E::utf32LittleEndian, "\xFF\xFE\x00\x00"s}}) {
        SCOPED_TRACE(hex(marker));
        const std::string bytes = encodePlainText(text, encoding, marker);
        std::vector<std::string> others;
        for (const size_t at : {size_t(1), bytes.size() / 3, bytes.size() - 1}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            others.push_back(changed);
            others.push_back(std::string(bytes).erase(at, 1));
        }
        others.push_back(bytes + "a");
        others.push_back(bytes.substr(1));
        for (const auto &compared : others) {
            EncodingComparison comparison(compared, encoding, marker);
            std::optional<bool> answer;
            // A deadline of time_point::min() has already passed, so each call handles one piece
            // and returns nullopt until the answer is known. A mismatch may end the loop before
            // the text is used up.
            while (!(answer = comparison.compare(text, EncodingComparison::Clock::time_point::min()))) {
            }
            EXPECT_FALSE(*answer);
        }
        EncodingComparison comparison(bytes, encoding, marker);
        int calls = 1;
        std::optional<bool> answer;
        // calls includes the call that gives the answer: three pieces of 65,536 units cover
        // 196,608, and the fourth takes the last 3,392.
        for (; !(answer = comparison.compare(text, EncodingComparison::Clock::time_point::min())); ++calls) {
            EXPECT_LT(comparison.compared(), text.size());
        }
        EXPECT_TRUE(*answer);
        EXPECT_EQ(calls, 4) << "one piece a call";
        EXPECT_EQ(comparison.compared(), text.size());
        // Asked again after it has finished, the comparison must repeat its answer.
        EXPECT_EQ(comparison.compare(text), true);
    }
}

TEST(UTF8, RoundTripAndStrictness)
{
    const std::u16string text = u"héllo \U0001F600 wörld\n";
    // Going by their arguments, fromUTF8 turns UTF-16 text into UTF-8 bytes, and toUTF8 turns
    // bytes into text, or into nullopt if they are malformed. Empty bytes give an empty text, not
    // nullopt.
    EXPECT_EQ(toUTF8(fromUTF8(text)), text);
    EXPECT_EQ(fromUTF8(u""), "");
    EXPECT_EQ(toUTF8(""), u"");
    EXPECT_EQ(toUTF8("ok\xFF"), std::nullopt);
}

// The check without decoding accepts exactly what strict decoding accepts, with the faulty sequence at every
// alignment of its eight-byte ASCII steps.
TEST(UTF8, ValidityAgreesWithStrictDecoding)
{
    const std::string sequences[] = {"\xC3\xA9",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "\xF4\x8F\xBF\xBF", // well-formed
                                     "\xFF",
                                     "\xC0\xAF",
                                     "\xE0\x80\xAF",
                                     "\xED\xA0\x80", // bad byte, overlong, surrogate
                                     "\xF4\x90\x80\x80",
                                     "\xC3",
                                     "\xE2\x82",
                                     "\x80", // past U+10FFFF, cut, stray
                                     std::string("\0", 1)};
    for (const auto &sequence : sequences) {
        // Ten offsets cover each position in an eight-byte step and run on into the next; the nine
        // letters behind the sequence leave room for a full step after it.
        for (std::size_t before = 0; before < 10; ++before) {
            const std::string bytes = std::string(before, 'a') + sequence + std::string(9, 'b');
            SCOPED_TRACE(before);
            EXPECT_EQ(isUTF8(bytes), toUTF8(bytes).has_value());
            // Ending right after the sequence tests a cut one such as E2 82 against the end of the
            // input, not against a following letter.
            EXPECT_EQ(isUTF8(bytes.substr(0, before + sequence.size())),
                      toUTF8(bytes.substr(0, before + sequence.size())).has_value());
        }
    }
}

// ASCII goes through a faster path eight units at a time: texts that mix it with every kind of unit, at every
// alignment, encode as ICU encodes them (an unpaired surrogate as U+FFFD).
TEST(UTF8, MixedTextsEncodeAsICUDoes)
{
    const std::vector<std::u16string> pieces{u"a",
                                             u"abcdefgh",
                                             u"0123456789abcdef",
                                             u"\u00E9",
                                             u"\u20AC",
                                             u"\U0001F600",
                                             std::u16string(1, char16_t(0xD800)),
                                             std::u16string(1, char16_t(0xDC00)),
                                             u"\u007F",
                                             u"\u0080",
                                             u"\n"};
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text(random() % 9, u'x');
        for (int i = random() % 6; i > 0; --i) {
            // A D800 piece followed by a DC00 piece joins into a valid pair, U+10000, which must
            // come out as F0 90 80 80 and not as two U+FFFD.
            text += pieces[random() % pieces.size()];
        }
        std::string expected;
        // false says that the text has no terminating zero. ICU reads text's buffer in place here,
        // and toUTF8String appends, so expected has to start empty.
        icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(expected);
        ASSERT_EQ(fromUTF8(text), expected) << round;
    }
}

TEST(JSONStringContents, AgreeWithTheJSONLibrarysText)
{
    std::vector<std::string> texts = {"",          "plain",
                                      "a\"b\\c/d", "tab\tline\nfeed\rform\fback\b",
                                      "\x7f",      "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80",
                                      "end\x1f"};
    for (int c = 0; c < 0x80; ++c) {
        texts.push_back("<" + std::string(1, static_cast<char>(c)) + ">");
    }
    // A larger text of every kind of character, runs of plain text between the escapes.
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"word ", "\n", "\"", "\\", "\x01", "\xc3\xa9", "\xe2\x82\xac"};
    std::string large;
    while (large.size() < 1'000'000) {
        large += pieces[random() % pieces.size()];
    }
    texts.push_back(large);
    for (const auto &text : texts) {
        // dump adds quotes, which the comparison cuts off: a newline between angle brackets dumps
        // as six characters and substr(1, 4) keeps four. dump throws on malformed UTF-8, so the
        // texts are built from whole characters.
        const std::string expected = nlohmann::json(text).dump();
        // Starting with a bracket shows that the function appends and keeps what out already held.
        std::string out = "[";
        appendJSONStringContents(out, text);
        EXPECT_EQ("[" + expected.substr(1, expected.size() - 2), out) << hex(text.substr(0, 16));
    }
}

TEST(Base64, RFC4648VectorsAndStrictDecoding)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\x00"s, "//4A"},
    };
    for (const auto &[bytes, text] : vectors) {
        SCOPED_TRACE(text);
        // Both directions use the standard alphabet: FF FE 00 splits into the six-bit values 63,
        // 63, 56 and 0, which gives //4A without padding.
        EXPECT_EQ(toBase64(bytes), text);
        EXPECT_EQ(fromBase64(text), bytes);
    }
    const std::string longData(1000, 'x');
    // 1000 bytes make 334 groups of four, 1336 characters, all on one line.
    EXPECT_EQ(toBase64(longData).find('\n'), std::string::npos);

    // Refused are whitespace, missing or misplaced padding, the URL alphabet, and leftover bits
    // that aren't zero: in Zh== the h is 33, binary 100001, whose last four bits must be 0 as they
    // are in Zg==.
    for (const char *bad : {"Zm9v Yg==", "Zm9vYg==\n", "Zm9vYg", "__4A", "--4A", "Zg=a",
                            "Z===", "====", "Zh==", "Zm9=", "Zm=v", "Zm9vY*==", "\xC3\xA9xyz"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fromBase64(bad), std::nullopt);
    }
}

} // namespace
} // namespace quorvel
