// Colouring and indentation of any text with every shipped definition file. The first byte picks the
// definition, the second where an edit and Return happen; the rest is the text, of at most `maximumText` bytes
// (the target's -max_len): the work grows with the text, and half a kilobyte holds any construct the definitions
// know. Runs stay inside the range asked for, indentation lines tile the text, and Return's edit stays inside the
// text.
//
// The definitions are read once and shared by the engine each input makes; each has coloured and indented a
// sample once before the first input, so that what a definition compiles on first use (and keeps) is not taken
// for a leak of the input that happened to come first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Logger.h"
#include "Platform/UTF16.h"
#include "Syntax/BlockSyntaxColoring.h"
#include "Syntax/QuorvelEditorFile.h"
#include "Syntax/SyntaxIndentation.h"

namespace {

using namespace quorvel;

constexpr std::size_t maximumText = 512;

using SharedEditor = BlockSyntaxColoring::SharedEditor;

const std::vector<SharedEditor> &definitions()
{
    static const std::vector<SharedEditor> files = [] {
        LogCapture quiet; // the definitions' own load messages are not what is fuzzed
        std::vector<std::filesystem::path> paths;
        const auto folder = std::filesystem::path(QUORVEL_SOURCE_DIR) / "resources" / "QuorvelEditors";
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().ends_with(".quorveleditor.html")) {
                paths.push_back(entry.path());
            }
        }
        std::sort(paths.begin(), paths.end());
        std::vector<SharedEditor> read;
        for (const auto &path : paths) {
            read.push_back(std::make_shared<const QuorvelEditorFile>(path));
        }
        if (read.empty()) {
            std::abort();
        }
        const std::u16string sample =
            u"<p class=\"a\">x</p><style>a { b: 1 }</style><script>if (a) { f(\"s\", 1); }"
            u"</script>\n# Title\n```js\nlet x = [1, 'y']; // c\n```\n\tdef f():\n\t\treturn 0\n";
        for (const auto &file : read) {
            BlockSyntaxColoring warm(file, read, [](std::string_view, const LogFields &) {});
            warm.replaceText(sample);
            (void)warm.colorRuns({0, static_cast<int64_t>(sample.size())});
            if (warm.supportsIndentation()) {
                (void)warm.indentationLines(sample);
            }
        }
        return read;
    }();
    return files;
}

void checkRuns(const std::vector<BlockSyntaxColoring::ColorRun> &runs, UTF16Range range)
{
    for (const auto &run : runs) {
        if (run.range.location < range.location || run.range.length < 0 ||
            run.range.location + run.range.length > range.location + range.length) {
            std::abort();
        }
    }
}

void checkLines(const std::vector<SyntaxIndentation::Line> &lines, size_t length)
{
    if (lines.empty() || lines.front().start != 0 || lines.back().end != static_cast<int64_t>(length)) {
        std::abort();
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto &line = lines[i];
        if (line.contentsEnd < line.start || line.end < line.contentsEnd || line.level < 0 ||
            line.level > SyntaxIndentation::storedLevelLimit || (i > 0 && lines[i - 1].end != line.start)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const auto &files = definitions();
    const auto &definition = files[data[0] % files.size()];
    const std::u16string text =
        utf16(std::string_view(reinterpret_cast<const char *>(data) + 2, std::min(size - 2, maximumText)));
    const auto length = static_cast<int64_t>(text.size());
    const int64_t at = length * data[1] / 255;

    BlockSyntaxColoring coloring(definition, files, [](std::string_view, const LogFields &) {});
    coloring.replaceText(text);
    const UTF16Range whole{0, length};
    checkRuns(coloring.colorRuns(whole), whole);
    const UTF16Range tail{at, length - at};
    checkRuns(coloring.colorRuns(tail), tail);

    if (coloring.supportsIndentation()) {
        checkLines(coloring.indentationLines(text), text.size());
        const auto edit = SyntaxIndentation::returnEdit(
            text, {at, 0}, data[1] & 1, u"\t", [&](std::u16string_view t) { return coloring.indentationLines(t); });
        if (edit) {
            const int64_t location = edit->at("location").get<int64_t>();
            const int64_t editLength = edit->at("length").get<int64_t>();
            if (location < 0 || editLength < 0 || location + editLength > length) {
                std::abort();
            }
        }
    }

    // An edit in the middle: a line break and an opening bracket, as typing them would.
    std::u16string edited = text;
    edited.insert(static_cast<size_t>(at), u"\n{");
    coloring.patchText({at, 0}, u"\n{");
    const UTF16Range editedWhole{0, static_cast<int64_t>(edited.size())};
    checkRuns(coloring.colorRuns(editedWhole), editedWhole);
    if (coloring.supportsIndentation()) {
        checkLines(coloring.indentationLines(edited), edited.size());
    }
    return 0;
}
