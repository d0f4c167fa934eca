/*
 * Supplies scanner tests with ready definitions and with checks on scan results. Small helpers
 * assemble head texts, definitionFile wraps them in a page for the real reader, and the accessors
 * parse each fixture once and share it. bodySyntax takes the syntax out of a definition and
 * freshScan runs it over a text. scanIsConsistent then checks a single scan for internal
 * agreement, while sameScan compares a patched scan with a fresh one and uses describeBlocks to
 * make differences readable.
 */
#include "EngineTestSupport.h"

#include <sstream>

#include "Platform/UTF16.h"

namespace quorvel::test {

namespace {

// Inserts the content without escaping it. A double quote in it would end the attribute early, so
// it has to be written as a character reference.
std::string meta(const std::string &name, const std::string &content)
{
    return "<meta name=\"" + name + "\" content=\"" + content + "\">\n";
}

// Inserts the body as it is, which suits expressions full of quotes and ampersands. The body must
// not contain a literal closing script tag, which would end the block too soon; the page fixture
// writes that tag with an escaped slash, which matches the same text.
std::string script(const std::string &id, const std::string &body)
{
    return "<script type=\"text/plain\" id=\"" + id + "\">" + body + "</script>\n";
}

// A patch rescans from one block before the edit, so a patched scan equals a fresh one only when no failed
// match attempt that starts before that block reads text at the edit. The fixture patterns keep their failed
// attempts short: strings and comments, once opened, always match (to their end or the end of the text, a
// trailing backslash included), and tags stop at the next "<".
// clang-format off
const std::string scriptHead =
    meta("bridged-editor-extensions", "js script") +
    meta("bridged-editor-mime-types", "text/script") +
    script("bridged-editor-syntax-body-nsregularexpression",
           R"re((?<comment>//[^\n]*)|(?<open>/\*)|(?<string>"(?:[^"\\]|\\[\s\S]?)*(?:"|\z))|(?<keyword>\b(?:if|else|for|while|function|return|var)\b)|(?<number>\b[0-9]+\b)|(?<brace>\{))re") +
    script("bridged-editor-syntax-body-patterns", R"(
comment()
begin-capture: open
continue-NSRegularExpression: (?<todo>\bTODO\b)
end-NSRegularExpression: (?<close>\*/)
block()
begin-capture: brace
end-NSRegularExpression: (?<closeBrace>\})
)") +
    meta("bridged-editor-syntax-body-assignments",
         "comment: gray, open: gray, close: gray, todo: orange, string: #A31515, keyword: blue, number: purple") +
    meta("bridged-editor-syntax-body-indentation",
         "open(+0,+1;push:brace)-NSRegularExpression: \\{\n"
         "close(+0,+0;pop:brace)-NSRegularExpression: \\}\n"
         "comment(+0,+0;preserve)-NSRegularExpression: /\\*[\\s\\S]*?\\*/");

// The end expressions depend on what opened the frame. A here-document opened with the tag END
// closes at a line holding just END, and a fence of four backticks needs a line of exactly four,
// since its length is filled in as the repeat count. An interpolation is found just inside a
// here-document, being part of a continuation expression. The closing quote is optional, so an
// unfinished quote still matches up to the end of its line.
const std::string docHead =
    meta("bridged-editor-extensions", "doc") +
    script("bridged-editor-syntax-body-nsregularexpression",
           R"re((?<heredoc><<(?<tag>[A-Z]+))|(?<fence>`{3,})(?<lang>[a-z]*)|(?<variable>\$[a-z]+)|(?<quote>'[^'\n]*'?))re") +
    script("bridged-editor-syntax-body-patterns", R"(
heredoc()
begin-capture: heredoc
continue-NSRegularExpression: (?<interpolation>\$\{[a-z]+\})
end-NSRegularExpression: (?m)^(?<terminator>${frame.tag})$
fence()
begin-capture: fence
end-NSRegularExpression: (?m)^(?<closeFence>`{${frame.fence.length}})$
)") +
    meta("bridged-editor-syntax-body-assignments",
         "heredoc: purple, terminator: purple, fence: gray, closeFence: gray, lang: errorBackground, "
         "variable: teal, interpolation: teal, quote: green");

// The order of alternatives matters: script and typed style elements stand before the general
// opening tag, which would otherwise claim them and open an element frame. Their contents run
// lazily to the closing tag or, failing that, to the end of the text. A style tag without a type
// falls through to the general case. The css assignment takes its language from the captured type,
// for example text/script, the mime type that the script fixture declares.
const std::string pageHead =
    meta("bridged-editor-extensions", "page htm") +
    meta("bridged-editor-mime-types", "text/page") +
    script("bridged-editor-syntax-body-nsregularexpression",
           R"re((?<comment><!--[\s\S]*?(?:-->|\z))|(?<scriptTag><script\b[^<>]*>)(?<code>[\s\S]*?)(?<scriptEnd><\/script\s*>|\z)|(?<styleTag><style\s+type=(?<styleType>[a-z/]+)>)(?<css>[\s\S]*?)(?<styleEnd><\/style>|\z)|(?<open><(?<tagName>[a-z]+)\b[^<>]*>)|(?<close></[a-z]+\s*>)|(?<entity>&[a-z]+;))re") +
    script("bridged-editor-syntax-body-patterns", R"(
element()
begin-capture: open
end-NSRegularExpression: (?<close></${frame.tagName}\s*>)
)") +
    meta("bridged-editor-syntax-body-assignments",
         "comment: gray, scriptTag: blue, scriptEnd: blue, code: script.body, styleTag: blue, "
         "css: $styleType.body, open: blue, tagName: maroon, close: blue, entity: red");

// Words, property names and the closing brace are matched without any part: they colour nothing.
const std::string wordsHead =
    meta("bridged-editor-extensions", "words") +
    script("bridged-editor-syntax-body-nsregularexpression",
           R"re((?<keyword>\b(?:if|else)\b)|[a-z]+|\.[a-z]+|(?<open>/\*)|(?<string>"[^"\n]*"?)|(?<brace>\{))re") +
    script("bridged-editor-syntax-body-patterns", R"(
comment()
begin-capture: open
continue-NSRegularExpression: (?<todo>\bTODO\b)|[a-z]+
end-NSRegularExpression: (?<close>\*/)
block()
begin-capture: brace
end-NSRegularExpression: \}
)") +
    meta("bridged-editor-syntax-body-assignments",
         "keyword: blue, open: gray, close: gray, todo: orange, string: green, brace: purple");
// clang-format on

} // namespace

// The file name matters beyond the path, because the reader derives the default name and the
// identifier from it. The head is placed between the head tags, where entries count; the body
// stays empty.
QuorvelEditorFile definitionFile(const std::string &fileName, const std::string &head)
{
    return QuorvelEditorFile("/resources/QuorvelEditors/" + fileName,
                             "<!DOCTYPE html>\n<html>\n<head>\n" + head + "\n</head>\n<body></body>\n</html>\n");
}

const QuorvelEditorFile &scriptDefinition()
{
    // Parsed on the first call and kept until the program ends, so references to it stay valid.
    // The head strings are built during start-up, so call this from running tests and not from
    // another file's static initialiser.
    static const QuorvelEditorFile file = definitionFile("Script.quorveleditor.html", scriptHead);
    return file;
}

const QuorvelEditorFile &docDefinition()
{
    static const QuorvelEditorFile file = definitionFile("Doc.quorveleditor.html", docHead);
    return file;
}

const QuorvelEditorFile &pageDefinition()
{
    static const QuorvelEditorFile file = definitionFile("Page.quorveleditor.html", pageHead);
    return file;
}

const QuorvelEditorFile &wordsDefinition()
{
    static const QuorvelEditorFile file = definitionFile("Words.quorveleditor.html", wordsHead);
    return file;
}

const std::vector<QuorvelEditorFile> &allDefinitions()
{
    // The initialiser list copies the definitions, so these elements are separate objects from the
    // ones that the single accessors return. Compare them by content, not by address.
    static const std::vector<QuorvelEditorFile> files{pageDefinition(), scriptDefinition(), docDefinition()};
    return files;
}

// Returns null when the definition has no body syntax, for example because a faulty expression
// made the reader drop it. The result shares ownership, so a scanner can hold on to it by itself.
std::shared_ptr<const BlockSyntax> bodySyntax(const QuorvelEditorFile &file)
{
    const auto *body = file.namedSyntax("Body");
    return body ? body->syntax : nullptr;
}

// Walks the blocks once with running totals, then the frame table, and stops at the first broken
// rule with a message naming the block or frame. Block rules come first because the frame table is
// checked against the last block's count.
testing::AssertionResult scanIsConsistent(const BlockScanner &scanner)
{
    const auto &blocks = scanner.blocks();
    const auto &frames = scanner.frames();
    int64_t total = 0;
    int64_t previousFrameCount = 0;
    for (auto cursor = blocks.cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        const auto i = cursor.index();
        // Compared before this block is added: the start has to equal the length of everything
        // before it. After a first block with 2 units of plain text and a match of 2, the second
        // must start at 4.
        if (cursor.start() != total) {
            return testing::AssertionFailure() << "block " << i << " starts at " << cursor.start();
        }
        total += block.plainTextLength + block.length;
        if (block.plainTextLength < 0 || block.length < 0) {
            return testing::AssertionFailure() << "block " << i << " has a negative length";
        }
        const bool last = i + 1 == blocks.size();
        // A block without a match can only hold the plain text left after the last match, so it
        // must be last and carry neither parts nor capture names. Anywhere else it would mean that
        // the scanner stopped too early or failed to merge.
        if (block.length == 0 && (!last || !block.parts().empty() || !block.captureNames().empty())) {
            return testing::AssertionFailure() << "empty block " << i << " is not a bare last block";
        }
        for (const auto part : block.parts()) {
            // Part ranges count from the start of the match, not of the text, so the match length
            // is their upper limit.
            if (part.range.location < 0 || part.range.end() > block.length) {
                return testing::AssertionFailure()
                       << "part " << block.name(part) << " of block " << i << " lies outside its match";
            }
        }
        // The count covers the frames recorded so far, open or closed, so closing a frame must not
        // lower it.
        if (block.frameCountAfter < previousFrameCount) {
            return testing::AssertionFailure() << "frame count falls at block " << i;
        }
        previousFrameCount = block.frameCountAfter;
        // A block may refer only to frames already counted when it ends: with a count of 3, the
        // valid indices are 0 to 2. An absent index passes.
        if (block.stackAfterIndex() &&
            (*block.stackAfterIndex() < 0 || *block.stackAfterIndex() >= block.frameCountAfter)) {
            return testing::AssertionFailure() << "block " << i << " refers to frame " << *block.stackAfterIndex()
                                               << " of " << block.frameCountAfter;
        }
    }
    // The same sum is held against the scanner's text and against the length that the block
    // container reports, so a container whose own total has drifted after a patch is caught as
    // well.
    if (total != static_cast<int64_t>(scanner.text().size()) || total != blocks.textLength()) {
        return testing::AssertionFailure() << "blocks cover " << total << " of " << scanner.text().size();
    }
    // A mismatch here means that the table holds frames no block accounts for, such as leftovers
    // of an earlier scan, or lacks some that blocks rely on.
    if (!blocks.empty() && blocks.back().frameCountAfter != static_cast<int64_t>(frames.size())) {
        return testing::AssertionFailure()
               << "last frame count " << blocks.back().frameCountAfter << " but " << frames.size() << " frames";
    }
    // Handled apart from the check above, which needs a last block to read its count from.
    if (blocks.empty() && !frames.empty()) {
        return testing::AssertionFailure() << "frames without blocks";
    }
    const auto patternCount = static_cast<int64_t>(scanner.syntax()->framePatterns().size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto &frame = frames[i];
        if (frame.patternIndex < 0 || frame.patternIndex >= patternCount) {
            return testing::AssertionFailure() << "frame " << i << " has pattern " << frame.patternIndex;
        }
        if (frame.parentIndex) {
            // A parent must come earlier in the table, which rules out cycles. The range is tested
            // before the index is used below, because a negative value converted to size_t would
            // read far outside the table.
            if (*frame.parentIndex < 0 || *frame.parentIndex >= static_cast<int64_t>(i)) {
                return testing::AssertionFailure() << "frame " << i << " has parent " << *frame.parentIndex;
            }
            // Depth starts at 1 for a frame without a parent and grows by one per level, so three
            // nested frames have depths 1, 2 and 3.
            if (frame.depth != frames[static_cast<size_t>(*frame.parentIndex)].depth + 1) {
                return testing::AssertionFailure() << "frame " << i << " has depth " << frame.depth;
            }
        } else if (frame.depth != 1) {
            return testing::AssertionFailure() << "outermost frame " << i << " has depth " << frame.depth;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult sameScan(const BlockScanner &patched, const BlockScanner &fresh)
{
    if (patched.text() != fresh.text()) {
        return testing::AssertionFailure() << "texts differ";
    }
    // Must come before the loop, which tests just one cursor for the end and would otherwise run
    // the other past its last block.
    if (patched.blocks().size() != fresh.blocks().size()) {
        return testing::AssertionFailure()
               << "block counts differ: " << patched.blocks().size() << " vs " << fresh.blocks().size()
               << "\npatched: " << describeBlocks(patched) << "\nfresh:   " << describeBlocks(fresh);
    }
    auto a = patched.blocks().cursorAt(0);
    auto b = fresh.blocks().cursorAt(0);
    for (; !a.atEnd(); a.advance(), b.advance()) {
        const auto &x = a.block();
        const auto &y = b.block();
        // Compares the plain text before the match, the match itself and the frame state after it.
        // Two scans can agree on the text and matches and still differ in the open frames, which
        // would show up only in later edits.
        if (x.plainTextLength != y.plainTextLength || !x.sameMatch(y) || x.stackAfterIndex() != y.stackAfterIndex() ||
            x.frameCountAfter != y.frameCountAfter) {
            return testing::AssertionFailure()
                   << "block " << a.index() << " differs\npatched: " << describeBlocks(patched)
                   << "\nfresh:   " << describeBlocks(fresh);
        }
    }
    if (patched.frames() != fresh.frames()) {
        return testing::AssertionFailure()
               << "frames differ: " << patched.frames().size() << " vs " << fresh.frames().size();
    }
    return testing::AssertionSuccess();
}

std::unique_ptr<BlockScanner> freshScan(const std::shared_ptr<const BlockSyntax> &syntax, std::u16string_view text)
{
    auto scanner = std::make_unique<BlockScanner>(syntax);
    // Replaces the empty range at the start of an empty scanner with the whole text. No earlier
    // blocks exist that could be reused, which makes the result a fair reference for patched
    // scans.
    scanner->patchText({0, 0}, text);
    return scanner;
}

std::string describeBlocks(const BlockScanner &scanner)
{
    std::ostringstream out;
    const std::u16string_view text = scanner.text();
    bool first = true;
    for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        if (!first) {
            // Separates blocks and is not part of the text. If the next plain text begins with a
            // blank, two stand side by side: the text "if b {" with the matches if and { gives
            // "[if]  b [{]".
            out << ' ';
        }
        first = false;
        // Offsets count UTF-16 units, so the text is cut first and each piece converted to UTF-8
        // afterwards. substr throws if a block starts beyond the text.
        out << utf8(text.substr(static_cast<size_t>(cursor.start()), static_cast<size_t>(block.plainTextLength)));
        // A last block without a match shows just its plain text, with no empty brackets. An
        // exclamation mark before the bracket marks a failed match.
        if (block.length > 0) {
            out << (block.isFailed() ? "![" : "[")
                << utf8(text.substr(static_cast<size_t>(cursor.matchStart()), static_cast<size_t>(block.length)))
                << ']';
        }
    }
    return out.str();
}

} // namespace quorvel::test
