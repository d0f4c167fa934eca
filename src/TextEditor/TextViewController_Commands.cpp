/*
 * Builds the viewer's root view, with the find bar above the text, and carries out the Edit menu's
 * actions on it. The bar reads the text, selection and visible range through a client object and
 * hands matches back to be selected, marked or replaced. Replacements become a few larger edits
 * that go through the viewer's own editing path. The client has to be installed after the scroll
 * area, scroll view and text buffer exist, and before the root view or find bar is asked for.
 */
#include "TextEditor/TextViewController.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <gtkmm/box.h>

#include "Platform/FindBar.h"
#include "Platform/Log.h"
#include "Platform/Menu.h"
#include "Platform/PrintOperation.h"
#include "Platform/ScopedConnection.h"
#include "Platform/UTF16.h"
#include "Platform/UndoManager.h"
#include "Platform/WidgetResponders.h"
#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextReplacement.h"
#include "TextEditor/TextViewControllerPrivate.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

namespace {

// Has to agree with the branches of performAction: an action missing here is not reported as
// handled, and one without a branch there does nothing.
constexpr std::array<std::string_view, 7> textActions{
    "undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:", "performFindPanelAction:"};

// The find panel actions of the Edit menu's items (their tags).
enum FindPanelAction : int64_t
{
    showFindPanel = 1,
    next = 2,
    previous = 3,
    showReplacePanel = 12,
};

// A Replace All changes the text in at most this many edits, plus two for each bookmarked line (see
// TextReplacement): each edit, and each on Undo, costs a pass over the whole text.
constexpr size_t replaceAllEdits = 4;

// A selection that makes a sensible search: one line, not too long.
bool usableAsSearch(std::u16string_view text)
{
    // Lengths are in UTF-16 units, so 1000 units pass and 1001 do not. The Unicode line and
    // paragraph separators count as line breaks too.
    return !text.empty() && text.size() <= 1000 && text.find_first_of(u"\n\r\u2028\u2029") == std::u16string_view::npos;
}

} // namespace

// The viewer's root view (the find bar above the scroll view) and the find bar's view of the text. The root view
// holds the viewer's own scroll view, which must leave it before either goes.
class TextViewController::Commands final : public platform::FindBarClient
{
public:
    explicit Commands(TextViewController &viewer)
        : m_viewer(viewer)
        , m_root(Gtk::Orientation::VERTICAL)
        , m_bar(*this)
    {
        m_root.set_hexpand(true);
        m_root.set_vexpand(true);
        m_root.append(m_bar.widget());
        m_root.append(*viewer.m->scrollArea);
        m_viewer.m->scrollArea->set_vexpand(true);
        auto buffer = viewer.m->adapter.buffer();
        // The tag has no name, so it cannot clash with a named tag in the buffer's table; m_tag is
        // the handle by which the marks are found again.
        m_tag = buffer->create_tag();
        m_tag->property_background() = "#FFE46B";
        platform::WidgetResponders::set(m_root, &viewer);
        // The marks follow scrolling and edits while the bar is shown.
        m_connections.push_back(viewer.m->scrollView->textAdjustment()->signal_value_changed().connect([this] {
            if (m_bar.isShown()) {
                m_bar.visibleTextDidChange();
            }
        }));
        m_connections.push_back(buffer->signal_changed().connect(
            [this] {
                if (m_bar.isShown()) {
                    m_bar.visibleTextDidChange();
                }
            },
            true));
    }

    ~Commands() override
    {
        // The handlers capture this and use the bar, so they are cut off before anything they
        // touch is taken apart.
        m_connections.clear();
        platform::WidgetResponders::set(m_root, nullptr);
        // The scroll area belongs to the viewer's state and outlives this object, so it is
        // unhooked and not destroyed with the root. The bar's widget is taken out as well because
        // members are destroyed in reverse order: m_bar goes before m_root, which would otherwise
        // still hold it.
        m_root.remove(*m_viewer.m->scrollArea);
        m_root.remove(m_bar.widget());
    }

    Gtk::Box &root() { return m_root; }

    platform::FindBar &bar() { return m_bar; }

    // Borrows the adapter's text without copying it, so the result must not be kept across an
    // edit. The revision below shows whether the text has changed since it was last read.
    std::u16string_view findText() const override { return m_viewer.m->adapter.text(); }

    uint64_t findTextRevision() const override { return m_viewer.m->adapter.revision(); }

    platform::FindRange findSelection() const override
    {
        const auto range = m_viewer.m->adapter.selectedRange();
        return {range.location, range.length};
    }

    void showFoundRange(platform::FindRange range) override
    {
        m_viewer.m->adapter.selectRange({range.location, range.length}, false);
        // Reveals the end of the match, not its start; for a match longer than the view the two
        // can be far apart.
        m_viewer.revealTextOffset(range.end(), 0.1);
        viewerLogger().log(LogType::Debug, "textFoundRangeShown location=%ld length=%ld", range.location, range.length);
    }

    platform::FindRange findVisibleRange() const override
    {
        ViewportTextView &view = *m_viewer.m->textView;
        Gdk::Rectangle visible;
        view.get_visible_rect(visible);
        Gtk::TextBuffer::iterator top;
        Gtk::TextBuffer::iterator bottom;
        view.get_iter_at_location(top, visible.get_x(), visible.get_y());
        view.get_iter_at_location(bottom, visible.get_x() + visible.get_width(),
                                  visible.get_y() + visible.get_height());
        // Widens the range to whole lines, so a match scrolled out of sight sideways still counts
        // as visible. GTK moves an iterator that is already at a line's end on to the end of the
        // next line, so the range can take in one line more than is on screen.
        top.set_line_offset(0);
        bottom.forward_to_line_end();
        const int64_t begin = m_viewer.m->adapter.offsetOf(top);
        return {begin, std::max<int64_t>(0, m_viewer.m->adapter.offsetOf(bottom) - begin)};
    }

    void highlightFoundRanges(const std::vector<platform::FindRange> &ranges) override
    {
        auto buffer = m_viewer.m->adapter.buffer();
        // Only the span between the tag's first and last toggle holds marks: never walk the whole text.
        auto first = buffer->begin();
        // forward_to_tag_toggle looks only past the iterator's position, so a mark that begins at
        // offset 0 would be missed without the has_tag test. If neither finds anything there are
        // no marks and nothing to remove.
        if (first.has_tag(m_tag) || first.forward_to_tag_toggle(m_tag)) {
            auto last = buffer->end();
            last.backward_to_tag_toggle(m_tag);
            buffer->remove_tag(m_tag, first, last);
        }
        for (const auto &range : ranges) {
            buffer->apply_tag(m_tag, m_viewer.m->adapter.iterAt(range.location),
                              m_viewer.m->adapter.iterAt(range.end()));
        }
    }

    void findBarDidClose() override { m_viewer.m->textView->grab_focus(); }

    bool canReplaceFoundText() const override
    {
        return m_viewer.m->textView->get_editable() && !m_viewer.m->refusedData;
    }

    bool replaceFoundRanges(const std::vector<platform::FindRange> &ranges, std::u16string_view replacement,
                            const std::string &actionName) override;

private:
    TextViewController &m_viewer;
    Gtk::Box m_root;
    platform::FindBar m_bar;
    Glib::RefPtr<Gtk::TextTag> m_tag;
    std::vector<ScopedConnection> m_connections;
};

// The replacement goes through the text view's edits like any other programmatic change: the viewer's copy of the
// text, the gutter, the colouring, the bookmarks and the owner's change count all hear of it, and it is one undo
// step of its own.
bool TextViewController::Commands::replaceFoundRanges(const std::vector<platform::FindRange> &ranges,
                                                      std::u16string_view replacement, const std::string &actionName)
{
    TextViewController &viewer = m_viewer;
    // All refusals come before the first edit, so a false result from these checks leaves the text
    // as it was.
    if (ranges.empty() || !canReplaceFoundText() || viewer.m->textView->hasMarkedText()) {
        return false;
    }
    // An undo or redo under way is itself changing the text, and a new step recorded in the middle
    // would mix with the one being replayed.
    if (auto *manager = viewer.undoManager(); manager && (manager->isUndoing() || manager->isRedoing())) {
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    std::vector<TextRange> matches;
    matches.reserve(ranges.size());
    int64_t previousEnd = 0;
    for (const auto &range : ranges) {
        // Matches must be in ascending order, must not overlap and must lie within the present
        // text. {0, 3} followed by {3, 2} passes, since touching is allowed; {0, 3} followed by
        // {2, 2} fails because 2 is less than the previous end 3. One bad range refuses the whole
        // replacement.
        if (range.location < previousEnd || range.length < 0 || range.end() > viewer.m->adapter.length()) {
            return false;
        }
        matches.push_back({range.location, range.length});
        previousEnd = range.end();
    }
    // The batching takes these offsets into account when it joins matches into larger edits. With
    // three bookmarked lines the limit is 4 + 2 * 3 = 10 edits. Without a gutter the list stays
    // empty, and a line that has no range is passed over.
    std::vector<int64_t> bookmarkedLineStarts;
    if (auto *ruler = viewer.gutter()) {
        for (const int64_t line : viewer.bookmarkedLines()) {
            if (const auto contents = ruler->contentsRangeOfLine(line)) {
                bookmarkedLineStarts.push_back(contents->location);
            }
        }
    }
    const auto edits =
        TextReplacement::batched(viewer.m->adapter.text(), matches, replacement, replaceAllEdits, bookmarkedLineStarts);
    bool backwards = false;
    const auto saved = viewer.m->adapter.selectedRange(&backwards);
    const auto replacementLength = static_cast<int64_t>(replacement.size());
    // The saved selection is in offsets of the old text, so both ends are carried over to the new
    // one. With matches of 3 units at 0 and 10 replaced by 5 units each, a caret at 20 belongs at
    // 24. The lower bound of 0 keeps the length from going negative.
    const int64_t start = TextReplacement::remap(saved.location, matches, replacementLength);
    const TextRange selection{
        start, std::max<int64_t>(0, TextReplacement::remap(saved.end(), matches, replacementLength) - start)};
    // Read before the edits and put back after them, so the view stays where the user had it.
    const auto scroll = viewer.scrollPosition();
    if (!viewer.replaceRanges(edits.ranges, edits.replacements, selection, backwards, actionName)) {
        return false;
    }
    viewer.viewerReceiveScroll(scroll.first, scroll.second);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    Log::event("textFoundTextReplaced", [&] {
        return LogFields{{"matches", std::to_string(matches.size())},
                         {"edits", std::to_string(edits.ranges.size())},
                         {"milliseconds", std::to_string(elapsed)}};
    });
    return true;
}

void TextViewController::CommandsDeleter::operator()(Commands *commands) const
{
    // Commands is a complete type only in this source file. The unique_ptr in the viewer's state
    // needs a deleter defined here, since deleting an incomplete type would not run the destructor
    // properly.
    delete commands;
}

void TextViewController::installCommands()
{
    // The constructor reads the scroll area, the scroll view and the adapter's buffer from the
    // viewer's state, so those must be set up first. rootView and findBar dereference the result
    // without a test.
    m->commands.reset(new Commands(*this));
}

Gtk::Widget &TextViewController::rootView()
{
    return m->commands->root();
}

platform::FindBar &TextViewController::findBar()
{
    return m->commands->bar();
}

// ---- Responder ----

bool TextViewController::respondsToAction(std::string_view action) const
{
    return std::find(textActions.begin(), textActions.end(), action) != textActions.end();
}

void TextViewController::performAction(std::string_view action, platform::MenuItem *sender)
{
    auto *view = GTK_WIDGET(m->textView->gobj());
    if (action == "undo:" || action == "redo:") {
        if (auto *manager = undoManager()) {
            // Closes the run of typing still being gathered, so that the undo or redo starts from
            // a finished step.
            breakUndoCoalescing();
            if (action == "undo:" && manager->canUndo()) {
                manager->undo();
            } else if (action == "redo:" && manager->canRedo()) {
                manager->redo();
            }
        }
    } else if (action == "cut:") {
        // Cut, copy and paste are sent as the text view's own signals, the ones its key bindings
        // emit, so the menu and the keyboard take the same path.
        g_signal_emit_by_name(view, "cut-clipboard");
    } else if (action == "copy:") {
        g_signal_emit_by_name(view, "copy-clipboard");
    } else if (action == "paste:") {
        g_signal_emit_by_name(view, "paste-clipboard");
    } else if (action == "selectAll:") {
        m->adapter.selectRange({0, m->adapter.length()}, false);
    } else if (action == "performFindPanelAction:") {
        const auto selection = m->adapter.selectedRange();
        const std::u16string_view selected =
            std::u16string_view(m->adapter.text())
                .substr(static_cast<size_t>(selection.location), static_cast<size_t>(selection.length));
        platform::FindBar &bar = findBar();
        // Without a sender the action means showing the find panel. The next and previous cases
        // are therefore reached only with a sender, which is why they use it without a null test.
        switch (sender ? sender->tag() : showFindPanel) {
            case showFindPanel:
            case showReplacePanel:
                // An empty, multi-line or overlong selection leaves the bar's earlier search
                // string in place.
                if (usableAsSearch(selected)) {
                    bar.setSearchString(std::u16string(selected));
                }
                bar.setShowsReplace(sender && sender->tag() == showReplacePanel);
                bar.show();
                viewerLogger().log(LogType::Debug, "textFindBarShown");
                break;
            case next:
            case previous:
                // With nothing to search for, the bar is opened so that the user can type
                // something.
                if (bar.searchString().empty()) {
                    bar.show();
                } else if (sender->tag() == next) {
                    bar.findNext();
                } else {
                    bar.findPrevious();
                }
                break;
            default:
                break;
        }
    }
}

bool TextViewController::validateMenuItem(platform::MenuItem &item)
{
    const std::string &action = item.action();
    const bool editable = m->textView->get_editable();
    const bool selection = m->adapter.selectedRange().length > 0;
    if (action == "undo:") {
        return editable && undoManager() && undoManager()->canUndo();
    }
    if (action == "redo:") {
        return editable && undoManager() && undoManager()->canRedo();
    }
    if (action == "cut:") {
        return editable && selection;
    }
    if (action == "copy:") {
        return selection;
    }
    if (action == "paste:") {
        return editable;
    }
    if (action == "selectAll:") {
        return m->adapter.length() > 0;
    }
    if (action == "performFindPanelAction:" && item.tag() == showReplacePanel) {
        // The same condition as canReplaceFoundText; the two should change together, or the menu
        // would offer a replacement that is then refused.
        return editable && !m->refusedData;
    }
    // Whatever is not named above stays enabled, including the find actions other than replace.
    return true;
}

// ---- Menu sources ----

std::vector<TextCommandSource::SavedBookmark> TextViewController::savedBookmarkEntries() const
{
    std::vector<SavedBookmark> entries;
    for (const auto &bookmark : savedBookmarks()) {
        entries.push_back({bookmark.id, bookmark.line});
    }
    return entries;
}

bool TextViewController::isEditable() const
{
    return m->textView->get_editable();
}

bool TextViewController::isShownInWindow() const
{
    // The cast is needed because view() is not const; the widget is only queried here. GTK's
    // is_visible also looks at the parents, so a viewer inside a hidden container counts as not
    // shown.
    const Gtk::Widget &root = const_cast<TextViewController *>(this)->view();
    return root.get_root() != nullptr && root.is_visible();
}

// ---- Printing ----

// The text alone, in the system's monospaced font at 10 points: neither the font, the colours nor the gutter of the
// screen go to paper.
std::shared_ptr<PrintOperation> TextViewController::viewerPrintOperation(const PrintSettings &)
{
    const std::u16string_view text(m->adapter.text());
    // The logged count is in UTF-16 units: a character outside the basic plane, such as an emoji,
    // counts as two.
    viewerLogger().log(LogType::Default, "viewerPrintOperation characters=%ld", static_cast<int64_t>(text.size()));
    return std::make_shared<PrintOperation>(utf8(text), "Monospace 10");
}

} // namespace quorvel
