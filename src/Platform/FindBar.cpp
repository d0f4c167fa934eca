/*
 * Runs find and replace over a client's text from a bar of GTK widgets. User actions lead to
 * search(), which fixes the origin and direction; runSearch() then takes a first step at once and
 * leaves the rest to an idle handler, until finishSearch() reports to the client. Highlighting is
 * a separate idle pass over the visible range only. Edits go through the client, which can turn
 * them down. Idle callbacks carry a liveness token, because they may come due after the bar is
 * gone.
 */
#include "Platform/FindBar.h"

#include <limits>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/togglebutton.h>

#include "Platform/ScopedConnection.h"
#include "Platform/UTF16.h"

namespace quorvel::platform {

namespace {

// Units of text looked at per step: a few milliseconds at most.
constexpr int64_t searchBudget = 1 << 19;

// The search steps run after input and drawing but before GTK's own layout of a large text, which would otherwise
// hold them back for seconds after a large file opens.
constexpr int searchPriority = G_PRIORITY_HIGH_IDLE + 22;

// From this many units of text on, Replace All shows that it is under way before it starts (it takes a good part of
// a second per 10 MB).
constexpr size_t replaceAllProgressFrom = 1 << 20;

bool isReturn(guint keyval)
{
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

} // namespace

// Two rows: the search field with its controls, and under it the replacement field with Replace and All.
struct FindBar::Widgets
{
    Gtk::Grid bar;
    Gtk::ToggleButton replaceToggle;
    Gtk::SearchEntry field;
    Gtk::Box findControls{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button previous;
    Gtk::Button next;
    Gtk::CheckButton matchCase{"Match Case"};
    Gtk::CheckButton wrapAround{"Wrap Around"};
    Gtk::Label status;
    Gtk::Button done{"Done"};
    Gtk::Entry replaceField;
    Gtk::Box replaceControls{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button replace{"Replace"};
    Gtk::Button replaceAll{"All"};
    // Drives the steps of the current search. A new search, closing the bar and replaceAll() each
    // disconnect it, so two searches never step side by side.
    ScopedConnection idle;
    ScopedConnection replaceAllAfterPaint;
};

// Sets up the widgets first and connects the signals afterwards, so that no handler runs during
// the setup. The bar and its replacement row start hidden.
FindBar::FindBar(FindBarClient &client)
    : m_client(client)
    , m_widgets(std::make_unique<Widgets>())
{
    auto &w = *m_widgets;
    w.bar.add_css_class("toolbar");
    w.bar.set_margin_start(6);
    w.bar.set_margin_end(6);
    w.bar.set_margin_top(3);
    w.bar.set_margin_bottom(3);
    w.bar.set_column_spacing(6);
    w.bar.set_row_spacing(3);
    w.replaceToggle.set_icon_name("edit-find-replace-symbolic");
    w.replaceToggle.set_tooltip_text("Find and Replace");
    w.field.set_hexpand(true);
    g_object_set(w.field.gobj(), "placeholder-text", "Find", nullptr);
    w.previous.set_icon_name("go-up-symbolic");
    w.previous.set_tooltip_text("Find Previous");
    w.next.set_icon_name("go-down-symbolic");
    w.next.set_tooltip_text("Find Next");
    w.wrapAround.set_active(true);
    w.status.add_css_class("dim-label");
    for (Gtk::Widget *widget :
         std::initializer_list<Gtk::Widget *>{&w.previous, &w.next, &w.matchCase, &w.wrapAround, &w.status, &w.done}) {
        w.findControls.append(*widget);
    }
    w.replaceField.set_hexpand(true);
    w.replaceField.set_placeholder_text("Replace");
    w.replace.set_tooltip_text("Replace the match and find the next");
    w.replaceAll.set_tooltip_text("Replace every match");
    w.replaceControls.append(w.replace);
    w.replaceControls.append(w.replaceAll);
    w.bar.attach(w.replaceToggle, 0, 0);
    w.bar.attach(w.field, 1, 0);
    w.bar.attach(w.findControls, 2, 0);
    w.bar.attach(w.replaceField, 1, 1);
    w.bar.attach(w.replaceControls, 2, 1);
    w.replaceField.set_visible(false);
    w.replaceControls.set_visible(false);
    w.bar.set_visible(false);

    // GTK holds this signal back briefly while typing goes on, so a quickly typed word does not
    // start a search for each letter.
    w.field.signal_search_changed().connect([this] { search(TextFinder::Direction::forward, true); });
    w.field.signal_activate().connect([this] { findNext(); });
    w.field.signal_stop_search().connect([this] { close(); });
    // Shift+Return finds the previous match (Return alone activates the field).
    auto keys = Gtk::EventControllerKey::create();
    // Returning true stops the key here; returning false lets it go on to its usual handling.
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
            if (shift && isReturn(keyval)) {
                findPrevious();
                return true;
            }
            // Tab goes from what to find to what to put in its place, as Shift+Tab comes back.
            if (keyval == GDK_KEY_Tab && !shift && m_widgets->replaceField.get_visible()) {
                m_widgets->replaceField.grab_focus();
                return true;
            }
            return false;
        },
        false);
    w.field.add_controller(keys);
    w.previous.signal_clicked().connect([this] { findPrevious(); });
    w.next.signal_clicked().connect([this] { findNext(); });
    // Searches from the start of the selection, so the current match is tested again under the new
    // case rule. Wrap Around has no such handler: its state is read when the finder is started.
    w.matchCase.signal_toggled().connect([this] { search(TextFinder::Direction::forward, true); });
    w.done.signal_clicked().connect([this] { close(); });

    w.replaceToggle.signal_toggled().connect([this] { updateReplaceRow(); });
    w.replaceField.signal_activate().connect([this] { replace(); });
    auto replaceKeys = Gtk::EventControllerKey::create();
    replaceKeys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            // GDK reports Shift+Tab as this key value of its own, so the modifiers need no test.
            if (keyval == GDK_KEY_ISO_Left_Tab) {
                m_widgets->field.grab_focus();
                return true;
            }
            return false;
        },
        false);
    w.replaceField.add_controller(replaceKeys);
    // Escape anywhere else in the bar (the replacement field, a button) closes it too.
    auto barKeys = Gtk::EventControllerKey::create();
    barKeys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            if (keyval == GDK_KEY_Escape) {
                close();
                return true;
            }
            return false;
        },
        false);
    w.bar.add_controller(barKeys);
    w.replace.signal_clicked().connect([this] { replace(); });
    w.replaceAll.signal_clicked().connect([this] { replaceAllShowingProgress(); });
}

FindBar::~FindBar()
{
    // Callbacks queued with connect_once are not held by any member and cannot be disconnected
    // here; they check their token instead before touching the bar.
    m_liveness.end();
}

Gtk::Widget &FindBar::widget()
{
    return m_widgets->bar;
}

bool FindBar::isShown() const
{
    return m_widgets->bar.get_visible();
}

void FindBar::show()
{
    // Whether the client takes replacements may have changed while the bar was hidden.
    updateReplaceRow();
    m_widgets->status.set_text("");
    m_widgets->bar.set_visible(true);
    m_widgets->field.grab_focus();
    // Selects the whole old search text, so typing replaces it.
    m_widgets->field.select_region(0, -1);
    // Has to follow set_visible(true), since a hidden bar ignores this call.
    visibleTextDidChange();
}

void FindBar::close()
{
    // Keeps a repeated close from notifying the client a second time.
    if (!isShown()) {
        return;
    }
    // Without this, a search still under way could move the client to a match after the bar has
    // gone.
    m_widgets->idle.disconnect();
    m_widgets->bar.set_visible(false);
    m_widgets->status.set_text("");
    m_client.highlightFoundRanges({});
    m_client.findBarDidClose();
}

bool FindBar::showsReplace() const
{
    return m_widgets->replaceField.get_visible();
}

void FindBar::setShowsReplace(bool shows)
{
    // The toggled signal comes only when the state changes, so the row is also updated directly;
    // where the handler has already done it, the second call finds nothing to change.
    m_widgets->replaceToggle.set_active(shows);
    updateReplaceRow();
}

// The toggle and the row show only over a text that takes replacements.
void FindBar::updateReplaceRow()
{
    auto &w = *m_widgets;
    const bool editable = m_client.canReplaceFoundText();
    // The toggle keeps its state while the text refuses replacements, so the row returns by itself
    // once they are accepted again.
    const bool shows = editable && w.replaceToggle.get_active();
    w.replaceToggle.set_visible(editable);
    if (shows == w.replaceField.get_visible()) {
        return;
    }
    if (!shows && w.replaceField.has_focus()) {
        w.field.grab_focus();
    }
    w.replaceField.set_visible(shows);
    w.replaceControls.set_visible(shows);
}

std::u16string FindBar::replaceString() const
{
    return utf16(m_widgets->replaceField.get_text().raw());
}

void FindBar::setReplaceString(const std::u16string &text)
{
    m_widgets->replaceField.set_text(utf8(text));
}

std::u16string FindBar::searchString() const
{
    return utf16(m_widgets->field.get_text().raw());
}

void FindBar::setSearchString(const std::u16string &text)
{
    // A changed text also makes GTK emit the search-changed signal, so setting it leads to a
    // search as typing does.
    m_widgets->field.set_text(utf8(text));
}

FindOptions FindBar::options() const
{
    return {m_widgets->matchCase.get_active(), m_widgets->wrapAround.get_active()};
}

void FindBar::setOptions(FindOptions options)
{
    m_widgets->matchCase.set_active(options.matchCase);
    m_widgets->wrapAround.set_active(options.wrapAround);
}

void FindBar::findNext()
{
    search(TextFinder::Direction::forward, false);
}

void FindBar::findPrevious()
{
    search(TextFinder::Direction::backward, false);
}

void FindBar::replace()
{
    // Brings the row up to date first, so the showsReplace() test below reflects what the client
    // accepts now.
    updateReplaceRow();
    const std::u16string needle = searchString();
    if (!showsReplace() || needle.empty()) {
        return;
    }
    const FindRange selection = m_client.findSelection();
    // Looks for a single match inside the selection. With "cat" to find and "cat" selected from 4
    // to 7, the match equals the selection and is replaced. With "cats" selected from 4 to 8, the
    // match ends at 7, so nothing is replaced.
    const auto found =
        TextFinder::matches(m_client.findText(), needle, options().matchCase, selection.location, selection.end(), 1);
    if (!found.empty() && found.front() == selection) {
        m_client.replaceFoundRanges({selection}, replaceString(), "Replace");
    }
    // Runs in either case: when the selection is not a match, the first press only finds one and
    // the next press replaces it.
    findNext();
}

// Replaces every match in one client call and returns how many there were, or 0 when nothing was
// found, the client refused or the row is hidden.
int64_t FindBar::replaceAll()
{
    updateReplaceRow();
    const std::u16string needle = searchString();
    if (!showsReplace() || needle.empty()) {
        return 0;
    }
    // A search in progress would otherwise go on and overwrite the status set below.
    m_widgets->idle.disconnect();
    // This view is not used after the replacement, since the edit may invalidate it; the count
    // comes from the collected ranges.
    const std::u16string_view text = m_client.findText();
    const auto found = TextFinder::matches(text, needle, options().matchCase, 0, static_cast<int64_t>(text.size()),
                                           std::numeric_limits<size_t>::max());
    // The client is asked only when there is a match. A refusal clears the status, while an empty
    // result says so.
    if (found.empty() || !m_client.replaceFoundRanges(found, replaceString(), "Replace All")) {
        m_widgets->status.set_text(found.empty() ? "Not found" : "");
        return 0;
    }
    const auto count = static_cast<int64_t>(found.size());
    m_widgets->status.set_text(std::to_string(count) + " replaced");
    visibleTextDidChange();
    return count;
}

void FindBar::replaceAllShowingProgress()
{
    // Further clicks are ignored while a replacement is waiting for its frame.
    if (m_replaceAllPending) {
        return;
    }
    auto &w = *m_widgets;
    const auto clock = w.bar.get_frame_clock();
    // Short texts, below 1048576 units, are handled at once. So is a bar without a frame clock, as
    // no paint signal would come, and so are the cases where replaceAll() returns immediately and
    // would leave the progress text standing.
    if (m_client.findText().size() < replaceAllProgressFrom || !clock || searchString().empty() || !showsReplace()) {
        replaceAll();
        return;
    }
    m_replaceAllPending = true;
    w.status.set_text("Replacing…");
    const auto alive = m_liveness.token();
    // The frame that shows the status is painted first; the replacement runs right after it, in one turn, so that
    // nothing typed in between can come between its edits. Closing the bar meanwhile does not stop it.
    w.replaceAllAfterPaint = clock->signal_paint().connect([this, alive] {
        m_widgets->replaceAllAfterPaint.disconnect();
        Glib::signal_idle().connect_once(
            [this, alive] {
                // The token is tested first, because reading the member is valid only while the
                // bar exists.
                if (!alive || !m_replaceAllPending) {
                    return;
                }
                m_replaceAllPending = false;
                replaceAll();
            },
            G_PRIORITY_HIGH_IDLE);
    });
    // Asks for a frame, so the paint signal awaited above does come.
    w.bar.queue_draw();
}

bool FindBar::isSearching() const
{
    return m_finder.isSearching();
}

void FindBar::search(TextFinder::Direction direction, bool fromSelectionStart)
{
    // A new search takes the place of the one under way, even when the field is now empty.
    m_widgets->idle.disconnect();
    const std::u16string needle = searchString();
    // An empty field is not a failed search: status and highlights are cleared, and searchDidEnd
    // is not called.
    if (needle.empty()) {
        m_widgets->status.set_text("");
        m_client.highlightFoundRanges({});
        return;
    }
    const FindRange selection = m_client.findSelection();
    m_direction = direction;
    // Typing in the field looks again at the match under the selection; Next and Previous move past it.
    if (direction == TextFinder::Direction::forward) {
        // With a match selected from 10 to 13, typing searches from 10 and may keep that match,
        // while Next begins at 13.
        m_origin = fromSelectionStart ? selection.location : selection.end();
    } else {
        // Going backward starts at the selection's start whatever fromSelectionStart says.
        m_origin = selection.location;
    }
    runSearch();
}

void FindBar::runSearch()
{
    // Recorded together with the start, so that stepSearch() can tell when the finder's progress
    // belongs to an older text.
    m_revision = m_client.findTextRevision();
    m_finder.start(searchString(), options(), m_origin, m_direction);
    // The first step runs directly, so a search that ends within one budget needs no idle handler.
    stepSearch();
    if (m_finder.isSearching()) {
        const auto alive = m_liveness.token();
        m_widgets->idle = Glib::signal_idle().connect(
            [this, alive] {
                if (!alive) {
                    return false;
                }
                stepSearch();
                // Returning false removes the idle handler once the search has ended.
                return m_finder.isSearching();
            },
            searchPriority);
    }
}

void FindBar::stepSearch()
{
    if (m_client.findTextRevision() != m_revision) {
        // The text changed under the search: begin again from the same place.
        m_revision = m_client.findTextRevision();
        // The origin is kept as a plain offset, while the search string and options are read
        // afresh from the widgets.
        m_finder.start(searchString(), options(), m_origin, m_direction);
    }
    // The finder returns no outcome until it is done. At 524288 units a step, a text of 2097152
    // units takes about four.
    if (auto outcome = m_finder.step(m_client.findText(), searchBudget)) {
        finishSearch(*outcome);
    }
}

void FindBar::finishSearch(const TextFinder::Outcome &outcome)
{
    if (outcome.match) {
        m_widgets->status.set_text(outcome.wrapped ? "Wrapped" : "");
        // Only a match is shown to the client; without one, its selection is left as it was.
        m_client.showFoundRange(*outcome.match);
    } else {
        m_widgets->status.set_text("Not found");
    }
    // Showing a match may bring other text into view, so the highlights are collected again.
    visibleTextDidChange();
    if (searchDidEnd) {
        searchDidEnd(outcome.match.has_value());
    }
}

// Called for changes of the visible text, which can come in bursts; the pending flag folds them
// into one idle pass, and that pass reads the state current when it runs.
void FindBar::visibleTextDidChange()
{
    if (!isShown() || m_highlightPending) {
        return;
    }
    m_highlightPending = true;
    const auto alive = m_liveness.token();
    Glib::signal_idle().connect_once(
        [this, alive] {
            if (alive) {
                // Cleared before the update, so a change reported during it schedules another
                // pass.
                m_highlightPending = false;
                updateHighlights();
            }
        },
        searchPriority);
}

void FindBar::updateHighlights()
{
    // The bar may have closed since the pass was queued; going on would bring back the highlights
    // close() removed.
    if (!isShown()) {
        return;
    }
    // Limiting the matches to the visible range keeps the work tied to what is on screen, not to
    // the length of the text.
    const FindRange visible = m_client.findVisibleRange();
    m_client.highlightFoundRanges(
        TextFinder::matches(m_client.findText(), searchString(), options().matchCase, visible.location, visible.end()));
}

} // namespace quorvel::platform
