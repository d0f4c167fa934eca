#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Log.h"
#include "Syntax/SyntaxValues.h"
#include "Syntax/UTF16Range.h"

namespace quorvel {

// Indentation by the rules of the definition files: the scan that gives every line its level and prefix flags,
// the edit for the Return key and the prefix operations behind it. Stateless; every offset is a UTF-16 offset.
namespace SyntaxIndentation {

// One line of a scanned text.
struct Line
{
    int64_t start = 0;
    int64_t contentsEnd = 0; // the line break, or the end of the text
    int64_t end = 0;         // after the line break
    int64_t level = 0;       // 0 … 40
    bool preservesPrefix = false;
    std::optional<int64_t> anchorLine;
    bool alignsPrefix = false;

    bool operator==(const Line &) const = default;
};

inline constexpr int64_t storedLevelLimit = 40;
inline constexpr size_t frameLimit = 4096;

// One line per line of `text` (CR, LF and CR LF end a line); never fails; at least one line. Logs
// "indentationScan", and "indentationRuleIgnored" as an error for a rule it had to leave out.
std::vector<Line> scan(std::u16string_view text, const std::vector<IndentationRule> &rules);

// The lines of `text` up to and including the one that holds offset `through` (every line when it is at or past
// the end), each exactly as `scan` gives it: a line depends only on the text before its end, and the text after
// it is not searched.
std::vector<Line> scanThrough(std::u16string_view text, const std::vector<IndentationRule> &rules, int64_t through);

// The state of a scan at the start of a line, from which the scan can go on as if it had run from the start.
struct Checkpoint
{
    struct Frame
    {
        std::string name;
        int level = 0;
        int64_t line = 0;

        bool operator==(const Frame &) const = default;
    };

    int64_t line = 0;     // the index of the line
    int64_t start = 0;    // its start
    int64_t position = 0; // where the next search starts (the end of the last match)
    int level = 0;
    std::vector<Frame> frames;
    int64_t preservedBefore = 0; // lines that start before it keep their prefix (a preserving match spans them)
    std::vector<bool> dropped;   // rules left out so far
    bool stopped = false;

    // The offset past which the text may change without changing this state.
    int64_t reach() const { return std::max(start, position); }
};

// What a resumed scan gives: the lines from the checkpoint's line through the one holding `through`. Anchors
// are line indices of the whole text, and may lie before `firstLine`.
struct Window
{
    int64_t firstLine = 0;
    std::vector<Line> lines;
};

// `scanThrough` resumed at `from` (a state `scan` passed through for this same text before it); when
// `checkpoints` is given, the states at every `checkpointInterval`-th line after `from`, and at the line starting
// at `alsoAt`, are appended to it.
Window scanFrom(std::u16string_view text, const std::vector<IndentationRule> &rules, const Checkpoint &from,
                int64_t through, std::vector<Checkpoint> *checkpoints = nullptr, int64_t checkpointInterval = 128,
                int64_t alsoAt = -1);

using LineSupplier = std::function<std::vector<Line>(std::u16string_view text)>;

// The edit for Return over `selection`: {"location", "length", "replacement"} in offsets of `text`, or none.
std::optional<nlohmann::json> returnEdit(std::u16string_view text, UTF16Range selection, bool zero,
                                         std::u16string_view unit, const LineSupplier &lines);

// The prefix of a closing line aligned to the line it closes, or none.
std::optional<std::u16string> completedPrefix(int64_t line, std::u16string_view text, const std::vector<Line> &lines,
                                              std::u16string_view unit = u"\t");

// The prefix that the line above (or the line it is anchored to) gives this line.
std::u16string guidedPrefix(int64_t line, std::u16string_view text, const std::vector<Line> &lines,
                            std::u16string_view unit = u"\t");

} // namespace SyntaxIndentation

} // namespace quorvel
