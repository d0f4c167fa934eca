#include "Syntax/BlockScanner.h"

#include <chrono>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Platform/Error.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"

namespace quorvel {
namespace {

using test::bodySyntax;
using test::describeBlocks;
using test::freshScan;
using test::sameScan;
using test::scanIsConsistent;

std::shared_ptr<const BlockSyntax> syntax(const std::string &pattern,
                                          std::vector<BlockSyntax::FramePattern> frames = {})
{
    auto compiled = BlockSyntax::create("test", utf16(pattern), QuorvelEditorFile::captureNames(pattern));
    compiled->setFramePatterns(std::move(frames));
    return compiled;
}

std::shared_ptr<const BlockSyntax> part(const std::string &name, const std::string &pattern)
{
    return BlockSyntax::create(name, utf16(pattern), QuorvelEditorFile::captureNames(pattern));
}

int expectScannerError(const std::function<void()> &action, const std::string &description)
{
    try {
        action();
    } catch (const Error &error) {
        EXPECT_EQ(error.domain(), "BlockScanner");
        EXPECT_EQ(error.description(), description);
        return error.code();
    }
    ADD_FAILURE() << "no error; expected " << description;
    return 0;
}

// MARK: - Scanning and patching

// Words, strings that run to the end of the text when unclosed, and braces that open frames. Inside a frame
// "@" matches both a continuation and the main pattern, and "}" both the end and the main pattern.
std::shared_ptr<const BlockSyntax> braceSyntax()
{
    static const auto compiled =
        syntax(R"((?<word>[a-z]+)|(?<string>"[^"]*(?:"|\z))|(?<open>\{)|(?<at>@)|(?<stray>\}))",
               {{"block", {}, {"open"}, {part("cont", "(?<cont>@)")}, {part("end", "(?<close>\\})")}}});
    return compiled;
}

TEST(BlockScanner, FirstScanAndNoOpEdits)
{
    BlockScanner scanner(braceSyntax());
    EXPECT_EQ(scanner.patchText({0, 0}, u""), (IndexRange{0, 0}));
    EXPECT_TRUE(scanner.blocks().empty());

    EXPECT_EQ(scanner.patchText({0, 0}, u"ab { cd } ."), (IndexRange{0, 5}));
    EXPECT_EQ(describeBlocks(scanner), "[ab]  [{]  [cd]  [}]  .");
    EXPECT_TRUE(scanIsConsistent(scanner));
    EXPECT_EQ(scanner.blockStart(0), 0);
    EXPECT_EQ(scanner.blockStart(1), 3);
    ASSERT_EQ(scanner.frames().size(), 1u);
    EXPECT_EQ(scanner.blocks()[1].stackAfterIndex(), 0);
    EXPECT_EQ(scanner.blocks()[3].stackAfterIndex(), std::nullopt);
    EXPECT_EQ(scanner.blocks()[3].captureNames(), std::vector<std::string>{"close"}); // the end pattern won the tie

    scanner.patchText({5, 2}, u"xy");
    const auto lastEdit = scanner.lastPatchRange();
    EXPECT_EQ(scanner.patchText({5, 2}, u"xy"), (IndexRange{0, 0}));
    EXPECT_EQ(scanner.lastPatchRange(), lastEdit);
    EXPECT_EQ(scanner.lastRepairTextRange(), (UTF16Range{5, 0}));
    EXPECT_EQ(scanner.lastRemovedBlockCount(), 0);
    EXPECT_EQ(scanner.lastRepairFrameRange(), (IndexRange{0, 0}));
}

TEST(BlockScanner, TiesGoToContinuationThenEndThenMain)
{
    const auto scanner = freshScan(braceSyntax(), u"@{@}}");
    EXPECT_EQ(describeBlocks(*scanner), "[@] [{] [@] [}] [}]");
    const auto &blocks = scanner->blocks();
    EXPECT_EQ(blocks[0].captureNames(), std::vector<std::string>({"word", "string", "open", "at", "stray"}));
    EXPECT_EQ(blocks[2].captureNames(), std::vector<std::string>{"cont"});
    EXPECT_EQ(blocks[2].stackAfterIndex(), 0); // a continuation leaves the frame open
    EXPECT_EQ(blocks[3].captureNames(), std::vector<std::string>{"close"});
    EXPECT_EQ(blocks[3].stackAfterIndex(), std::nullopt);
    EXPECT_EQ(blocks[4].part("stray"), (UTF16Range{0, 1}));
    EXPECT_EQ(scanner->frames().size(), 1u); // closing opened nothing
    EXPECT_TRUE(scanIsConsistent(*scanner));
}

TEST(BlockScanner, PatchesRescanOnlyUntilTheBlocksLineUp)
{
    std::u16string text;
    for (int i = 0; i < 2000; ++i) {
        text += u"ab { cd }\n";
    }
    BlockScanner scanner(braceSyntax());
    scanner.patchText({0, 0}, text);
    const auto count = scanner.blocks().size();
    const auto *tail = &scanner.blocks()[2010];

    // Typing inside a word: restart at the block before the edited line's first block, line up right behind the
    // edit.
    EXPECT_EQ(scanner.patchText({10 * 500 + 6, 0}, u"z"), (IndexRange{4 * 500 - 1, 4 * 500 + 4}));
    EXPECT_EQ(describeBlocks(*freshScan(braceSyntax(), scanner.text().substr(10 * 500 + 2, 8))), " [{]  [czd]  [}]");
    EXPECT_EQ(scanner.lastRemovedBlockCount(), 5);
    EXPECT_EQ(scanner.lastRepairTextRange(), (UTF16Range{10 * 500 - 3, 13}));
    EXPECT_EQ(&scanner.blocks()[2010], tail);
    EXPECT_EQ(scanner.blocks().size(), count);

    // In one enormous line the look-back is bounded: the patch still lines up right behind the edit.
    std::u16string line;
    for (int i = 0; i < 2000; ++i) {
        line += u"ab { cd } ";
    }
    BlockScanner long_(braceSyntax());
    long_.patchText({0, 0}, line);
    const auto repaired = long_.patchText({10 * 1500 + 6, 0}, u"z");
    EXPECT_EQ(repaired.upperBound, 4 * 1500 + 4);
    EXPECT_LE(repaired.upperBound - repaired.lowerBound, 4 * 1024 / 10 + 8);
    EXPECT_TRUE(sameScan(long_, *freshScan(braceSyntax(), long_.text())));

    // An opening quote: the string runs to the end, nothing lines up.
    const auto range = scanner.patchText({4, 0}, u"\"");
    EXPECT_EQ(range.upperBound, static_cast<int64_t>(scanner.blocks().size()));
    EXPECT_EQ(describeBlocks(scanner).substr(0, 12), "[ab]  [{] [\"");
    EXPECT_EQ(scanner.blocks().size(), 3u);
    EXPECT_TRUE(scanIsConsistent(scanner));

    // Appending restarts one block before the last.
    const auto beforeLast = static_cast<int64_t>(scanner.blocks().size()) - 2;
    scanner.patchText({static_cast<int64_t>(scanner.text().size()), 0}, u" more");
    EXPECT_EQ(scanner.lastRepairRange().lowerBound, beforeLast);
    const auto fresh = freshScan(braceSyntax(), scanner.text());
    EXPECT_TRUE(sameScan(scanner, *fresh));
}

// Matches without parts colour nothing and open no structure: they are kept in the plain text of the next block,
// within one line and within about a thousand units, so that a patch in a long stretch of them still lines up
// at the next line. A match without parts that ends a structure keeps a block of its own.
TEST(BlockScanner, MatchesWithoutPartsJoinThePlainTextOfTheNextBlock)
{
    UptimeClock::ScopedSource stopped([] { return 0.0; });
    const auto words = bodySyntax(test::wordsDefinition());
    ASSERT_NE(words, nullptr);
    const auto small = freshScan(words, u"ab if cd.ef { gh } ij /* kl TODO */ mn\nop qr\n\n  st { uv");
    EXPECT_EQ(describeBlocks(*small),
              "ab [if]  cd.ef [{]  gh [}]  ij [/*]  kl [TODO]  [*/]  mn\n[op]  qr\n\n  [st]  [{]  uv");
    EXPECT_TRUE(scanIsConsistent(*small));
    EXPECT_EQ(small->frames().size(), 3u);

    std::u16string lines;
    for (int i = 0; i < 300; ++i) {
        lines += u"  word word.word word word word word\n";
    }
    std::u16string line;
    for (int i = 0; i < 3000; ++i) {
        line += u"word ";
    }
    const auto lineLength = static_cast<int64_t>(lines.size() / 300);

    struct Case
    {
        const char *name;
        std::u16string text;
        int64_t longestBlock;   // at most
        int64_t repairedLength; // at most, for an edit in the middle of the stretch
    };

    for (const auto &[name, text, longestBlock, repairedLength] :
         {Case{"lines", u"if " + lines + u"{ x }", 2 * lineLength, 4 * lineLength},
          Case{"one line", u"if " + line + u"{ x }", 1024 + 4, static_cast<int64_t>(line.size()) + 16}}) {
        SCOPED_TRACE(name);
        BlockScanner scanner(words);
        scanner.patchText({0, 0}, text);
        EXPECT_TRUE(scanIsConsistent(scanner));
        int64_t longest = 0;
        for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
            longest = std::max(longest, cursor.end() - cursor.start());
        }
        EXPECT_LE(longest, longestBlock);
        EXPECT_LT(scanner.blocks().size(), 300u + 8); // a block per line, or for about every thousand units

        // Edits in the middle of the stretch, at its end and at its start leave the blocks a fresh scan makes.
        const auto middle = static_cast<int64_t>(text.size() / 2);
        for (const int64_t location :
             {middle, middle + 1, static_cast<int64_t>(text.size()) - 5, int64_t{3}, int64_t{0}}) {
            for (const std::u16string_view replacement : {u"if", u"xy", u" ", u"\n", u"}", u"{"}) {
                SCOPED_TRACE(std::to_string(location) + " " + utf8(replacement));
                scanner.patchText({location, 0}, replacement);
                EXPECT_TRUE(scanIsConsistent(scanner));
                EXPECT_TRUE(sameScan(scanner, *freshScan(words, scanner.text())));
                if (location == middle && replacement != u"{") {
                    EXPECT_LE(scanner.lastRepairTextRange().length, repairedLength);
                }
                scanner.patchText({location, static_cast<int64_t>(replacement.size())}, u"");
                EXPECT_TRUE(sameScan(scanner, *freshScan(words, scanner.text())));
            }
        }
    }
}

// A failed attempt earlier on the line (an unclosed string) reads into the edit: closing the string later on the
// line must colour it, as a fresh scan does, although the edit is several blocks after the quote.
TEST(BlockScanner, ClosingAStringLaterOnTheLineRescansFromTheLineStart)
{
    const auto lineStrings = syntax(R"((?<word>[a-z]+)|(?<string>"[^"\n]*"))", {});
    BlockScanner scanner(lineStrings);
    scanner.patchText({0, 0}, u"one\nx \"ab cd ef gh\nz");
    EXPECT_EQ(describeBlocks(scanner), "[one] \n[x]  \"[ab]  [cd]  [ef]  [gh] \n[z]");
    scanner.patchText({18, 0}, u"\"");
    EXPECT_EQ(describeBlocks(scanner), "[one] \n[x]  [\"ab cd ef gh\"] \n[z]");
    EXPECT_TRUE(sameScan(scanner, *freshScan(lineStrings, scanner.text())));
    EXPECT_TRUE(scanIsConsistent(scanner));
}

TEST(BlockScanner, ErrorsAndLimits)
{
    struct Case
    {
        const char *name;
        std::function<void()> action;
        int code;
        std::string description;
    };

    const auto tagSyntax =
        syntax("(?<tag><(?<name>[a-z]+)>)", {{"tag", {}, {"tag"}, {}, {part("tag.end", "</${frame.name}>")}}});
    auto scanner = std::make_shared<BlockScanner>(braceSyntax());
    scanner->patchText({0, 0}, u"a😀b");
    const std::string rangeMessage =
        "The edit range must be valid in the old text and must not split a Unicode scalar.";
    const std::vector<Case> cases{
        {"negative location",
         [&] {
             scanner->patchText({-1, 0}, u"x");
         },
         1, rangeMessage},
        {"negative length",
         [&] {
             scanner->patchText({0, -1}, u"x");
         },
         1, rangeMessage},
        {"past the end",
         [&] {
             scanner->patchText({5, 0}, u"x");
         },
         1, rangeMessage},
        {"reaching past the end",
         [&] {
             scanner->patchText({3, 2}, u"x");
         },
         1, rangeMessage},
        {"inside a surrogate pair",
         [&] {
             scanner->patchText({2, 0}, u"x");
         },
         1, rangeMessage},
        {"ending inside a surrogate pair",
         [&] {
             scanner->patchText({0, 2}, u"x");
         },
         1, rangeMessage},
        {"empty match",
         [] {
             BlockScanner(syntax("(?<a>x*)")).patchText({0, 0}, u"yx");
         },
         2, "A block pattern must consume text; test matched zero characters at 0."},
        {"depth over the limit",
         [] {
             BlockScanner(braceSyntax(), 3).patchText({0, 0}, u"{{{{");
         },
         3, "Syntax frame nesting exceeds the limit of 3 in test."},
        {"frame reference in the main pattern",
         [] {
             BlockScanner(syntax("(?<a>x)${frame.a}")).patchText({0, 0}, u"x");
         },
         5, "Frame references are only allowed in continuation/end rules."},
        {"oversized frame capture",
         [&] {
             BlockScanner(tagSyntax).patchText({0, 0}, u"<" + std::u16string(4097, u'a') + u">");
         },
         5, "Frame capture name is too large."},
        {"scan deadline",
         [] {
             UptimeClock::ScopedSource frozen([] { return 100.0; });
             BlockScanner(braceSyntax(), 4096, 0.25, 0).patchText({0, 0}, u"ab");
         },
         6, "Syntax scan time budget exceeded in test."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expectScannerError(c.action, c.description), c.code);
    }

    // The default limits, on a clock that moves on by itself at every reading: one search may take 0.25 s …
    {
        double now = 100;
        UptimeClock::ScopedSource ticking([&now] { return now += 1; });
        EXPECT_EQ(expectScannerError(
                      [] {
                          BlockScanner(braceSyntax()).patchText({0, 0}, u"ab");
                      },
                      "Syntax matching time budget exceeded in test."),
                  6);
    }
    // … and one patch 5 s.
    {
        double now = 100;
        UptimeClock::ScopedSource ticking([&now] { return now += 0.01; });
        std::u16string words;
        for (int i = 0; i < 1000; ++i) {
            words += u"ab ";
        }
        // Each search takes a few hundredths, so only the patch's deadline can stop it: at the start of a step
        // (the scanner's message) or inside the search that runs into it (the search's message).
        BlockScanner timed(braceSyntax());
        try {
            timed.patchText({0, 0}, words);
            ADD_FAILURE() << "no error";
        } catch (const Error &error) {
            EXPECT_EQ(error.code(), 6);
            EXPECT_THAT(error.description(), testing::EndsWith("time budget exceeded in test."));
        }
        EXPECT_GT(now, 105);
        EXPECT_LT(now, 105.1);
    }
    EXPECT_EQ(scanner->text(), u"a😀b"); // range errors change nothing

    // The limits themselves are allowed.
    EXPECT_NO_THROW(BlockScanner(tagSyntax).patchText({0, 0}, u"<" + std::u16string(4096, u'a') + u">"));
    BlockScanner deep(braceSyntax());
    EXPECT_NO_THROW(deep.patchText({0, 0}, std::u16string(4096, u'{')));
    EXPECT_EQ(deep.frames().back().depth, 4096);
    EXPECT_TRUE(scanIsConsistent(deep));
    EXPECT_EQ(expectScannerError(
                  [&] {
                      deep.patchText({4096, 0}, u"{");
                  },
                  "Syntax frame nesting exceeds the limit of 4096 in test."),
              3);
}

// A search that fails costs only its line: the region is left as a failed block, the scan goes on after it with
// the same structures open, and a retry scans it again.
TEST(BlockScanner, AFailedSearchCostsOnlyItsRegion)
{
    // Every search runs out of time at once: each line becomes a failed block, and nothing is thrown.
    {
        UptimeClock::ScopedSource frozen([] { return 100.0; });
        BlockScanner scanner(braceSyntax(), 4096, 0, 5);
        ASSERT_NO_THROW(scanner.patchText({0, 0}, u"ab\ncd"));
        EXPECT_EQ(describeBlocks(scanner), "![ab\n] ![cd]");
        EXPECT_EQ(scanner.failedBlockCount(), 2);
        EXPECT_EQ(scanner.lastFailure(), "Syntax matching time budget exceeded in test.");
    }

    // An expression that backtracks without end on one line: the words around it keep their blocks, a frame
    // opened before it stays open across it, and the edit that mends the line clears the failure.
    const auto runaway = syntax(R"((?<bad>(?:a|aa)+b)|(?<word>[a-z]+)|(?<open>\{)|(?<stray>\}))",
                                {{"block", {}, {"open"}, {}, {part("end", "(?<close>\\})")}}});
    BlockScanner scanner(runaway, 4096, 0.02, 5);
    const std::u16string line(40, u'a');
    ASSERT_NO_THROW(scanner.patchText({0, 0}, u"{one\n" + line + u"\ntwo}"));
    EXPECT_EQ(describeBlocks(scanner), "[{] [one] ![\n" + std::string(40, 'a') + "\n] [two] [}]");
    EXPECT_EQ(scanner.failedBlockCount(), 1);
    EXPECT_EQ(scanner.lastFailure(), "Syntax matching time budget exceeded in test.");
    EXPECT_TRUE(scanIsConsistent(scanner));

    // A retry of a region that still fails keeps it failed.
    EXPECT_TRUE(scanner.retryFailedRegions());
    EXPECT_EQ(scanner.failedBlockCount(), 1);
    EXPECT_TRUE(scanner.lastFailure().has_value());

    scanner.patchText({45, 0}, u"b");
    EXPECT_EQ(scanner.failedBlockCount(), 0);
    EXPECT_EQ(scanner.lastFailure(), std::nullopt);
    EXPECT_FALSE(scanner.retryFailedRegions());
    EXPECT_TRUE(sameScan(scanner, *freshScan(runaway, scanner.text())));
}

// A block keeps a few ordinary parts inline and the rest on the heap; either way it reads, copies, moves and
// compares the same.
TEST(BlockScanner, BlocksKeepTheirPartsWhereverTheyAreStored)
{
    using Part = BlockScanner::Block::Part;
    const auto *names = internedCaptureNames({"a", "b", "c", "d"});
    EXPECT_EQ(internedCaptureNames({"a", "b", "c", "d"}), names);
    const std::vector<std::pair<const char *, std::vector<Part>>> cases = {
        {"none", {}},
        {"inline", {{0, {0, 3}}, {2, {-4, 1}}, {3, {2, 1}}}},
        {"more than fit inline", {{0, {0, 3}}, {1, {1, 1}}, {2, {2, 1}}, {3, {3, 1}}}},
        {"far from the match start", {{1, {70000, 2}}}},
        {"far before it", {{1, {-40000, 2}}}},
        {"a capture index too large to pack", {{70000, {0, 1}}}},
        {"a capture index past a byte", {{300, {0, 1}}}},
        {"a start past a byte", {{1, {200, 2}}, {2, {-129, 1}}}},
        {"a part longer than 65535", {{1, {0, 70000}}}},
    };
    for (const auto &[name, parts] : cases) {
        SCOPED_TRACE(name);
        const BlockScanner::Block block(5, 80000, parts, names, 3, 4);
        EXPECT_EQ(block.parts().toVector(), parts);
        EXPECT_EQ(block.stackAfterIndex(), 3);
        EXPECT_EQ(block.frameCountAfter, 4);
        BlockScanner::Block copy = block;
        EXPECT_TRUE(copy.sameMatch(block));
        BlockScanner::Block moved = std::move(copy);
        EXPECT_EQ(moved.parts().toVector(), parts);
        moved = BlockScanner::Block(0, 80000, {}, names);
        EXPECT_EQ(moved.sameMatch(block), parts.empty());
        EXPECT_FALSE(BlockScanner::Block(0, 80000, parts, nullptr).sameMatch(block));
        // A block that gets child scanners keeps its parts.
        BlockScanner::Block withChildren = block;
        withChildren.editCaches();
        EXPECT_EQ(withChildren.parts().toVector(), parts);
        EXPECT_TRUE(withChildren.sameMatch(block));
        EXPECT_EQ(BlockScanner::Block(withChildren).parts().toVector(), parts);
    }
}

TEST(BlockScanner, BlocksKeepFrameIndicesAndPartsAtTheEdgesOfWhatFitsInline)
{
    // A block holds up to two parts of capture index < 64, start 0…63 and length < 4096, and a frame index below
    // 2^24 - 1, in place; anything past one of these moves to the block's extension.
    using Part = BlockScanner::Block::Part;
    const auto *names = internedCaptureNames({"a", "b", "c", "d"});
    const std::vector<std::pair<const char *, std::vector<Part>>> partCases = {
        {"the largest that fit", {{63, {63, 4095}}, {0, {0, 0}}}},
        {"a capture index of 64", {{64, {0, 1}}}},
        {"a start of 64", {{1, {64, 1}}}},
        {"a start before the match", {{1, {-1, 1}}}},
        {"a length of 4096", {{1, {0, 4096}}}},
        {"three parts", {{0, {0, 1}}, {1, {1, 1}}, {2, {2, 1}}}},
    };
    const std::vector<std::optional<int64_t>> stackCases = {std::nullopt, 0, 0xFFFFFE, 0xFFFFFF,
                                                            std::numeric_limits<int32_t>::max()};
    for (const auto &[name, parts] : partCases) {
        for (const auto stack : stackCases) {
            SCOPED_TRACE(std::string(name) + ", frame " + (stack ? std::to_string(*stack) : "none"));
            const BlockScanner::Block block(5, 80000, parts, names, stack, 0x7FFFFFFF);
            EXPECT_EQ(block.parts().toVector(), parts);
            EXPECT_EQ(block.stackAfterIndex(), stack);
            EXPECT_EQ(block.frameCountAfter, 0x7FFFFFFF);
            // The same match whichever way each block stores it.
            EXPECT_TRUE(block.sameMatch(BlockScanner::Block(0, 80000, parts, names, 0, 1)));

            BlockScanner::Block copy = block;
            EXPECT_EQ(copy.parts().toVector(), parts);
            EXPECT_EQ(copy.stackAfterIndex(), stack);
            BlockScanner::Block moved = std::move(copy);
            EXPECT_EQ(moved.parts().toVector(), parts);
            EXPECT_EQ(moved.stackAfterIndex(), stack);

            // Moving the frame index across the inline limit and back keeps the parts.
            moved.setStackAfterIndex(0x1000000);
            EXPECT_EQ(moved.stackAfterIndex(), 0x1000000);
            EXPECT_EQ(moved.parts().toVector(), parts);
            moved.setStackAfterIndex(stack);
            EXPECT_EQ(moved.stackAfterIndex(), stack);
            EXPECT_EQ(moved.parts().toVector(), parts);

            // Child scanners keep both.
            BlockScanner::Block withChildren = block;
            withChildren.editCaches();
            EXPECT_EQ(withChildren.parts().toVector(), parts);
            EXPECT_EQ(withChildren.stackAfterIndex(), stack);
            withChildren.setStackAfterIndex(7);
            EXPECT_EQ(BlockScanner::Block(withChildren).stackAfterIndex(), 7);
        }
    }
}

TEST(BlockScanner, FramesShareCapturedTextsAndKeepTheirParents)
{
    const BlockSyntax::FrameCaptures texts{{"tag", u"div"}};
    BlockScanner::Frame outer{0, std::nullopt, 1, SharedFrameCaptures(texts)};
    BlockScanner::Frame inner{1, std::optional<int32_t>(0), 2, outer.captures};
    EXPECT_FALSE(outer.parentIndex);
    EXPECT_EQ(std::optional<int32_t>(inner.parentIndex), 0);
    EXPECT_EQ(inner.captures, outer.captures);
    EXPECT_EQ(inner.capturedTexts(), texts);

    // Equal texts captured apart make equal frames; no captures equal none captured.
    BlockScanner::Frame again{0, std::nullopt, 1, SharedFrameCaptures(texts)};
    EXPECT_FALSE(again.captures == outer.captures);
    EXPECT_EQ(again, outer);
    EXPECT_EQ((BlockScanner::Frame{0, std::nullopt, 1, {}}),
              (BlockScanner::Frame{0, std::nullopt, 1, SharedFrameCaptures(BlockSyntax::FrameCaptures{})}));
    EXPECT_FALSE((BlockScanner::Frame{0, std::nullopt, 1, {}}) == outer);

    // The texts live as long as any frame holds them.
    BlockScanner::Frame kept = inner;
    outer = {};
    inner = std::move(again);
    EXPECT_EQ(kept.capturedTexts(), texts);
    EXPECT_EQ(std::optional<int32_t>(BlockScanner::Frame{0, std::optional<int64_t>(0x7FFFFFFF), 1, {}}.parentIndex),
              0x7FFFFFFF);
}

TEST(BlockScanner, PartsAndChildScanners)
{
    // "[…]" holds words scanned by a child syntax; "whole" also names a capture of the pattern.
    const auto host = syntax(R"((?<box>\[(?<inner>[^\]]*)\])|(?<whole>#))");
    const auto words = syntax("(?<w>[a-z]+)");
    const auto other = syntax("(?<w>[a-z])");
    BlockScanner scanner(host);
    scanner.patchText({0, 0}, u"x [ab cd] y [] #");
    ASSERT_EQ(scanner.blocks().size(), 3u);
    EXPECT_EQ(BlockScanner::partRange("whole", scanner.blocks()[0]), (UTF16Range{0, 7}));
    EXPECT_EQ(BlockScanner::partRange("whole", scanner.blocks()[2]), (UTF16Range{0, 1}));
    EXPECT_EQ(scanner.scanPart("inner", 3, words), nullptr);
    EXPECT_EQ(scanner.scanPart("inner", -1, words), nullptr);
    EXPECT_EQ(scanner.scanPart("whole", 0, words) != nullptr, true);
    EXPECT_EQ(scanner.scanPart("box", 2, words), nullptr); // did not take part
    EXPECT_TRUE(scanner.blocks()[2].caches().empty());

    const auto empty = scanner.scanPart("inner", 1, words);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->text().empty());
    EXPECT_TRUE(empty->blocks().empty());

    const auto child = scanner.scanPart("inner", 0, words);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->text(), u"ab cd");
    EXPECT_EQ(scanner.scanPart("inner", 0, words, 2), child);
    const auto replaced = scanner.scanPart("inner", 0, other);
    EXPECT_NE(replaced, child);
    EXPECT_EQ(scanner.scanPart("inner", 0, other), replaced);
    const auto kept = scanner.scanPart("inner", 1, words);
    EXPECT_EQ(kept, empty);

    // Edit inside the part: the child is patched. Edit before a part: it moves and is kept.
    scanner.patchText({4, 0}, u"z");
    EXPECT_EQ(scanner.blocks()[0].caches().at("inner"), replaced);
    EXPECT_EQ(replaced->text(), u"azb cd");
    EXPECT_EQ(scanner.blocks()[1].caches().at("inner"), empty);
    // A part whose length changes otherwise than by the edit loses its child.
    scanner.patchText({5, 0}, u"]");
    EXPECT_FALSE(scanner.blocks()[0].caches().contains("inner"));
    EXPECT_EQ(scanner.blocks()[1].caches().at("inner"), empty);
    EXPECT_TRUE(scanIsConsistent(scanner));
}

TEST(BlockScanner, PartsFollowTheOrderOfTheCaptureNames)
{
    // The names listed in another order than their groups, a group no name stands for, and a second alternative
    // whose match holds only its own groups.
    using Part = BlockScanner::Block::Part;
    const auto compiled = BlockSyntax::create("test", u"(?<a>x)(y)(?<b>z)|(?<c>w)", {"c", "b", "a"});
    for (const bool dispatch : {true, false}) {
        SCOPED_TRACE(dispatch ? "dispatched" : "searched whole");
        BlockSyntax::setStartDispatch(dispatch);
        BlockScanner scanner(compiled);
        scanner.patchText({0, 0}, u"xyz w");
        BlockSyntax::setStartDispatch(true);
        ASSERT_EQ(scanner.blocks().size(), 2u);
        EXPECT_EQ(scanner.blocks()[0].parts().toVector(), (std::vector<Part>{{1, {2, 1}}, {2, {0, 1}}}));
        EXPECT_EQ(scanner.blocks()[1].parts().toVector(), (std::vector<Part>{{0, {0, 1}}}));
    }
}

// MARK: - Random edits against fresh scans

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif
#else
constexpr bool underSanitizer = false;
#endif

struct RandomEditFixture
{
    const char *name;
    const QuorvelEditorFile *file;
    std::vector<std::u16string> fragments;
    // Parts whose child scanners the test keeps (part name, syntax), like a render does.
    std::vector<std::pair<std::string, std::shared_ptr<const BlockSyntax>>> nested;
};

// Every child scanner a block keeps must equal a fresh scan of its part's current text.
void expectChildrenCurrent(const BlockScanner &scanner)
{
    for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        for (const auto &[name, child] : block.caches()) {
            const auto range = BlockScanner::partRange(name, block);
            ASSERT_TRUE(range) << "child of a missing part " << name;
            const auto text = std::u16string_view(scanner.text())
                                  .substr(static_cast<size_t>(cursor.matchStart() + range->location),
                                          static_cast<size_t>(range->length));
            const auto fresh = freshScan(child->syntax(), text);
            ASSERT_TRUE(sameScan(*child, *fresh)) << "child " << name << " of block " << cursor.index();
            ASSERT_TRUE(scanIsConsistent(*child));
            expectChildrenCurrent(*child);
        }
    }
}

void fillChildren(BlockScanner &scanner, const RandomEditFixture &fixture)
{
    for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        for (const auto &[name, nestedSyntax] : fixture.nested) {
            scanner.scanPart(name, static_cast<int64_t>(cursor.index()), nestedSyntax, cursor.matchStart());
        }
    }
}

std::u16string randomText(std::mt19937 &random, const std::vector<std::u16string> &fragments, size_t count)
{
    std::u16string text;
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
    for (size_t i = 0; i < count; ++i) {
        text += fragments[pick(random)];
    }
    return text;
}

// A position that does not split a surrogate pair.
int64_t scalarBoundary(const std::u16string &text, int64_t position)
{
    if (position > 0 && position < static_cast<int64_t>(text.size()) && text[static_cast<size_t>(position)] >= 0xDC00 &&
        text[static_cast<size_t>(position)] <= 0xDFFF) {
        return position - 1;
    }
    return position;
}

TEST(BlockScannerRandomEdits, PatchedScanEqualsFreshScan)
{
    // A stopped clock: on a loaded machine a real search deadline could trip in one scan and not the other.
    UptimeClock::ScopedSource stopped([] { return 0.0; });
    const std::vector<std::u16string> common{u" ", u"\n", u"x", u"ab", u"é", u"😀", u"\t"};
    std::vector<RandomEditFixture> fixtures{
        {"script",
         &test::scriptDefinition(),
         {u"if", u"else", u"{", u"}", u"/*", u"*/", u"TODO", u"\"", u"\\", u"//", u"12", u"return", u"(", u"*"},
         {}},
        {"doc",
         &test::docDefinition(),
         {u"<<EOF", u"<<END", u"EOF", u"END", u"```", u"````", u"$x", u"${y}", u"'", u"js", u"`"},
         {}},
        {"page",
         &test::pageDefinition(),
         {u"<div>", u"</div>", u"<p class=a>", u"</p>", u"<script>", u"</script>", u"<style type=text/script>",
          u"</style>", u"<!--", u"-->", u"&amp;", u"if", u"{", u"}", u"\"", u"/*", u"*/", u"<", u">"},
         {{"code", bodySyntax(test::scriptDefinition())}, {"css", bodySyntax(test::scriptDefinition())}}},
        {"words",
         &test::wordsDefinition(),
         {u"if", u"else", u"{", u"}", u"/*", u"*/", u"TODO", u"\"", u".ab", u"abc", u"x.y",
          // a stretch of words long enough to be cut into several blocks
          std::u16string(150, u'w') + u" " + std::u16string(600, u'v') + u" " + std::u16string(300, u'u')},
         {}},
    };
    size_t edits = 0;
    for (auto &fixture : fixtures) {
        for (auto &fragment : common) {
            fixture.fragments.push_back(fragment);
        }
        const auto syntax = bodySyntax(*fixture.file);
        ASSERT_NE(syntax, nullptr) << fixture.name;
        // A fixed number of seeds keeps the run deterministic (about 0.5 s per fixture in a release build). The first
        // seed uses a long text, whose blocks span many chunks of the block list.
        const unsigned seeds = underSanitizer ? 40 : 200;
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            std::mt19937 random(seed * 7919 + static_cast<unsigned>(fixture.fragments.size()));
            BlockScanner scanner(syntax);
            const bool longText = seed == 1;
            scanner.patchText({0, 0}, randomText(random, fixture.fragments, longText ? 2000 : 60));
            for (int step = 0; step < (longText ? 20 : 60); ++step, ++edits) {
                const auto &text = scanner.text();
                const auto length = static_cast<int64_t>(text.size());
                std::uniform_int_distribution<int64_t> at(0, length);
                int64_t location = scalarBoundary(text, at(random));
                std::uniform_int_distribution<int64_t> span(0, std::min<int64_t>(8, length - location));
                int64_t end = scalarBoundary(text, location + (random() % 3 == 0 ? 0 : span(random)));
                end = std::max(end, location);
                const auto replacement = randomText(random, fixture.fragments, random() % 3);
                SCOPED_TRACE(std::string(fixture.name) + " seed " + std::to_string(seed) + " step " +
                             std::to_string(step) + ": replace (" + std::to_string(location) + ", " +
                             std::to_string(end - location) + ") of \"" + utf8(text) + "\" by \"" + utf8(replacement) +
                             "\"");
                scanner.patchText({location, end - location}, replacement);
                const auto fresh = freshScan(syntax, scanner.text());
                ASSERT_TRUE(scanIsConsistent(scanner));
                ASSERT_TRUE(sameScan(scanner, *fresh));
                expectChildrenCurrent(scanner);
                if (HasFatalFailure()) {
                    return;
                }
                fillChildren(scanner, fixture);
            }
        }
    }
    if (!underSanitizer) {
        EXPECT_GT(edits, 3000u);
    }
    RecordProperty("edits", static_cast<int>(edits));
}

// A scanner reading its owner's text, which holds each edit before the scanner hears of it, keeps the blocks,
// frames and text of a scanner with its own copy; an edit the owner did not make is refused.
TEST(BlockScannerRandomEdits, ASharedTextPatchesAsAnOwnCopyDoes)
{
    UptimeClock::ScopedSource stopped([] { return 0.0; });
    const std::vector<std::u16string> fragments{u"if", u"{", u"}", u"/*", u"*/", u"\"", u"//", u"return", u" ",
                                                u"\n", u"x", u"é", u"😀",  u"`",  u"${", u"@",  u"12",     u"3"};
    // The brace syntax leaves text that nothing matches (digits) outside every block, at the end too.
    for (const auto &syntax : {bodySyntax(test::scriptDefinition()), braceSyntax()}) {
        ASSERT_NE(syntax, nullptr);
        for (unsigned seed = 1; seed <= 40; ++seed) {
            std::mt19937 random(seed);
            std::u16string owned = randomText(random, fragments, seed == 1 ? 2000 : 60);
            BlockScanner own(syntax);
            BlockScanner shared(syntax);
            own.patchText({0, 0}, owned);
            shared.patchText({0, 0}, owned);
            ASSERT_FALSE(shared.shareText(owned + u"x"));
            ASSERT_TRUE(shared.shareText(owned));
            ASSERT_EQ(shared.text().data(), owned.data());
            for (int step = 0; step < 40; ++step) {
                const auto length = static_cast<int64_t>(owned.size());
                std::uniform_int_distribution<int64_t> at(0, length);
                const int64_t location = scalarBoundary(owned, at(random));
                std::uniform_int_distribution<int64_t> span(0, std::min<int64_t>(8, length - location));
                const int64_t end = std::max(location, scalarBoundary(owned, location + span(random)));
                const auto replacement = randomText(random, fragments, random() % 3);
                SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
                owned.replace(static_cast<size_t>(location), static_cast<size_t>(end - location), replacement);
                shared.patchText({location, end - location}, replacement);
                own.patchText({location, end - location}, replacement);
                ASSERT_EQ(own.text(), shared.text());
                ASSERT_EQ(shared.scannedLength(), static_cast<int64_t>(owned.size()));
                ASSERT_TRUE(scanIsConsistent(shared));
                ASSERT_TRUE(sameScan(shared, own));
            }
            // The owner's text no longer matches the blocks: refused, nothing changed.
            owned += u"zz";
            expectScannerError(
                [&] {
                    shared.patchText({0, 0}, u"y");
                },
                "The edit range must be valid in the old text and must not split a Unicode scalar.");
        }
    }
}

} // namespace
} // namespace quorvel
