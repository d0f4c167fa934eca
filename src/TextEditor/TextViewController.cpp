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
#include "TextEditor/TextViewControllerPrivate.h"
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
    : m(std::make_unique<Internals>())
{
    m->textView = std::make_unique<ViewportTextView>(m->adapter);
    m->scrollView = std::make_unique<TextViewportScrollView>(*m->textView, m->adapter);
    m->adapter.didEdit = [this](TextBufferAdapter::Edit &edit) { onEdit(edit); };
    m->adapter.didMoveWindow = [this](TextRange kept) { textWindowDidMove(kept); };

    const auto alive = m->liveness.token();
    m->textView->didInsertNewline = [this, alive] {
        if (alive) {
            finishNewline();
        }
    };
    m->textView->doCommand = [this](ViewportTextView::Command command) {
        return doCommand(command == ViewportTextView::Command::insertBacktab);
    };

    m->textView->set_monospace(true);
    m->textView->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    m->textView->set_left_margin(8);
    m->textView->set_right_margin(8);
    m->textView->set_top_margin(8);
    m->textView->updateBottomMargin();

    m->gutter = std::make_unique<TextLineNumberRuler>(*m->textView, m->adapter);
    m->gutter->lineDidClick = [this, alive](int64_t line) {
        if (alive) {
            toggleBookmark(line);
        }
    };
    m->gutter->textDidEdit = [this, alive](const TextBufferAdapter::Edit &edit, const std::vector<int64_t> &previous) {
        if (alive) {
            m->scrollView->resetResizePin();
            moveBookmarks(edit, previous);
        }
    };
    m->gutter->needsPreviousStarts = [this] { return !m->bookmarks.anchored().empty(); };
    m->textView->lineNumberAt = [this](int64_t offset) { return m->gutter->lineNumber(offset); };
    setShowsLineNumbers(true);

    m->windowScroller =
        std::make_unique<TextWindowScroller>(m->adapter, *m->textView, *m->scrollView, m->gutter->lines());
    m->scrollArea = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    m->scrollView->set_hexpand(true);
    m->scrollArea->append(*m->scrollView);
    m->scrollArea->append(m->windowScroller->scrollBar());
    m->textView->willHandleKey = [this](guint keyval, Gdk::ModifierType state) {
        return keyWillReachView(keyval, state);
    };
    m->textView->willReplaceSelection = [this] { deleteSelectionLeavingWindow(); };
    m->textView->willEditAtCaret = [this] { m->windowScroller->keepCaretInWindow(); };
    // GTK's Select All (its context menu) selects the buffer, which holds only the window of a large text.
    m->viewSignals.emplace_back(m->textView->gobj(), "select-all",
                                G_CALLBACK(+[](GtkTextView *view, gboolean select, gpointer self) {
                                    auto &viewer = *static_cast<TextViewController *>(self);
                                    if (select && viewer.m->adapter.isWindowed()) {
                                        viewer.m->adapter.selectRange({0, viewer.m->adapter.length()}, false);
                                        g_signal_stop_emission_by_name(view, "select-all");
                                    }
                                }),
                                this);

    auto buffer = m->adapter.buffer();
    m->connections.push_back(buffer->signal_mark_set().connect(
        [this](const Gtk::TextBuffer::iterator &, const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark) {
            if (mark == m->adapter.buffer()->get_insert() || mark == m->adapter.buffer()->get_selection_bound()) {
                onSelectionMarkSet();
            }
        }));
    // A paste or a cut is an undo step of its own, never part of the typing around it.
    const auto breakCoalescing = G_CALLBACK(
        +[](GtkTextView *, gpointer self) { static_cast<TextViewController *>(self)->breakUndoCoalescing(); });
    for (const char *signal : {"paste-clipboard", "cut-clipboard"}) {
        m->viewSignals.emplace_back(m->textView->gobj(), signal, breakCoalescing, this);
        m->viewSignals.emplace_back(m->textView->gobj(), signal, breakCoalescing, this, G_CONNECT_AFTER);
    }
    m->connections.push_back(
        m->scrollView->textAdjustment()->signal_value_changed().connect([this] { scrollDidChange(); }));
    m->connections.push_back(
        m->scrollView->get_hadjustment()->signal_value_changed().connect([this] { scrollDidChange(); }));
    // Applied once the adjustment's own update is over: set from inside it, the text view takes the position
    // as it stood before and later scrolls back there.
    m->connections.push_back(m->scrollView->textAdjustment()->signal_changed().connect([this] {
        if (m->pendingScroll && !m->pendingScrollIdle.connected()) {
            m->pendingScrollIdle = Glib::signal_idle().connect(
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

ViewportTextView &TextViewController::textView()
{
    return *m->textView;
}

TextBufferAdapter &TextViewController::textBuffer()
{
    return m->adapter;
}

const std::u16string &TextViewController::text() const
{
    return m->adapter.text();
}

TextViewportScrollView &TextViewController::scrollView()
{
    return *m->scrollView;
}

TextWindowScroller &TextViewController::windowScroller()
{
    return *m->windowScroller;
}

std::vector<Bookmark> TextViewController::bookmarks() const
{
    return m->bookmarks.bookmarks();
}

std::vector<Bookmark> TextViewController::savedBookmarks() const
{
    return m->bookmarks.savedBookmarks();
}

std::vector<int64_t> TextViewController::bookmarkedLines() const
{
    return m->bookmarks.bookmarkedLines();
}

IndentationMode TextViewController::indentationMode() const
{
    return m->indentationMode;
}

const std::string &TextViewController::indentationUnit() const
{
    return m->indentationUnit;
}

void TextViewController::breakUndoCoalescing()
{
    m->typing.reset();
}

TextViewController::~TextViewController()
{
    producePendingData();
    m->reproductionOfferIdle.disconnect();
    m->liveness.end();
    m->pendingScrollIdle.disconnect();
    m->connections.clear();
    m->viewSignals.clear();
    m->adapter.didEdit = nullptr;
    m->adapter.didMoveWindow = nullptr;
    m->textView->willHandleKey = nullptr;
    m->textView->willReplaceSelection = nullptr;
    m->textView->willEditAtCaret = nullptr;
    m->textView->unset_gutter(Gtk::TextWindowType::LEFT);
    m->scrollArea->remove(m->windowScroller->scrollBar());
    m->scrollArea->remove(*m->scrollView);
}

Gtk::Widget &TextViewController::view()
{
    return rootView();
}

TextLineNumberRuler *TextViewController::gutter() const
{
    return m->gutter.get();
}

void TextViewController::setCaretLineHighlighting(bool on)
{
    m->textView->setShowsCaretLineHighlight(on);
    if (auto *ruler = gutter()) {
        ruler->setShowsCaretLineHighlight(on);
    }
}

void TextViewController::setShowsLineNumbers(bool value)
{
    m->showsLineNumbers = value;
    if (value) {
        m->textView->set_gutter(Gtk::TextWindowType::LEFT, *m->gutter);
    } else {
        m->textView->unset_gutter(Gtk::TextWindowType::LEFT);
    }
}

platform::UndoManager *TextViewController::undoManager() const
{
    return m_delegate ? m_delegate->undoManager() : nullptr;
}

// ---- Viewer protocol ----

void TextViewController::viewerReceiveData(const std::string &data)
{
    m->reproductionOfferIdle.disconnect();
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
    if (m->refusedData) {
        m->refusedData = false;
        m->textView->set_editable(true);
    }
    m->textEncoding = decoded->encoding;
    m->textEncodingMarker = decoded->marker;
    if (canonicallyEqual(decoded->text, m->adapter.text())) {
        m->encodedLength = encodedLength(m->adapter.text(), m->textEncoding);
    } else {
        // The decoders take only bytes that encoding the text gives back, so the text's length in the encoding is
        // the payload's.
        m->encodedLength = static_cast<int64_t>(data.size() - decoded->marker.size());
        bool backwards = false;
        const auto selection = m->adapter.selectedRange(&backwards);
        const auto scroll = scrollPosition();
        breakUndoCoalescing();
        ++m->programmaticEdits;
        m->adapter.setText(std::move(decoded->text));
        --m->programmaticEdits;
        noteUndoneRevision();
        m->windowScroller->textWasSet();
        if (m->adapter.isWindowed()) {
            Log::event("textWindowed", [this] {
                return LogFields{{"characters", std::to_string(m->adapter.length())},
                                 {"window", std::to_string(m->adapter.windowEnd() - m->adapter.windowStart())}};
            });
        }
        viewerReceiveSelection(selection.location, selection.length, backwards);
        viewerReceiveScroll(scroll.first, scroll.second);
    }
    m->receivedRevision = m->adapter.revision();
    scheduleReproductionOffer();
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(std::nullopt);
    }
}

// After the text view's layout and the colouring's first steps, which run at higher priorities.
void TextViewController::scheduleReproductionOffer(bool afterSave)
{
    const auto alive = m->liveness.token();
    m->reproductionOfferIdle = Glib::signal_idle().connect(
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
    m->reproductionOfferIdle.disconnect();
    if (!m_delegate || m->refusedData || m->reportPending) {
        return;
    }
    if (!afterSave && (m->pendingData || m->adapter.revision() != m->receivedRevision)) {
        return;
    }
    // The last edit reported is the saved one: once its owners take the reproduction in its place, nothing keeps
    // the bytes made for the save.
    m->pendingData.reset();
    const auto alive = m->liveness.token();
    auto reproduction = std::make_shared<PendingViewerData>(
        [this, alive]() -> std::string {
            if (!alive) {
                throw std::logic_error("the text viewer is gone");
            }
            return encodePlainText(m->adapter.text(), m->textEncoding, m->textEncodingMarker);
        },
        static_cast<int64_t>(m->textEncodingMarker.size()) + m->encodedLength,
        [this, alive](std::string_view bytes) -> PendingViewerData::Comparison {
            if (!alive) {
                return nullptr;
            }
            // The comparison goes through the text in parts on several turns: an edit in between ends it.
            auto comparison = std::make_shared<EncodingComparison>(bytes, m->textEncoding, m->textEncodingMarker);
            return [this, alive, revision = m->adapter.revision(),
                    comparison](PendingViewerData::Clock::time_point until) -> std::optional<bool> {
                if (!alive || m->adapter.revision() != revision) {
                    return false;
                }
                return comparison->compare(m->adapter.text(), until);
            };
        });
    std::erase_if(m->handedOut, [](const auto &data) { return data.expired(); });
    m->handedOut.push_back(reproduction);
    m_delegate->viewerCanReproduceData(reproduction);
}

// The view no longer shows the owner's bytes: it stops taking edits, and nothing can reach the owner until
// readable data arrives, so no keystroke can replace bytes the viewer could not read.
void TextViewController::refuseData()
{
    m->refusedData = true;
    m->reportPending = false;
    breakUndoCoalescing();
    m->textView->set_editable(false);
    if (auto *manager = undoManager()) {
        manager->removeAllActions(this);
    }
}

std::pair<double, double> TextViewController::scrollPosition() const
{
    return {std::max(0.0, m->scrollView->get_hadjustment()->get_value()), m->windowScroller->documentY()};
}

void TextViewController::viewerReceiveScroll(double x, double y)
{
    if (m->adapter.isWindowed()) {
        // The whole text's position, which the window's scroller keeps.
        m->pendingScroll.reset();
        m->scrollView->get_hadjustment()->set_value(std::max(0.0, x));
        m->windowScroller->scrollToDocumentY(y);
    } else {
        m->pendingScroll = std::make_pair(std::max(0.0, x), y);
        applyPendingScroll();
    }
    m->scrollView->resetResizePin();
    logHitGeometry("scroll-applied", std::nullopt);
    const auto actual = scrollPosition();
    viewerLogger().log(LogType::Debug, "textScrollApplied requested=%f,%f actual=%{public}s rulerInset=%f", x, y,
                       "{" + std::to_string(actual.first) + ", " + std::to_string(actual.second) + "}", 0.0);
}

// GTK lays long texts out in the background, so a position past the laid-out height is applied again as the
// height grows, until it is reached or the user scrolls elsewhere.
void TextViewController::applyPendingScroll()
{
    if (!m->pendingScroll) {
        return;
    }
    auto vertical = m->scrollView->textAdjustment();
    auto horizontal = m->scrollView->get_hadjustment();
    const auto [x, y] = *m->pendingScroll;
    horizontal->set_value(x);
    vertical->set_value(y);
    double maximum = vertical->get_upper() - vertical->get_page_size();
    if (std::abs(vertical->get_value() - y) >= 0.5 && y <= maximum + 0.5) {
        // Scrolling laid out more lines: the range grew while the value was clamped to the old one.
        vertical->set_value(y);
        maximum = vertical->get_upper() - vertical->get_page_size();
    }
    if (y <= maximum + 0.5 || std::abs(vertical->get_value() - y) < 0.5) {
        m->pendingScroll.reset();
        m->scrollView->cancelViewportRestore();
    }
}

void TextViewController::revealTextOffset(int64_t offset, double withinMargin)
{
    m->windowScroller->reveal(offset, withinMargin);
}

// Before a key reaches the text view of a windowed text: the caret is in the window with room around it, and a key
// that replaces a selection that leaves the window finds it already taken out of the text.
bool TextViewController::keyWillReachView(guint keyval, Gdk::ModifierType state)
{
    const bool command =
        (state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK |
                  Gdk::ModifierType::META_MASK)) != Gdk::ModifierType{};
    // A command key (Control-C, Control-A) leaves the view where it is.
    if (!m->adapter.isWindowed() ||
        (!isEditingOrMovingKey(keyval) && (command || gdk_keyval_to_unicode(keyval) < 0x20))) {
        return false;
    }
    const bool deletes = keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete;
    const bool types = deletes || keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter ||
                       keyval == GDK_KEY_ISO_Enter || (!command && gdk_keyval_to_unicode(keyval) >= 0x20);
    if (types && m->adapter.selectionLeavesWindow() && m->adapter.selectedRange().length > 0 &&
        m->textView->get_editable() && !m->textView->hasMarkedText()) {
        deleteSelectionLeavingWindow();
        return deletes;
    }
    m->windowScroller->keepCaretInWindow();
    return false;
}

// A selection that leaves the window goes as one change of its own (GTK's buffer holds only part of it), and the
// view shows the caret where it was.
void TextViewController::deleteSelectionLeavingWindow()
{
    if (!m->adapter.selectionLeavesWindow() || m->refusedData) {
        return;
    }
    const auto selection = m->adapter.selectedRange();
    if (selection.length == 0) {
        m->windowScroller->keepCaretInWindow(); // a caret alone outside the window
        return;
    }
    breakUndoCoalescing();
    m->adapter.replace(selection, u"");
    breakUndoCoalescing();
    m->adapter.selectRange({selection.location, 0}, false);
    m->windowScroller->reveal(selection.location);
}

void TextViewController::viewerReceiveSelection(int64_t location, int64_t length, bool backwards)
{
    const int64_t n = m->adapter.length();
    const int64_t start = std::min(std::max<int64_t>(0, location), n);
    const int64_t count = std::min(std::max<int64_t>(0, length), n - start);
    m->adapter.selectRange({start, count}, backwards);
}

void TextViewController::viewerReceiveFocus(bool hasFocus)
{
    auto *window = dynamic_cast<Gtk::Window *>(m->textView->get_root());
    if (!window) {
        return;
    }
    if (hasFocus) {
        if (window->get_focus() != m->textView.get()) {
            m->textView->grab_focus();
        }
    } else if (window->get_focus() == m->textView.get()) {
        window->unset_focus();
    }
}

void TextViewController::viewerReceiveRestorationValue(const std::string &) {}

void TextViewController::viewerDisconnect()
{
    m->reproductionOfferIdle.disconnect();
    producePendingData();
    m->textView->indentationEnabled = false;
    setDelegate(nullptr);
    m->hitGeometryMonitor = false;
}

// ---- Edits and reports ----

void TextViewController::onEdit(TextBufferAdapter::Edit &edit)
{
    if (m->gutter) {
        m->gutter->textWasEdited(edit);
    }
    textStorageChanged(edit);
    if (edit.wholeText) {
        return; // new data is not an edit: no undo, no report (viewerReceiveData counts its encoded length)
    }
    m->encodedLength += encodedLength(edit.inserted, m->textEncoding) - encodedLength(edit.removed, m->textEncoding);
    registerUndo(edit);
    noteUndoneRevision();
    if (m->programmaticEdits > 0 || m->textView->isInsertingNewline()) {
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
    m->undoneRevision = undoing ? std::optional<uint64_t>(m->adapter.revision()) : std::nullopt;
}

// GTK makes a typed replacement two changes (delete, then insert) within one key event; the report waits for the
// end of the event so that the owner hears of one edit.
void TextViewController::scheduleReport()
{
    if (m->reportPending) {
        return;
    }
    m->reportPending = true;
    const auto alive = m->liveness.token();
    Glib::signal_idle().connect(
        [this, alive] {
            if (alive && m->reportPending) {
                reportTextChange();
            }
            return false;
        },
        Glib::PRIORITY_HIGH);
}

void TextViewController::reportTextChange()
{
    m->reportPending = false;
    if (m_delegate && !m->refusedData) {
        m_delegate->viewerSetPendingData(makePendingData());
    }
    textViewDidChangeSelection();
    scrollDidChange();
}

// The bytes are the text as it is when they are asked for, which is the reported text or a later one; before the
// text goes away or is replaced, producePendingData keeps what was reported.
std::shared_ptr<PendingViewerData> TextViewController::makePendingData()
{
    m->pendingData = std::make_shared<PendingViewerData>(
        [this, alive = m->liveness.token()]() -> std::string {
            if (!alive) {
                throw std::logic_error("the text viewer is gone");
            }
            return encodePlainText(m->adapter.text(), m->textEncoding, m->textEncodingMarker);
        },
        static_cast<int64_t>(m->textEncodingMarker.size()) + m->encodedLength);
    std::erase_if(m->handedOut, [](const auto &data) { return data.expired(); });
    m->handedOut.push_back(m->pendingData);
    return m->pendingData;
}

void TextViewController::producePendingData()
{
    m->pendingData.reset();
    const auto handedOut = std::move(m->handedOut);
    m->handedOut.clear();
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
    if (m->typing) {
        // Moving the caret away from the end of the typing run ends the typing undo step.
        const auto selection = m->adapter.selectedRange();
        if (selection.length != 0 || selection.location != m->typing->location + m->typing->insertedLength) {
            breakUndoCoalescing();
        }
    }
    textViewDidChangeSelection();
}

void TextViewController::textViewDidChangeSelection()
{
    if (m->textView->showsCaretLineHighlight()) {
        m->textView->queue_draw();
    }
    if (!m->textView->has_focus()) {
        return;
    }
    bool backwards = false;
    const auto range = m->adapter.selectedRange(&backwards);
    const auto reported = std::make_pair(range, range.length > 0 && backwards);
    if (m->lastReportedSelection == reported) {
        return;
    }
    m->lastReportedSelection = reported;
    if (m->diagnosticMousePoint) {
        logHitGeometry("selection-changed", m->diagnosticMousePoint);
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
    const auto alive = m->liveness.token();
    const bool replaying = manager->isUndoing() || manager->isRedoing();
    if (replaying || m->programmaticEdits > 0) {
        breakUndoCoalescing();
        // The inverse of this one change; undo replays a group's actions last to first.
        manager->registerUndo(this, [this, alive, location = edit.location, length = edit.newLength(),
                                     removed = std::move(edit.removed)] {
            if (alive) {
                ++m->programmaticEdits;
                m->adapter.replace({location, length}, removed);
                --m->programmaticEdits;
                reportTextChange();
            }
        });
        return;
    }
    if (m->typing && m->typing->savePoint != manager->savePoint()) {
        breakUndoCoalescing(); // a save took the text typed so far: what follows is a change of its own
    }
    if (m->typing) {
        auto &record = *m->typing;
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
    m->typing = std::make_shared<TypingRecord>(
        TypingRecord{edit.location, edit.newLength(), edit.removed, manager->savePoint()});
    const std::weak_ptr<TypingRecord> record = m->typing;
    manager->registerUndo(this, [this, alive, record = m->typing] {
        if (!alive) {
            return;
        }
        breakUndoCoalescing();
        ++m->programmaticEdits;
        m->adapter.replace({record->location, record->insertedLength}, record->deletedText);
        --m->programmaticEdits;
        reportTextChange();
    });
    manager->setActionName("Typing");
}

} // namespace quorvel
