/*
 * Computes the indentation level of document lines by walking the tree of nested syntax regions. A
 * walk starts with plain lines at level 0. The root region then writes its levels into them, and
 * each nested region adds its own levels on top of what its enclosing region wrote, so regions
 * must be visited from the outside in. To avoid scanning a long text from its start for a caret
 * deep inside it, root scan states are kept as checkpoints and a walk resumes from the nearest
 * one. An edit turns the checkpoints behind it into candidates, which count again only after a
 * fresh scan has met the first of them in the same state.
 */
#include "Syntax/BlockSyntaxColoring.h"

#include <algorithm>

#include "Platform/AsciiCase.h"
#include "Platform/Error.h"
#include "Platform/LogDuration.h"
#include "Platform/ScopeExit.h"
#include "Platform/UptimeClock.h"

namespace quorvel {

namespace {

// Prefers the description of the platform's own error type and falls back to `what()` for other
// exceptions.
std::string describe(const std::exception &error)
{
    if (const auto *scannerError = dynamic_cast<const Error *>(&error)) {
        return scannerError->description();
    }
    return error.what();
}

} // namespace

// The state one walk shares across the recursion of `visit`: the lines being filled in, the limits
// of the walk, and what it learned about regions that reach above it.
struct BlockSyntaxColoring::IndentationWalk
{
    // The document lines walked, from line `firstLine` on; their anchors are document line indices.
    std::vector<SyntaxIndentation::Line> lines;
    // Zero for a walk from the start of the text. An index into `lines` plus this value is the
    // document line index.
    int64_t firstLine = 0;
    // When the walk starts at a line after the first: the root scan's state there, and where the states it
    // passes are kept.
    const SyntaxIndentation::Checkpoint *resume = nullptr;
    std::vector<SyntaxIndentation::Checkpoint> *checkpoints = nullptr;
    int64_t checkpointInterval = 0;
    // The start of the earliest nested region visited; one that starts before the first line walked means the
    // walk must start earlier.
    int64_t earliestRegion = INT64_MAX;
    int64_t textLength = 0;
    // The start of the last line asked for: a region that starts after it holds none of the lines.
    int64_t lastLineStart = 0;
    // The regions being visited at the moment, from the root down to the current one; its size is
    // therefore the nesting depth.
    ActiveScans guard;
    int64_t scopes = 0;

    // The index of the document line that starts at `offset`, if one does.
    std::optional<size_t> lineStartingAt(int64_t offset) const
    {
        // The binary search needs `lines` in ascending order of `start`. The result is a position
        // in `lines`, so a caller that wants a document line index has to add `firstLine`.
        const auto found =
            std::lower_bound(lines.begin(), lines.end(), offset,
                             [](const SyntaxIndentation::Line &line, int64_t at) { return line.start < at; });
        if (found == lines.end() || found->start != offset) {
            return std::nullopt;
        }
        return static_cast<size_t>(found - lines.begin());
    }
};

// Tells whether an assignment could lead to a syntax in `set`, without any match at hand. It may
// say yes for a route that no text ever takes, which costs a needless visit; a wrong no would make
// `visit` skip a region that has levels to give.
bool BlockSyntaxColoring::follows(const SyntaxAssignment &assignment, const QuorvelEditorFile &file,
                                  const std::set<const BlockSyntax *> &set) const
{
    switch (assignment.kind()) {
        case SyntaxAssignment::Kind::Syntax: {
            // "this" stands for the file the assignment belongs to; other editor names are looked
            // up in lower case.
            const auto *target =
                assignment.editor() == "this" ? &file : editorNamed(asciiLowercase(assignment.editor()));
            const auto *named = target ? target->namedSyntax(assignment.name()) : nullptr;
            return named && set.contains(named->syntax.get());
        }
        // No editor is looked up for this kind here, so a syntax of that name in any editor
        // counts.
        case SyntaxAssignment::Kind::CapturedSyntax:
            return std::any_of(m_editors.begin(), m_editors.end(), [&](const auto &entry) {
                const auto *named = entry.second->namedSyntax(assignment.name());
                return named && set.contains(named->syntax.get());
            });
        case SyntaxAssignment::Kind::FirstOf:
            return std::any_of(assignment.members().begin(), assignment.members().end(),
                               [&](const auto &member) { return follows(member, file, set); });
        default:
            return false;
    }
}

// Collects the syntaxes that have indentation rules themselves or can reach one that has, through
// any chain of assignments. The set is built on the first call and kept in
// `m_indentationSyntaxes`; `visit` uses it to pass over regions that cannot affect a level.
const std::set<const BlockSyntax *> &BlockSyntaxColoring::indentationSyntaxes()
{
    if (m_indentationSyntaxes) {
        return *m_indentationSyntaxes;
    }
    std::vector<std::pair<const QuorvelEditorFile *, const NamedSyntax *>> pairs;
    std::set<const BlockSyntax *> set;
    for (const auto &[identifier, file] : m_editors) {
        for (const auto &[name, named] : file->syntaxes) {
            pairs.emplace_back(file.get(), &named);
            if (!named.indentation.empty()) {
                set.insert(named.syntax.get());
            }
        }
    }
    // Repeats until a pass adds nothing, since a syntax may come before the one it depends on. If
    // A assigns B, B assigns C and only C has rules, visiting them in that order adds B in the
    // first pass and A in the second, and the third ends the loop. It terminates because the set
    // only grows.
    for (bool added = true; added;) {
        added = false;
        for (const auto &[file, named] : pairs) {
            if (set.contains(named->syntax.get())) {
                continue;
            }
            for (const auto &[capture, assignment] : named->assignments) {
                if (follows(assignment, *file, set)) {
                    set.insert(named->syntax.get());
                    added = true;
                    break;
                }
            }
        }
    }
    m_indentationSyntaxes = std::move(set);
    return *m_indentationSyntaxes;
}

// The root syntax need not have rules of its own; it is enough that a region nested in it may have
// some.
bool BlockSyntaxColoring::supportsIndentation()
{
    const auto *body = m_editor->namedSyntax("Body");
    return body && indentationSyntaxes().contains(body->syntax.get());
}

// Applies the rules of one region to the walk's lines, then recurses into the regions its blocks
// assign to other syntaxes. `offset` is where the region starts in the document, while the
// scanner's positions count from the region's own start. `walk.lines` must not be empty, as its
// first line is read here.
void BlockSyntaxColoring::visit(BlockScanner &scanner, const NamedSyntax &definition, const QuorvelEditorFile &file,
                                int64_t offset, IndentationWalk &walk)
{
    const auto regionLength = static_cast<int64_t>(scanner.text().size());
    const int64_t regionEnd = offset + regionLength;
    const ActiveScan key{scanner.syntax().get(), offset, regionLength};
    // The same syntax over the same stretch, already being visited, would recurse without end. A
    // syntax nested in itself over a shorter stretch has another key and is allowed, up to the
    // nesting limit.
    if (walk.guard.size() >= nestingLimit || walk.guard.contains(key)) {
        report("Cyclic or excessively deep indentation reference: " + file.editorIdentifier() + "." +
               scanner.syntax()->name());
        return;
    }
    if (m_invalidSyntaxes.contains(scanner.syntax().get())) {
        return;
    }
    walk.guard.insert(key);

    // Registered only after the insertion: a return above must not erase the key, which in the
    // cyclic case belongs to an outer call still running. It also runs when an exception leaves
    // the visit.
    const ScopeExit leave([&guard = walk.guard, key] { guard.erase(key); });

    // The key was just inserted, so a size of 1 means the outermost call. Offset 0 alone would not
    // do, as a nested region can start there too.
    const bool resumesRoot = walk.resume && offset == 0 && walk.guard.size() == 1;
    // A region that ends at or before the first walked line cannot touch the walk and is no reason
    // to widen it. The resumed root is left out because its checkpoint already stands for the text
    // above.
    if (!resumesRoot && regionEnd > walk.lines.front().start) {
        walk.earliestRegion = std::min(walk.earliestRegion, offset);
    }
    if (!definition.indentation.empty()) {
        ++walk.scopes;
        const std::u16string_view text = scanner.text();
        const auto window =
            resumesRoot ? SyntaxIndentation::scanFrom(text, definition.indentation, *walk.resume, walk.lastLineStart,
                                                      walk.checkpoints, walk.checkpointInterval)
                        : SyntaxIndentation::Window{0, SyntaxIndentation::scanThrough(text, definition.indentation,
                                                                                      walk.lastLineStart - offset)};
        const auto &local = window.lines;
        // The level the enclosing regions gave the first line that starts inside this region
        // becomes the base of all its lines. With a base of 2, a line at local level 1 ends up at
        // 3. It has to be read before the loop below overwrites that line.
        int64_t base = 0;
        for (const auto &line : local) {
            if (const auto documentLine = walk.lineStartingAt(offset + line.start)) {
                base = walk.lines[*documentLine].level;
                break;
            }
        }
        for (const auto &line : local) {
            const int64_t start = offset + line.start;
            const auto documentLine = walk.lineStartingAt(start);
            if (!documentLine) {
                continue; // the region begins in mid-line: the enclosing region decides that line
            }
            // A region that ends in a line break yields a last, empty line starting at its end,
            // which belongs to the enclosing region. A region at offset 10 with length 6 leaves
            // the line at 16 alone, unless the document itself ends at 16.
            if (!(start < regionEnd || start == walk.textLength)) {
                continue;
            }
            auto &target = walk.lines[*documentLine];
            if (line.contentsEnd == regionLength && regionEnd < target.contentsEnd &&
                std::all_of(text.begin() + line.start, text.end(),
                            [](char16_t c) { return c == u'\t' || c == u' '; })) {
                continue; // only the indentation of a line that the enclosing syntax goes on with
            }
            // The cap applies to the sum, so deep nesting cannot push a stored level past the
            // limit.
            target.level = std::min<int64_t>(SyntaxIndentation::storedLevelLimit, line.level + base);
            target.preservesPrefix = line.preservesPrefix;
            target.anchorLine.reset();
            const auto anchorIndex = line.anchorLine ? *line.anchorLine - window.firstLine : -1;
            if (anchorIndex >= 0 && anchorIndex < static_cast<int64_t>(local.size())) {
                // The anchor is translated by way of its offset, since a nested region counts
                // lines from its own start. If no walked line starts there, the target stays
                // without an anchor.
                if (const auto anchor = walk.lineStartingAt(offset + local[static_cast<size_t>(anchorIndex)].start)) {
                    target.anchorLine = walk.firstLine + static_cast<int64_t>(*anchor);
                }
            } else if (resumesRoot && line.anchorLine && *line.anchorLine >= 0) {
                target.anchorLine = *line.anchorLine; // a root line above the walk: the same document line
            }
            target.alignsPrefix = line.alignsPrefix;
        }
    }

    const auto &syntaxes = indentationSyntaxes();
    // A walk from a later line needs no block that ends before it.
    auto cursor =
        resumesRoot ? scanner.blocks().firstEndingAtOrAfter(walk.lines.front().start) : scanner.blocks().cursorAt(0);
    for (; !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        const int64_t matchStart = cursor.matchStart();
        if (offset + matchStart > walk.lastLineStart &&
            std::none_of(block.parts().begin(), block.parts().end(), [&](const BlockScanner::Block::Part &part) {
                return offset + matchStart + part.range.location <= walk.lastLineStart;
            })) {
            // Past the last line: a capture reaches back no further than the plain text before its match (only
            // one inside a look-behind reaches back at all), so no later block holds a part before it either.
            if (offset + cursor.start() > walk.lastLineStart) {
                break;
            }
            continue;
        }
        auto parts = block.parts().toVector();
        // Longer parts go first, so that a part enclosing another writes its levels before the
        // inner one reads its base from them and overwrites them. The stable sort keeps parts of
        // equal length in their given order.
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto &a, const auto &b) { return a.range.length > b.range.length; });
        for (const auto &part : parts) {
            // Other parts of the same block may still start in time, so only this one is passed
            // over.
            if (offset + matchStart + part.range.location > walk.lastLineStart) {
                continue;
            }
            const auto &capture = block.name(part);
            const auto assignment = definition.assignments.find(capture);
            if (assignment == definition.assignments.end()) {
                continue;
            }
            const auto resolved = resolve(assignment->second, file, scanner, block, matchStart);
            if (!resolved || resolved->kind() != SyntaxAssignment::Kind::Syntax) {
                continue;
            }
            const auto target = m_editors.find(resolved->editor());
            if (target == m_editors.end()) {
                continue;
            }
            const auto *named = target->second->namedSyntax(resolved->name());
            // Neither this syntax nor any it can lead to has indentation rules, so the nested scan
            // is spared.
            if (!named || !syntaxes.contains(named->syntax.get())) {
                continue;
            }
            std::shared_ptr<BlockScanner> nested;
            // A failing route costs only its own region: it is reported, the lines keep the levels
            // of the enclosing region, and the walk goes on with the next part.
            try {
                nested = scanner.scanPart(capture, static_cast<int64_t>(cursor.index()), named->syntax, matchStart);
            } catch (const std::exception &error) {
                report("Invalid indentation route " + resolved->editor() + "." + resolved->name() + ": " +
                       describe(error));
                continue;
            }
            if (nested) {
                // Part locations count from the match and matches from the region. With a region
                // at 100, a match at 20 and a part at 5, the nested region starts at 125.
                visit(*nested, *named, *target->second, offset + matchStart + part.range.location, walk);
            }
        }
    }
}

namespace {

bool breaksLine(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

// The start of the line (CR, LF and CR LF end a line) that holds `offset`, as the indentation scan splits lines.
int64_t scanLineStart(std::u16string_view text, int64_t offset)
{
    // An offset outside the text is brought to its nearest end, and the end of the text is a valid
    // position.
    int64_t i = std::clamp<int64_t>(offset, 0, static_cast<int64_t>(text.size()));
    // An offset between CR and LF belongs to the line the pair ends. In "a\r\nb", offset 2 would
    // otherwise be taken for a line start because CR precedes it; stepping back to 1 lets the loop
    // reach 0.
    if (i > 0 && i < static_cast<int64_t>(text.size()) && text[static_cast<size_t>(i)] == u'\n' &&
        text[static_cast<size_t>(i - 1)] == u'\r') {
        --i;
    }
    while (i > 0 && !breaksLine(text[static_cast<size_t>(i - 1)])) {
        --i;
    }
    return i;
}

} // namespace

// Carries the checkpoints over an edit that replaced `edit`, given in offsets of the old text,
// with `insertedLength` characters. States well before the edit are kept, those behind it become
// candidates with moved offsets, and the rest go. Unless `current` is set and there is a scanner,
// everything is dropped.
void BlockSyntaxColoring::keepIndentationCheckpoints(bool current, UTF16Range edit, int64_t insertedLength)
{
    auto &kept = m_indentationCheckpoints;
    kept.revision = m_revision;
    if (!current || !m_scanner) {
        kept.states.clear();
        kept.candidates.clear();
        kept.edited = {};
        return;
    }
    const int64_t delta = insertedLength - edit.length;
    // Where an offset of the old text lies in the new one; none inside the replaced stretch.
    const auto moved = [&](int64_t &offset) {
        if (offset >= edit.end()) {
            offset += delta;
        } else if (offset >= edit.location) {
            return false;
        }
        return true;
    };
    // One edited stretch holds every edit since the candidates were last checked.
    UTF16Range edited{edit.location, insertedLength};
    // Brings the earlier stretch into the new text and joins it with this edit. If 10 to 15 was
    // edited before and two characters at 20 are now replaced by four, the start stays 10, the end
    // becomes 24, and the stretch is {10, 14}. Text between the two edits counts as edited as
    // well.
    if (!kept.candidates.empty()) {
        int64_t start = kept.edited.location;
        int64_t end = kept.edited.end();
        start = start < edit.location ? start : (start >= edit.end() ? start + delta : edit.location);
        end = end <= edit.location ? end : (end >= edit.end() ? end + delta : edit.location + insertedLength);
        start = std::min(start, edit.location);
        edited = {start, std::max(end, edit.location + insertedLength) - start};
    }
    // A state depends on the text before its reach, and the rules may look a little past a match: a state well
    // before the edit stays valid. The others may still hold after it, once a scan has met one of them.
    const auto stale = std::find_if(kept.states.begin(), kept.states.end(), [&](const auto &state) {
        return state.reach() + indentationCheckpointMargin > edit.location;
    });
    std::vector<SyntaxIndentation::Checkpoint> after(std::make_move_iterator(stale),
                                                     std::make_move_iterator(kept.states.end()));
    kept.states.erase(stale, kept.states.end());
    after.insert(after.end(), std::make_move_iterator(kept.candidates.begin()),
                 std::make_move_iterator(kept.candidates.end()));
    kept.candidates.clear();
    // A candidate must start behind the whole edited stretch, and none of its offsets may lie in
    // replaced text. Only offsets are moved here: the line indices still count lines as before the
    // edits, and `verifyIndentationCandidates` corrects them.
    for (auto &state : after) {
        if (moved(state.start) && moved(state.position) && moved(state.preservedBefore) &&
            state.start >= edited.end()) {
            kept.candidates.push_back(std::move(state));
        }
    }
    kept.edited = kept.candidates.empty() ? UTF16Range{} : edited;
}

// Scans from the last kept state to the first candidate and compares what it finds there. If the
// states agree, the candidates join the kept states with corrected lines; otherwise they are all
// dropped. Either way no candidates remain, and the states passed on the way are kept. `text` must
// be the text the candidates' offsets refer to.
void BlockSyntaxColoring::verifyIndentationCandidates(std::u16string_view text, const NamedSyntax &body)
{
    auto &kept = m_indentationCheckpoints;
    if (kept.candidates.empty()) {
        return;
    }
    // With no kept state, the scan begins at the start of the text.
    const SyntaxIndentation::Checkpoint origin;
    const auto &from = kept.states.empty() ? origin : kept.states.back();
    const auto &candidate = kept.candidates.front();
    std::vector<SyntaxIndentation::Checkpoint> passed;
    SyntaxIndentation::scanFrom(text, body.indentation, from, candidate.start, &passed, indentationCheckpointInterval,
                                candidate.start);
    const auto met =
        std::find_if(passed.begin(), passed.end(), [&](const auto &state) { return state.start == candidate.start; });
    // The scan goes on from there as it went on from the candidate when only the lines of its frames differ.
    const bool same = met != passed.end() && met->position == candidate.position && met->level == candidate.level &&
                      met->preservedBefore == candidate.preservedBefore && met->dropped == candidate.dropped &&
                      met->stopped == candidate.stopped && met->frames.size() == candidate.frames.size() &&
                      std::equal(met->frames.begin(), met->frames.end(), candidate.frames.begin(),
                                 [](const auto &a, const auto &b) { return a.name == b.name && a.level == b.level; });
    if (!same) {
        // The states passed come from the present text, so they are worth keeping even though the
        // candidates failed.
        kept.states.insert(kept.states.end(), std::make_move_iterator(passed.begin()),
                           std::make_move_iterator(passed.end()));
        kept.candidates.clear();
        kept.edited = {};
        return;
    }
    // The candidates after it hold with their lines moved: a frame opened before the candidate's line is the
    // frame at its place in the state met, any later one moved with the lines.
    const int64_t lineShift = met->line - candidate.line;
    const int64_t candidateLine = candidate.line;
    // A copy, because the state met is moved into the kept list before the loop reads its frames.
    const auto metFrames = met->frames;
    // The state met takes the place of the first candidate, so the loop below starts with the
    // second; anything passed beyond it would get in the way of the candidates' order.
    passed.erase(std::next(met), passed.end());
    kept.states.insert(kept.states.end(), std::make_move_iterator(passed.begin()),
                       std::make_move_iterator(passed.end()));
    for (size_t i = 1; i < kept.candidates.size(); ++i) {
        auto &state = kept.candidates[i];
        state.line += lineShift;
        bool holds = true;
        for (size_t f = 0; f < state.frames.size() && holds; ++f) {
            auto &frame = state.frames[f];
            if (frame.line >= candidateLine) {
                frame.line += lineShift;
            } else if (f < metFrames.size()) {
                frame.line = metFrames[f].line;
            } else {
                holds = false;
            }
        }
        // The candidates behind this one are given up too, and are cleared below.
        if (!holds) {
            break;
        }
        kept.states.push_back(std::move(state));
    }
    kept.candidates.clear();
    kept.edited = {};
}

// Settles the open candidates before an edit far from the earlier ones. Otherwise
// `keepIndentationCheckpoints` would join both into one stretch: with 100 to 110 edited and one
// character then inserted at 5000, every candidate starting before 5001 would be lost. It has to
// run before that method, while the candidates still have the offsets of the text before this
// edit.
void BlockSyntaxColoring::checkIndentationCandidatesBefore(UTF16Range edit, std::u16string_view replacement,
                                                           std::u16string_view removed)
{
    auto &kept = m_indentationCheckpoints;
    if (kept.revision != m_revision || kept.candidates.empty()) {
        return;
    }
    const auto &edited = kept.edited;
    if (edit.location <= edited.end() + indentationCheckpointMargin &&
        edited.location <= edit.end() + indentationCheckpointMargin) {
        return; // the same stretch
    }
    // The distance from here to the first candidate is what a check would have to scan, and it is
    // bounded to keep the edit cheap.
    const int64_t from = kept.states.empty() ? 0 : kept.states.back().start;
    const auto *body = m_editor->namedSyntax("Body");
    const bool shared = m_scanner && m_scanner->sharesText();
    // With shared text, the old text may have to be rebuilt, which works only if `removed` is
    // exactly what the edit replaced.
    if (body && m_scanner && isScanComplete() && kept.candidates.front().start - from <= indentationCheckLimit &&
        (!shared || static_cast<int64_t>(removed.size()) == edit.length)) {
        if (shared && kept.candidates.front().start + indentationCheckpointMargin <= edit.location) {
            // The shared text holds the edit already, but the check reads no further than the first candidate,
            // well before it.
            verifyIndentationCandidates(m_scanner->text(), *body);
        } else if (shared) {
            // The text before the edit, for a check that reaches it.
            const std::u16string_view now = m_scanner->text();
            // Undoes the edit in a copy. With "abXYf" now, "XY" inserted at 2 and "cde" removed,
            // this gives "abcdef".
            std::u16string before;
            before.reserve(now.size() - replacement.size() + removed.size());
            before.append(now.substr(0, static_cast<size_t>(edit.location)))
                .append(removed)
                .append(now.substr(static_cast<size_t>(edit.location) + replacement.size()));
            verifyIndentationCandidates(before, *body);
        } else {
            verifyIndentationCandidates(m_scanner->text(), *body);
        }
    } else {
        // Dropping candidates is harmless to the result; a later walk only has more to scan.
        kept.candidates.clear();
        kept.edited = {};
    }
}

// Returns the lines from some checkpoint through the line holding `through`, for callers that need
// just the end of that range. `firstLine` of the result says which document line the first entry
// is. It falls back to a walk from the start when the scanner does not hold this text or the root
// has no rules to resume.
SyntaxIndentation::Window BlockSyntaxColoring::indentationLinesNear(std::u16string_view text, int64_t through)
{
    const auto *body = m_editor->namedSyntax("Body");
    if (!body || !body->syntax || body->indentation.empty() || !holdsText(text)) {
        return {0, indentationLinesThrough(text, through)};
    }
    const double started = UptimeClock::now();
    auto &kept = m_indentationCheckpoints;
    if (kept.revision != m_revision) {
        kept.states.clear();
        kept.candidates.clear();
        kept.edited = {};
        kept.revision = m_revision;
    }
    through = std::clamp<int64_t>(through, 0, static_cast<int64_t>(text.size()));
    const int64_t caretLine = scanLineStart(text, through);
    // The walk covers the line above the caret's too.
    int64_t neededOffset = caretLine > 0 ? scanLineStart(text, caretLine - 1) : 0;
    int64_t neededLine = INT64_MAX;
    const SyntaxIndentation::Checkpoint origin;
    for (int attempt = 0;; ++attempt) {
        if (!kept.candidates.empty() && kept.candidates.front().start <= neededOffset) {
            verifyIndentationCandidates(text, *body);
        }
        // Picks the last kept state that is at or before both the needed offset and the needed
        // line; each widening lowers one of these, so the next attempt starts further up.
        const auto after = std::find_if(kept.states.begin(), kept.states.end(), [&](const auto &state) {
            return state.start > neededOffset || state.line > neededLine;
        });
        const auto &from = after == kept.states.begin() ? origin : *std::prev(after);
        IndentationWalk walk;
        walk.firstLine = from.line;
        // The lines alone, every level 0 (as the root scan's base).
        SyntaxIndentation::Checkpoint lineStart;
        lineStart.line = from.line;
        lineStart.start = from.start;
        walk.lines = SyntaxIndentation::scanFrom(text, {}, lineStart, through).lines;
        walk.textLength = static_cast<int64_t>(text.size());
        walk.lastLineStart = walk.lines.back().start;
        for (auto &line : walk.lines) {
            // The default for lines that no region decides; `visit` overwrites it for the others.
            line.preservesPrefix = true;
        }
        std::vector<SyntaxIndentation::Checkpoint> passed;
        walk.resume = &from;
        walk.checkpoints = &passed;
        walk.checkpointInterval = indentationCheckpointInterval;
        visit(*m_scanner, *body, *m_editor, 0, walk);

        // The states passed join the kept ones (kept in line order, each line once).
        const int64_t fromLine = from.line;
        const auto firstPassed = std::upper_bound(kept.states.begin(), kept.states.end(), fromLine,
                                                  [](int64_t line, const auto &state) { return line < state.line; });
        const auto lastPassed =
            std::upper_bound(firstPassed, kept.states.end(), passed.empty() ? fromLine : passed.back().line,
                             [](int64_t line, const auto &state) { return line < state.line; });
        const auto at = kept.states.erase(firstPassed, lastPassed);
        kept.states.insert(at, std::make_move_iterator(passed.begin()), std::make_move_iterator(passed.end()));

        // Widen the walk while a nested region reaches into it from above, or the last two lines are anchored
        // to a line above it.
        bool widened = false;
        if (walk.earliestRegion < walk.lines.front().start) {
            neededOffset = std::min(neededOffset, walk.earliestRegion);
            widened = true;
        }
        const size_t count = walk.lines.size();
        // These are the caret's line and the one above it. Earlier lines may keep anchors above
        // the window.
        for (size_t i = count >= 2 ? count - 2 : 0; i < count; ++i) {
            if (const auto anchor = walk.lines[i].anchorLine; anchor && *anchor < walk.firstLine) {
                neededLine = std::min(neededLine, *anchor);
                widened = true;
            }
        }
        if (!widened || walk.firstLine == 0 || attempt > 16) {
            if (widened) {
                return {0, indentationLinesThrough(text, through)};
            }
            logIndentationScan(text.size(), walk, walk.firstLine, true, started);
            return {walk.firstLine, std::move(walk.lines)};
        }
    }
}

// Does nothing without a listener. `firstLine` is given, and logged, only for walks that could
// resume from a checkpoint.
void BlockSyntaxColoring::logIndentationScan(size_t characters, const IndentationWalk &walk,
                                             std::optional<int64_t> firstLine, bool cachedRoot, double started)
{
    if (!m_didLogEvent) {
        return;
    }
    LogFields fields{{"editor", m_editor->editorIdentifier()},
                     {"characters", std::to_string(characters)},
                     {"lines", std::to_string(walk.lines.size())},
                     {"scopes", std::to_string(walk.scopes)},
                     {"cachedRoot", cachedRoot ? "true" : "false"},
                     {"milliseconds", Log::milliseconds(UptimeClock::now() - started)}};
    if (firstLine) {
        fields["firstLine"] = std::to_string(*firstLine);
    }
    m_didLogEvent("syntaxIndentationScan", fields);
}

std::vector<SyntaxIndentation::Line> BlockSyntaxColoring::indentationLines(std::u16string_view text)
{
    return indentationLinesThrough(text, static_cast<int64_t>(text.size()));
}

// Walks from the start of the text through the line holding `through`, without reading or storing
// checkpoints. It works for any text: one the current scanner does not hold gets a temporary
// scanner of its own. Without a root syntax, or if that scanner fails, the plain lines at level 0
// are returned.
std::vector<SyntaxIndentation::Line> BlockSyntaxColoring::indentationLinesThrough(std::u16string_view text,
                                                                                  int64_t through)
{
    const double started = UptimeClock::now();
    IndentationWalk walk;
    walk.lines = SyntaxIndentation::scanThrough(text, {}, through);
    walk.textLength = static_cast<int64_t>(text.size());
    walk.lastLineStart = walk.lines.back().start;
    for (auto &line : walk.lines) {
        line.preservesPrefix = true;
    }
    const auto *body = m_editor->namedSyntax("Body");
    if (!body || !body->syntax) {
        return std::move(walk.lines);
    }
    BlockScanner *root = nullptr;
    // Owns the temporary scanner for the whole call, since `root` only points to it.
    std::unique_ptr<BlockScanner> snapshot;
    if (holdsText(text)) {
        root = m_scanner.get();
    } else {
        snapshot = std::make_unique<BlockScanner>(body->syntax);
        try {
            snapshot->patchText({0, 0}, text);
        } catch (const std::exception &error) {
            report("Invalid indentation snapshot: " + describe(error));
            return std::move(walk.lines);
        }
        root = snapshot.get();
    }
    // With `walk.resume` unset, the root is scanned from its start like any other region.
    visit(*root, *body, *m_editor, 0, walk);
    logIndentationScan(text.size(), walk, std::nullopt, root == m_scanner.get(), started);
    return std::move(walk.lines);
}

} // namespace quorvel
