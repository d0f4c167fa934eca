/*
 * These tests drive a search that runs in steps, each limited by a budget, and the separate
 * listing of matches within a range. The helper find() starts a finder and steps it until an
 * outcome appears, so a test can treat the search as one call and still ask how many steps it
 * took. Fixed tables check direction, case and wrapping, and a long generated text checks that the
 * size of the steps does not change the result.
 */
#include "Platform/TextFinder.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Platform/UTF16.h"

namespace quorvel::platform {
namespace {

using Direction = TextFinder::Direction;

TextFinder::Outcome find(std::u16string_view text, std::u16string needle, FindOptions options, int64_t from,
                         Direction direction, int64_t budget = 1 << 20, int *steps = nullptr)
{
    // A new finder for each call keeps an earlier search's position from leaking into this one.
    TextFinder finder;
    finder.start(std::move(needle), options, from, direction);
    // Counting starts at 1 so that the step which delivers the outcome is included. The loop has
    // no other exit: a search without a match must also end in an outcome, one whose match is
    // empty.
    for (int count = 1;; ++count) {
        if (auto outcome = finder.step(text, budget)) {
            if (steps) {
                *steps = count;
            }
            return *outcome;
        }
    }
}

TEST(TextFinder, FindsForwardAndBackwardWrappingAroundWithOrWithoutCase)
{
    const std::u16string text = u"one Two one two ONE";

    //                            0   4   8   12  16
    struct Case
    {
        const char *needle;
        bool matchCase;
        bool wrap;
        int64_t from;
        Direction direction;
        std::optional<FindRange> match;
        bool wrapped;
    };

    // clang-format off
    const Case cases[] = {
        {"one", false, true,  0,  Direction::forward,  FindRange{0, 3},  false},
        {"one", false, true,  1,  Direction::forward,  FindRange{8, 3},  false},
        {"one", false, true,  9,  Direction::forward,  FindRange{16, 3}, false}, // ONE without Match Case
        {"one", true,  true,  9,  Direction::forward,  FindRange{0, 3},  true},  // wraps to the start
        {"one", true,  false, 9,  Direction::forward,  std::nullopt,     false},
        {"two", false, true,  19, Direction::backward, FindRange{12, 3}, false},
        {"two", false, true,  12, Direction::backward, FindRange{4, 3},  false}, // ends at or before the origin
        {"Two", true,  true,  4,  Direction::backward, FindRange{4, 3},  true},  // wraps to the end
        {"Two", true,  false, 4,  Direction::backward, std::nullopt,     false},
        {"three", false, true, 0, Direction::forward,  std::nullopt,     false},
        {"",    false, true,  0,  Direction::forward,  std::nullopt,     false},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.needle) + " from " + std::to_string(c.from) +
                     (c.direction == Direction::forward ? " forward" : " backward"));
        const auto outcome = find(text, utf16(c.needle), {c.matchCase, c.wrap}, c.from, c.direction);
        EXPECT_EQ(outcome.match, c.match);
        EXPECT_EQ(outcome.wrapped, c.wrapped);
    }
}

TEST(TextFinder, SearchingInSmallStepsFindsWhatOneStepFinds)
{
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::u16string text;
    for (int i = 0; i < 20000; ++i) {
        text += static_cast<char16_t>(u'a' + random() % 3);
    }
    // The filler holds only a, b and c, so this is the one place where "needle" occurs, at 20000.
    text += u"needle";
    for (int i = 0; i < 5000; ++i) {
        text += static_cast<char16_t>(u'a' + random() % 3);
    }
    for (auto direction : {Direction::forward, Direction::backward}) {
        for (const std::u16string needle : {u"needle", u"abcab", u"ccc"}) {
            // Searching forward from the end, or backward from 0, can succeed only by wrapping, so
            // these cases also rely on the default options allowing it.
            for (int64_t from : {int64_t(0), int64_t(10000), int64_t(text.size())}) {
                int steps = 0;
                const auto whole = find(text, needle, {}, from, direction, 1 << 30);
                // With a budget this small a match can lie across the border between two steps,
                // and it must not be lost there.
                const auto stepped = find(text, needle, {}, from, direction, 64, &steps);
                EXPECT_EQ(stepped, whole) << utf8(needle) << " from " << from;
                // Without this, two searches that both found nothing would count as agreeing.
                EXPECT_TRUE(whole.match);
            }
        }
    }
    // A needle far from the origin takes many steps: no single step looks at the whole text.
    int steps = 0;
    find(text, u"needle", {}, static_cast<int64_t>(text.size()) - 10, Direction::forward, 1000, &steps);
    // Ten units remain before the end, then the search wraps and has to get through 20000 more to
    // reach the needle. At 1000 a step, 20 steps are not enough.
    EXPECT_GT(steps, 20);
}

TEST(TextFinder, TheVisibleMatchesAreTheWholeMatchesInsideTheRange)
{
    const std::u16string text = u"abcABCabc abc";
    EXPECT_EQ(TextFinder::matches(text, u"abc", false, 0, 13),
              (std::vector<FindRange>{{0, 3}, {3, 3}, {6, 3}, {10, 3}}));
    // The last two numbers are a start and an end, not a length. The match at 0 begins before 1,
    // the one at 10 ends at 13, past 12, and ABC at 3 fails on case, which leaves only 6.
    EXPECT_EQ(TextFinder::matches(text, u"abc", true, 1, 12), (std::vector<FindRange>{{6, 3}}));
    // The last argument caps the number of matches: four qualify here and two are returned.
    EXPECT_EQ(TextFinder::matches(text, u"abc", false, 0, 13, 2).size(), 2u);
    EXPECT_TRUE(TextFinder::matches(text, u"", false, 0, 13).empty());
}

} // namespace
} // namespace quorvel::platform
