#include "Platform/UTF16.h"

#include <gtest/gtest.h>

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
