/*
 * Pins down how BlockSyntax compiles an expression, fills in its ${frame.name} references and
 * searches text with it. A syntax comes from create(), bound() turns one with references into a
 * plain syntax by substituting captured text, and firstMatch() searches a range of UTF-16 text
 * until an absolute UptimeClock deadline. Failures of references and binding are expected under
 * code 5, failures of searching under code 6. The later tests compare the search that skips
 * positions with the plain one, and check the outline of an expression's alternatives directly.
 */
#include "Syntax/BlockSyntax.h"

#include <thread>

#include <gtest/gtest.h>

#include "Platform/Error.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Syntax/ExpressionStart.h"

namespace quorvel {
namespace {

// Deadlines are compared with UptimeClock readings, so a value this large keeps the time budget
// out of tests that are about something else.
constexpr double farFuture = 1e12;

// Runs the action and returns the description of the Error it throws, or "(no error)", so that one
// comparison covers both a wrong message and a missing failure. The domain is checked each time,
// the code only when the caller passes one that isn't negative. Exceptions of other types pass
// through to the test.
std::string errorMessage(const std::function<void()> &action, int expectedCode = -1)
{
    try {
        action();
    } catch (const Error &error) {
        EXPECT_EQ(error.domain(), "BlockScanner");
        if (expectedCode >= 0) {
            EXPECT_EQ(error.code(), expectedCode);
        }
        return error.description();
    }
    return "(no error)";
}

// Searches the whole text and reduces the match to its range, so a test can compare position and
// length at once; no match becomes nullopt.
std::optional<SyntaxRange> search(const BlockSyntax &syntax, std::u16string_view text)
{
    const auto match = syntax.firstMatch(text, {0, text.size()}, farFuture);
    return match ? std::optional(match->range()) : std::nullopt;
}

TEST(BlockSyntax, PlainSyntaxBindsToItself)
{
    const auto syntax = BlockSyntax::create("body", u"(?<word>\\w+)", {"word"});
    EXPECT_TRUE(syntax->frameReferences().empty());
    // Without references there is nothing to expand, so bound() hands back the same object, even
    // when it is given captures that the expression doesn't use.
    EXPECT_EQ(syntax->bound({}).get(), syntax.get());
    EXPECT_EQ(syntax->bound({{"word", u"x"}}).get(), syntax.get());
}

TEST(BlockSyntax, FindsFrameReferencesAndValidatesThem)
{
    const auto syntax = BlockSyntax::create("md.fence.end", u"^${frame.fence}{${frame.fence.length}}$");
    ASSERT_EQ(syntax->frameReferences().size(), 2u);
    // Ranges are location and length and cover the whole reference from "$" to "}". "^" puts the
    // first at 1 with 14 units; the literal "{" at 15 puts the second at 16, and ".length" makes
    // it 21 units long.
    EXPECT_EQ(syntax->frameReferences()[0], (BlockSyntax::FrameReference{{1, 14}, "fence", false}));
    EXPECT_EQ(syntax->frameReferences()[1], (BlockSyntax::FrameReference{{16, 21}, "fence", true}));

    // In turn: a name that starts with a digit, a suffix other than "length", a missing closing
    // brace and an empty name.
    for (const std::u16string pattern : {u"${frame.1x}", u"${frame.x.size}", u"${frame.x", u"a${frame.}"}) {
        SCOPED_TRACE(utf8(pattern));
        EXPECT_EQ(errorMessage([&] { BlockSyntax::create("s.f.end", pattern); }, 5),
                  "Malformed frame reference in s.f.end.");
    }
    EXPECT_NO_THROW(BlockSyntax::create("s", u"${frame.a1}${frame.Z9.length}"));

    // The expression itself is checked with placeholders; its own errors pass through unchanged.
    try {
        // Caught by hand because errorMessage() expects the BlockScanner domain, while a compile
        // error keeps the domain of the regular expression class.
        BlockSyntax::create("s", u"(${frame.a}");
        FAIL() << "an unbalanced group compiled";
    } catch (const Error &error) {
        EXPECT_EQ(error.domain(), "QuorvelApp.RegularExpression");
    }
}

TEST(BlockSyntax, BindsEscapedTextAndLengthsAndCachesByExpansion)
{
    const auto syntax = BlockSyntax::create("t", u"<${frame.tag}>");
    const auto bound = syntax->bound({{"tag", u"a.*"}});
    EXPECT_NE(bound.get(), syntax.get());
    EXPECT_EQ(bound->name(), "t");
    EXPECT_TRUE(bound->frameReferences().empty());
    // If the capture were inserted unescaped, "<a.*>" would match from 0. Escaped, it matches only
    // the literal text at 6.
    EXPECT_EQ(search(*bound, u"<abc> <a.*>"), (SyntaxRange{6, 5}));
    EXPECT_EQ(search(*bound, u"<abc>"), std::nullopt);
    // An unused capture doesn't change the expansion, so this call finds the cached syntax instead
    // of adding a second entry.
    EXPECT_EQ(syntax->bound({{"tag", u"a.*"}, {"other", u"x"}}).get(), bound.get());
    EXPECT_EQ(syntax->cachedBoundPatternCount(), 1u);

    const auto lengths = BlockSyntax::create("t", u"x{${frame.a.length}}");
    EXPECT_EQ(lengths->bound({{"a", u"abc"}})->sourcePattern(), u"x{3}");
    // Length counts UTF-16 units, so one character outside the basic plane, stored as a surrogate
    // pair, gives 2.
    EXPECT_EQ(lengths->bound({{"a", u"\U0001F600"}})->sourcePattern(), u"x{2}");
}

// The captures hold what could break escaping: operators, the quoting marks \Q and \E, line
// breaks, and the spaces and "#" that (?x) would otherwise drop or read as a comment. Each has to
// survive with no flags, with (?x) and with (?i).
TEST(BlockSyntax, EscapedTextMatchesItselfLiterally)
{
    // clang-format off
    const std::u16string texts[] = {
        u"a.*", u"\\E(", u" # x", u"\t\n\r", u"[]{}^$|?+", u"\u2028\u0085\u00A0", u"é\u0301", u"\U0001F600", u"\\Q",
        u"\u200E", u"'\"`~",
    };
    // clang-format on
    for (const std::u16string_view flags : {u"", u"(?x)", u"(?i)"}) {
        const auto syntax = BlockSyntax::create("t", std::u16string(flags) + u"${frame.a}");
        for (const auto &text : texts) {
            SCOPED_TRACE(utf8(std::u16string(flags) + text));
            const auto bound = syntax->bound({{"a", text}});
            // The padding makes a match that is too long, too short or empty visible: the range
            // has to start at 2 and cover exactly the capture.
            const std::u16string haystack = u"zz" + text + u"zz";
            EXPECT_EQ(search(*bound, haystack), (SyntaxRange{2, text.size()}));
        }
    }
}

TEST(BlockSyntax, RefusesMissingOversizedAndTooLargeExpansions)
{
    const auto syntax = BlockSyntax::create("s.f.end", u"${frame.a}");
    // 4096 units is the largest capture accepted; one more is refused with the same message as a
    // capture that is missing.
    EXPECT_NO_THROW(syntax->bound({{"a", std::u16string(4096, u'q')}}));
    EXPECT_EQ(errorMessage(
                  [&] {
                      syntax->bound({{"a", std::u16string(4097, u'q')}});
                  },
                  5),
              "Missing or oversized frame capture a in s.f.end.");
    EXPECT_EQ(errorMessage(
                  [&] {
                      syntax->bound({{"b", u"x"}});
                  },
                  5),
              "Missing or oversized frame capture a in s.f.end.");

    // Sixteen captures of 4096 units expand to exactly 65536, the largest pattern allowed. Each
    // capture is within its own limit, so the extra "x" below fails on the total size alone.
    std::u16string sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen += u"${frame.a}";
    }
    const std::u16string capture(4096, u'q');
    EXPECT_EQ(BlockSyntax::create("s", sixteen)->bound({{"a", capture}})->sourcePattern().size(), 65536u);
    EXPECT_EQ(errorMessage(
                  [&] {
                      BlockSyntax::create("s", u"x" + sixteen)->bound({{"a", capture}});
                  },
                  5),
              "Expanded frame regex is too large in s.");
}

TEST(BlockSyntax, ExpansionThatDoesNotCompileFailsOnlyWhenBoundAndIsNotCached)
{
    const auto syntax = BlockSyntax::create("s", u"[${frame.a}-y]");
    // create() accepts the pattern because it compiles with a placeholder. Bound to "z" it becomes
    // the reversed class [z-y], which fails to compile, while "a" gives the valid [a-y].
    EXPECT_EQ(errorMessage([&] { syntax->bound({{"a", u"z"}}); }, 5), "Invalid bound frame regex in s.");
    EXPECT_EQ(syntax->cachedBoundPatternCount(), 0u);
    EXPECT_NO_THROW(syntax->bound({{"a", u"a"}}));
}

TEST(BlockSyntax, CacheKeepsTheMostRecent128BoundSyntaxes)
{
    const auto syntax = BlockSyntax::create("s", u"${frame.a}");
    // Held weakly so that the test doesn't keep the syntax alive itself: once the cache drops it,
    // the pointer expires.
    const std::weak_ptr<const BlockSyntax> first = syntax->bound({{"a", u"0"}});
    const auto second = syntax->bound({{"a", u"1"}});
    // Adds 127 expansions to the two above. That makes 129, one more than the cache keeps, so
    // exactly one has to go.
    for (int i = 2; i < 129; ++i) {
        syntax->bound({{"a", utf16(std::to_string(i))}});
    }
    EXPECT_EQ(syntax->cachedBoundPatternCount(), 128u);
    EXPECT_TRUE(first.expired()); // least recently used, dropped
    // The test still owns the second syntax, so a rebuilt one would have a different address;
    // equal pointers prove that it stayed in the cache.
    EXPECT_EQ(syntax->bound({{"a", u"1"}}).get(), second.get());
}

TEST(BlockSyntax, SearchesWithTransparentNonAnchoringBounds)
{
    const std::u16string text = u"xab\nab";
    const auto lookbehind = BlockSyntax::create("s", u"(?<=x)a");
    auto match = lookbehind->firstMatch(text, {1, 5}, farFuture);
    ASSERT_TRUE(match);
    // The range starts at the "a", yet the lookbehind sees the "x" before it at 0.
    EXPECT_EQ(match->range(), (SyntaxRange{1, 1}));

    // "^" does not match at the start of the range, only where it would in the whole text.
    EXPECT_FALSE(BlockSyntax::create("s", u"^ab")->firstMatch(text, {1, 5}, farFuture));
    // In multi-line mode "^" matches after the line break at 3, so the match is the "ab" at 4
    // rather than the one at 1 where the range starts.
    match = BlockSyntax::create("s", u"(?m)^ab")->firstMatch(text, {1, 5}, farFuture);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range(), (SyntaxRange{4, 2}));
    // The match stays within the range.
    EXPECT_FALSE(BlockSyntax::create("s", u"b\\n")->firstMatch(text, {0, 3}, farFuture));
}

TEST(BlockSyntax, MatchReportsGroupsByNumberAndName)
{
    // "ghost" is listed as a name but is no group of the expression. Creating the syntax still
    // works, and asking for that group gives nullopt, as for a group that took no part in the
    // match.
    const auto syntax = BlockSyntax::create("s", u"(?<word>[a-z]+)|(?<number>[0-9]+)", {"word", "number", "ghost"});
    const auto match = syntax->firstMatch(u"  42", {0, 4}, farFuture);
    ASSERT_TRUE(match);
    // The count includes group 0, the whole match, besides the two named groups.
    EXPECT_EQ(match->numberOfRanges(), 3u);
    EXPECT_EQ(match->range("number"), (SyntaxRange{2, 2}));
    EXPECT_EQ(match->range("word"), std::nullopt);
    EXPECT_EQ(match->range("ghost"), std::nullopt);
    EXPECT_EQ(match->range(7), std::nullopt);
    // A range that reaches past the end of the text, here 1 to 6 in two units, is reported as an
    // error and not as "no match".
    EXPECT_EQ(errorMessage([&] { syntax->firstMatch(u"ab", {1, 5}, farFuture); }, 6), "Regex matching failed in s.");
}

TEST(BlockSyntax, DeadlineInThePastFailsEvenWithAMatch)
{
    const auto syntax = BlockSyntax::create("body", u"a");
    const double past = UptimeClock::now() - 1;
    // The text matches at once, so the error shows that a spent deadline takes precedence over a
    // match that was found.
    EXPECT_EQ(errorMessage(
                  [&] {
                      syntax->firstMatch(u"a", {0, 1}, past);
                  },
                  6),
              "Syntax matching time budget exceeded in body.");
}

TEST(BlockSyntax, DeadlineStopsOneCatastrophicMatchAttempt)
{
    // Thirty letters give too few start positions for a progress report to read the clock: only the check
    // inside the match attempt can stop it.
    int reads = 0;
    // The first two readings give 0, within the deadline of 10, and later ones give 100. The
    // search therefore has to read the clock a third time to fail, and the test doesn't depend on
    // the speed of the machine.
    const UptimeClock::ScopedSource clock([&] { return ++reads < 3 ? 0.0 : 100.0; });
    const auto syntax = BlockSyntax::create("evil", u"(a+)+b");
    // The final "c" rules out a match, and the nested repeats can split thirty letters in an
    // exponential number of ways before giving up.
    const std::u16string text = std::u16string(30, u'a') + u"c";
    EXPECT_EQ(errorMessage(
                  [&] {
                      syntax->firstMatch(text, {0, text.size()}, 10.0);
                  },
                  6),
              "Syntax matching time budget exceeded in evil.");
}

TEST(BlockSyntax, PathologicalSearchGivesUpAtARealDeadline)
{
    const auto syntax = BlockSyntax::create("evil", u"(x+x+)+y");
    const std::u16string text(5000, u'x');
    const double start = UptimeClock::now();
    EXPECT_EQ(errorMessage(
                  [&] {
                      syntax->firstMatch(text, {0, text.size()}, start + 0.05);
                  },
                  6),
              "Syntax matching time budget exceeded in evil.");
    // Uses the real clock, so the bound is far looser than the 0.05 deadline: it catches a search
    // that runs on, not a slow machine.
    EXPECT_LT(UptimeClock::now() - start, 2.0);
}

// Searches of one syntax from several threads at once hand its kept matchers from one search to the next: each
// thread still finds the matches of its own text.
TEST(BlockSyntax, ThreadsSearchingOneSyntaxFindTheirOwnMatches)
{
    const auto syntax = BlockSyntax::create("s", u"(?<word>[a-z]+)|(?<number>[0-9]+)");
    const std::vector<std::u16string> texts{u"ab 12 cde 3", u"7 xy 456 z", u"q 88 rst 9", u"12345 abcde"};
    // Searches from each start to the end of the text. An empty range stands for no match, so the
    // results line up by start and compare as whole vectors.
    const auto matches = [&](const std::u16string &text) {
        std::vector<SyntaxRange> found;
        for (size_t start = 0; start < text.size(); ++start) {
            const auto match = syntax->firstMatch(text, {start, text.size() - start}, farFuture);
            found.push_back(match ? match->range() : SyntaxRange{});
        }
        return found;
    };
    // Worked out on one thread before the others start, as the reference for their results.
    std::vector<std::vector<SyntaxRange>> expected;
    for (const auto &text : texts) {
        expected.push_back(matches(text));
    }
    // One int per thread, so no two threads write the same element. A vector<bool> would pack
    // several flags into one word and make these writes a data race.
    std::vector<int> mismatches(texts.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest is captured by reference and outlives the joins below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                mismatches[i] += matches(texts[i]) != expected[i];
            }
        });
    }
    // Joining comes before the counts are read, and a thread still joinable when destroyed would
    // end the program.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(texts.size(), 0));
}

// Every match of a search that skips positions and alternatives, from every start, equals the match of the whole
// expression tried at every position: the whole match, each group, and whether there is one at all.
TEST(BlockSyntax, SkippingSearchFindsWhatTheWholeExpressionFinds)
{
    struct Case
    {
        std::u16string pattern;
        uint32_t flags = 0;
    };

    // Each pattern puts a different strain on skipping: lookarounds, line anchors, flags that
    // change midway, back references whose numbers depend on groups in other alternatives,
    // alternatives that can match nothing, and nested groups that share a prefix or suffix.
    const std::vector<Case> cases{
        {u"(?<comment>//[^\\n]*)|(?<word>[A-Za-z_]\\w*)|(?<number>\\d+)|(?<open>\\{)"},
        {u"(?x) (?<kw>if|in|instanceof) (?![\\w$]) | [a-z]+ # words\n | \\.[a-z]+"},
        {u"(?<=\\s|^)-(?<flag>[a-z]+)|(?<!\\w)\"[^\"]*\""},
        {u"(?m)^[ \\t]*(?<hash>\\#)[a-z]+|\\bend\\b|$\\n?"},
        {u"(?i)(?<tag></?[a-z]+)|&[a-z]+;|k"},
        {u"(?<x>a)|(?<y>\\x{1F600})|é+|[^\\x00-\\x7F]"},
        {u"(a)\\1|(?<b>b)\\k<b>|c"},
        {u"x*|y"},
        {u"(?i)\\u212A|s"},
        {u"(?s).b|(?-s:.c)|(?=d)de"},
        {u"(?:ab|cd)?ef|[[a-z]&&[^aeiou]]x|\\p{Lu}\\p{Ll}"},
        {u"a(?i)b|C"},
        {u"\\Qa.b\\E|q"},
        {u"(?:(?<kw>if|in|instanceof|(?i:end))|(?<lit>true|false))(?![a-z])|[a-z]+|(?:ab|cd)zz|(?:xy|yx)?z"},
        {u"(?x) (?: (?<a>a) | b | (?:c|d)+ ) e | (?=y)(?:x|y) | (?<! \\w) (?: q | (?:s|t) ) "},
        {u"(?<word>[a-z]+)", UREGEX_CASE_INSENSITIVE},
        {u"(?m)(?<h>^#+)[^\\n]*|^(?:-|\\*)\\s|(?:^|x)y|^?z|(?:^\\x20{0,3}a|^b)"},
        {u"^#|^e|\\n"},
        {u"(x)y|(a)(b)\\3\\2|c\\1|(d)(?:\\4|e)"},
        {u"(?i)(a)\\1|(b)x\\2"},
        {u"(?:(q)|r)\\1s|(t)\\2|(?<u>u)(?:\\3)+"},
        {u"(?m)^[ \\t]*(?<branch>#[ \\t]*(?:else|elif)\\b)"},
        {u"(?im)^[ \\t]*(?<end>end)[ \\t]+(?<name>x)(?!\\w)"},
        {u"^[ \\t]*\\#a|^(?i)b"},
        // Alternatives whose second unit rules them out at a position, some looking behind it.
        {u"(?<=x)ab|ac|(?<=[a-z])-[a-z]+"},
        {u"\\Bb[a-z]|bx"},
        {u"(?i)(?:if|in)(?![a-z])|a\\R?c|(?<kw>else|elif)\\b|[a-z]{2}x"},
        {u"(?<kw>const|continue|class|in)(?![a-z])|(?<=s)tx|[a-z]+"},
    };
    // Holds text for the patterns above, including near misses such as "elifx" and "constx". The
    // Kelvin sign and the long s are there because ignoring case makes them equal to "k" and "s",
    // so a skip based on ASCII letters alone would miss them.
    const std::u16string text =
        u"if x in instanceof .name \"s\" -flag  #def end\n  #x\nÉé é\U0001F600 KkK\u212A "
        u"<A href> &amp; aab bb c yx ab de db cef ef dfx Ab a.b q\nSs\u017F zz true END ae "
        u"ccde ye ze tq\\r\\n# h\\r\\n- a\\u2028b\\u0085z\\fy\\n   a\\n\\u2029# "
        u"abba aBbA bxB tt qqs rs uuu dd de c\n #else x\n\t#elif\nend x\n  END X y #else\n #a b\nB "
        u"#a\nb xab xac IF iN inx a-b ab-cd zbb bb a\r\nc a\rc elifx count cons constx const continued class stx";
    for (const auto &[pattern, flags] : cases) {
        SCOPED_TRACE(utf8(pattern));
        const auto syntax = BlockSyntax::create("s", pattern, {}, flags);
        // Includes the end of the text itself, where the range is empty and only a match of no
        // length is possible.
        for (size_t start = 0; start <= text.size(); ++start) {
            // Besides the rest of the text, a window of at most three units makes the end of the
            // range cut through words and lookaheads.
            for (const size_t end : {text.size(), std::min(text.size(), start + 3)}) {
                SCOPED_TRACE(start);
                const SyntaxRange range{start, end - start};
                // Both searches use the same syntax, range and text, so the switch is the only
                // difference. It is turned on again before the comparisons, which can leave the
                // test early.
                BlockSyntax::setStartDispatch(false);
                const auto whole = syntax->firstMatch(text, range, farFuture);
                BlockSyntax::setStartDispatch(true);
                const auto skipping = syntax->firstMatch(text, range, farFuture);
                // Has to be an ASSERT: the code below reads both matches after testing only one.
                ASSERT_EQ(whole.has_value(), skipping.has_value());
                if (whole) {
                    ASSERT_EQ(whole->numberOfRanges(), skipping->numberOfRanges());
                    for (size_t group = 0; group < whole->numberOfRanges(); ++group) {
                        EXPECT_EQ(whole->range(group), skipping->range(group)) << group;
                    }
                }
            }
        }
    }
}

// What the analysis proves an alternative starts with, and where it gives up.
TEST(BlockSyntax, OutlineGivesEachAlternativesFirstCharacters)
{
    // Renders an outline as strings that are easy to compare, one for each alternative: its
    // possible ASCII first characters in code order, "+" if others can start it, "?" if it can
    // match nothing and "^" if it needs a line start. The last string tells whether the
    // alternatives can be tried apart. For example, "c*" gives "c?". A refused expression gives
    // only "none".
    const auto starts = [](std::u16string_view pattern, uint32_t flags = 0) {
        std::vector<std::string> result;
        const auto outline = outlineExpression(pattern, flags);
        if (!outline) {
            return std::vector<std::string>{"none"};
        }
        for (const auto &alternative : outline->alternatives) {
            std::string characters;
            if (alternative.start == StartCharacters::all()) {
                characters = "all";
            } else {
                for (char16_t unit = 0; unit < 128; ++unit) {
                    if (alternative.start.contains(unit)) {
                        characters += static_cast<char>(unit);
                    }
                }
                characters += alternative.start.other ? "+" : "";
            }
            result.push_back(characters + (alternative.empty ? "?" : "") + (alternative.lineStart ? "^" : ""));
        }
        result.push_back(outline->separable ? "separable" : "whole");
        return result;
    };
    using Expected = std::vector<std::string>;
    // "\d" also covers digits outside ASCII, hence its "+", while the literal "/" and "{" have
    // none.
    EXPECT_EQ(starts(u"//[^\\n]*|\\{|\\d"), (Expected{"/", "{", "0123456789+", "separable"}));
    EXPECT_EQ(starts(u"(?x) a b | (?: c | d ) e # comment\n"), (Expected{"a", "cd", "separable"}));
    // Lookarounds and anchors take up no text, so the first character comes from what follows
    // them. An optional "a" adds itself to the "b" behind it instead of replacing it.
    EXPECT_EQ(starts(u"(?=x)y|(?<=z)w|^\\b$q|a?b|c*"), (Expected{"y", "w", "q^", "ab", "c?", "separable"}));
    EXPECT_EQ(starts(u"(?i)ab|[c-d]"), (Expected{"Aa+", "CDcd+", "separable"}));
    EXPECT_EQ(starts(u"é|(?i:x)y"), (Expected{"+", "Xx+", "separable"}));
    EXPECT_EQ(starts(u"(a)\\1|b"), (Expected{"a", "b", "separable"}));
    // An alternative that opens with a back reference could start with any text, so nothing can be
    // skipped for it.
    EXPECT_EQ(starts(u"\\1a|b"), (Expected{"all", "b", "separable"}));
    EXPECT_EQ(starts(u"(a)\\10|b"), (Expected{"a", "b", "whole"}));
    // The flag set inside the first alternative carries over into the second, which accepts "C"
    // too. The starts are known, but "c" on its own would lose that flag, so the expression stays
    // whole.
    EXPECT_EQ(starts(u"a(?i)b|c"), (Expected{"a", "Cc+", "whole"}));
    // "^" is reported only when each way through the alternative needs it: both branches of
    // (?:^a|^b) do, but (?:^|x)y and ^?z can start elsewhere. The anchor inside the lookahead
    // isn't counted either.
    EXPECT_EQ(starts(u"(?m)(?<h>^#)|(?:^a|^b)|(?:^|x)y|^?z|\\b^c|(?=^)d"),
              (Expected{"#^", "ab^", "xy", "z", "c^", "d", "separable"}));
    // For these the analysis gives no outline at all, rather than one that might leave out a
    // possible start.
    EXPECT_EQ(starts(u"\\Ga|b"), (Expected{"none"}));
    EXPECT_EQ(starts(u"(?x)[#]a"), (Expected{"none"}));
}

} // namespace
} // namespace quorvel
