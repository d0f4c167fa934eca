/*
 * Computes the leading whitespace of lines, from syntax rules or from the line above in plain
 * text, and writes it into the buffer as undoable edits. Mode changes, format commands and the end
 * of a Return go through applySyntaxIndents, which scans the text into levels, and
 * applyIndentsToLines, which checks that an edit is allowed and builds it. Those edits, plain-text
 * indents and Tab shifts meet in replaceIndentation, which carries selection and scroll position
 * across, and replaceRanges, which changes the buffer. The stored rules decide which path a Return
 * takes, and the view's indentationReturn record must still match the buffer when that path runs.
 */
#include "TextEditor/TextViewController.h"

#include <algorithm>

#include "Platform/Log.h"
#include "Platform/UTF16.h"
#include "Platform/UndoManager.h"
#include "TextEditor/TextViewControllerPrivate.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/TextWindowScroller.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

// A string that is not an indentation unit leaves the previous one in force. The unit is held
// twice and both forms must change together: edits use the UTF-16 form, while indentationState
// reports the other. Text already in the buffer is not re-indented.
void TextViewController::setIndentationUnit(const std::string &unit)
{
    if (!isIndentationUnit(unit)) {
        return;
    }
    m->indentationUnit = unit;
    m->indentationUnit16 = utf16(unit);
    Log::event("indentationUnitChanged", [&] {
        return LogFields{{"tabs", std::to_string(std::count(unit.begin(), unit.end(), '\t'))},
                         {"spaces", std::to_string(std::count(unit.begin(), unit.end(), ' '))}};
    });
}

// The rules must be stored first, because setIndentationMode derives the view's flags from whether
// there are any. Whatever mode was set before is replaced by fragment, and passing false for apply
// leaves the text alone.
void TextViewController::setIndentationRules(std::vector<IndentationRule> rules)
{
    m->indentationRules = std::move(rules);
    setIndentationMode(IndentationMode::fragment, false);
}

bool TextViewController::supportsIndentation() const
{
    return !m->indentationRules.empty();
}

std::vector<SyntaxIndentation::Line> TextViewController::indentationLines(std::u16string_view text) const
{
    return SyntaxIndentation::scan(text, m->indentationRules);
}

// The window's first line is given as 0, so line indices and offsets in it count from the start of
// the text.
SyntaxIndentation::Window TextViewController::indentationLinesNear(std::u16string_view text, int64_t through) const
{
    return {0, SyntaxIndentation::scanThrough(text, m->indentationRules, through)};
}

// Gives no edit without rules, with the mode off, or when the text has more UTF-16 units than
// maximumIndentGrowth. The scan is handed over as a function, so returnEdit can run the same rules
// on whatever text it passes in.
std::optional<nlohmann::json> TextViewController::indentationReturnEdit(std::u16string_view text,
                                                                        TextRange selection) const
{
    if (!supportsIndentation() || m->indentationMode == IndentationMode::off ||
        static_cast<int64_t>(text.size()) > IndentationEdits::maximumIndentGrowth) {
        return std::nullopt;
    }
    return SyntaxIndentation::returnEdit(text, selection, m->indentationMode == IndentationMode::zero,
                                         m->indentationUnit16,
                                         [this](std::u16string_view t) { return indentationLines(t); });
}

void TextViewController::setIndentationMode(IndentationMode mode, bool apply)
{
    // A request for full is stored as fragment, so later comparisons need only tell fragment, zero
    // and off apart.
    m->indentationMode = mode == IndentationMode::full ? IndentationMode::fragment : mode;
    const bool supports = supportsIndentation();
    // With rules, every mode but off enables indentation in the view. Without them only fragment
    // does, so zero on a plain text leaves it disabled.
    m->textView->indentationEnabled =
        supports ? m->indentationMode != IndentationMode::off : m->indentationMode == IndentationMode::fragment;
    m->textView->joinsIndentedBlankLines = supports;
    // Only zero rewrites existing text here: each line goes to level 0. Choosing fragment or off
    // changes nothing already in the buffer, even with apply set.
    if (apply && supports && m->indentationMode == IndentationMode::zero) {
        applySyntaxIndents(true, false, false, false);
    }
    Log::event("indentationModeChanged", [&] {
        return LogFields{{"mode", std::string(rawValue(m->indentationMode))}, {"apply", apply ? "true" : "false"}};
    });
}

// Returns one level per scanned line, in line order. Zero and off still give an entry for each
// line, all of them 0, so the result can be matched to lines by index.
std::vector<int64_t> TextViewController::suggestedIndents() const
{
    const auto lines = indentationLines(m->adapter.text());
    std::vector<int64_t> result;
    result.reserve(lines.size());
    const bool flat = m->indentationMode == IndentationMode::zero || m->indentationMode == IndentationMode::off;
    for (const auto &line : lines) {
        result.push_back(flat ? 0 : line.level);
    }
    return result;
}

TextViewController::IndentationState TextViewController::indentationState() const
{
    return {std::string(rawValue(m->indentationMode)), m->indentationUnit, m->adapter.text(), suggestedIndents()};
}

// The formatting flag makes the syntax levels count even in the zero and off modes: a line of
// level 2 is indented to 2 here, though switching to zero would have put it at 0.
void TextViewController::formatEntireFile()
{
    if (supportsIndentation()) {
        applySyntaxIndents(true, false, true, false);
    }
}

// The whole text is still scanned, since a line's level depends on what precedes it; lines outside
// the selection are then marked to keep their prefixes.
void TextViewController::formatSelection()
{
    if (supportsIndentation()) {
        applySyntaxIndents(true, false, true, true);
    }
}

// Completes a Return by indenting the new line. Without rules this needs the fragment mode and a
// Return record whose selection is still the current one; with rules any mode but off will do.
void TextViewController::finishNewline()
{
    auto &view = *m->textView;
    bool done = false;
    if (!supportsIndentation() && m->indentationMode == IndentationMode::fragment && view.indentationReturn &&
        view.indentationReturn->selection == m->adapter.selectedRange()) {
        done = applyPlainTextIndent(view.indentationReturn->selection);
    }
    if (!done && m->indentationMode != IndentationMode::off && supportsIndentation()) {
        done = applySyntaxIndents(false, true, false, false);
    }
    // A successful edit has already reported the change from replaceRanges, so reporting here as
    // well would announce it twice. When no edit was made, the newline itself still has to be
    // reported.
    if (!done) {
        reportTextChange();
    }
    // Cleared last, because both indent paths read the record. Some paths never reach the guard in
    // applyIndentsToLines, and a record left behind could be taken for that of a later Return.
    view.indentationReturn.reset();
}

// Turns scanned lines into levels, prefixes to keep and ready-made prefixes, then passes them on.
// An explicit call may edit a text that an undo has just restored; an automatic one may not.
// Returns true only if the buffer was changed.
bool TextViewController::applySyntaxIndents(bool explicitly, bool afterReturnOnly, bool formatting,
                                            bool withinSelection)
{
    // After Return only the caret's line and the one above can change, and a line's level depends only on the
    // text before its end: a few lines through the caret's do (the scan resumes above them), and the text is not
    // copied. Every other use sees the whole text, copied, since it may change under an edit.
    std::optional<std::u16string> copy;
    if (!afterReturnOnly) {
        copy = m->adapter.text();
    }
    // After Return this is the adapter's own string, which applyIndentsToLines recognises by its
    // address without comparing the contents.
    const std::u16string &text = copy ? *copy : m->adapter.text();
    const auto selection = m->adapter.selectedRange();
    if (withinSelection && selection.end() > static_cast<int64_t>(text.size())) {
        return false;
    }
    auto window = afterReturnOnly ? indentationLinesNear(text, selection.location)
                                  : SyntaxIndentation::Window{0, indentationLines(text)};
    auto &lines = window.lines;
    for (auto &line : lines) {
        // Anchors as indices of the lines here (only those of the last two lines are used after Return, and
        // they lie here).
        if (line.anchorLine) {
            line.anchorLine = *line.anchorLine - window.firstLine;
        }
    }
    const bool flat =
        !formatting && (m->indentationMode == IndentationMode::zero || m->indentationMode == IndentationMode::off);
    std::vector<int64_t> levels;
    std::set<int64_t> keep;
    levels.reserve(lines.size());
    for (const auto &line : lines) {
        levels.push_back(flat ? 0 : line.level);
        // Such lines keep the whitespace they have, identified by their start offset. In flat mode
        // they are not exempt and go to level 0 like the rest.
        if (!flat && line.preservesPrefix) {
            keep.insert(line.start);
        }
    }
    std::map<int64_t, std::u16string> prefixes;
    if (afterReturnOnly && !flat) {
        const int64_t c = selection.location;
        // Searches from the end, where the caret's line lies after a Return. Both bounds are
        // inclusive so that a caret on an empty line or at a line's end is found: with start and
        // contentsEnd both 10, a caret at 10 matches.
        for (size_t i = lines.size(); i-- > 0;) {
            if (lines[i].start <= c && c <= lines[i].contentsEnd) {
                const auto index = static_cast<int64_t>(i);
                auto completed = SyntaxIndentation::completedPrefix(index, text, lines, m->indentationUnit16);
                // The caret's line always gets a prefix, a guided one if there is no completed
                // one. The line above gets an entry only when it has a completed prefix.
                prefixes[lines[i].start] =
                    completed ? *completed : SyntaxIndentation::guidedPrefix(index, text, lines, m->indentationUnit16);
                if (index >= 1) {
                    if (auto above = SyntaxIndentation::completedPrefix(index - 1, text, lines, m->indentationUnit16)) {
                        prefixes[lines[i - 1].start] = *above;
                    }
                }
                break;
            }
        }
    }
    if (withinSelection) {
        for (const auto &line : lines) {
            // A selection is half-open: one from 5 to 10 does not touch a line starting at 10. A
            // bare caret also counts at contentsEnd, which covers the end of a last line that has
            // no line break, where the caret equals line.end.
            const bool touched = selection.length > 0
                                     ? (line.start < selection.end() && selection.location < line.end)
                                     : (line.start <= selection.location &&
                                        (selection.location < line.end || selection.location == line.contentsEnd));
            if (!touched) {
                keep.insert(line.start);
            }
        }
    }
    // The levels cover the text through the end of the last line scanned.
    return applyIndentsToLines(levels, text, lines.front().start, lines.back().contentsEnd, explicitly, afterReturnOnly,
                               keep, prefixes);
}

// The whole-text form: the covered lines start at 0 and end at the text's size, so no offset needs
// shifting.
bool TextViewController::applyIndents(const std::vector<int64_t> &indents, const std::u16string &matchingText,
                                      bool explicitly, bool afterReturnOnly, const std::set<int64_t> &keepingPrefixes,
                                      const std::map<int64_t, std::u16string> &returnPrefixes)
{
    return applyIndentsToLines(indents, matchingText, 0, static_cast<int64_t>(matchingText.size()), explicitly,
                               afterReturnOnly, keepingPrefixes, returnPrefixes);
}

// `indents` holds one level per line of the text from `linesStart` (a line start) to `linesEnd`.
bool TextViewController::applyIndentsToLines(const std::vector<int64_t> &indents, const std::u16string &matchingText,
                                             int64_t linesStart, int64_t linesEnd, bool explicitly,
                                             bool afterReturnOnly, const std::set<int64_t> &keepingPrefixes,
                                             const std::map<int64_t, std::u16string> &returnPrefixes)
{
    if (m->refusedData) {
        return false;
    }
    auto &view = *m->textView;
    // The address is compared first, which spares comparing a long text with itself. A text that
    // no longer equals the buffer would make all the offsets below meaningless.
    const bool matches = &matchingText == &m->adapter.text() || m->adapter.text() == matchingText;

    // Drops the Return record on every exit from here on, including after a successful edit, so
    // one Return is indented at most once. If the text does not match, the record is left in
    // place.
    struct ClearReturn
    {
        ViewportTextView &view;
        bool active;

        ~ClearReturn()
        {
            if (active) {
                view.indentationReturn.reset();
            }
        }
    } clear{view, matches};

    if (!matches || !view.get_editable() || view.hasMarkedText()) {
        return false;
    }
    // An edit made while the manager is replaying would register a step of its own in the middle
    // of the undo or redo.
    if (auto *manager = undoManager(); manager && (manager->isUndoing() || manager->isRedoing())) {
        return false;
    }
    // The text matches: it is the one an undo or redo left when its revision is.
    if (!explicitly && m->undoneRevision == m->adapter.revision()) {
        return false;
    }
    // The request is in offsets of the covered lines' text.
    IndentationEdits::IndentsRequest request;
    request.indents = indents;
    request.afterReturnOnly = afterReturnOnly;
    // With linesStart at 100, a kept line starting at 130 is passed as 30. The ranges of the
    // finished edit get the 100 added back below.
    for (const auto start : keepingPrefixes) {
        request.keepingPrefixes.insert(start - linesStart);
    }
    for (const auto &[start, prefix] : returnPrefixes) {
        request.returnPrefixes.emplace(start - linesStart, prefix);
    }
    if (afterReturnOnly) {
        // The record counts only for the exact revision and selection it was made for; typing or
        // moving the caret since then makes it stale.
        if (!view.indentationReturn || view.indentationReturn->revision != m->adapter.revision() ||
            view.indentationReturn->selection != m->adapter.selectedRange()) {
            return false;
        }
        request.returnSelection = view.indentationReturn->selection;
        request.returnSelection->location -= linesStart;
    }
    // Over the covered lines only: a Return edit touches no line after the caret's, nor any before the lines.
    if ((linesStart > 0 || linesEnd < static_cast<int64_t>(matchingText.size())) && !afterReturnOnly) {
        return false;
    }
    auto edit = IndentationEdits::indentsEdit(
        std::u16string_view(matchingText)
            .substr(static_cast<size_t>(linesStart), static_cast<size_t>(linesEnd - linesStart)),
        request, m->indentationUnit16);
    if (!edit) {
        return false;
    }
    for (auto &range : edit->ranges) {
        range.location += linesStart;
    }
    const bool changed = replaceIndentation(*edit, "Indent");
    if (changed) {
        viewerLogger().log(LogType::Default, "textIndentsApplied lines=%ld replacements=%ld explicit=%{bool}d",
                           static_cast<int64_t>(indents.size()), static_cast<int64_t>(edit->ranges.size()), explicitly);
    }
    return changed;
}

// Used for a Return in a text without rules. It skips the checks of applyIndentsToLines, so
// finishNewline compares the selection with the record before calling it.
bool TextViewController::applyPlainTextIndent(TextRange selection)
{
    const auto edit = IndentationEdits::plainTextIndent(m->adapter.text(), selection, m->indentationUnit16);
    return edit && replaceIndentation(*edit, "Indent");
}

// Shifts the selected lines by one unit, outwards for a backtab. The result is what shiftLines put
// in handled, not whether text changed, so a command can count as handled without an edit.
bool TextViewController::doCommand(bool backtab)
{
    if (!m->textView->get_editable() || m->textView->hasMarkedText()) {
        return false;
    }
    bool handled = false;
    const auto edit = IndentationEdits::shiftLines(m->adapter.text(), {m->adapter.selectedRange()},
                                                   m->indentationUnit16, backtab, handled);
    if (edit) {
        replaceIndentation(*edit, backtab ? "Outdent" : "Indent");
    }
    return handled;
}

bool TextViewController::replaceIndentation(const IndentationEdit &edit, const std::string &actionName)
{
    if (edit.empty() || m->refusedData) {
        return false;
    }
    bool backwards = false;
    const auto saved = m->adapter.selectedRange(&backwards);
    // Read before the edit, since replacing text and selecting again can scroll the view.
    const auto scroll = scrollPosition();
    const int64_t start = IndentationEdits::remap(saved.location, edit);
    // Both ends are mapped separately: if 10 goes to 12 and 14 to 16, the selection becomes 12
    // with length 4. The floor of 0 guards against an end that maps to before the start.
    const TextRange selection{start, std::max<int64_t>(0, IndentationEdits::remap(saved.end(), edit) - start)};
    // Each range moves the bookmarks on its own, so a bookmark on a re-indented line stays on its line.
    if (!replaceRanges(edit.ranges, edit.replacements, selection, backwards, actionName)) {
        return false;
    }
    m->scrollView->get_hadjustment()->set_value(scroll.first);
    // The vertical position belongs to the whole document, so it goes through the window scroller;
    // the scroll view's adjustment covers only the window of a windowed text.
    windowScroller().scrollToDocumentY(scroll.second);
    return true;
}

// Replaces ranges[i] with replacements[i] as one undo step. The two lists must be equally long,
// and the ranges in ascending order without overlaps, given in offsets of the text before the
// edit; the selection is in offsets of the text after it.
bool TextViewController::replaceRanges(const std::vector<TextRange> &ranges,
                                       const std::vector<std::u16string> &replacements, TextRange selection,
                                       bool backwards, const std::string &actionName)
{
    breakUndoCoalescing();
    auto *manager = undoManager();
    if (manager) {
        // The edit is one named undo step of its own, never merged with the typing of this turn.
        manager->endAutomaticGrouping();
        manager->beginUndoGrouping();
    }

    // Closes the group on every return, the early one included, because an unclosed group would
    // swallow later edits. The manager may be null, and then there is nothing to close.
    struct CloseGroup
    {
        platform::UndoManager *manager;

        ~CloseGroup()
        {
            if (manager) {
                manager->endUndoGrouping();
            }
        }
    } closeGroup{manager};

    if (!m->textView->get_editable()) {
        return false;
    }
    // Raised only around the replacements, so the adapter's work can be told from typing; it is
    // lowered again before the selection and the change are reported.
    ++m->programmaticEdits;
    // Goes from last to first so that earlier offsets stay valid: with ranges at 0 and 10, adding
    // two units at 0 first would move the second to 12.
    for (size_t i = ranges.size(); i-- > 0;) {
        m->adapter.replace(ranges[i], replacements[i]);
    }
    --m->programmaticEdits;
    m->adapter.selectRange(selection, backwards);
    reportTextChange();
    if (m_delegate) {
        // The direction is passed on only for a selection with some length; a bare caret is
        // reported as not backwards.
        m_delegate->viewerSetSelection(selection.location, selection.length, selection.length > 0 && backwards);
    }
    // The name is set while the group is still open, since closeGroup ends it only when the
    // function returns.
    if (manager) {
        manager->setActionName(actionName);
    }
    breakUndoCoalescing();
    return true;
}

} // namespace quorvel
