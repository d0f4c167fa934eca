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
#include "Platform/Responder.h"
#include "Syntax/SyntaxIndentation.h"
#include "Syntax/SyntaxValues.h"
#include "TextEditor/Bookmark.h"
#include "TextEditor/IndentationEdits.h"
#include "TextEditor/TextBufferAdapter.h"
#include "Viewers/BreakpointGutter.h"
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

    // ---- Views ----
    // The viewer's root view: the find bar above the scroll view.
    Gtk::Widget &view();

    ViewportTextView &textView();

    TextBufferAdapter &textBuffer();

    const std::u16string &text() const;

    TextLineNumberRuler *gutter() const;

    TextViewportScrollView &scrollView();

    // Keeps a large text's window around the view (see TextBufferAdapter::isWindowed).
    TextWindowScroller &windowScroller();

    // Scrolls the text at `offset` into view, `withinMargin` (a fraction of the view's height) from its edges.
    void revealTextOffset(int64_t offset, double withinMargin = 0);

    void setCaretLineHighlighting(bool on);

    void setShowsLineNumbers(bool value);

    // The scroll position exchanged with the owner.
    std::pair<double, double> scrollPosition() const;

    // ---- Bookmarks ----
    std::vector<Bookmark> bookmarks() const;

    std::vector<Bookmark> savedBookmarks() const;

    std::vector<int64_t> bookmarkedLines() const;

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
    IndentationMode indentationMode() const;

    const std::string &indentationUnit() const;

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

    void breakUndoCoalescing();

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

    // The root view with the find bar, and what the find bar asks of the text.
    class Commands;

    struct CommandsDeleter
    {
        void operator()(Commands *commands) const;
    };

    void installCommands();
    Gtk::Widget &rootView();
    struct Internals;
    const std::unique_ptr<Internals> m;
};

} // namespace quorvel
