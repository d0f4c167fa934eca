/*
 * Builds a readable report of the structures a scan found. One walk over the blocks recovers the
 * line where each frame opens and closes, by comparing each block's frame count and stack top with
 * those of the block before; the frame table then supplies names, depths and captures. The entry
 * point for a text and a syntax name reuses a cached scanner when it can and otherwise scans the
 * text afresh, which has to finish before the report is built. Failures there come back as text in
 * place of the report.
 */
#include "Syntax/BlockScanner.h"

#include <algorithm>
#include <map>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Platform/Error.h"
#include "Platform/LogDuration.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Syntax/BlockSyntaxColoring.h"

namespace quorvel {

namespace {

// Bounds only the listed lines; the totals and the counts per name still cover every frame.
constexpr size_t listedFrameLimit = 500;
// Counted in nesting levels, not spaces: at two spaces a level the indent stops at 24.
constexpr int64_t indentationLimit = 12;
constexpr int32_t captureCharacterLimit = 80;

// Besides CR and LF this accepts NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR, so line numbers
// depend on this set.
bool isLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// Offsets at which lines begin: 0, then every offset after a line terminator (CR LF counts once).
std::vector<int64_t> lineStarts(std::u16string_view text)
{
    std::vector<int64_t> starts{0};
    const auto length = static_cast<int64_t>(text.size());
    int64_t position = 0;
    while (position < length) {
        int64_t end = position;
        while (end < length && !isLineTerminator(text[static_cast<size_t>(end)])) {
            ++end;
        }
        if (end < length) {
            // CR LF advances by two so that the pair ends one line: in "a\r\nb" the second line
            // begins at 3, not at 2.
            end += (text[static_cast<size_t>(end)] == u'\r' && end + 1 < length &&
                    text[static_cast<size_t>(end) + 1] == u'\n')
                       ? 2
                       : 1;
        }
        if (end <= position) {
            break;
        }
        starts.push_back(end);
        position = end;
    }
    return starts;
}

// The first `limit` user-perceived characters of `value`, line breaks shown as "↵".
std::string shownCapture(const std::u16string &value)
{
    std::u16string cut = value;
    // If ICU yields no iterator, the capture is shown whole rather than dropped.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && characters) {
        // This constructor aliases the characters of `value` instead of copying them, so `value`
        // has to stay unchanged while the iterator is in use.
        const icu::UnicodeString text(false, value.data(), static_cast<int32_t>(value.size()));
        characters->setText(text);
        int32_t end = characters->first();
        // Each step moves one boundary on. With 200 plain letters the loop ends at offset 80 and
        // the rest is cut; with 5 it reaches DONE first, and the value stays whole.
        for (int32_t count = 0; count < captureCharacterLimit && end != icu::BreakIterator::DONE; ++count) {
            end = characters->next();
        }
        if (end != icu::BreakIterator::DONE) {
            cut = value.substr(0, static_cast<size_t>(end));
        }
    }
    std::u16string shown;
    for (const char16_t c : cut) {
        // CR and LF are replaced one by one, so a CR LF pair shows two arrows. This keeps each
        // frame on one line of the report.
        if (c == u'\n' || c == u'\r') {
            shown += u'\u21B5';
        } else {
            shown += c;
        }
    }
    return utf8(shown);
}

} // namespace

std::string BlockScanner::structureSummary() const
{
    if (m_frames.empty()) {
        return "0 structures";
    }
    const auto starts = lineStarts(text());
    const auto lineOf = [&starts](int64_t offset) {
        const auto count = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
        return std::max<int64_t>(1, count);
    };
    std::vector<int64_t> startLines(m_frames.size(), 0);
    // An end line that stays empty marks a frame that the walk never saw closed.
    std::vector<std::optional<int64_t>> endLines(m_frames.size());
    int64_t previousFrameCount = 0;
    std::optional<int32_t> previousTop;
    for (auto cursor = m_blocks.cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        const int64_t matchStart = cursor.matchStart();
        // A grown count means this block opened a frame, whose index is the old count: going from
        // 2 to 3 opens frame 2. This case is tested first because opening also changes the stack
        // top, which would otherwise be taken for a close.
        if (previousFrameCount < block.frameCountAfter) {
            if (previousFrameCount < static_cast<int64_t>(m_frames.size())) {
                startLines[static_cast<size_t>(previousFrameCount)] = lineOf(matchStart);
            }
        } else if (previousTop && previousTop != block.stackAfterIndex()) {
            endLines[static_cast<size_t>(*previousTop)] = lineOf(matchStart);
        }
        previousFrameCount = block.frameCountAfter;
        previousTop = block.stackAfterIndex();
    }

    const auto &patterns = m_syntax->framePatterns();
    // An index outside the pattern table gives an empty name, under which such frames are also
    // counted.
    const auto patternName = [&patterns](const Frame &frame) -> std::string {
        return frame.patternIndex >= 0 && static_cast<size_t>(frame.patternIndex) < patterns.size()
                   ? patterns[static_cast<size_t>(frame.patternIndex)].name
                   : std::string();
    };
    const auto openCount = std::count_if(endLines.begin(), endLines.end(), [](const auto &end) { return !end; });
    // The ordered map lists the names in the same sorted order on each run.
    std::map<std::string, int64_t> counts;
    for (const auto &frame : m_frames) {
        ++counts[patternName(frame)];
    }

    std::string summary = std::to_string(m_frames.size()) + (m_frames.size() == 1 ? " structure" : " structures") +
                          " \u00B7 " + std::to_string(openCount) + " open\n";
    bool first = true;
    for (const auto &[name, count] : counts) {
        summary += (first ? "" : ", ") + name + ": " + std::to_string(count);
        first = false;
    }
    summary += "\n";
    for (size_t i = 0; i < m_frames.size() && i < listedFrameLimit; ++i) {
        const auto &frame = m_frames[i];
        summary += "\nL" + std::to_string(startLines[i]) + "\u2013" +
                   (endLines[i] ? std::to_string(*endLines[i]) : std::string("EOF (open)")) + "  ";
        // Depth 1 is not indented, depth 3 gets 4 spaces, and depths from 13 on all get 24.
        summary += std::string(static_cast<size_t>(2 * std::clamp<int64_t>(frame.depth - 1, 0, indentationLimit)), ' ');
        summary += patternName(frame);
        const Frame *parent =
            frame.parentIndex && *frame.parentIndex >= 0 && static_cast<size_t>(*frame.parentIndex) < m_frames.size()
                ? &m_frames[static_cast<size_t>(*frame.parentIndex)]
                : nullptr;
        for (const auto &[name, value] : frame.capturedTexts()) {
            // Captures are passed up from the frame below, so a value equal to the parent's is
            // left out and only what is new or changed at this frame is printed.
            if (parent) {
                const auto inherited = parent->capturedTexts().find(name);
                if (inherited != parent->capturedTexts().end() && inherited->second == value) {
                    continue;
                }
            }
            summary += " " + name + "=" + shownCapture(value);
        }
    }
    if (m_frames.size() > listedFrameLimit) {
        summary += "\n\u2026 " + std::to_string(m_frames.size() - listedFrameLimit) +
                   " further structures omitted from this summary.";
    }
    return summary;
}

// An unknown syntax or a failed scan returns a message and logs no summary event; only a finished
// report, cached or fresh, reaches the log call.
std::string BlockSyntaxColoring::structureSummary(std::u16string_view text, std::string_view syntax)
{
    const auto found = requestedSyntax(syntax);
    if (!found) {
        return "Syntax unavailable: " + std::string(syntax);
    }
    const double started = UptimeClock::now();
    const auto length = static_cast<int64_t>(text.size());
    std::string cache = "miss";
    std::string summary;
    bool done = false;
    // The cached scanner is consulted only once the text is known to match, since its blocks hold
    // offsets into its own text.
    if (holdsText(text)) {
        if (const auto cached = cachedScanner(*m_scanner, 0, {0, length}, found->second->syntax.get())) {
            cache = "hit";
            summary = cached->first->structureSummary();
            done = true;
        }
    }
    if (!done) {
        BlockScanner fresh(found->second->syntax);
        try {
            // Inserting the whole text at the empty range (0, 0) is the first scan. If it throws,
            // the local scanner is discarded with its stale blocks.
            fresh.patchText({0, 0}, text);
        } catch (const std::exception &error) {
            const auto *scannerError = dynamic_cast<const Error *>(&error);
            const std::string description = scannerError ? scannerError->description() : error.what();
            report("Invalid structure syntax " + std::string(syntax) + ": " + description);
            return "Structure scan unavailable: " + description;
        }
        summary = fresh.structureSummary();
    }
    if (m_didLogEvent) {
        // The time covers the cache lookup, any scan and the building of the report, but not the
        // search for the syntax, so "hit" and "miss" durations can be compared.
        m_didLogEvent("syntaxStructureSummary", {{"syntax", std::string(syntax)},
                                                 {"cache", cache},
                                                 {"length", std::to_string(length)},
                                                 {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}});
    }
    return summary;
}

} // namespace quorvel
