#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Liveness.h"
#include "Platform/TextFinder.h"

namespace Gtk {
class Widget;
}

namespace quorvel::platform {

// What the find bar needs of the text it searches. Offsets are UTF-16 units.
class FindBarClient
{
public:
    virtual ~FindBarClient() = default;
    virtual std::u16string_view findText() const = 0;
    // Changes whenever the text changes.
    virtual uint64_t findTextRevision() const = 0;
    virtual FindRange findSelection() const = 0;
    // Selects the range and scrolls it into view.
    virtual void showFoundRange(FindRange range) = 0;
    // The part of the text on screen.
    virtual FindRange findVisibleRange() const = 0;
    // Marks these ranges (the matches on screen); an empty list removes the marks.
    virtual void highlightFoundRanges(const std::vector<FindRange> &ranges) = 0;
    // The bar closed: the keyboard focus goes back to the text.
    virtual void findBarDidClose() = 0;
    // Whether the text takes replacements (it is editable).
    virtual bool canReplaceFoundText() const = 0;
    // Replaces every range (ascending, not overlapping) by `replacement` as an edit of the text that one Undo,
    // named `actionName`, takes back. False when nothing was replaced.
    virtual bool replaceFoundRanges(const std::vector<FindRange> &ranges, std::u16string_view replacement,
                                    const std::string &actionName) = 0;
};

// The find bar above a text: a search field, previous and next, Match Case, Wrap Around and Done; Escape closes
// it. Typing in the field searches from the selection; Return finds the next match, Shift+Return the previous
// one. Searching runs a piece at a time in idle time, so a very large text never holds up typing; only the
// matches on screen are marked. Over an editable text a toggle at the bar's start shows a second row: a
// replacement field (Return in it replaces the selected match and finds the next), Replace and All. Main thread
// only.
class FindBar
{
public:
    explicit FindBar(FindBarClient &client);
    ~FindBar();
    FindBar(const FindBar &) = delete;
    FindBar &operator=(const FindBar &) = delete;

    Gtk::Widget &widget();

    bool isShown() const;
    // Shows the bar and puts the keyboard focus in its search field, its text selected.
    void show();
    void close();

    // Whether the replacement row is shown; it never is over a text that takes no replacements.
    bool showsReplace() const;
    void setShowsReplace(bool shows);

    std::u16string replaceString() const;
    void setReplaceString(const std::u16string &text);

    std::u16string searchString() const;
    void setSearchString(const std::u16string &text);

    FindOptions options() const;
    void setOptions(FindOptions options);

    void findNext();
    void findPrevious();
    // Replaces the selection when it is a match, then finds the next match.
    void replace();
    // Replaces every match in the text as one edit; answers how many were replaced.
    int64_t replaceAll();
    // What the All button does: over a large text, which takes a while to change, the bar first shows that it is
    // replacing, and replaces once that is on screen, with the text and the fields as they are then.
    void replaceAllShowingProgress();

    // A Replace All waits for its progress to be shown.
    bool isReplacingAll() const { return m_replaceAllPending; }

    // A search is under way (it ends on a later turn of the main loop).
    bool isSearching() const;
    // The outcome of the last search: found or not.
    std::function<void(bool found)> searchDidEnd;

    // The text or the visible part of it changed: the marks follow (on a later turn).
    void visibleTextDidChange();

private:
    struct Widgets;

    void search(TextFinder::Direction direction, bool fromSelectionStart);
    void runSearch();
    void stepSearch();
    void finishSearch(const TextFinder::Outcome &outcome);
    void updateHighlights();
    void updateReplaceRow();

    FindBarClient &m_client;
    std::unique_ptr<Widgets> m_widgets;
    TextFinder m_finder;
    TextFinder::Direction m_direction = TextFinder::Direction::forward;
    int64_t m_origin = 0;
    uint64_t m_revision = 0;
    bool m_highlightPending = false;
    bool m_replaceAllPending = false;
    Liveness m_liveness;
};

} // namespace quorvel::platform
