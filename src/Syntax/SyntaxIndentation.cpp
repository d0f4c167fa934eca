/*
 * Derives an indentation level for the lines of a text from regular expression rules, and turns
 * levels into literal prefixes and the edit for Return. A scan splits the text, then repeatedly
 * takes the earliest match, moves the line cursor to it and lets its rule change the open frames
 * and two running levels, one for the current line and one for the lines after it. A line that
 * closes a frame is anchored to the line that opened it. The prefix functions copy the blanks of
 * such a line and shift them by the difference in level, so its mix of tabs and spaces carries
 * over.
 */
#include "Syntax/SyntaxIndentation.h"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Platform/LogDuration.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"

namespace quorvel::SyntaxIndentation {

namespace {

using Frame = Checkpoint::Frame;

bool isBlank(char16_t c)
{
    return c == u'\t' || c == u' ';
}

// The lines of `text` from the one starting at `start` through the one holding `through` (all of them when it is
// past the end).
std::vector<Line> splitLines(std::u16string_view text, int64_t start, int64_t through)
{
    std::vector<Line> lines;
    const auto length = static_cast<int64_t>(text.size());
    // "a\r\nb" gives the lines (start 0, contentsEnd 1, end 3) and (3, 4, 4). Text that ends in a
    // break gets an empty last line, and empty text gets one empty line, so the result has at
    // least one entry.
    while (true) {
        int64_t contentsEnd = start;
        while (contentsEnd < length && text[static_cast<size_t>(contentsEnd)] != u'\r' &&
               text[static_cast<size_t>(contentsEnd)] != u'\n') {
            ++contentsEnd;
        }
        int64_t end = contentsEnd;
        const bool foundBreak = contentsEnd < length;
        if (foundBreak) {
            end = contentsEnd + 1;
            if (text[static_cast<size_t>(contentsEnd)] == u'\r' && end < length &&
                text[static_cast<size_t>(end)] == u'\n') {
                end = contentsEnd + 2;
            }
        }
        Line line;
        line.start = start;
        line.contentsEnd = contentsEnd;
        line.end = end;
        lines.push_back(line);
        // A line whose end equals `through` does not finish the loop, because that offset is
        // already the start of the next line: for "a\nb" and 2, both lines are returned.
        if (!foundBreak || end > through) {
            return lines;
        }
        start = end;
    }
}

// One rule's search state for one scan.
struct RuleSearch
{
    // A matcher carries its own search position, so each scan creates its matchers while the
    // compiled patterns stay shared.
    std::unique_ptr<icu::RegexMatcher> matcher;
    // Once true with an empty `match`, the rule has nothing left to find and is not searched
    // again, since the position only moves forward.
    bool searched = false;
    std::optional<std::pair<int64_t, int64_t>> match; // start, end
};

// Copies the leading blanks of the line and adds `levels` units, or takes units away when `levels`
// is negative. `lineIndex` must be a valid index into `lines`.
std::u16string shiftedPrefix(int64_t lineIndex, int64_t levels, std::u16string_view text,
                             const std::vector<Line> &lines, std::u16string_view unit)
{
    const auto &line = lines[static_cast<size_t>(lineIndex)];
    std::u16string prefix;
    for (int64_t i = line.start; i < line.contentsEnd && isBlank(text[static_cast<size_t>(i)]); ++i) {
        prefix += text[static_cast<size_t>(i)];
    }
    if (levels > 0) {
        for (int64_t i = 0; i < levels; ++i) {
            prefix += unit;
        }
        return prefix;
    }
    // The first character of the unit decides how levels are removed; an empty unit counts as a
    // tab unit and removes nothing.
    const bool spaceUnit = !unit.empty() && unit.front() == u' ';
    const auto removeLastTab = [&prefix] {
        const auto tab = prefix.rfind(u'\t');
        if (tab == std::u16string::npos) {
            return false;
        }
        prefix.erase(tab, 1);
        return true;
    };
    for (int64_t i = 0; i < -levels; ++i) {
        // One level takes at most one unit of trailing spaces, and a tab only when no space was
        // there to take. With a unit of four spaces, a tab followed by two spaces loses the two
        // spaces at the first level and the tab at the second.
        if (spaceUnit) {
            size_t removed = 0;
            while (removed < unit.size() && !prefix.empty() && prefix.back() == u' ') {
                prefix.pop_back();
                ++removed;
            }
            if (removed == 0) {
                removeLastTab();
            }
        } else {
            // One tab goes for each character of the unit, the last tab first, even with spaces
            // behind it: two tabs and two spaces become one tab and two spaces for a one-tab unit.
            for (size_t j = 0; j < unit.size(); ++j) {
                if (!removeLastTab()) {
                    break;
                }
            }
        }
    }
    return prefix;
}

// Stops a search before it tries a start at or past the offset in `context`.
UBool stopsAtLimit(const void *context, int64_t matchIndex)
{
    // ICU ends the find when this returns false. `context` is the address of the scan's `m_limit`,
    // which has to stay in place as long as the matcher is used.
    return matchIndex < *static_cast<const int64_t *>(context);
}

// One scan of a text's lines: each rule's search, and the level, frames and flags carried from line to line.
class LineScan
{
public:
    // The scan borrows `text` and `rules`, which must outlive it. Initialisation follows the order
    // of the member declarations: `m_limit` reads `m_lines` and `m_length`, and `m_maxFrames`
    // reads `m_frames`, so those have to be declared first.
    LineScan(std::u16string_view text, const std::vector<IndentationRule> &rules, int64_t through,
             const Checkpoint &from, std::vector<Checkpoint> *checkpoints, int64_t checkpointInterval, int64_t alsoAt)
        : m_text(text)
        , m_rules(rules)
        , m_length(static_cast<int64_t>(text.size()))
        , m_firstLine(from.line)
        , m_lines(splitLines(text, from.start, through))
        // What a line holds depends only on the matches that start before its end, so a scan of the leading
        // lines leaves every match that starts after them unsearched.
        , m_limit(m_lines.back().end == m_length ? m_length + 1 : m_lines.back().end)
        // A read-only alias: the matchers search the caller's text without copying it.
        , m_input(false, text.data(), static_cast<int32_t>(text.size()))
        , m_searches(rules.size())
        , m_dropped(from.dropped)
        , m_checkpoints(checkpoints)
        , m_checkpointInterval(checkpointInterval)
        , m_alsoAt(alsoAt)
        , m_currentLevel(from.level)
        , m_followingLevel(from.level)
        , m_frames(from.frames)
        , m_position(from.position)
        , m_maxFrames(m_frames.size())
        , m_stopped(from.stopped)
        , m_preservedBefore(from.preservedBefore)
    {
        // A default Checkpoint has an empty list; filling it up to the number of rules lets
        // nextRule index it by rule.
        m_dropped.resize(rules.size(), false);
        // A preserving match from before the checkpoint can reach into these lines, and it is not
        // found again, so its flags are restored from the saved offset.
        for (auto &line : m_lines) {
            line.preservesPrefix = line.start < m_preservedBefore;
        }
        startSearches();
    }

    // The matchers refer to `m_input` and to the address of `m_limit`, so a copy would go on using
    // the members of the first object.
    LineScan(const LineScan &) = delete;
    LineScan &operator=(const LineScan &) = delete;

    // `started` is when the scan began, for the log.
    Window run(double started)
    {
        // Each round ends at a later position because nextRule gives no empty matches, so the loop
        // finishes.
        while (m_position < m_length && m_position < m_limit && !m_stopped) {
            const std::optional<size_t> candidate = nextRule();
            if (!candidate || m_searches[*candidate].match->first >= m_limit) {
                break;
            }
            const auto &rule = m_rules[*candidate];
            const auto [matchStart, matchEnd] = *m_searches[*candidate].match;
            // The cursor has to reach the line where the match starts before the rule touches any
            // level or frame, as those changes go to the cursor's line.
            advance(matchStart);
            // This comes before the context test, so a match keeps the prefixes inside it even
            // when its rule then does not apply.
            if (rule.preservesInteriorPrefixes) {
                preservePrefixesThrough(matchEnd);
            }
            if (contextHolds(rule)) {
                applyContext(rule, matchStart);
                if (m_stopped) {
                    break;
                }
                // The frames go first, as Resume and Pop overwrite both levels and the actions
                // then build on them. At level 2, a rule with 0 for this line and +1 for the
                // following ones leaves the line at 2 and starts the next at 3.
                m_currentLevel = rule.thisLine.apply(m_currentLevel);
                m_followingLevel = rule.followingLines.apply(m_followingLevel);
            } else {
                ++m_contextMisses;
            }
            ++m_matches;
            // A match whose context fails is consumed too, so matches of other rules that start
            // inside it are passed over.
            m_position = matchEnd;
        }
        // This settles all lines but the last, which has no successor to trigger it and is stored
        // below. After an early stop, the remaining lines take the level carried so far.
        advance(m_length);
        // The running level may climb to 4096 while the stored one is capped, so 45 levels opened
        // and 10 closed again store 35, not 30.
        m_lines[m_cursor].level = std::min<int64_t>(storedLevelLimit, m_currentLevel);
        // The log reads the number of lines, so it has to come before the vector is moved out.
        logScan(started);
        return Window{m_firstLine, std::move(m_lines)};
    }

private:
    void startSearches()
    {
        for (size_t i = 0; i < m_rules.size(); ++i) {
            auto &search = m_searches[i];
            UErrorCode status = U_ZERO_ERROR;
            if (m_rules[i].regex) {
                search.matcher.reset(m_rules[i].regex->matcher(status));
            }
            // A rule without a usable matcher is marked as searched with no match, which keeps
            // nextRule from touching the null pointer.
            if (U_FAILURE(status) || !search.matcher) {
                search.matcher.reset();
                search.searched = true; // never matches
                continue;
            }
            search.matcher->reset(m_input);
            // Searches run on a region that begins at the current position. Transparent bounds let
            // lookbehind see the text before it, and without anchoring bounds `^` does not match
            // merely because the region starts there.
            search.matcher->useTransparentBounds(true);
            search.matcher->useAnchoringBounds(false);
            if (m_limit <= m_length) {
                // A search stopped here reports a failure, which reads as no match: none starts before the limit.
                search.matcher->setFindProgressCallback(stopsAtLimit, &m_limit, status);
            }
        }
    }

    // The rule whose next match at or after the position starts first; a rule matching nothing is dropped.
    std::optional<size_t> nextRule()
    {
        std::optional<size_t> candidate;
        for (size_t i = 0; i < m_rules.size(); ++i) {
            if (m_dropped[i]) {
                continue;
            }
            auto &search = m_searches[i];
            // A found match stays valid until the position passes its start. With matches at 5 to
            // 8 and 6 to 7, the first wins, the position becomes 8 and both rules search again
            // from there; a match at 20 would be kept.
            if (!search.searched || (search.match && search.match->first < m_position)) {
                search.searched = true;
                search.match.reset();
                UErrorCode status = U_ZERO_ERROR;
                search.matcher->region(m_position, m_length, status);
                if (U_SUCCESS(status) && search.matcher->find(status) && U_SUCCESS(status)) {
                    search.match =
                        std::pair<int64_t, int64_t>(search.matcher->start(status), search.matcher->end(status));
                }
            }
            if (!search.match) {
                continue;
            }
            // An empty match would not move the position forward. The mark is saved in later
            // checkpoints, so a resumed scan leaves the rule out as well.
            if (search.match->first == search.match->second) {
                m_dropped[i] = true;
                Log::error("indentationRuleIgnored", {{"rule", m_rules[i].name}, {"reason", "zero-length match"}});
                continue;
            }
            // The strict comparison gives a tie to the rule that comes first in the list.
            if (!candidate || search.match->first < m_searches[*candidate].match->first) {
                candidate = i;
            }
        }
        return candidate;
    }

    // Settles every line that ends at or before `offset`, leaving a checkpoint where one is asked for.
    void advance(int64_t offset)
    {
        // A line that starts exactly at `offset` is entered, so a match at a line's first
        // character belongs to that line.
        while (m_cursor + 1 < m_lines.size() && m_lines[m_cursor + 1].start <= offset) {
            m_lines[m_cursor].level = std::min<int64_t>(storedLevelLimit, m_currentLevel);
            ++m_cursor;
            // The new line begins with what earlier lines set for their followers; changes meant
            // for the finished line alone end here.
            m_currentLevel = m_followingLevel;
            const int64_t index = m_firstLine + static_cast<int64_t>(m_cursor);
            if (m_checkpoints && ((m_checkpointInterval > 0 && index % m_checkpointInterval == 0) ||
                                  m_lines[m_cursor].start == m_alsoAt)) {
                // `m_position` is still the end of the previous match, because run moves it only
                // after the rule is applied. The match being approached is therefore not part of
                // the state, and a resumed scan finds it again.
                m_checkpoints->push_back(Checkpoint{index, m_lines[m_cursor].start, m_position, m_currentLevel,
                                                    m_frames, m_preservedBefore, m_dropped, m_stopped});
            }
        }
    }

    // Lines starting before it lie inside a match that keeps their prefixes (one past the end when such a match
    // runs to the end of the text, so that the empty line there keeps its prefix too).
    void preservePrefixesThrough(int64_t matchEnd)
    {
        m_preservedBefore = std::max(m_preservedBefore, matchEnd == m_length ? m_length + 1 : matchEnd);
        // The search begins after the cursor, so the line where the match starts keeps its own
        // flag. A match from 3 to 10 over lines starting at 0, 5 and 10 marks the one at 5, and
        // the one at 10 only if the text ends there.
        for (size_t next = m_cursor + 1; next < m_lines.size(); ++next) {
            const auto start = m_lines[next].start;
            if (start < matchEnd || (start == matchEnd && matchEnd == m_length)) {
                m_lines[next].preservesPrefix = true;
            } else {
                break;
            }
        }
    }

    // A rule applies only when every frame it resumes or pops is open.
    bool contextHolds(const IndentationRule &rule) const
    {
        // Frames are looked up as they stand before any step runs, so a frame the same rule pushes
        // does not count, and a rule that fails leaves them untouched.
        const auto isOpen = [this](const std::string &name) {
            return std::any_of(m_frames.begin(), m_frames.end(), [&name](const Frame &f) { return f.name == name; });
        };
        return std::all_of(rule.context.begin(), rule.context.end(), [&](const auto &step) {
            return (step.kind != IndentationContext::Kind::Resume && step.kind != IndentationContext::Kind::Pop) ||
                   isOpen(step.name);
        });
    }

    // Pushes, resumes, pops or clears frames for the rule matched at `matchStart`; stops the scan at the frame limit.
    void applyContext(const IndentationRule &rule, int64_t matchStart)
    {
        auto &line = m_lines[m_cursor];
        const int64_t lineIndex = m_firstLine + static_cast<int64_t>(m_cursor);
        for (const auto &step : rule.context) {
            switch (step.kind) {
                case IndentationContext::Kind::Push:
                    // The refused push ends the scan before the rule's level actions run. The flag
                    // goes into later checkpoints, so a scan resumed from one applies no further
                    // rules.
                    if (m_frames.size() >= frameLimit) {
                        Log::error("indentationRuleIgnored", {{"rule", rule.name}, {"reason", "frame limit"}});
                        m_stopped = true;
                        return;
                    }
                    // The level is stored before this rule's own action for the line, and the line
                    // as an index in the whole text, so the frame keeps its meaning in a
                    // checkpoint.
                    m_frames.push_back(Frame{step.name, m_currentLevel, lineIndex});
                    m_maxFrames = std::max(m_maxFrames, m_frames.size());
                    break;
                case IndentationContext::Kind::Resume:
                case IndentationContext::Kind::Pop: {
                    // Searching from the back finds the innermost frame of that name.
                    auto found = std::find_if(m_frames.rbegin(), m_frames.rend(),
                                              [&step](const Frame &f) { return f.name == step.name; });
                    if (found == m_frames.rend()) {
                        break;
                    }
                    if (!(found->line == lineIndex && line.anchorLine)) {
                        line.anchorLine = found->line;
                    }
                    // Only a closing match with nothing but blanks before it aligns the line; one
                    // after other text sets the anchor alone.
                    if (!line.alignsPrefix &&
                        std::all_of(m_text.begin() + line.start, m_text.begin() + matchStart, isBlank)) {
                        line.alignsPrefix = true;
                    }
                    m_currentLevel = found->level;
                    m_followingLevel = found->level;
                    // The distance to `rend` counts the frames up to and including the one found.
                    // With a, b and c open and a step for b it is 2: Resume keeps a and b, Pop
                    // keeps a, and c is discarded either way.
                    const auto keep = static_cast<size_t>(m_frames.rend() - found) -
                                      (step.kind == IndentationContext::Kind::Pop ? 1 : 0);
                    // Shrinking the vector can invalidate `found`, so its line and level are read
                    // before this.
                    m_frames.resize(keep);
                    break;
                }
                case IndentationContext::Kind::Clear:
                    // Clear forgets the frames and the line's alignment but leaves both running
                    // levels as they are.
                    m_frames.clear();
                    line.anchorLine.reset();
                    line.alignsPrefix = false;
                    break;
            }
        }
    }

    void logScan(double started) const
    {
        Log::event("indentationScan", [&] {
            return LogFields{{"characters", std::to_string(m_length)},
                             {"lines", std::to_string(m_lines.size())},
                             {"matches", std::to_string(m_matches)},
                             {"maxFrames", std::to_string(m_maxFrames)},
                             {"contextMisses", std::to_string(m_contextMisses)},
                             {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}};
        });
    }

    const std::u16string_view m_text;
    const std::vector<IndentationRule> &m_rules;
    const int64_t m_length;
    const int64_t m_firstLine;
    std::vector<Line> m_lines;
    const int64_t m_limit;
    const icu::UnicodeString m_input;
    std::vector<RuleSearch> m_searches;
    std::vector<bool> m_dropped;
    std::vector<Checkpoint> *const m_checkpoints;
    const int64_t m_checkpointInterval;
    const int64_t m_alsoAt;

    // Index into `m_lines`; add `m_firstLine` to get the line's index in the whole text.
    size_t m_cursor = 0;
    int m_currentLevel;
    int m_followingLevel;
    std::vector<Frame> m_frames;
    int64_t m_position;
    // Includes the matches counted in `m_contextMisses`, but not the one that hits the frame
    // limit.
    int64_t m_matches = 0;
    size_t m_maxFrames;
    int64_t m_contextMisses = 0;
    bool m_stopped;
    int64_t m_preservedBefore;
};

Window scanLines(std::u16string_view text, const std::vector<IndentationRule> &rules, int64_t through,
                 const Checkpoint &from, std::vector<Checkpoint> *checkpoints, int64_t checkpointInterval,
                 int64_t alsoAt)
{
    // The clock starts before the constructor, so splitting lines and creating matchers are part
    // of the logged time.
    const double started = UptimeClock::now();
    return LineScan(text, rules, through, from, checkpoints, checkpointInterval, alsoAt).run(started);
}

} // namespace

std::vector<Line> scan(std::u16string_view text, const std::vector<IndentationRule> &rules)
{
    // One past the length lies beyond the end of the last line, so no line is left out; -1 equals
    // no line's start.
    return scanLines(text, rules, static_cast<int64_t>(text.size()) + 1, Checkpoint{}, nullptr, 0, -1).lines;
}

std::vector<Line> scanThrough(std::u16string_view text, const std::vector<IndentationRule> &rules, int64_t through)
{
    return scanLines(text, rules, std::max<int64_t>(0, through), Checkpoint{}, nullptr, 0, -1).lines;
}

Window scanFrom(std::u16string_view text, const std::vector<IndentationRule> &rules, const Checkpoint &from,
                int64_t through, std::vector<Checkpoint> *checkpoints, int64_t checkpointInterval, int64_t alsoAt)
{
    return scanLines(text, rules, std::max(from.start, through), from, checkpoints, checkpointInterval, alsoAt);
}

// Shifts the anchor line's own blanks by the difference between the two levels; at equal levels
// they are copied unchanged. Anchors are used as indexes into `lines`, so `lines` has to begin
// with the first line of the text.
std::optional<std::u16string> completedPrefix(int64_t line, std::u16string_view text, const std::vector<Line> &lines,
                                              std::u16string_view unit)
{
    if (line < 0 || line >= static_cast<int64_t>(lines.size())) {
        return std::nullopt;
    }
    const auto &current = lines[static_cast<size_t>(line)];
    // An anchor on the line itself, from a frame opened and closed there, gives nothing to align
    // to.
    if (current.preservesPrefix || !current.alignsPrefix || !current.anchorLine || *current.anchorLine >= line ||
        *current.anchorLine < 0) {
        return std::nullopt;
    }
    const auto anchor = *current.anchorLine;
    return shiftedPrefix(anchor, current.level - lines[static_cast<size_t>(anchor)].level, text, lines, unit);
}

std::u16string guidedPrefix(int64_t line, std::u16string_view text, const std::vector<Line> &lines,
                            std::u16string_view unit)
{
    if (line < 0 || line >= static_cast<int64_t>(lines.size())) {
        return {};
    }
    const auto &current = lines[static_cast<size_t>(line)];
    // The first line has no line above to copy from, so its prefix is built from whole units
    // alone.
    if (line == 0) {
        std::u16string prefix;
        for (int64_t i = 0; i < current.level; ++i) {
            prefix += unit;
        }
        return prefix;
    }
    int64_t guide = lines[static_cast<size_t>(line - 1)].anchorLine.value_or(line - 1);
    if (guide < 0 || guide >= static_cast<int64_t>(lines.size())) {
        guide = line - 1;
    }
    return shiftedPrefix(guide, current.level - lines[static_cast<size_t>(guide)].level, text, lines, unit);
}

std::optional<nlohmann::json> returnEdit(std::u16string_view text, UTF16Range selection, bool zero,
                                         std::u16string_view unit, const LineSupplier &lines)
{
    const auto length = static_cast<int64_t>(text.size());
    const int64_t location = selection.location;
    // Selections come from editor pages too: anything outside the text, or a bound inside a surrogate pair,
    // gives no edit rather than a broken text.
    if (location < 0 || selection.length < 0 || location > length || selection.length > length - location ||
        splitsSurrogatePair(text, location) || splitsSurrogatePair(text, selection.end())) {
        return std::nullopt;
    }
    // The new line break is the kind the text already uses, so a CR LF file stays CR LF.
    const std::u16string_view ending = lineEnding(text);
    const int64_t afterBreak = location + static_cast<int64_t>(ending.size());
    // The break is put into a copy first and that copy is scanned, so levels and anchors are those
    // the text will have after the edit.
    std::u16string edited;
    edited.reserve(text.size() + ending.size());
    edited.append(text.substr(0, static_cast<size_t>(location)));
    edited.append(ending);
    edited.append(text.substr(static_cast<size_t>(selection.end())));
    const auto scanned = lines(edited);

    std::optional<int64_t> newLine;
    for (size_t i = 0; i < scanned.size(); ++i) {
        // `contentsEnd` is included so that an empty new line is found. When the inserted break
        // joins a neighbour into one CR LF, the offset can fall between the two characters; no
        // line holds it and there is no edit.
        if (scanned[i].start <= afterBreak && afterBreak <= scanned[i].contentsEnd) {
            newLine = static_cast<int64_t>(i);
            break;
        }
    }
    if (!newLine || scanned[static_cast<size_t>(*newLine)].preservesPrefix) {
        return std::nullopt;
    }
    std::u16string indentation;
    if (!zero) {
        indentation =
            completedPrefix(*newLine, edited, scanned, unit).value_or(guidedPrefix(*newLine, edited, scanned, unit));
    }
    int64_t end = selection.end();
    // Blanks after the selection are replaced too; otherwise they would add to the new
    // indentation.
    while (end < length && isBlank(text[static_cast<size_t>(end)])) {
        ++end;
    }

    int64_t start = location;
    std::u16string finished;
    // Return also finishes the line it leaves: a closing line gets its aligned prefix now.
    if (!zero && *newLine > 0) {
        const auto above = *newLine - 1;
        if (const auto completed = completedPrefix(above, edited, scanned, unit)) {
            // The copy equals `text` up to `location`, so this offset from the scan is valid in
            // `text` as well.
            const auto lineStart = scanned[static_cast<size_t>(above)].start;
            int64_t prefixEnd = lineStart;
            while (prefixEnd < location && isBlank(text[static_cast<size_t>(prefixEnd)])) {
                ++prefixEnd;
            }
            // The edit is widened back to the line's start only if the prefix changes. For two
            // tabs and "}" from 10 to 13 that should have one tab, it starts at 10, and the
            // replacement opens with one tab and "}".
            if (text.substr(static_cast<size_t>(lineStart), static_cast<size_t>(prefixEnd - lineStart)) != *completed) {
                start = lineStart;
                finished = *completed;
                finished.append(text.substr(static_cast<size_t>(prefixEnd), static_cast<size_t>(location - prefixEnd)));
            }
        }
    }
    return nlohmann::json{{"location", start},
                          {"length", end - start},
                          {"replacement", utf8(finished + std::u16string(ending) + indentation)}};
}

} // namespace quorvel::SyntaxIndentation
