#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gdkmm/enums.h>
#include <nlohmann/json.hpp>

#include "Configuration/IndentationSettings.h"
#include "Platform/Color.h"
#include "Platform/Liveness.h"
#include "Platform/Responder.h"
#include "Platform/ScopedConnection.h"
#include "Platform/SignalHandler.h"
#include "Syntax/SyntaxIndentation.h"
#include "Syntax/SyntaxValues.h"
#include "TextEditor/Bookmark.h"
#include "TextEditor/BookmarkList.h"
#include "TextEditor/IndentationEdits.h"
#include "TextEditor/TextBufferAdapter.h"
#include "Viewers/BreakpointGutter.h"
#include "Viewers/TextCodecs.h"
#include "Viewers/TextCommandSource.h"
#include "Viewers/ViewController.h"

namespace Gtk {
class Box;
class Widget;
} // namespace Gtk

namespace quorvel {

namespace platform {
class FindBar;
class UndoManager;
} // namespace platform

class TextLineNumberRuler;
class TextViewportScrollView;
class TextWindowScroller;
class ViewportTextView;

// The native viewer of every text document: the document's bytes as editable text in a scroll view with a line
// number gutter. It remembers the encoding and byte-order mark of the bytes it received and writes every edit back
// as bytes; it keeps bookmarks, indents on Return and on command, and registers its typing on the owner's undo
// manager. In the responder chain it answers the Edit menu's editing and find commands. Main thread only.
class TextViewController
    : public ViewController
    , public IndentationConfigurable
    , public platform::Responder
    , public TextCommandSource
    , public BreakpointGutter
{
public:
    TextViewController();
    ~TextViewController() override;

    // ---- Viewer protocol ----
    void viewerReceiveData(const std::string &data) override;
    void viewerReceiveScroll(double x, double y) override;
    void viewerReceiveSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerReceiveFocus(bool hasFocus) override;
    void viewerReceiveRestorationValue(const std::string &value) override;
    void viewerDataWasSaved() override;
    void viewerDisconnect() override;

    bool usesNativeTextUndo() const override { return true; }

    // ---- Commands: undo and redo, the clipboard, select all, find; bookmarks and indentation for the menus ----
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, platform::MenuItem *sender) override;
    bool validateMenuItem(platform::MenuItem &item) override;
    std::vector<SavedBookmark> savedBookmarkEntries() const override;
    bool isEditable() const override;
    bool isShownInWindow() const override;
    // The text in the viewer's font with its colours.
    std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &settings) override;
    // The find bar above the text (hidden until the user finds something).
    platform::FindBar &findBar();

    // Whether the last data given to the viewer could not be read as text.
    bool refusedData() const { return m_refusedData; }

    // ---- Views ----
    // The viewer's root view: the find bar above the scroll view.
    Gtk::Widget &view();

    ViewportTextView &textView() { return *m_textView; }

    TextBufferAdapter &textBuffer() { return m_adapter; }

    const std::u16string &text() const { return m_adapter.text(); }

    TextLineNumberRuler *gutter() const;

    TextViewportScrollView &scrollView() { return *m_scrollView; }

    // Keeps a large text's window around the view (see TextBufferAdapter::isWindowed).
    TextWindowScroller &windowScroller() { return *m_windowScroller; }

    // Scrolls the text at `offset` into view, `withinMargin` (a fraction of the view's height) from its edges.
    void revealTextOffset(int64_t offset, double withinMargin = 0);

    void setCaretLineHighlighting(bool on);

    bool showsLineNumbers() const { return m_showsLineNumbers; }

    void setShowsLineNumbers(bool value);

    TextEncoding textEncoding() const { return m_textEncoding; }

    const std::string &textEncodingMarker() const { return m_textEncodingMarker; }

    // The scroll position exchanged with the owner.
    std::pair<double, double> scrollPosition() const;

    // ---- Bookmarks ----
    std::vector<Bookmark> bookmarks() const { return m_bookmarks.bookmarks(); }

    std::vector<Bookmark> savedBookmarks() const { return m_bookmarks.savedBookmarks(); }

    std::vector<int64_t> bookmarkedLines() const { return m_bookmarks.bookmarkedLines(); }

    std::optional<std::string> addBookmark(int64_t line);
    void removeBookmark(const std::string &id);
    void setBookmarkMark(const std::string &id, std::optional<Color> fill, std::optional<Color> frame);
    std::optional<std::string> setTemporaryArrow(const std::optional<std::string> &id, std::optional<int64_t> line,
                                                 std::optional<Color> fill, std::optional<Color> frame,
                                                 std::optional<Color> numberColor);
    void restoreBookmarks(const std::vector<int64_t> &lines);
    void selectBookmark(int64_t line) override;
    std::string bookmarkTitle(int64_t line) const override;
    std::function<void()> bookmarksDidChange;
    std::function<void()> bookmarkStateDidChange;
    std::function<void()> bookmarkTextDidEdit;

    // ---- BreakpointGutter (TextViewController_BreakpointGutter.cpp) ----
    bool hasGutter() const override { return gutter() != nullptr; }

    std::vector<Breakpoint> breakpoints() const override;

    void restoreBreakpoints(const std::vector<int64_t> &lines) override { restoreBookmarks(lines); }

    void setBreakpointLook(const std::string &id, std::optional<Color> fill, std::optional<Color> frame) override
    {
        setBookmarkMark(id, fill, frame);
    }

    std::optional<std::string> setArrow(const std::optional<std::string> &id, std::optional<int64_t> line,
                                        std::optional<Color> fill, std::optional<Color> numberColor) override
    {
        return setTemporaryArrow(id, line, fill, std::nullopt, numberColor);
    }

    bool revealBreakpointLine(int64_t line) override;
    void observeBreakpoints(std::function<void()> changed, std::function<void()> edited) override;

    // ---- Indentation ----
    IndentationMode indentationMode() const { return m_indentationMode; }

    const std::string &indentationUnit() const { return m_indentationUnit; }

    const std::vector<IndentationRule> &indentationRules() const { return m_indentationRules; }

    void setIndentationUnit(const std::string &unit) override;
    void setIndentationRules(std::vector<IndentationRule> rules);
    void setIndentationMode(IndentationMode mode, bool apply) override;
    bool supportsIndentation() const override;
    virtual std::vector<SyntaxIndentation::Line> indentationLines(std::u16string_view text) const;
    // Lines from one above the line holding offset `through` to that line, each as indentationLines gives it:
    // at least the line above it and the lines those two are anchored to (anchors index all the lines).
    virtual SyntaxIndentation::Window indentationLinesNear(std::u16string_view text, int64_t through) const;
    // {"location", "length", "replacement"}: the edit Return makes at `selection` of `text`, or none.
    std::optional<nlohmann::json> indentationReturnEdit(std::u16string_view text, TextRange selection) const;
    std::vector<int64_t> suggestedIndents() const;
    void formatEntireFile() override;
    void formatSelection() override;
    bool applySyntaxIndents(bool explicitly, bool afterReturnOnly, bool formatting, bool withinSelection);
    bool applyIndents(const std::vector<int64_t> &indents, const std::u16string &matchingText, bool explicitly = false,
                      bool afterReturnOnly = false, const std::set<int64_t> &keepingPrefixes = {},
                      const std::map<int64_t, std::u16string> &returnPrefixes = {});

    struct IndentationState
    {
        std::string mode;
        std::string unit;
        std::u16string text;
        std::vector<int64_t> indents;
    };

    IndentationState indentationState() const;

protected:
    platform::UndoManager *undoManager() const;
    // Runs after every change of the text's characters (typed, programmatic or a new text).
    virtual void textStorageChanged(const TextBufferAdapter::Edit &edit);
    // Reports the scroll position; the colouring viewer also repaints.
    virtual void scrollDidChange();
    // After a large text's window moved (see TextBufferAdapter::moveWindow); `kept` is the text whose part of the
    // buffer stayed as it was.
    virtual void textWindowDidMove(TextRange kept);
    void reportTextChange();
    // The edit the owner hears of: bytes encoded from the text when first asked for.
    std::shared_ptr<PendingViewerData> makePendingData();
    // Encodes every edit or reproduction handed out while its text is still here, if someone still holds it.
    void producePendingData();
    void textViewDidChangeSelection();

private:
    struct TypingRecord
    {
        int64_t location = 0;
        int64_t insertedLength = 0;
        std::u16string deletedText;
        uint64_t savePoint = 0; // the undo manager's save point when the step began
    };

    void refuseData();
    // Once the main loop is idle after new data, offers the owner the data's reproduction (see
    // viewerCanReproduceData) if the text is still as it came; after a save, if no edit is waiting to be reported.
    void scheduleReproductionOffer(bool afterSave = false);
    void offerReproduction(bool afterSave);
    void onEdit(TextBufferAdapter::Edit &edit);
    void registerUndo(TextBufferAdapter::Edit &edit);
    void noteUndoneRevision();

    void breakUndoCoalescing() { m_typing.reset(); }

    void scheduleReport();
    void publishBookmarks(const std::vector<Bookmark> &previous);
    void moveBookmarks(const TextBufferAdapter::Edit &edit, const std::vector<int64_t> &previousStarts);
    void toggleBookmark(int64_t line);
    void finishNewline();
    bool applyPlainTextIndent(TextRange selection);
    bool doCommand(bool backtab);
    bool replaceIndentation(const IndentationEdit &edit, const std::string &actionName);
    // Replaces `ranges` (ascending, not overlapping) by `replacements`, last to first so that earlier ranges stay
    // valid, as one undo step named `actionName` that no typing joins, then selects `selection`. False, with the
    // text unchanged, when the view takes no edits.
    bool replaceRanges(const std::vector<TextRange> &ranges, const std::vector<std::u16string> &replacements,
                       TextRange selection, bool backwards, const std::string &actionName);
    bool applyIndentsToLines(const std::vector<int64_t> &indents, const std::u16string &matchingText,
                             int64_t linesStart, int64_t linesEnd, bool explicitly, bool afterReturnOnly,
                             const std::set<int64_t> &keepingPrefixes,
                             const std::map<int64_t, std::u16string> &returnPrefixes);
    void logHitGeometry(const std::string &phase, std::optional<std::pair<double, double>> point);
    void installMouseMonitor();
    void onSelectionMarkSet();
    void applyPendingScroll();
    bool keyWillReachView(guint keyval, Gdk::ModifierType state);
    void deleteSelectionLeavingWindow();

    TextBufferAdapter m_adapter;
    std::unique_ptr<ViewportTextView> m_textView;
    std::unique_ptr<TextViewportScrollView> m_scrollView;
    std::unique_ptr<TextLineNumberRuler> m_gutter;
    std::unique_ptr<Gtk::Box> m_scrollArea; // the scroll view and the whole text's scroll bar beside it
    std::unique_ptr<TextWindowScroller> m_windowScroller;

    IndentationMode m_indentationMode = IndentationMode::off;
    std::string m_indentationUnit = "\t";
    std::u16string m_indentationUnit16 = u"\t";
    std::vector<IndentationRule> m_indentationRules;
    BookmarkList m_bookmarks;
    bool m_showsLineNumbers = true;
    TextEncoding m_textEncoding = TextEncoding::utf8;
    std::string m_textEncodingMarker;
    int64_t m_encodedLength = 0; // the bytes the text encodes to, without the marker; kept edit by edit
    std::shared_ptr<PendingViewerData> m_pendingData; // the last edit reported
    // Every edit and reproduction handed out, so each one still held is produced before the text changes hands.
    std::vector<std::weak_ptr<PendingViewerData>> m_handedOut;
    uint64_t m_receivedRevision = 0; // the text's revision when the last data was taken
    ScopedConnection m_reproductionOfferIdle;
    // The text's revision as the last undo or redo left it (of an edit or of new data); none after any other change.
    // Automatic indentation leaves that text as it is.
    std::optional<uint64_t> m_undoneRevision;
    bool m_hitGeometryMonitor = false;
    std::optional<std::pair<double, double>> m_diagnosticMousePoint;

    std::shared_ptr<TypingRecord> m_typing;
    // The last data could not be read as text: the view shows nothing editable and reports nothing, so no
    // keystroke can replace the file's bytes.
    bool m_refusedData = false;
    int m_programmaticEdits = 0; // > 0 while the viewer itself changes the text
    bool m_reportPending = false;
    std::optional<std::pair<TextRange, bool>> m_lastReportedSelection;
    std::optional<std::pair<double, double>> m_pendingScroll;
    ScopedConnection m_pendingScrollIdle;
    Liveness m_liveness; // for deferred work holding the viewer weakly
    // The root view with the find bar, and what the find bar asks of the text.
    class Commands;

    struct CommandsDeleter
    {
        void operator()(Commands *commands) const;
    };

    void installCommands();
    Gtk::Widget &rootView();
    std::unique_ptr<Commands, CommandsDeleter> m_commands;
    std::vector<SignalHandler> m_viewSignals;    // the text view's GTK signals
    std::vector<ScopedConnection> m_connections; // declared last: dropped first
};

} // namespace quorvel
