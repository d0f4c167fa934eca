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
        if (!foundBreak || end > through) {
            return lines;
        }
        start = end;
    }
}

// One rule's search state for one scan.
struct RuleSearch
{
    std::unique_ptr<icu::RegexMatcher> matcher;
    bool searched = false;
    std::optional<std::pair<int64_t, int64_t>> match; // start, end
};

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
    return matchIndex < *static_cast<const int64_t *>(context);
}

Window scanLines(std::u16string_view text, const std::vector<IndentationRule> &rules, int64_t through,
                 const Checkpoint &from, std::vector<Checkpoint> *checkpoints, int64_t checkpointInterval,
                 int64_t alsoAt)
{
    const double started = UptimeClock::now();
    const int64_t firstLine = from.line;
    auto lines = splitLines(text, from.start, through);
    const auto length = static_cast<int64_t>(text.size());
    // What a line holds depends only on the matches that start before its end, so a scan of the leading lines
    // leaves every match that starts after them unsearched.
    const int64_t limit = lines.back().end == length ? length + 1 : lines.back().end;
    // A read-only alias: the matchers search the caller's text without copying it.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));

    std::vector<RuleSearch> searches(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        if (rules[i].regex) {
            searches[i].matcher.reset(rules[i].regex->matcher(status));
        }
        if (U_FAILURE(status) || !searches[i].matcher) {
            searches[i].matcher.reset();
            searches[i].searched = true; // never matches
            continue;
        }
        searches[i].matcher->reset(input);
        searches[i].matcher->useTransparentBounds(true);
        searches[i].matcher->useAnchoringBounds(false);
        if (limit <= length) {
            // A search stopped here reports a failure, which reads as no match: none starts before `limit`.
            searches[i].matcher->setFindProgressCallback(stopsAtLimit, &limit, status);
        }
    }
    std::vector<bool> dropped = from.dropped;
    dropped.resize(rules.size(), false);

    size_t cursor = 0;
    int currentLevel = from.level;
    int followingLevel = from.level;
    std::vector<Frame> frames = from.frames;
    int64_t position = from.position;
    int64_t matches = 0;
    size_t maxFrames = frames.size();
    int64_t contextMisses = 0;
    bool stopped = from.stopped;
    // Lines starting before it lie inside a match that keeps their prefixes (one past the end when such a match
    // runs to the end of the text, so that the empty line there keeps its prefix too).
    int64_t preservedBefore = from.preservedBefore;
    for (auto &line : lines) {
        line.preservesPrefix = line.start < preservedBefore;
    }

    const auto advance = [&](int64_t offset) {
        while (cursor + 1 < lines.size() && lines[cursor + 1].start <= offset) {
            lines[cursor].level = std::min<int64_t>(storedLevelLimit, currentLevel);
            ++cursor;
            currentLevel = followingLevel;
            const int64_t index = firstLine + static_cast<int64_t>(cursor);
            if (checkpoints &&
                ((checkpointInterval > 0 && index % checkpointInterval == 0) || lines[cursor].start == alsoAt)) {
                checkpoints->push_back(Checkpoint{index, lines[cursor].start, position, currentLevel, frames,
                                                  preservedBefore, dropped, stopped});
            }
        }
    };

    while (position < length && position < limit && !stopped) {
        std::optional<size_t> candidate;
        for (size_t i = 0; i < rules.size(); ++i) {
            if (dropped[i]) {
                continue;
            }
            auto &search = searches[i];
            if (!search.searched || (search.match && search.match->first < position)) {
                search.searched = true;
                search.match.reset();
                UErrorCode status = U_ZERO_ERROR;
                search.matcher->region(position, length, status);
                if (U_SUCCESS(status) && search.matcher->find(status) && U_SUCCESS(status)) {
                    search.match =
                        std::pair<int64_t, int64_t>(search.matcher->start(status), search.matcher->end(status));
                }
            }
            if (!search.match) {
                continue;
            }
            if (search.match->first == search.match->second) {
                dropped[i] = true;
                Log::error("indentationRuleIgnored", {{"rule", rules[i].name}, {"reason", "zero-length match"}});
                continue;
            }
            if (!candidate || search.match->first < searches[*candidate].match->first) {
                candidate = i;
            }
        }
        if (!candidate || searches[*candidate].match->first >= limit) {
            break;
        }
        const auto &rule = rules[*candidate];
        const auto [matchStart, matchEnd] = *searches[*candidate].match;
        advance(matchStart);
        auto &line = lines[cursor];

        if (rule.preservesInteriorPrefixes) {
            preservedBefore = std::max(preservedBefore, matchEnd == length ? length + 1 : matchEnd);
            for (size_t next = cursor + 1; next < lines.size(); ++next) {
                const auto start = lines[next].start;
                if (start < matchEnd || (start == matchEnd && matchEnd == length)) {
                    lines[next].preservesPrefix = true;
                } else {
                    break;
                }
            }
        }

        const auto isOpen = [&frames](const std::string &name) {
            return std::any_of(frames.begin(), frames.end(), [&name](const Frame &f) { return f.name == name; });
        };
        const bool contextHolds = std::all_of(rule.context.begin(), rule.context.end(), [&](const auto &step) {
            return (step.kind != IndentationContext::Kind::Resume && step.kind != IndentationContext::Kind::Pop) ||
                   isOpen(step.name);
        });
        if (contextHolds) {
            for (const auto &step : rule.context) {
                switch (step.kind) {
                    case IndentationContext::Kind::Push:
                        if (frames.size() >= frameLimit) {
                            Log::error("indentationRuleIgnored", {{"rule", rule.name}, {"reason", "frame limit"}});
                            stopped = true;
                            break;
                        }
                        frames.push_back(Frame{step.name, currentLevel, firstLine + static_cast<int64_t>(cursor)});
                        maxFrames = std::max(maxFrames, frames.size());
                        break;
                    case IndentationContext::Kind::Resume:
                    case IndentationContext::Kind::Pop: {
                        auto found = std::find_if(frames.rbegin(), frames.rend(),
                                                  [&step](const Frame &f) { return f.name == step.name; });
                        if (found == frames.rend()) {
                            break;
                        }
                        if (!(found->line == firstLine + static_cast<int64_t>(cursor) && line.anchorLine)) {
                            line.anchorLine = found->line;
                        }
                        if (!line.alignsPrefix &&
                            std::all_of(text.begin() + line.start, text.begin() + matchStart, isBlank)) {
                            line.alignsPrefix = true;
                        }
                        currentLevel = found->level;
                        followingLevel = found->level;
                        const auto keep = static_cast<size_t>(frames.rend() - found) -
                                          (step.kind == IndentationContext::Kind::Pop ? 1 : 0);
                        frames.resize(keep);
                        break;
                    }
                    case IndentationContext::Kind::Clear:
                        frames.clear();
                        line.anchorLine.reset();
                        line.alignsPrefix = false;
                        break;
                }
                if (stopped) {
                    break;
                }
            }
            if (stopped) {
                break;
            }
            currentLevel = rule.thisLine.apply(currentLevel);
            followingLevel = rule.followingLines.apply(followingLevel);
        } else {
            ++contextMisses;
        }
        ++matches;
        position = matchEnd;
    }

    advance(length);
    lines[cursor].level = std::min<int64_t>(storedLevelLimit, currentLevel);
    Log::event("indentationScan", [&] {
        return LogFields{{"characters", std::to_string(length)},
                         {"lines", std::to_string(lines.size())},
                         {"matches", std::to_string(matches)},
                         {"maxFrames", std::to_string(maxFrames)},
                         {"contextMisses", std::to_string(contextMisses)},
                         {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}};
    });
    return Window{firstLine, std::move(lines)};
}

} // namespace

std::vector<Line> scan(std::u16string_view text, const std::vector<IndentationRule> &rules)
{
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

std::optional<std::u16string> completedPrefix(int64_t line, std::u16string_view text, const std::vector<Line> &lines,
                                              std::u16string_view unit)
{
    if (line < 0 || line >= static_cast<int64_t>(lines.size())) {
        return std::nullopt;
    }
    const auto &current = lines[static_cast<size_t>(line)];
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
    std::u16string edited;
    edited.reserve(text.size() + ending.size());
    edited.append(text.substr(0, static_cast<size_t>(location)));
    edited.append(ending);
    edited.append(text.substr(static_cast<size_t>(selection.end())));
    const auto scanned = lines(edited);

    std::optional<int64_t> newLine;
    for (size_t i = 0; i < scanned.size(); ++i) {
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
    while (end < length && isBlank(text[static_cast<size_t>(end)])) {
        ++end;
    }

    int64_t start = location;
    std::u16string finished;
    if (!zero && *newLine > 0) {
        const auto above = *newLine - 1;
        if (const auto completed = completedPrefix(above, edited, scanned, unit)) {
            const auto lineStart = scanned[static_cast<size_t>(above)].start;
            int64_t prefixEnd = lineStart;
            while (prefixEnd < location && isBlank(text[static_cast<size_t>(prefixEnd)])) {
                ++prefixEnd;
            }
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
