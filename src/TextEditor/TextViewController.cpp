#include "TextEditor/TextViewController.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>
#include <unicode/normlzr.h>
#include <unicode/unistr.h>

#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Platform/UndoManager.h"
#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/TextWindowScroller.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

namespace {

// The error of bytes that no supported text encoding reads.
Error inapplicableEncodingError()
{
    return FileError::make(FileError::readInapplicableStringEncoding, {});
}

// Equality under Unicode canonical equivalence, without copying either text.
bool canonicallyEqual(std::u16string_view a, std::u16string_view b)
{
    if (a == b) {
        return true;
    }
    // Every character decomposes to at least one: only an empty text is equivalent to an empty text. (The first
    // text a viewer receives meets its empty one; ICU would go through all of it to find that out.)
    if (a.empty() || b.empty()) {
        return false;
    }
    const icu::UnicodeString left(false, a.data(), static_cast<int32_t>(a.size()));
    const icu::UnicodeString right(false, b.data(), static_cast<int32_t>(b.size()));
    UErrorCode status = U_ZERO_ERROR;
    const auto result = icu::Normalizer::compare(left, right, 0, status);
    return U_SUCCESS(status) && result == 0;
}

// The keys with which the text view moves the caret or changes the text at it, besides the characters typed.
bool isEditingOrMovingKey(guint keyval)
{
    switch (keyval) {
        case GDK_KEY_BackSpace:
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_Up:
        case GDK_KEY_Down:
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_Home:
        case GDK_KEY_End:
        case GDK_KEY_Page_Up:
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Up:
        case GDK_KEY_KP_Down:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_KP_Home:
        case GDK_KEY_KP_End:
        case GDK_KEY_KP_Page_Up:
        case GDK_KEY_KP_Page_Down:
            return true;
        default:
            return false;
    }
}

} // namespace

TextViewController::TextViewController()
{
    m_textView = std::make_unique<ViewportTextView>(m_adapter);
    m_scrollView = std::make_unique<TextViewportScrollView>(*m_textView, m_adapter);
    m_adapter.didEdit = [this](TextBufferAdapter::Edit &edit) { onEdit(edit); };
    m_adapter.didMoveWindow = [this](TextRange kept) { textWindowDidMove(kept); };

    const auto alive = m_liveness.token();
    m_textView->didInsertNewline = [this, alive] {
        if (alive) {
            finishNewline();
        }
    };
    m_textView->doCommand = [this](ViewportTextView::Command command) {
        return doCommand(command == ViewportTextView::Command::insertBacktab);
    };

    m_textView->set_monospace(true);
    m_textView->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    m_textView->set_left_margin(8);
    m_textView->set_right_margin(8);
    m_textView->set_top_margin(8);
    m_textView->updateBottomMargin();

    m_gutter = std::make_unique<TextLineNumberRuler>(*m_textView, m_adapter);
    m_gutter->lineDidClick = [this, alive](int64_t line) {
        if (alive) {
            toggleBookmark(line);
        }
    };
    m_gutter->textDidEdit = [this, alive](const TextBufferAdapter::Edit &edit, const std::vector<int64_t> &previous) {
        if (alive) {
            m_scrollView->resetResizePin();
            moveBookmarks(edit, previous);
        }
    };
    m_gutter->needsPreviousStarts = [this] { return !m_bookmarks.anchored().empty(); };
    m_textView->lineNumberAt = [this](int64_t offset) { return m_gutter->lineNumber(offset); };
    setShowsLineNumbers(true);

    m_windowScroller = std::make_unique<TextWindowScroller>(m_adapter, *m_textView, *m_scrollView, m_gutter->lines());
    m_scrollArea = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    m_scrollView->set_hexpand(true);
    m_scrollArea->append(*m_scrollView);
    m_scrollArea->append(m_windowScroller->scrollBar());
    m_textView->willHandleKey = [this](guint keyval, Gdk::ModifierType state) {
        return keyWillReachView(keyval, state);
    };
    m_textView->willReplaceSelection = [this] { deleteSelectionLeavingWindow(); };
    m_textView->willEditAtCaret = [this] { m_windowScroller->keepCaretInWindow(); };
    // GTK's Select All (its context menu) selects the buffer, which holds only the window of a large text.
    m_viewSignals.emplace_back(m_textView->gobj(), "select-all",
                               G_CALLBACK(+[](GtkTextView *view, gboolean select, gpointer self) {
                                   auto &viewer = *static_cast<TextViewController *>(self);
                                   if (select && viewer.m_adapter.isWindowed()) {
                                       viewer.m_adapter.selectRange({0, viewer.m_adapter.length()}, false);
                                       g_signal_stop_emission_by_name(view, "select-all");
                                   }
                               }),
                               this);

    auto buffer = m_adapter.buffer();
    m_connections.push_back(buffer->signal_mark_set().connect(
        [this](const Gtk::TextBuffer::iterator &, const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark) {
            if (mark == m_adapter.buffer()->get_insert() || mark == m_adapter.buffer()->get_selection_bound()) {
                onSelectionMarkSet();
            }
        }));
    // A paste or a cut is an undo step of its own, never part of the typing around it.
    const auto breakCoalescing = G_CALLBACK(
        +[](GtkTextView *, gpointer self) { static_cast<TextViewController *>(self)->breakUndoCoalescing(); });
    for (const char *signal : {"paste-clipboard", "cut-clipboard"}) {
        m_viewSignals.emplace_back(m_textView->gobj(), signal, breakCoalescing, this);
        m_viewSignals.emplace_back(m_textView->gobj(), signal, breakCoalescing, this, G_CONNECT_AFTER);
    }
    m_connections.push_back(
        m_scrollView->textAdjustment()->signal_value_changed().connect([this] { scrollDidChange(); }));
    m_connections.push_back(
        m_scrollView->get_hadjustment()->signal_value_changed().connect([this] { scrollDidChange(); }));
    // Applied once the adjustment's own update is over: set from inside it, the text view takes the position
    // as it stood before and later scrolls back there.
    m_connections.push_back(m_scrollView->textAdjustment()->signal_changed().connect([this] {
        if (m_pendingScroll && !m_pendingScrollIdle.connected()) {
            m_pendingScrollIdle = Glib::signal_idle().connect(
                [this] {
                    applyPendingScroll();
                    return false;
                },
                G_PRIORITY_HIGH_IDLE);
        }
    }));
    installMouseMonitor();
    installCommands();
}

TextViewController::~TextViewController()
{
    producePendingData();
    m_reproductionOfferIdle.disconnect();
    m_liveness.end();
    m_pendingScrollIdle.disconnect();
    m_connections.clear();
    m_viewSignals.clear();
    m_adapter.didEdit = nullptr;
    m_adapter.didMoveWindow = nullptr;
    m_textView->willHandleKey = nullptr;
    m_textView->willReplaceSelection = nullptr;
    m_textView->willEditAtCaret = nullptr;
    m_textView->unset_gutter(Gtk::TextWindowType::LEFT);
    m_scrollArea->remove(m_windowScroller->scrollBar());
    m_scrollArea->remove(*m_scrollView);
}

Gtk::Widget &TextViewController::view()
{
    return rootView();
}

TextLineNumberRuler *TextViewController::gutter() const
{
    return m_gutter.get();
}

void TextViewController::setCaretLineHighlighting(bool on)
{
    m_textView->setShowsCaretLineHighlight(on);
    if (auto *ruler = gutter()) {
        ruler->setShowsCaretLineHighlight(on);
    }
}

void TextViewController::setShowsLineNumbers(bool value)
{
    m_showsLineNumbers = value;
    if (value) {
        m_textView->set_gutter(Gtk::TextWindowType::LEFT, *m_gutter);
    } else {
        m_textView->unset_gutter(Gtk::TextWindowType::LEFT);
    }
}

platform::UndoManager *TextViewController::undoManager() const
{
    return m_delegate ? m_delegate->undoManager() : nullptr;
}

// ---- Viewer protocol ----

void TextViewController::viewerReceiveData(const std::string &data)
{
    m_reproductionOfferIdle.disconnect();
    producePendingData();
    auto decoded = decodePlainText(data);
    if (!decoded) {
        refuseData();
        throw inapplicableEncodingError();
    }
    if (!TextBufferAdapter::canHold(decoded->text)) {
        // The text view cannot hold U+0000; refuse the text rather than drop characters, so the owner can fall
        // back to another presentation.
        viewerErrorLogger().log(LogType::Error, "textViewerRefusedNullCharacter characters=%ld",
                                static_cast<int64_t>(decoded->text.size()));
        refuseData();
        throw inapplicableEncodingError();
    }
    if (m_refusedData) {
        m_refusedData = false;
        m_textView->set_editable(true);
    }
    m_textEncoding = decoded->encoding;
    m_textEncodingMarker = decoded->marker;
    if (canonicallyEqual(decoded->text, m_adapter.text())) {
        m_encodedLength = encodedLength(m_adapter.text(), m_textEncoding);
    } else {
        // The decoders take only bytes that encoding the text gives back, so the text's length in the encoding is
        // the payload's.
        m_encodedLength = static_cast<int64_t>(data.size() - decoded->marker.size());
        bool backwards = false;
        const auto selection = m_adapter.selectedRange(&backwards);
        const auto scroll = scrollPosition();
        breakUndoCoalescing();
        ++m_programmaticEdits;
        m_adapter.setText(std::move(decoded->text));
        --m_programmaticEdits;
        noteUndoneRevision();
        m_windowScroller->textWasSet();
        if (m_adapter.isWindowed()) {
            Log::event("textWindowed", [this] {
                return LogFields{{"characters", std::to_string(m_adapter.length())},
                                 {"window", std::to_string(m_adapter.windowEnd() - m_adapter.windowStart())}};
            });
        }
        viewerReceiveSelection(selection.location, selection.length, backwards);
        viewerReceiveScroll(scroll.first, scroll.second);
    }
    m_receivedRevision = m_adapter.revision();
    scheduleReproductionOffer();
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(std::nullopt);
    }
}

// After the text view's layout and the colouring's first steps, which run at higher priorities.
void TextViewController::scheduleReproductionOffer(bool afterSave)
{
    const auto alive = m_liveness.token();
    m_reproductionOfferIdle = Glib::signal_idle().connect(
        [this, alive, afterSave] {
            if (alive) {
                offerReproduction(afterSave);
            }
            return false;
        },
        Glib::PRIORITY_DEFAULT_IDLE);
}

// The owner's bytes are now those of the last edit reported, made for the save.
void TextViewController::viewerDataWasSaved()
{
    scheduleReproductionOffer(true);
}

// The owner compares the reproduction with the bytes it holds (a ReproductionCheck) before it lets go of them, so
// an offer for text that does not encode to them (canonically equal text kept from before, say, or typing since a
// save) is simply not taken.
void TextViewController::offerReproduction(bool afterSave)
{
    m_reproductionOfferIdle.disconnect();
    if (!m_delegate || m_refusedData || m_reportPending) {
        return;
    }
    if (!afterSave && (m_pendingData || m_adapter.revision() != m_receivedRevision)) {
        return;
    }
    // The last edit reported is the saved one: once its owners take the reproduction in its place, nothing keeps
    // the bytes made for the save.
    m_pendingData.reset();
    const auto alive = m_liveness.token();
    auto reproduction = std::make_shared<PendingViewerData>(
        [this, alive]() -> std::string {
            if (!alive) {
                throw std::logic_error("the text viewer is gone");
            }
            return encodePlainText(m_adapter.text(), m_textEncoding, m_textEncodingMarker);
        },
        static_cast<int64_t>(m_textEncodingMarker.size()) + m_encodedLength,
        [this, alive](std::string_view bytes) -> PendingViewerData::Comparison {
            if (!alive) {
                return nullptr;
            }
            // The comparison goes through the text in parts on several turns: an edit in between ends it.
            auto comparison = std::make_shared<EncodingComparison>(bytes, m_textEncoding, m_textEncodingMarker);
            return [this, alive, revision = m_adapter.revision(),
                    comparison](PendingViewerData::Clock::time_point until) -> std::optional<bool> {
                if (!alive || m_adapter.revision() != revision) {
                    return false;
                }
                return comparison->compare(m_adapter.text(), until);
            };
        });
    std::erase_if(m_handedOut, [](const auto &data) { return data.expired(); });
    m_handedOut.push_back(reproduction);
    m_delegate->viewerCanReproduceData(reproduction);
}

// The view no longer shows the owner's bytes: it stops taking edits, and nothing can reach the owner until
// readable data arrives, so no keystroke can replace bytes the viewer could not read.
void TextViewController::refuseData()
{
    m_refusedData = true;
    m_reportPending = false;
    breakUndoCoalescing();
    m_textView->set_editable(false);
    if (auto *manager = undoManager()) {
        manager->removeAllActions(this);
    }
}

std::pair<double, double> TextViewController::scrollPosition() const
{
    return {std::max(0.0, m_scrollView->get_hadjustment()->get_value()), m_windowScroller->documentY()};
}

void TextViewController::viewerReceiveScroll(double x, double y)
{
    if (m_adapter.isWindowed()) {
        // The whole text's position, which the window's scroller keeps.
        m_pendingScroll.reset();
        m_scrollView->get_hadjustment()->set_value(std::max(0.0, x));
        m_windowScroller->scrollToDocumentY(y);
    } else {
        m_pendingScroll = std::make_pair(std::max(0.0, x), y);
        applyPendingScroll();
    }
    m_scrollView->resetResizePin();
    logHitGeometry("scroll-applied", std::nullopt);
    const auto actual = scrollPosition();
    viewerLogger().log(LogType::Debug, "textScrollApplied requested=%f,%f actual=%{public}s rulerInset=%f", x, y,
                       "{" + std::to_string(actual.first) + ", " + std::to_string(actual.second) + "}", 0.0);
}

// GTK lays long texts out in the background, so a position past the laid-out height is applied again as the
// height grows, until it is reached or the user scrolls elsewhere.
void TextViewController::applyPendingScroll()
{
    if (!m_pendingScroll) {
        return;
    }
    auto vertical = m_scrollView->textAdjustment();
    auto horizontal = m_scrollView->get_hadjustment();
    const auto [x, y] = *m_pendingScroll;
    horizontal->set_value(x);
    vertical->set_value(y);
    double maximum = vertical->get_upper() - vertical->get_page_size();
    if (std::abs(vertical->get_value() - y) >= 0.5 && y <= maximum + 0.5) {
        // Scrolling laid out more lines: the range grew while the value was clamped to the old one.
        vertical->set_value(y);
        maximum = vertical->get_upper() - vertical->get_page_size();
    }
    if (y <= maximum + 0.5 || std::abs(vertical->get_value() - y) < 0.5) {
        m_pendingScroll.reset();
        m_scrollView->cancelViewportRestore();
    }
}

void TextViewController::revealTextOffset(int64_t offset, double withinMargin)
{
    m_windowScroller->reveal(offset, withinMargin);
}

// Before a key reaches the text view of a windowed text: the caret is in the window with room around it, and a key
// that replaces a selection that leaves the window finds it already taken out of the text.
bool TextViewController::keyWillReachView(guint keyval, Gdk::ModifierType state)
{
    const bool command =
        (state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK |
                  Gdk::ModifierType::META_MASK)) != Gdk::ModifierType{};
    // A command key (Control-C, Control-A) leaves the view where it is.
    if (!m_adapter.isWindowed() ||
        (!isEditingOrMovingKey(keyval) && (command || gdk_keyval_to_unicode(keyval) < 0x20))) {
        return false;
    }
    const bool deletes = keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete;
    const bool types = deletes || keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter ||
                       keyval == GDK_KEY_ISO_Enter || (!command && gdk_keyval_to_unicode(keyval) >= 0x20);
    if (types && m_adapter.selectionLeavesWindow() && m_adapter.selectedRange().length > 0 &&
        m_textView->get_editable() && !m_textView->hasMarkedText()) {
        deleteSelectionLeavingWindow();
        return deletes;
    }
    m_windowScroller->keepCaretInWindow();
    return false;
}

// A selection that leaves the window goes as one change of its own (GTK's buffer holds only part of it), and the
// view shows the caret where it was.
void TextViewController::deleteSelectionLeavingWindow()
{
    if (!m_adapter.selectionLeavesWindow() || m_refusedData) {
        return;
    }
    const auto selection = m_adapter.selectedRange();
    if (selection.length == 0) {
        m_windowScroller->keepCaretInWindow(); // a caret alone outside the window
        return;
    }
    breakUndoCoalescing();
    m_adapter.replace(selection, u"");
    breakUndoCoalescing();
    m_adapter.selectRange({selection.location, 0}, false);
    m_windowScroller->reveal(selection.location);
}

void TextViewController::viewerReceiveSelection(int64_t location, int64_t length, bool backwards)
{
    const int64_t n = m_adapter.length();
    const int64_t start = std::min(std::max<int64_t>(0, location), n);
    const int64_t count = std::min(std::max<int64_t>(0, length), n - start);
    m_adapter.selectRange({start, count}, backwards);
}

void TextViewController::viewerReceiveFocus(bool hasFocus)
{
    auto *window = dynamic_cast<Gtk::Window *>(m_textView->get_root());
    if (!window) {
        return;
    }
    if (hasFocus) {
        if (window->get_focus() != m_textView.get()) {
            m_textView->grab_focus();
        }
    } else if (window->get_focus() == m_textView.get()) {
        window->unset_focus();
    }
}

void TextViewController::viewerReceiveRestorationValue(const std::string &) {}

void TextViewController::viewerDisconnect()
{
    m_reproductionOfferIdle.disconnect();
    producePendingData();
    m_textView->indentationEnabled = false;
    setDelegate(nullptr);
    m_hitGeometryMonitor = false;
}

// ---- Edits and reports ----

void TextViewController::onEdit(TextBufferAdapter::Edit &edit)
{
    if (m_gutter) {
        m_gutter->textWasEdited(edit);
    }
    textStorageChanged(edit);
    if (edit.wholeText) {
        return; // new data is not an edit: no undo, no report (viewerReceiveData counts its encoded length)
    }
    m_encodedLength += encodedLength(edit.inserted, m_textEncoding) - encodedLength(edit.removed, m_textEncoding);
    registerUndo(edit);
    noteUndoneRevision();
    if (m_programmaticEdits > 0 || m_textView->isInsertingNewline()) {
        return; // the caller reports once its change is complete
    }
    scheduleReport();
}

void TextViewController::textStorageChanged(const TextBufferAdapter::Edit &) {}

void TextViewController::textWindowDidMove(TextRange) {}

// Every change of the text passes here: the revision says whether the text is still as an undo or redo left it,
// without a copy of the text (the whole text, once per change an undo replays).
void TextViewController::noteUndoneRevision()
{
    auto *manager = undoManager();
    const bool undoing = manager && (manager->isUndoing() || manager->isRedoing());
    m_undoneRevision = undoing ? std::optional<uint64_t>(m_adapter.revision()) : std::nullopt;
}

// GTK makes a typed replacement two changes (delete, then insert) within one key event; the report waits for the
// end of the event so that the owner hears of one edit.
void TextViewController::scheduleReport()
{
    if (m_reportPending) {
        return;
    }
    m_reportPending = true;
    const auto alive = m_liveness.token();
    Glib::signal_idle().connect(
        [this, alive] {
            if (alive && m_reportPending) {
                reportTextChange();
            }
            return false;
        },
        Glib::PRIORITY_HIGH);
}

void TextViewController::reportTextChange()
{
    m_reportPending = false;
    if (m_delegate && !m_refusedData) {
        m_delegate->viewerSetPendingData(makePendingData());
    }
    textViewDidChangeSelection();
    scrollDidChange();
}

// The bytes are the text as it is when they are asked for, which is the reported text or a later one; before the
// text goes away or is replaced, producePendingData keeps what was reported.
std::shared_ptr<PendingViewerData> TextViewController::makePendingData()
{
    m_pendingData = std::make_shared<PendingViewerData>(
        [this, alive = m_liveness.token()]() -> std::string {
            if (!alive) {
                throw std::logic_error("the text viewer is gone");
            }
            return encodePlainText(m_adapter.text(), m_textEncoding, m_textEncodingMarker);
        },
        static_cast<int64_t>(m_textEncodingMarker.size()) + m_encodedLength);
    std::erase_if(m_handedOut, [](const auto &data) { return data.expired(); });
    m_handedOut.push_back(m_pendingData);
    return m_pendingData;
}

void TextViewController::producePendingData()
{
    m_pendingData.reset();
    const auto handedOut = std::move(m_handedOut);
    m_handedOut.clear();
    for (const auto &held : handedOut) {
        const auto data = held.lock();
        if (!data || data->isProduced() || data.use_count() == 1) {
            continue; // nobody else holds it
        }
        try {
            data->bytes();
        } catch (const std::exception &exception) {
            viewerErrorLogger().log(LogType::Error, "textViewerEncodingFailed error=%{public}s", exception.what());
        }
    }
}

void TextViewController::onSelectionMarkSet()
{
    if (m_typing) {
        // Moving the caret away from the end of the typing run ends the typing undo step.
        const auto selection = m_adapter.selectedRange();
        if (selection.length != 0 || selection.location != m_typing->location + m_typing->insertedLength) {
            breakUndoCoalescing();
        }
    }
    textViewDidChangeSelection();
}

void TextViewController::textViewDidChangeSelection()
{
    if (m_textView->showsCaretLineHighlight()) {
        m_textView->queue_draw();
    }
    if (!m_textView->has_focus()) {
        return;
    }
    bool backwards = false;
    const auto range = m_adapter.selectedRange(&backwards);
    const auto reported = std::make_pair(range, range.length > 0 && backwards);
    if (m_lastReportedSelection == reported) {
        return;
    }
    m_lastReportedSelection = reported;
    if (m_diagnosticMousePoint) {
        logHitGeometry("selection-changed", m_diagnosticMousePoint);
    }
    if (m_delegate) {
        m_delegate->viewerSetSelection(range.location, range.length, reported.second);
    }
}

void TextViewController::scrollDidChange()
{
    if (m_delegate) {
        const auto [x, y] = scrollPosition();
        m_delegate->viewerSetScroll(x, y);
    }
}

// ---- Undo ----

// The text an edit removed goes into the undo action that puts it back, without a copy (a Replace All over a large
// text removes most of it).
void TextViewController::registerUndo(TextBufferAdapter::Edit &edit)
{
    auto *manager = undoManager();
    if (!manager) {
        breakUndoCoalescing();
        return;
    }
    const auto alive = m_liveness.token();
    const bool replaying = manager->isUndoing() || manager->isRedoing();
    if (replaying || m_programmaticEdits > 0) {
        breakUndoCoalescing();
        // The inverse of this one change; undo replays a group's actions last to first.
        manager->registerUndo(this, [this, alive, location = edit.location, length = edit.newLength(),
                                     removed = std::move(edit.removed)] {
            if (alive) {
                ++m_programmaticEdits;
                m_adapter.replace({location, length}, removed);
                --m_programmaticEdits;
                reportTextChange();
            }
        });
        return;
    }
    if (m_typing && m_typing->savePoint != manager->savePoint()) {
        breakUndoCoalescing(); // a save took the text typed so far: what follows is a change of its own
    }
    if (m_typing) {
        auto &record = *m_typing;
        const int64_t end = record.location + record.insertedLength;
        if (edit.removed.empty() && edit.location == end) {
            record.insertedLength += edit.newLength();
            return;
        }
        if (edit.inserted.empty() && edit.location + edit.oldLength() == end) {
            if (edit.location >= record.location) {
                record.insertedLength -= edit.oldLength();
            } else {
                record.deletedText.insert(0,
                                          edit.removed.substr(0, static_cast<size_t>(record.location - edit.location)));
                record.location = edit.location;
                record.insertedLength = 0;
            }
            return;
        }
        if (edit.inserted.empty() && edit.location == end) {
            record.deletedText += edit.removed;
            return;
        }
    }
    // A new typing step: one record that later keystrokes extend.
    m_typing = std::make_shared<TypingRecord>(
        TypingRecord{edit.location, edit.newLength(), edit.removed, manager->savePoint()});
    const std::weak_ptr<TypingRecord> record = m_typing;
    manager->registerUndo(this, [this, alive, record = m_typing] {
        if (!alive) {
            return;
        }
        breakUndoCoalescing();
        ++m_programmaticEdits;
        m_adapter.replace({record->location, record->insertedLength}, record->deletedText);
        --m_programmaticEdits;
        reportTextChange();
    });
    manager->setActionName("Typing");
}

} // namespace quorvel
