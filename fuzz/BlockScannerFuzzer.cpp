// Feeds edit sequences to the incremental block scanner and checks after every edit that the patched scan equals
// a fresh scan of the same text, for syntaxes with frames, continuation and end patterns, frame references, a
// child syntax and matches without parts. Input: one byte choosing the syntax, then edits of five bytes each
// (location, length, and three fragment choices for the replacement).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Syntax/BlockScanner.h"
#include "Syntax/QuorvelEditorFile.h"

namespace {

using namespace quorvel;

// The frame patterns are attached while the syntax can still be changed; callers then get it as
// shared and const, so several scanners can use one compiled syntax. The capture names are read
// from a narrowed copy of the same pattern, one char per UTF-16 unit, which holds only while the
// patterns stay ASCII.
std::shared_ptr<const BlockSyntax> compile(const char *name, const std::u16string &pattern,
                                           std::vector<BlockSyntax::FramePattern> frames = {})
{
    std::string utf8(pattern.begin(), pattern.end()); // the patterns below are ASCII
    auto syntax = BlockSyntax::create(name, pattern, QuorvelEditorFile::captureNames(utf8));
    syntax->setFramePatterns(std::move(frames));
    return syntax;
}

// One grammar with the text pieces to build its input from. The last two fields go together: with
// a null nested syntax no child scan is made and the part name is not read.
struct Language
{
    std::shared_ptr<const BlockSyntax> syntax;
    // Includes pieces of tokens as well as whole ones, so that an edit can split or join matches:
    // a lone backtick put after three of them makes a fence of four.
    std::vector<std::u16string> fragments;
    std::string nestedPart;
    std::shared_ptr<const BlockSyntax> nested;
};

const std::vector<Language> &languages()
{
    // Compiled on the first call and kept for the whole process, since every run needs the same
    // patterns.
    static const std::vector<Language> list = [] {
        const auto words = compile("words", uR"((?<word>[a-z]+)|(?<brace>\{))",
                                   {{"block", {}, {"brace"}, {}, {compile("block.end", uR"((?<close>\}))")}}});
        std::vector<Language> result;
        // A string without its closing quote matches to the end of the text, so one inserted quote
        // can change every block after it. The emoji takes two UTF-16 units, which is what the
        // surrogate checks on edit positions are for.
        result.push_back(
            {compile(
                 "script",
                 uR"((?<comment>//[^\n]*)|(?<open>/\*)|(?<string>"(?:[^"\\]|\\[\s\S]?)*(?:"|\z))|(?<keyword>\b(?:if|else)\b)|(?<brace>\{))",
                 {{"comment",
                   {},
                   {"open"},
                   {compile("comment.continue", uR"((?<todo>\bTODO\b))")},
                   {compile("comment.end", uR"((?<close>\*/))")}},
                  {"block", {}, {"brace"}, {}, {compile("block.end", uR"((?<closeBrace>\}))")}}}),
             {u"if", u"else", u"{", u"}", u"/*", u"*/", u"TODO", u"\"", u"\\", u"//", u" ", u"\n", u"x", u"😀"},
             "",
             nullptr});
        // The end patterns refer back to the opening match: a heredoc opened by <<EOF closes at a
        // line holding just EOF, and a fence of four backticks needs four to close. Editing the
        // opener therefore moves the end as well.
        result.push_back({compile("doc", uR"((?<heredoc><<(?<tag>[A-Z]+))|(?<fence>`{3,})|(?<variable>\$[a-z]+))",
                                  {{"heredoc",
                                    {},
                                    {"heredoc"},
                                    {compile("heredoc.continue", uR"((?<interpolation>\$\{[a-z]+\}))")},
                                    {compile("heredoc.end", uR"((?m)^(?<terminator>${frame.tag})$)")}},
                                   {"fence",
                                    {"heredoc"},
                                    {"fence"},
                                    {},
                                    {compile("fence.end", uR"((?m)^(?<closeFence>`{${frame.fence.length}})$)")}}}),
                          {u"<<EOF", u"<<E", u"EOF", u"E", u"```", u"````", u"$x", u"${y}", u"\n", u" ", u"`"},
                          "",
                          nullptr});
        // The code part runs to the first closing script tag or, without one, to the end of the
        // text, so removing that tag lengthens the part that the child syntax scans.
        result.push_back(
            {compile(
                 "page",
                 uR"((?<scriptTag><script>)(?<code>[\s\S]*?)(?<scriptEnd></script>|\z)|(?<open><(?<tagName>[a-z]+)>)|(?<close></[a-z]+>))",
                 {{"element", {}, {"open"}, {}, {compile("element.end", uR"((?<close></${frame.tagName}>))")}}}),
             {u"<a>", u"</a>", u"<b>", u"</b>", u"<script>", u"</script>", u"{", u"}", u"x", u" ", u"<", u">", u"\n"},
             "code",
             words});
        // Words, property names and the closing brace match without parts (they colour nothing), inside a comment
        // too; a long word lets a line of them reach the most a block's plain text holds.
        result.push_back(
            {compile("plain words", uR"((?<keyword>\b(?:if|else)\b)|[a-z]+|\.[a-z]+|(?<open>/\*)|(?<brace>\{))",
                     {{"comment",
                       {},
                       {"open"},
                       {compile("comment.continue", uR"((?<todo>\bTODO\b)|[a-z]+)")},
                       {compile("comment.end", uR"((?<close>\*/))")}},
                      {"block", {}, {"brace"}, {}, {compile("block.end", uR"(\})")}}}),
             {u"if", u"ab", u".x", u"{", u"}", u"/*", u"*/", u"TODO", u" ", u"\n", u"x", std::u16string(500, u'w')},
             "",
             nullptr});
        return result;
    }();
    return list;
}

// Compares text, frames and blocks, but not the child scanners a block keeps; childrenCurrent
// covers those. The block counts must be compared first, because the loop tests only one cursor
// for its end.
bool sameScan(const BlockScanner &a, const BlockScanner &b)
{
    if (a.text() != b.text() || a.blocks().size() != b.blocks().size() || a.frames() != b.frames()) {
        return false;
    }
    for (auto x = a.blocks().cursorAt(0), y = b.blocks().cursorAt(0); !x.atEnd(); x.advance(), y.advance()) {
        const auto &p = x.block();
        const auto &q = y.block();
        // The state after each block counts too: a patch that finds the right matches but carries
        // the wrong frames onward fails here.
        if (p.plainTextLength != q.plainTextLength || !p.sameMatch(q) || p.stackAfterIndex() != q.stackAfterIndex() ||
            p.frameCountAfter != q.frameCountAfter) {
            return false;
        }
    }
    return true;
}

// Every kept child scanner describes its part's current text.
bool childrenCurrent(const BlockScanner &scanner)
{
    for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        for (const auto &[name, child] : block.caches()) {
            const auto range = BlockScanner::partRange(name, block);
            // A child kept for a part that its block does not have is stale, so it counts as a
            // failure.
            if (!range) {
                return false;
            }
            BlockScanner fresh(child->syntax());
            // The part's range is relative to the match. In "x<script>{" the match starts at 1 and
            // the code part at 8 within it, so the child must describe the text from 9, the brace.
            fresh.patchText({0, 0}, std::u16string_view(scanner.text())
                                        .substr(static_cast<size_t>(cursor.matchStart() + range->location),
                                                static_cast<size_t>(range->length)));
            if (!sameScan(*child, fresh)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const auto &language = languages()[data[0] % languages().size()];
    BlockScanner scanner(language.syntax);
    try {
        // Stops after 64 edits and ignores a tail shorter than five bytes. With 11 bytes of input,
        // edits are read at 1 and 6.
        for (size_t at = 1; at + 5 <= size && at < 1 + 5 * 64; at += 5) {
            const auto &text = scanner.text();
            const auto length = static_cast<int64_t>(text.size());
            // The modulus is length + 1 so that the end of the text can be chosen: with length 10,
            // byte 21 gives 10, an append. One byte reaches no further than position 255.
            int64_t location = length == 0 ? 0 : data[at] % (length + 1);
            // Steps back from the second half of a surrogate pair, so that the edit does not cut a
            // character in two: in "x😀" location 2 becomes 1.
            if (location > 0 && location < length && text[static_cast<size_t>(location)] >= 0xDC00 &&
                text[static_cast<size_t>(location)] <= 0xDFFF) {
                --location;
            }
            // Removes at most seven units, fewer near the end of the text; the end then gets the
            // same surrogate check.
            int64_t end = std::min<int64_t>(length, location + data[at + 1] % 8);
            if (end > 0 && end < length && text[static_cast<size_t>(end)] >= 0xDC00 &&
                text[static_cast<size_t>(end)] <= 0xDFFF) {
                --end;
            }
            // Keeps the removed length from being negative after the step back.
            end = std::max(end, location);
            std::u16string replacement;
            for (size_t i = 2; i < 5; ++i) {
                // The one value past the last fragment adds nothing: with 13 fragments, byte 13 is
                // an empty choice. Three empty choices make the edit a pure deletion.
                const auto choice = data[at + i] % (language.fragments.size() + 1);
                if (choice < language.fragments.size()) {
                    replacement += language.fragments[choice];
                }
            }
            // A copy, because text refers to the scanner's own text and the failure message needs
            // it as it was before the patch.
            const std::u16string before = text;
            scanner.patchText({location, end - location}, replacement);
            // The reference scan inserts the whole text into an empty scanner in one patch, so it
            // has no earlier state to reuse.
            BlockScanner fresh(language.syntax);
            fresh.patchText({0, 0}, scanner.text());
            if (!sameScan(scanner, fresh) || !childrenCurrent(scanner)) {
                if (std::getenv("QUORVEL_FUZZ_VERBOSE")) {
                    std::fprintf(stderr, "replace (%lld, %lld) of \"%s\" by \"%s\"\n", static_cast<long long>(location),
                                 static_cast<long long>(end - location),
                                 std::string(before.begin(), before.end()).c_str(),
                                 std::string(replacement.begin(), replacement.end()).c_str());
                }
                std::abort();
            }
            // Child scans are made after the check, so that the next edit has to patch a scanner
            // that already keeps children, and childrenCurrent then tests what became of them.
            // Without this step there would be none to test. The call is made for every block,
            // whether or not it has the part.
            if (language.nested) {
                for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
                    scanner.scanPart(language.nestedPart, static_cast<int64_t>(cursor.index()), language.nested,
                                     cursor.matchStart());
                }
            }
        }
    } catch (const Error &) {
        // A limit or a faulty pattern ends the sequence; the scanner is discarded, as its owner would.
    }
    return 0;
}
