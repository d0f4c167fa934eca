#include "Platform/UTF16.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

using namespace quorvel;

// The fast comparison gives the answer of ==, also for units that differ only in their high byte and for texts of
// different lengths that share a start.
TEST(UTF16, SameUnitsAgreesWithEquality)
{
    const std::u16string large(3'000'000, u'a');
    std::u16string lastDiffers = large;
    lastDiffers.back() = u'b';
    std::u16string highByte = large;
    highByte[1'500'000] = static_cast<char16_t>(u'a' + 0x100);
    const std::u16string pairs = u"x\U0001F600y";

    const struct
    {
        std::u16string_view a, b;
    } cases[] = {
        {u"", u""},
        {u"", u"a"},
        {u"abc", u"abc"},
        {u"abc", u"abd"},
        {u"abc", u"ab"},
        {pairs, pairs},
        {pairs, u"x\U0001F601y"},
        {large, large},
        {large, lastDiffers},
        {large, highByte},
        {large, std::u16string_view(large).substr(1)},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(sameUnits(c.a, c.b), c.a == c.b) << c.a.size() << " / " << c.b.size();
        EXPECT_EQ(sameUnits(c.b, c.a), c.a == c.b);
    }
}

// Decoding writes runs of ASCII eight bytes at a time: well-formed texts that mix ASCII with every length of
// sequence, at every alignment, decode as ICU decodes them, strictly and leniently.
TEST(UTF16, WellFormedBytesDecodeAsICUDoes)
{
    const std::vector<std::string> pieces{"a",
                                          "abcdefgh",
                                          "0123456789abcdef",
                                          "\x7F",
                                          "\n",
                                          "\xC2\x80",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xEF\xBF\xBF",
                                          "\xF0\x9F\x98\x80",
                                          "\xF4\x8F\xBF\xBF"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 17, 'x');
        for (int i = random() % 7; i > 0; --i) {
            bytes += pieces[random() % pieces.size()];
        }
        const icu::UnicodeString expected = icu::UnicodeString::fromUTF8(bytes);
        const std::u16string_view units(reinterpret_cast<const char16_t *>(expected.getBuffer()),
                                        static_cast<size_t>(expected.length()));
        ASSERT_EQ(utf16FromUTF8(bytes), std::u16string(units)) << round;
        ASSERT_EQ(utf16(bytes), units) << round;
    }
}

// A fault anywhere, also after a long ASCII run or at the last byte, makes strict decoding fail; lenient decoding
// puts one U+FFFD in place of each byte that starts no well-formed sequence and keeps everything around it.
TEST(UTF16, IllFormedBytesFailStrictlyAndAreReplacedLeniently)
{
    const std::string run(19, 'a');
    const std::u16string units(19, u'a');

    const struct
    {
        std::string bytes;
        std::u16string lenient;
    } cases[] = {
        {"\xFF", u"\uFFFD"},
        {run + "\xFF" + run, units + u"\uFFFD" + units},
        {run + "\xC3", units + u"\uFFFD"},
        {"\xE2\x82" + run, u"\uFFFD\uFFFD" + units},
        {"\xC0\xAF\xC3\xA9", u"\uFFFD\uFFFD\u00E9"},
        {"\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
        {"\xF4\x90\x80\x80\xF0\x9F\x98\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\U0001F600"},
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80", std::u16string(9, u'\uFFFD')},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(utf16FromUTF8(c.bytes), std::nullopt) << c.bytes.size();
        EXPECT_EQ(utf16(c.bytes), c.lenient) << c.bytes.size();
    }
}

// The decoder writes a small buffer at a time: a sequence that starts just before, on or just after the place
// where one buffer ends and the next begins decodes as it does anywhere else, whether it is well formed, cut short
// or ill formed; so does a text of megabytes.
TEST(UTF16, SequencesWhereverTheyFallDecodeAsTheyDoAlone)
{
    const std::vector<std::string> sequences{"\xC3\xA9",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
                                             "\xF0\x9F\x98", "\xE2\x82",     "\xED\xA0\x80"};
    for (const auto &sequence : sequences) {
        const auto alone = utf16(sequence);
        const bool wellFormed = utf16FromUTF8(sequence).has_value();
        for (const size_t around : {size_t(8192), size_t(16384)}) {
            for (size_t before = around - 12; before <= around + 4; ++before) {
                SCOPED_TRACE(std::to_string(sequence.size()) + " bytes after " + std::to_string(before));
                const std::string bytes = std::string(before, 'a') + sequence + std::string(9, 'z');
                const std::u16string expected = std::u16string(before, u'a') + alone + std::u16string(9, u'z');
                ASSERT_EQ(utf16(bytes), expected);
                ASSERT_EQ(utf16FromUTF8(bytes), wellFormed ? std::optional(expected) : std::nullopt);
            }
        }
    }

    std::string large;
    std::mt19937 random(7);
    while (large.size() < (size_t(5) << 20)) {
        large.append(random() % 300, 'x');
        large += sequences[random() % 3];
    }
    const icu::UnicodeString expected = icu::UnicodeString::fromUTF8(large);
    const std::u16string_view units(reinterpret_cast<const char16_t *>(expected.getBuffer()),
                                    static_cast<size_t>(expected.length()));
    EXPECT_TRUE(utf16FromUTF8(large) == std::u16string(units));
    large.back() = '\xFF';
    EXPECT_EQ(utf16FromUTF8(large), std::nullopt);
}
