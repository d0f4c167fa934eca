/*
 * Checks how a split view's layout is named, limited and stored. clampedForStorage and
 * withDraggedExtent work on one layout, while encode and decode handle the whole restoration
 * record, a layout plus its viewers' own state as a string. Bad input gives nullopt for the whole
 * value, not a partly filled one. Nothing here needs a window or display.
 */
#include "Viewers/SplitViewLayout.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Position = SplitViewLayout::Position;

TEST(SplitViewLayoutTest, DefaultsAndPositionNames)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(SplitViewLayout(), (SplitViewLayout{Position::right, 250, 50, true}));
    EXPECT_EQ(SplitViewLayout::positionFromRawValue("bottom"), Position::bottom);
    EXPECT_EQ(SplitViewLayout::positionFromRawValue("Bottom"), std::nullopt);
    EXPECT_EQ(SplitViewLayout::positionFromRawValue(""), std::nullopt);
    for (const auto position : SplitViewLayout::allCases) {
        EXPECT_EQ(SplitViewLayout::positionFromRawValue(SplitViewLayout::rawValue(position)), position);
    }
}

TEST(SplitViewLayoutTest, StoredLayoutsAreClampedAndNonFiniteOnesRefused)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Each extent is limited separately: -5 pixels becomes 0 and 150 percent becomes 100, while
    // position and isPercentage pass through.
    EXPECT_EQ((SplitViewLayout{Position::left, -5, 150, false}).clampedForStorage(),
              (SplitViewLayout{Position::left, 0, 100, false}));
    EXPECT_EQ((SplitViewLayout{Position::top, 10, -1, true}).clampedForStorage(),
              (SplitViewLayout{Position::top, 10, 0, true}));
    EXPECT_EQ((SplitViewLayout{Position::top, infinity, 50, true}).clampedForStorage(), std::nullopt);
    EXPECT_EQ((SplitViewLayout{Position::top, 1, std::nan(""), true}).clampedForStorage(), std::nullopt);

    // A drag to 300 of 900 sets both extents, 300 pixels and 300 / 900 * 100 = 33.33 percent, and
    // leaves the unit the layout was using.
    const auto dragged = SplitViewLayout{Position::right, 250, 50, true}.withDraggedExtent(300, 900);
    EXPECT_EQ(dragged.extentAsPixels, 300);
    EXPECT_NEAR(dragged.extentAsPercentage, 33.33, 0.01);
    EXPECT_TRUE(dragged.isPercentage);
}

TEST(SplitViewLayoutTest, RestorationRoundTripsAndAnyFaultMakesItUnreadable)
{
    // 412.5 and 37.25 are exact in binary, so the decoded record can be compared with plain
    // equality. The viewers' state is itself JSON, whose quotes have to survive being stored
    // inside a string.
    const SplitViewRestoration restoration{{Position::bottom, 412.5, 37.25, false},
                                           R"({"main":{"x":1,"y":2,"restorationValue":""}})"};
    const auto text = restoration.encode();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_EQ(SplitViewRestoration::decode(*text), restoration);

    // Key order doesn't matter and unknown keys are skipped at both levels, here extra and more;
    // an empty viewers string is valid.
    const auto accepted = SplitViewRestoration::decode(
        R"({"viewers":"","extra":1,"layout":{"isPercentage":true,"extentAsPercentage":50,"extentAsPixels":250,"position":"none","more":[]}})");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->layout, (SplitViewLayout{Position::none, 250, 50, true}));

    // In order: text that is no object, a missing viewers or isPercentage key, a position in the
    // wrong case, values of the wrong type, and an extent that overflows a double or is null.
    const char *unreadable[] = {
        "",
        "null",
        "[1]",
        R"({"layout":{"position":"right","extentAsPixels":250,"extentAsPercentage":50,"isPercentage":true}})",
        R"({"viewers":"","layout":{"position":"right","extentAsPixels":250,"extentAsPercentage":50}})",
        R"({"viewers":"","layout":{"position":"Right","extentAsPixels":250,"extentAsPercentage":50,"isPercentage":true}})",
        R"({"viewers":"","layout":{"position":"right","extentAsPixels":"250","extentAsPercentage":50,"isPercentage":true}})",
        R"({"viewers":"","layout":{"position":"right","extentAsPixels":250,"extentAsPercentage":50,"isPercentage":1}})",
        R"({"viewers":{},"layout":{"position":"right","extentAsPixels":250,"extentAsPercentage":50,"isPercentage":true}})",
        R"({"viewers":"","layout":{"position":"right","extentAsPixels":1e400,"extentAsPercentage":50,"isPercentage":true}})",
        R"({"viewers":"","layout":{"position":"right","extentAsPixels":null,"extentAsPercentage":50,"isPercentage":true}})",
    };
    for (const char *value : unreadable) {
        SCOPED_TRACE(value);
        EXPECT_EQ(SplitViewRestoration::decode(value), std::nullopt);
    }
    // Beyond the nesting limit, even in a key nobody reads.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The brackets balance and the rest of the record is valid, so the depth alone causes the
    // refusal.
    EXPECT_EQ(SplitViewRestoration::decode(
                  R"({"viewers":"","extra":)" + deep +
                  R"(,"layout":{"position":"none","extentAsPixels":250,"extentAsPercentage":50,"isPercentage":true}})"),
              std::nullopt);

    // A number JSON cannot hold never reaches a stored record.
    SplitViewRestoration broken = restoration;
    broken.layout.extentAsPercentage = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(broken.encode(), std::nullopt);
}

} // namespace
} // namespace quorvel
