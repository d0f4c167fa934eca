#include "Syntax/BlockSyntaxColoring.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Error.h"
#include "Platform/UptimeClock.h"

namespace quorvel {

namespace {

std::string describe(const std::exception &error)
{
    if (const auto *scannerError = dynamic_cast<const Error *>(&error)) {
        return scannerError->description();
    }
    return error.what();
}

std::string lowercaseASCII(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

struct BlockSyntaxColoring::IndentationWalk
{
    std::vector<SyntaxIndentation::Line> lines;
    int64_t textLength = 0;
    // The start of the last line asked for: a region that starts after it holds none of the lines.
    int64_t lastLineStart = 0;
    ActiveScans guard;
    int64_t scopes = 0;

    // The index of the document line that starts at `offset`, if one does.
    std::optional<size_t> lineStartingAt(int64_t offset) const
    {
        const auto found =
            std::lower_bound(lines.begin(), lines.end(), offset,
                             [](const SyntaxIndentation::Line &line, int64_t at) { return line.start < at; });
        if (found == lines.end() || found->start != offset) {
            return std::nullopt;
        }
        return static_cast<size_t>(found - lines.begin());
    }
};

bool BlockSyntaxColoring::follows(const SyntaxAssignment &assignment, const QuorvelEditorFile &file,
                                  const std::set<const BlockSyntax *> &set) const
{
    switch (assignment.kind()) {
        case SyntaxAssignment::Kind::Syntax: {
            const auto *target =
                assignment.editor() == "this" ? &file : editorNamed(lowercaseASCII(assignment.editor()));
            const auto *named = target ? target->namedSyntax(assignment.name()) : nullptr;
            return named && set.contains(named->syntax.get());
        }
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

bool BlockSyntaxColoring::supportsIndentation()
{
    const auto *body = m_editor->namedSyntax("Body");
    return body && indentationSyntaxes().contains(body->syntax.get());
}

void BlockSyntaxColoring::visit(BlockScanner &scanner, const NamedSyntax &definition, const QuorvelEditorFile &file,
                                int64_t offset, IndentationWalk &walk)
{
    const auto regionLength = static_cast<int64_t>(scanner.text().size());
    const int64_t regionEnd = offset + regionLength;
    const ActiveScan key{scanner.syntax().get(), offset, regionLength};
    if (walk.guard.size() >= nestingLimit || walk.guard.contains(key)) {
        report("Cyclic or excessively deep indentation reference: " + file.editorIdentifier() + "." +
               scanner.syntax()->name());
        return;
    }
    if (m_invalidSyntaxes.contains(scanner.syntax().get())) {
        return;
    }
    walk.guard.insert(key);

    struct Leave
    {
        ActiveScans &guard;
        ActiveScan key;

        ~Leave() { guard.erase(key); }
    } leave{walk.guard, key};

    if (!definition.indentation.empty()) {
        ++walk.scopes;
        const std::u16string_view text = scanner.text();
        const auto local = SyntaxIndentation::scanThrough(text, definition.indentation, walk.lastLineStart - offset);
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
            if (!(start < regionEnd || start == walk.textLength)) {
                continue;
            }
            auto &target = walk.lines[*documentLine];
            if (line.contentsEnd == regionLength && regionEnd < target.contentsEnd &&
                std::all_of(text.begin() + line.start, text.end(),
                            [](char16_t c) { return c == u'\t' || c == u' '; })) {
                continue; // only the indentation of a line that the enclosing syntax goes on with
            }
            target.level = std::min<int64_t>(SyntaxIndentation::storedLevelLimit, line.level + base);
            target.preservesPrefix = line.preservesPrefix;
            target.anchorLine.reset();
            if (line.anchorLine && *line.anchorLine >= 0 && *line.anchorLine < static_cast<int64_t>(local.size())) {
                if (const auto anchor =
                        walk.lineStartingAt(offset + local[static_cast<size_t>(*line.anchorLine)].start)) {
                    target.anchorLine = static_cast<int64_t>(*anchor);
                }
            }
            target.alignsPrefix = line.alignsPrefix;
        }
    }

    const auto &syntaxes = indentationSyntaxes();
    for (auto cursor = scanner.blocks().cursorAt(0); !cursor.atEnd(); cursor.advance()) {
        const auto &block = cursor.block();
        const int64_t matchStart = cursor.matchStart();
        if (offset + matchStart > walk.lastLineStart &&
            std::none_of(block.parts.begin(), block.parts.end(), [&](const BlockScanner::Block::Part &part) {
                return offset + matchStart + part.range.location <= walk.lastLineStart;
            })) {
            continue;
        }
        auto parts = block.parts;
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto &a, const auto &b) { return a.range.length > b.range.length; });
        for (const auto &part : parts) {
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
            if (!named || !syntaxes.contains(named->syntax.get())) {
                continue;
            }
            std::shared_ptr<BlockScanner> nested;
            try {
                nested = scanner.scanPart(capture, static_cast<int64_t>(cursor.index()), named->syntax, matchStart);
            } catch (const std::exception &error) {
                report("Invalid indentation route " + resolved->editor() + "." + resolved->name() + ": " +
                       describe(error));
                continue;
            }
            if (nested) {
                visit(*nested, *named, *target->second, offset + matchStart + part.range.location, walk);
            }
        }
    }
}

std::vector<SyntaxIndentation::Line> BlockSyntaxColoring::indentationLines(std::u16string_view text)
{
    return indentationLinesThrough(text, static_cast<int64_t>(text.size()));
}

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
    visit(*root, *body, *m_editor, 0, walk);
    if (m_didLogEvent) {
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%.3f", (UptimeClock::now() - started) * 1000);
        m_didLogEvent("syntaxIndentationScan", {{"editor", m_editor->editorIdentifier()},
                                                {"characters", std::to_string(text.size())},
                                                {"lines", std::to_string(walk.lines.size())},
                                                {"scopes", std::to_string(walk.scopes)},
                                                {"cachedRoot", root == m_scanner.get() ? "true" : "false"},
                                                {"milliseconds", elapsed}});
    }
    return std::move(walk.lines);
}

} // namespace quorvel
