#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <X11/keysym.h>
#include <gdkmm/clipboard.h>
#include <gtest/gtest.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>

#include "Configuration/AppConfiguration.h"
#include "Configuration/EditorPage.h"
#include "Platform/FindBar.h"
#include "Platform/Log.h"
#include "Platform/UTF16.h"
#include "Support/TemporaryFolder.h"
#include "TextEditor/TextDisplayBreaks.h"
#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/ViewportTextView.h"
#include "TextViewUiSupport.h"
#include "Viewers/TextCodecs.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

std::string u8(const std::u16string &text)
{
    return utf8(text);
}

} // namespace

TEST(TextViewUi, TypingCoalescesIntoOneUndoStepAndReportsEachEdit)
{
    ViewerWindow w;
    w.load("start ");
    w.viewer->viewerReceiveSelection(6, 0, false);
    typeText("abc");
    EXPECT_EQ(u8(w.text()), "start abc");
    EXPECT_EQ(w.delegate.data_.size(), 3u);
    EXPECT_EQ(w.delegate.data_.back(), "start abc");

    auto &undo = w.delegate.m_undoManager;
    undo.endAutomaticGrouping();
    EXPECT_EQ(undo.undoCount(), 1u);
    undo.undo();
    pump();
    EXPECT_EQ(u8(w.text()), "start ");
    EXPECT_EQ(w.delegate.data_.back(), "start ");
    undo.redo();
    pump();
    EXPECT_EQ(u8(w.text()), "start abc");

    // A caret moved elsewhere starts a new step; typing over a selection is one reported edit.
    w.viewer->viewerReceiveSelection(0, 5, false);
    pump();
    w.delegate.data_.clear();
    typeText("X");
    EXPECT_EQ(u8(w.text()), "X abc");
    EXPECT_EQ(w.delegate.data_.size(), 1u) << "delete-then-insert of a replacement reports once";
    undo.endAutomaticGrouping();
    undo.undo();
    pump();
    EXPECT_EQ(u8(w.text()), "start abc");
}

TEST(TextViewUi, ReturnIndentsByMode)
{
    struct Case
    {
        const char *name;
        bool rules;
        IndentationMode mode;
        std::string before; // the caret at "|", or at the end
        std::string after;
    };

    // clang-format off
    const Case cases[] = {
        {"plain fragment copies the prefix", false, IndentationMode::fragment, "    word", "    word\n    "},
        {"plain off inserts a bare break",   false, IndentationMode::off,      "    word", "    word\n"},
        {"rules fragment indents by level",  true,  IndentationMode::fragment, "a {",      "a {\n\t"},
        {"rules zero strips the new line",   true,  IndentationMode::zero,     "a {",      "a {\n"},
        {"rules off inserts a bare break",   true,  IndentationMode::off,      "  a {",    "  a {\n"},
        // Lines after the caret's take no part, and a closing line above is aligned to the line it closes.
        {"rules inside a block, text after", true, IndentationMode::fragment, "a {\n\tb {|\n\t}\n}\nc {",
         "a {\n\tb {\n\t\t\n\t}\n}\nc {"},
        {"rules after a closing line",       true, IndentationMode::fragment, "a {\n\tb\n\t\t}|\nc\n  d",
         "a {\n\tb\n}\n\nc\n  d"},
        {"rules in a comment, text after",   true, IndentationMode::fragment, "a {\n/* x|\n */ }\n",
         "a {\n/* x\n\n */ }\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow w;
        if (c.rules) {
            w.viewer->setIndentationRules(braceRules());
        }
        w.viewer->setIndentationMode(c.mode, false);
        std::string before = c.before;
        const auto caret = before.find('|');
        if (caret != std::string::npos) {
            before.erase(caret, 1);
        }
        w.load(before);
        w.viewer->viewerReceiveSelection(static_cast<int64_t>(caret != std::string::npos ? caret : before.size()), 0,
                                         false);
        pressKey(XK_Return);
        EXPECT_EQ(u8(w.text()), c.after);
        EXPECT_EQ(w.delegate.data_.size(), 1u) << "the Return is reported exactly once";
        if (!w.delegate.data_.empty()) {
            EXPECT_EQ(w.delegate.data_.back(), c.after);
        }
    }
}

TEST(TextViewUi, ReturnIndentationIsItsOwnUndoStep)
{
    ViewerWindow w;
    w.viewer->setIndentationRules(braceRules());
    w.load("a {");
    w.viewer->viewerReceiveSelection(3, 0, false);
    LogCapture log;
    pressKey(XK_Return);
    ASSERT_EQ(u8(w.text()), "a {\n\t");
    EXPECT_TRUE(log.contains("textIndentsApplied lines=2 replacements=1 explicit=false"));
    auto &undo = w.delegate.m_undoManager;
    undo.endAutomaticGrouping();
    EXPECT_EQ(undo.undoActionName(), "Indent");
    undo.undo();
    pump();
    EXPECT_EQ(u8(w.text()), "a {\n");
    undo.undo();
    pump();
    EXPECT_EQ(u8(w.text()), "a {");
}

// Each change is undone step by step to the exact text before it and redone to the exact text after it, the owner
// hearing of every step; while the text is as an undo or redo left it, automatic indentation leaves it alone (an
// explicit one still applies), and the next edit of the user's ends that.
TEST(TextViewUi, UndoAndRedoGiveBackEachTextExactlyAndHoldOffAutomaticIndentation)
{
    struct Case
    {
        const char *name;
        // Makes the change; `step` records the text after each undo step it made.
        std::function<void(ViewerWindow &, const std::function<void()> &step)> change;
    };

    const auto replaceAll = [](ViewerWindow &w, const char *find, const char *with) {
        platform::FindBar &bar = w.viewer->findBar();
        bar.setShowsReplace(true);
        bar.show();
        bar.setSearchString(utf16(find));
        bar.setReplaceString(utf16(with));
        EXPECT_GT(bar.replaceAll(), 0);
        bar.close();
        pump();
    };
    const Case cases[] = {
        {"typing",
         [](ViewerWindow &w, const auto &step) {
             w.viewer->viewerReceiveSelection(static_cast<int64_t>(w.text().size()), 0, false);
             typeText("xy");
             step();
         }},
        {"indentation commands",
         [](ViewerWindow &w, const auto &step) {
             w.viewer->viewerReceiveSelection(0, static_cast<int64_t>(w.text().size()), false);
             pressKey(XK_Tab);
             step();
             pressKey(XK_ISO_Left_Tab, true);
             step();
             w.viewer->formatEntireFile();
             step();
         }},
        {"Replace All",
         [&](ViewerWindow &w, const auto &step) {
             replaceAll(w, "b", "c\xC3\xA9");
             step();
         }},
        {"a change and its change back",
         [&](ViewerWindow &w, const auto &step) {
             replaceAll(w, "b", "c");
             step();
             replaceAll(w, "c", "b");
             step();
         }},
        {"undo past a save",
         [](ViewerWindow &w, const auto &step) {
             w.viewer->viewerReceiveSelection(static_cast<int64_t>(w.text().size()), 0, false);
             typeText("ab");
             step();
             w.delegate.m_undoManager.markSavePoint();
             w.viewer->viewerDataWasSaved();
             typeText("cd");
             step();
         }},
    };

    const std::string original = "a {\nb\n}\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow w;
        w.viewer->setIndentationRules(braceRules());
        w.load(original);
        auto &undo = w.delegate.m_undoManager;
        std::vector<std::u16string> texts{w.text()};
        c.change(w, [&] {
            pump();
            texts.push_back(w.text());
        });
        undo.endAutomaticGrouping();
        ASSERT_GT(texts.size(), 1u);
        // Levels that differ from every state's, for the four lines.
        const std::vector<int64_t> levels{2, 2, 2, 0};
        // Whether an automatic indentation is refused (and leaves the text as it is).
        const auto automaticIndentHolds = [&] {
            const std::u16string before = w.text();
            const bool applied = w.viewer->applyIndents(levels, w.text(), false);
            EXPECT_TRUE(applied || w.text() == before);
            return !applied;
        };
        for (size_t i = texts.size() - 1; i-- > 0;) {
            ASSERT_TRUE(undo.canUndo());
            undo.undo();
            pump();
            EXPECT_EQ(utf8(w.text()), utf8(texts[i])) << "after undoing to state " << i;
            ASSERT_FALSE(w.delegate.data_.empty());
            EXPECT_EQ(w.delegate.data_.back(), utf8(texts[i]));
            EXPECT_TRUE(automaticIndentHolds());
        }
        EXPECT_FALSE(undo.canUndo());
        for (size_t i = 1; i < texts.size(); ++i) {
            ASSERT_TRUE(undo.canRedo());
            undo.redo();
            pump();
            EXPECT_EQ(utf8(w.text()), utf8(texts[i])) << "after redoing to state " << i;
            EXPECT_EQ(w.delegate.data_.back(), utf8(texts[i]));
            EXPECT_TRUE(automaticIndentHolds());
        }
        // An explicit indentation still applies; a user's edit ends the hold.
        const std::u16string redone = w.text();
        EXPECT_TRUE(w.viewer->applyIndents(levels, w.text(), true));
        undo.endAutomaticGrouping();
        undo.undo();
        pump();
        EXPECT_EQ(w.text(), redone);
        w.viewer->viewerReceiveSelection(0, 0, false);
        typeText("z");
        EXPECT_FALSE(automaticIndentHolds());
    }
}

TEST(TextViewUi, TabAndShiftTabShiftSelectedLines)
{
    ViewerWindow w;
    w.load("l1\nl2\nl3\nl4\nl5");
    w.viewer->viewerReceiveSelection(4, 7, false);
    pressKey(XK_Tab);
    EXPECT_EQ(u8(w.text()), "l1\n\tl2\n\tl3\n\tl4\nl5");
    const auto selection = w.viewer->textBuffer().selectedRange();
    EXPECT_EQ(selection, (TextRange{5, 9})) << "the selection covers the same characters";
    auto &undo = w.delegate.m_undoManager;
    undo.endAutomaticGrouping();
    EXPECT_EQ(undo.undoActionName(), "Indent");

    pressKey(XK_ISO_Left_Tab, true);
    EXPECT_EQ(u8(w.text()), "l1\nl2\nl3\nl4\nl5");
    undo.endAutomaticGrouping();
    EXPECT_EQ(undo.undoActionName(), "Outdent");
    undo.undo();
    pump();
    EXPECT_EQ(u8(w.text()), "l1\n\tl2\n\tl3\n\tl4\nl5");

    // With only a caret the text view types its tab.
    w.viewer->viewerReceiveSelection(0, 0, false);
    pressKey(XK_Tab);
    EXPECT_EQ(u8(w.text()).substr(0, 3), "\tl1");
}

TEST(TextViewUi, BackspaceJoinsALineOfPureIndentation)
{
    ViewerWindow w;
    w.viewer->setIndentationRules(braceRules());
    w.load("a\r\n    \r\nb");
    w.viewer->viewerReceiveSelection(5, 0, false);
    pressKey(XK_BackSpace);
    EXPECT_EQ(u8(w.text()), "a\r\nb");
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{1, 0}));
    EXPECT_EQ(w.delegate.data_.size(), 1u);
    // A line with text after its indentation gets the ordinary Backspace.
    w.load("a\n  b");
    w.viewer->viewerReceiveSelection(4, 0, false);
    pressKey(XK_BackSpace);
    EXPECT_EQ(u8(w.text()), "a\n b");
}

namespace {

// Equal texts, or where they first differ (long texts are not printed whole).
testing::AssertionResult sameText(const std::u16string &actual, const std::string &expected)
{
    const std::string text = utf8(actual);
    if (text == expected) {
        return testing::AssertionSuccess();
    }
    size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at]) {
        ++at;
    }
    const size_t from = at < 20 ? 0 : at - 20;
    return testing::AssertionFailure() << "lengths " << text.size() << " and " << expected.size()
                                       << "; first difference at " << at << ": \"" << text.substr(from, 40)
                                       << "\" against \"" << expected.substr(from, 40) << "\"";
}

// The text a clipboard offers as plain text (read as another program would).
std::string clipboardText(const Glib::RefPtr<Gdk::Clipboard> &clipboard)
{
    std::optional<std::string> text;
    clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult> &result) {
        try {
            text = clipboard->read_text_finish(result);
        } catch (const Glib::Error &) {
            text = "";
        }
    });
    for (int i = 0; i < 400 && !text; ++i) {
        pump(std::chrono::milliseconds(5));
    }
    return text.value_or("(no answer)");
}

} // namespace

// A line far longer than a piece reaches GTK in pieces; around a piece's end the keys, the clipboards and undo
// act on the text as if the line were one.
TEST(TextViewUi, KeysAndClipboardsAroundADisplayBreakActOnTheText)
{
    std::string line;
    while (line.size() < 3 * static_cast<size_t>(TextDisplayBreaks::longestPiece)) {
        line += "items[" + std::to_string(line.size()) + "]=f(a,b);";
    }
    ViewerWindow w;
    w.load(line);
    auto &adapter = w.viewer->textBuffer();
    ASSERT_FALSE(adapter.displayBreaks().empty());
    const int64_t at = adapter.displayBreaks().positions().front();
    const auto caret = [&] { return adapter.selectedRange().location; };
    auto buffer = adapter.buffer();
    const auto caretBeforeBreak = [&] { return adapter.isDisplayBreak(buffer->get_insert()->get_iter()); };

    // The caret crosses a break in one step each way, and rests after it.
    w.viewer->viewerReceiveSelection(at - 1, 0, false);
    pressKey(XK_Right);
    EXPECT_EQ(caret(), at);
    EXPECT_FALSE(caretBeforeBreak());
    pressKey(XK_Right);
    EXPECT_EQ(caret(), at + 1);
    pressKey(XK_Left);
    pressKey(XK_Left);
    EXPECT_EQ(caret(), at - 1);

    // Backspace after the break and Delete before it remove the characters beside it.
    std::string expected = line;
    w.viewer->viewerReceiveSelection(at, 0, false);
    pressKey(XK_BackSpace);
    expected.erase(static_cast<size_t>(at - 1), 1);
    EXPECT_TRUE(sameText(w.text(), expected));
    const int64_t next = adapter.displayBreaks().positions().front();
    buffer->place_cursor(buffer->get_iter_at_offset(adapter.iterAt(next).get_offset() - 1));
    ASSERT_TRUE(caretBeforeBreak());
    pressKey(XK_Delete);
    expected.erase(static_cast<size_t>(next), 1);
    EXPECT_TRUE(sameText(w.text(), expected));

    // Typing and Return at a break go into the text there, and undo takes every edit back.
    const int64_t third = adapter.displayBreaks().positions().front();
    w.viewer->viewerReceiveSelection(third, 0, false);
    typeText("Q\n");
    expected.insert(static_cast<size_t>(third), "Q\n");
    EXPECT_TRUE(sameText(w.text(), expected));
    EXPECT_TRUE(!w.delegate.data_.empty() && w.delegate.data_.back() == expected)
        << "the owner gets the text without breaks";
    auto &undo = w.delegate.m_undoManager;
    while (undo.endAutomaticGrouping(), undo.canUndo()) {
        undo.undo();
        pump();
    }
    EXPECT_TRUE(sameText(w.text(), line));

    // Copy, cut and the primary selection across a break carry the text, and a paste puts it back.
    const int64_t from = adapter.displayBreaks().positions().front() - 3;
    const std::string selected = line.substr(static_cast<size_t>(from), 6);
    w.viewer->viewerReceiveSelection(from, 6, false);
    pressKey(XK_c, false, true);
    EXPECT_EQ(clipboardText(w.viewer->textView().get_clipboard()), selected);
    EXPECT_EQ(clipboardText(w.viewer->textView().get_primary_clipboard()), selected);
    EXPECT_EQ(adapter.selectedRange(), (TextRange{from, 6})) << "offering the selection keeps it";

    // A drag that starts inside such a selection selects (GTK's drag of it would carry the breaks to other
    // programs).
    auto &view = w.viewer->textView();
    const auto pointOf = [&](int64_t offset) {
        Gdk::Rectangle location;
        view.get_iter_location(adapter.iterAt(offset), location);
        int x = 0;
        int y = 0;
        view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, location.get_x(), location.get_y(), x, y);
        return std::make_pair(x + 1.0, y + location.get_height() / 2.0);
    };
    auto start = adapter.iterAt(from);
    view.scroll_to(start);
    pump();
    const auto press = pointOf(from + 1);
    const auto release = pointOf(from + 5);
    drag(view, press.first, press.second, release.first, release.second);
    EXPECT_TRUE(sameText(w.text(), line));
    EXPECT_EQ(adapter.selectedRange(), (TextRange{from + 1, 4}));
    w.viewer->viewerReceiveSelection(from, 6, false);
    pressKey(XK_x, false, true);
    EXPECT_EQ(clipboardText(w.viewer->textView().get_clipboard()), selected);
    expected = line;
    expected.erase(static_cast<size_t>(from), 6);
    EXPECT_TRUE(sameText(w.text(), expected));
    w.viewer->viewerReceiveSelection(0, 0, false);
    pressKey(XK_v, false, true);
    for (int i = 0; i < 100 && w.text().size() == expected.size(); ++i) {
        pump(std::chrono::milliseconds(5)); // a paste reads the clipboard asynchronously
    }
    EXPECT_TRUE(sameText(w.text(), selected + expected));
}

TEST(TextViewUi, ClickingALineNumberTogglesABookmarkThatFollowsEdits)
{
    ViewerWindow w;
    w.load("one\ntwo\nthree\n");
    int stateChanges = 0;
    int bookmarkChanges = 0;
    w.viewer->bookmarkStateDidChange = [&] { ++stateChanges; };
    w.viewer->bookmarksDidChange = [&] { ++bookmarkChanges; };
    auto *gutter = w.viewer->gutter();
    ASSERT_TRUE(gutter);
    pump(std::chrono::milliseconds(100));
    ASSERT_GE(gutter->visibleRows().size(), 3u);
    const auto row = gutter->visibleRows()[1].rect;
    click(*gutter, row.get_x() + row.get_width() / 2.0, row.get_y() + row.get_height() / 2.0);
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{2}));
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(bookmarkChanges, 1);

    // A line break typed at the very start of the line moves the bookmark down with its text.
    w.viewer->viewerReceiveSelection(4, 0, false);
    pressKey(XK_Return);
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{3}));
    // Typing inside the line keeps it there.
    typeText("x");
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{3}));
    EXPECT_EQ(w.viewer->bookmarkTitle(3), "3: xtwo");

    pump(std::chrono::milliseconds(100));
    const auto third = gutter->visibleRows()[2].rect;
    click(*gutter, third.get_x() + 5, third.get_y() + third.get_height() / 2.0);
    EXPECT_TRUE(w.viewer->bookmarkedLines().empty());
}

// The gutter is not part of the text: a click on a line number marks the line and leaves the caret and the selection
// where they were, so the next key acts on them.
TEST(TextViewUi, ClickingALineNumberLeavesTheSelectionAndTheCaretAlone)
{
    ViewerWindow w;
    const std::string text = "one\ntwo\nthree\nfour\nfive\nsix\n";
    w.load(text);
    auto *gutter = w.viewer->gutter();
    ASSERT_TRUE(gutter);
    pump(std::chrono::milliseconds(100));
    ASSERT_GE(gutter->visibleRows().size(), 6u);
    const auto clickNumber = [&](size_t line) {
        const auto row = gutter->visibleRows()[line - 1].rect;
        click(*gutter, row.get_x() + row.get_width() / 2.0, row.get_y() + row.get_height() / 2.0);
    };

    pressKey(XK_a, false, true);
    const TextRange all{0, static_cast<int64_t>(text.size())};
    ASSERT_EQ(w.viewer->textBuffer().selectedRange(), all);
    clickNumber(3);
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{3}));
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), all);
    EXPECT_TRUE(w.viewer->textView().has_focus());

    // A caret in the first line stays there; what is typed goes in at it.
    pressKey(XK_Home, false, true);
    pressKey(XK_Right);
    ASSERT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{1, 0}));
    clickNumber(5);
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{3, 5}));
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{1, 0}));
    typeText("x");
    EXPECT_EQ(utf8(w.text()), "oxne\ntwo\nthree\nfour\nfive\nsix\n");
}

// A change of the gutter's width makes GTK lay out every line again (seconds on a large file), so the gutter is as
// wide as the line count needs before GTK lays out a line, and again at once when an edit adds or takes a digit.
TEST(TextViewUi, TheGutterIsAsWideAsTheLineCountBeforeTheTextIsLaidOut)
{
    ViewerWindow w;
    w.load("one\ntwo\n");
    auto *gutter = w.viewer->gutter();
    ASSERT_TRUE(gutter);
    const int twoDigits = gutter->ruleThickness();
    ASSERT_GT(twoDigits, 0);

    // 99,999 lines: five digits.
    std::string lines;
    for (int i = 0; i < 99'998; ++i) {
        lines += "a\n";
    }
    w.viewer->viewerReceiveData(lines + "a");
    const int fiveDigits = gutter->ruleThickness();
    EXPECT_GT(fiveDigits, twoDigits) << "wide enough with no turn of the main loop";
    pump();
    EXPECT_EQ(gutter->get_width(), fiveDigits);

    auto buffer = w.viewer->textBuffer().buffer();
    buffer->insert(buffer->end(), "\n");
    const int sixDigits = gutter->ruleThickness();
    EXPECT_GT(sixDigits, fiveDigits) << "line 100,000 gives the gutter its sixth digit at once";
    auto end = buffer->end();
    auto before = end;
    before.backward_char();
    buffer->erase(before, end);
    EXPECT_EQ(gutter->ruleThickness(), fiveDigits);
    buffer->insert(buffer->end(), "\n");
    pump();
    EXPECT_EQ(gutter->get_width(), sixDigits);
}

// The text of an opened file has room to grow: the first typed character does not copy it whole into new storage
// (a stall of 100 ms and more on a 20 MB file).
TEST(TextViewUi, TypingIntoAnOpenedFileKeepsItsTextWhereItIs)
{
    ViewerWindow w;
    std::string bytes;
    while (bytes.size() < 1'000'000) {
        bytes += "let value = 42; // a line of script\n";
    }
    w.load(bytes);
    const char16_t *storage = w.viewer->textBuffer().text().data();
    w.viewer->viewerReceiveSelection(static_cast<int64_t>(bytes.size() / 2), 0, false);
    typeText("xyz");
    EXPECT_EQ(w.text().size(), bytes.size() + 3);
    EXPECT_EQ(w.viewer->textBuffer().text().data(), storage);
}

TEST(TextViewUi, IndentationEditKeepsBookmarksOnTouchedLines)
{
    ViewerWindow w;
    w.load("a\nb\nc\nd");
    w.viewer->restoreBookmarks({2, 3});
    w.viewer->viewerReceiveSelection(0, 7, false);
    pressKey(XK_Tab);
    EXPECT_EQ(u8(w.text()), "\ta\n\tb\n\tc\n\td");
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{2, 3}));
    pressKey(XK_ISO_Left_Tab, true);
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{2, 3}));
}

TEST(TextViewUi, ScrollPositionKeptAcrossResize)
{
    ViewerWindow w(600, 400);
    std::string text;
    for (int i = 1; i <= 400; ++i) {
        text += "line " + std::to_string(i) + " with some words that wrap when the window becomes narrow enough\n";
    }
    w.load(text);
    pump(std::chrono::milliseconds(300));
    auto &view = w.viewer->textView();
    const auto lineStart = *w.viewer->gutter()->lineStart(200);
    auto startIter = w.viewer->textBuffer().iterAt(lineStart);
    view.scroll_to(startIter, 0.0, 0.0, 0.0);
    pump(std::chrono::milliseconds(300));
    const auto topOffset = [&] {
        Gdk::Rectangle visible;
        view.get_visible_rect(visible);
        Gtk::TextBuffer::iterator top;
        view.get_iter_at_location(top, 0, visible.get_y());
        return w.viewer->textBuffer().offsetOf(top);
    };
    const auto before = topOffset();
    ASSERT_EQ(w.viewer->gutter()->lineNumber(before), 200);
    for (int width : {560, 500, 430, 380, 700}) {
        w.window.set_default_size(width, 400);
        pump(std::chrono::milliseconds(120));
    }
    pump(std::chrono::milliseconds(300));
    Gdk::Rectangle visible;
    view.get_visible_rect(visible);
    Gdk::Rectangle location;
    view.get_iter_location(w.viewer->textBuffer().iterAt(lineStart), location);
    EXPECT_EQ(w.viewer->gutter()->lineNumber(topOffset()), 200)
        << "visible y " << visible.get_y() << " line y " << location.get_y() << " adj "
        << w.viewer->scrollView().get_vadjustment()->get_value();
}

TEST(TextViewUi, ByteExactRoundTrips)
{
    const std::u16string text = u"line one\u00e9\U0001F600\rline two\r\nend";

    struct Case
    {
        const char *name;
        std::string bytes;
    };

    const Case cases[] = {
        {"UTF-8", encodePlainText(text, TextEncoding::utf8, "")},
        {"UTF-8 with mark", encodePlainText(text, TextEncoding::utf8, "\xEF\xBB\xBF")},
        {"UTF-16 LE", encodePlainText(text, TextEncoding::utf16LittleEndian, "\xFF\xFE")},
        {"UTF-16 BE", encodePlainText(text, TextEncoding::utf16BigEndian, "\xFE\xFF")},
        {"CRLF only", "a\r\nb\r\n"},
        {"CR only", "a\rb\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow w;
        w.load(c.bytes);
        w.viewer->viewerReceiveSelection(4, 0, false);
        typeText("q");
        pressKey(XK_BackSpace);
        ASSERT_FALSE(w.delegate.data_.empty());
        EXPECT_EQ(w.delegate.data_.back(), c.bytes);
    }
}

TEST(TextViewUi, ReceivedDataRules)
{
    ViewerWindow w;
    w.load("hello");
    w.viewer->viewerReceiveSelection(2, 1, false);
    const int ready = w.delegate.readyCount;
    // An echo of the viewer's own text leaves the selection and reports readiness.
    w.viewer->viewerReceiveData("hello");
    EXPECT_EQ(w.delegate.readyCount, ready + 1);
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{2, 1}));
    // Undecodable bytes fail with the encoding error and keep the text.
    try {
        w.viewer->viewerReceiveData("bad \xFF");
        ADD_FAILURE() << "expected an error";
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), 261);
    }
    // A text holding U+0000 cannot be shown: the same error, logged, nothing dropped silently.
    LogCapture log;
    EXPECT_THROW(w.viewer->viewerReceiveData(std::string("a\0b", 3)), Error);
    EXPECT_TRUE(log.contains("textViewerRefusedNullCharacter"));
    EXPECT_EQ(u8(w.text()), "hello");
    EXPECT_EQ(w.delegate.readyCount, ready + 1);
    // A shorter text clamps the old selection.
    w.viewer->viewerReceiveData("hi");
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{2, 0}));
    w.viewer->viewerReceiveSelection(7, 3, false);
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{2, 0}));
    w.viewer->viewerReceiveSelection(-3, 1, false);
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{0, 1}));
}

TEST(TextViewUi, IndentationSettings)
{
    ViewerWindow w;
    LogCapture log;
    w.viewer->setIndentationUnit("     ");
    w.viewer->setIndentationUnit("\t ");
    EXPECT_TRUE(log.events("indentationUnitChanged").empty());
    w.viewer->setIndentationUnit("    ");
    EXPECT_TRUE(log.contains("indentationUnitChanged spaces=4, tabs=0"));

    w.viewer->setIndentationRules({});
    EXPECT_EQ(w.viewer->indentationMode(), IndentationMode::fragment);
    EXPECT_TRUE(w.viewer->textView().indentationEnabled);
    EXPECT_FALSE(w.viewer->textView().joinsIndentedBlankLines);
    w.viewer->setIndentationMode(IndentationMode::full, true);
    EXPECT_EQ(w.viewer->indentationMode(), IndentationMode::fragment);
    EXPECT_TRUE(log.contains("indentationModeChanged apply=true, mode=fragment"));

    w.viewer->setIndentationRules(braceRules());
    w.load("a {\n    b\n}\n");
    w.viewer->setIndentationMode(IndentationMode::zero, false);
    EXPECT_EQ(u8(w.text()), "a {\n    b\n}\n");
    w.viewer->setIndentationMode(IndentationMode::zero, true);
    EXPECT_EQ(u8(w.text()), "a {\nb\n}\n");
    w.viewer->setIndentationMode(IndentationMode::fragment, false);
    EXPECT_EQ(w.viewer->suggestedIndents(), (std::vector<int64_t>{0, 1, 0, 0}));
    w.viewer->formatEntireFile();
    EXPECT_EQ(u8(w.text()), "a {\n    b\n}\n");
    log.clear();
    w.viewer->formatEntireFile();
    EXPECT_TRUE(log.events("textIndentsApplied").empty()) << "already at its levels: nothing happens";
}

namespace {

// The foreground colour painted at an offset, as "#RRGGBB", or "" when the text there is uncoloured.
std::string colourAt(SyntaxColoringTextViewController &viewer, int64_t offset)
{
    for (const auto &tag : viewer.textBuffer().iterAt(offset).get_tags()) {
        if (tag->property_foreground_set()) {
            const auto rgba = tag->property_foreground_rgba().get_value();
            char text[8];
            std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<int>(rgba.get_red() * 255 + 0.5),
                          static_cast<int>(rgba.get_green() * 255 + 0.5),
                          static_cast<int>(rgba.get_blue() * 255 + 0.5));
            return text;
        }
    }
    return "";
}

// 20,000 lines of 11 characters, each starting with a keyword: more than the first scan step covers.
std::string manyKeywordLines()
{
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += "var y = 2;\n";
    }
    return bytes;
}

// GTK estimates the height of lines it has not laid out yet: scrolls to the bottom until it stays there.
void scrollToBottom(ViewerWindow &w)
{
    auto adjustment = w.viewer->textView().get_vadjustment();
    for (int i = 0; i < 5; ++i) {
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        pump();
    }
}

} // namespace

TEST(TextViewUi, ColouringFollowsTyping)
{
    ViewerWindow w;
    w.load("x = 1;\nvar y = 2;\n");
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    pump();
    ASSERT_TRUE(w.viewer->coloring());
    EXPECT_TRUE(w.viewer->supportsIndentation());
    const std::string keyword = colourAt(*w.viewer, 8);
    EXPECT_EQ(keyword, "#0000FF");
    EXPECT_EQ(colourAt(*w.viewer, 12), "");

    LogCapture log;
    w.viewer->viewerReceiveSelection(0, 0, false);
    typeText("\"");
    EXPECT_EQ(colourAt(*w.viewer, 8), "#A31515") << "an open string runs to the end of the text";
    EXPECT_FALSE(log.events("syntaxAttributesApplied").empty());
    pressKey(XK_BackSpace);
    EXPECT_EQ(colourAt(*w.viewer, 8), keyword);

    pressKey(XK_slash);
    pressKey(XK_asterisk, true);
    ASSERT_EQ(u8(w.text()).substr(0, 3), "/*x");
    EXPECT_EQ(colourAt(*w.viewer, 0), "#808080");
    EXPECT_EQ(colourAt(*w.viewer, 10), "#808080") << "an open comment covers what follows";
    pressKey(XK_BackSpace);
    pressKey(XK_BackSpace);
    EXPECT_EQ(colourAt(*w.viewer, 8), keyword);
    EXPECT_EQ(u8(w.text()), "x = 1;\nvar y = 2;\n");

    // Colours are not edits: nothing was reported or registered for them.
    w.delegate.data_.clear();
    w.viewer->setSyntaxColoring(nullptr, {});
    pump();
    EXPECT_EQ(colourAt(*w.viewer, 8), "");
    EXPECT_TRUE(w.delegate.data_.empty());
}

TEST(TextViewUi, LargeTextsColourTheFirstScreenAtOnceAndTheRestInTheBackground)
{
    ViewerWindow w;
    w.load(manyKeywordLines());
    pump();
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    w.viewer->flushPainting();
    ASSERT_TRUE(w.viewer->coloring());
    EXPECT_FALSE(w.viewer->coloring()->isScanComplete());
    EXPECT_EQ(colourAt(*w.viewer, 0), "#0000FF");

    // An edit behind the scanned part while the rest is scanned in the background.
    auto buffer = w.viewer->textBuffer().buffer();
    buffer->insert(buffer->end(), "/* end");
    // The worker's scan lands through the main loop, with the edit brought into it.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        pump();
    } while (!w.viewer->coloring()->isScanComplete() && std::chrono::steady_clock::now() < patience);
    ASSERT_TRUE(w.viewer->coloring()->isScanComplete());
    EXPECT_FALSE(w.viewer->coloring()->isScanningInBackground());
    EXPECT_EQ(w.viewer->coloring()->scanner()->text(), w.text());
    // Once taken, the worker's scan reads the viewer's text, not a copy of its own.
    EXPECT_TRUE(w.viewer->coloring()->scanner()->sharesText());
    EXPECT_EQ(w.viewer->coloring()->scanner()->text().data(), w.viewer->textBuffer().text().data());
    const auto length = static_cast<int64_t>(w.text().size());
    scrollToBottom(w);
    const auto painted = w.viewer->lastPaintedRange();
    ASSERT_TRUE(painted);
    EXPECT_GT(painted->location, 70000) << "scrolled past what the first step scanned";
    const int64_t lineStart = (painted->location + 10) / 11 * 11;
    EXPECT_EQ(colourAt(*w.viewer, lineStart), "#0000FF");
    const auto runs = w.viewer->coloring()->colorRuns({length - 6, 6});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(BlockSyntaxColoring::hexColor(runs[0].color), "#808080");
}

// A large text opened in a viewer not yet on screen: its start is coloured before the window shows it, and the first
// paint on screen covers a few screens, though GTK has laid out only the lines in view (the others take no height
// yet, so the line below the visible area looks like the end of the text).
TEST(TextViewUi, ALargeTextIsColouredBeforeItIsShownAndPaintedAScreenAtATime)
{
    RecordingDelegate delegate;
    SyntaxColoringTextViewController viewer;
    viewer.setDelegate(&delegate);
    viewer.setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    std::string bytes;
    for (int i = 0; i < 5; ++i) {
        bytes += manyKeywordLines();
    }
    viewer.viewerReceiveData(bytes);
    ASSERT_FALSE(viewer.coloring()->isScanComplete());
    EXPECT_EQ(colourAt(viewer, 0), "#0000FF") << "coloured with no turn of the main loop";
    EXPECT_EQ(colourAt(viewer, 11 * 150), "#0000FF");

    Gtk::Window window;
    window.set_default_size(700, 500);
    window.set_child(viewer.view());
    window.present();
    auto context = Glib::MainContext::get_default();
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!viewer.lastPaintedRange() && std::chrono::steady_clock::now() < patience) {
        context->iteration(false);
    }
    const auto painted = viewer.lastPaintedRange();
    ASSERT_TRUE(painted);
    EXPECT_LT(painted->length, 11 * 500) << "a few screens, not the rest of the text";
    viewer.setDelegate(nullptr);
    window.unset_child();
    window.hide();
    pump(std::chrono::milliseconds(5));
}

// Text shown before the background scan reached it is painted uncoloured; a question about the whole text that
// finishes the scan (indentation, here) must not leave it so.
TEST(TextViewUi, AScanFinishedEarlyRepaintsWhatIsShown)
{
    ViewerWindow w;
    w.load(manyKeywordLines());
    scrollToBottom(w);
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    w.viewer->flushPainting();
    ASSERT_FALSE(w.viewer->coloring()->isScanComplete());
    const auto painted = w.viewer->lastPaintedRange();
    ASSERT_TRUE(painted);
    const int64_t lineStart = (painted->location + 10) / 11 * 11;
    ASSERT_GT(lineStart, w.viewer->coloring()->scannedLength());
    EXPECT_EQ(colourAt(*w.viewer, lineStart), "");

    w.viewer->indentationLines(w.text());
    EXPECT_TRUE(w.viewer->coloring()->isScanComplete());
    pump();
    EXPECT_EQ(colourAt(*w.viewer, lineStart), "#0000FF");
}

// One line of 400,000 characters, a number every other one: a paint covers the pieces of it on screen, not the
// screens of the line above and below them, wherever the line is scrolled to.
TEST(TextViewUi, AVeryLongLineIsPaintedAroundWhatIsShown)
{
    ViewerWindow w;
    std::string bytes = "var a=";
    for (int i = 0; i < 200000; ++i) {
        bytes += "1+";
    }
    w.load(bytes + "1;");
    pump();
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    w.viewer->completeScan();
    auto &view = w.viewer->textView();
    auto adjustment = view.get_vadjustment();
    for (const double fraction : {0.0, 0.5}) {
        adjustment->set_value(fraction * (adjustment->get_upper() - adjustment->get_page_size()));
        pump();
        w.viewer->flushPainting();
        Gdk::Rectangle visible;
        view.get_visible_rect(visible);
        Gtk::TextBuffer::iterator first;
        Gtk::TextBuffer::iterator last;
        view.get_iter_at_location(first, visible.get_x(), visible.get_y());
        view.get_iter_at_location(last, visible.get_x() + visible.get_width(), visible.get_y() + visible.get_height());
        const int64_t shownFrom = w.viewer->textBuffer().offsetOf(first);
        const int64_t shownTo = w.viewer->textBuffer().offsetOf(last);
        const auto painted = w.viewer->lastPaintedRange();
        ASSERT_TRUE(painted) << fraction;
        EXPECT_LE(painted->location, shownFrom) << fraction;
        EXPECT_GE(painted->end(), shownTo) << fraction;
        EXPECT_GE(painted->location, shownFrom - TextDisplayBreaks::longestPiece) << fraction;
        EXPECT_LE(painted->end(), shownTo + TextDisplayBreaks::longestPiece) << fraction;
        const int64_t number = (shownFrom + shownTo) / 2 / 2 * 2;
        EXPECT_EQ(colourAt(*w.viewer, number), "#800080") << fraction;
        EXPECT_EQ(colourAt(*w.viewer, painted->end() + 10000), "") << fraction;
    }
}

TEST(TextViewUi, ConfigurationSetsFontColouringAndIndentation)
{
    ViewerWindow w;
    w.load("var x;\n");
    AppConfiguration::setIndentationUnit("    ");
    AppConfiguration::setIndentationMode(IndentationMode::zero);

    EditorPage page;
    page.fileURL = "/resources/QuorvelEditors/Script.quorveleditor.html";
    const std::string head = "<!DOCTYPE html><html><head>"
                             "<meta name=\"bridged-editor-font\" content=\"No Such Font \\\" } *{color:red\">"
                             "<meta name=\"bridged-editor-font-size\" content=\"20\">"
                             "</head><body></body></html>";
    auto definition = std::make_shared<QuorvelEditorFile>(page.fileURL, head);
    page.definition = definition;
    AppConfiguration::configureTextViewer(*w.viewer, &page, false);
    EXPECT_EQ(w.viewer->coloring(), nullptr) << "no Body syntax: no engine";
    EXPECT_EQ(w.viewer->indentationMode(), IndentationMode::zero);
    EXPECT_EQ(w.viewer->indentationUnit(), "    ");
    EXPECT_FALSE(w.viewer->hasFontFamily("No Such Font \" } *{color:red"));
    pump();
    EXPECT_NEAR(w.viewer->textView().get_pango_context()->get_font_description().get_size() / double(PANGO_SCALE), 20,
                1.0)
        << "the page's size, in the system's family when the named one is missing";

    AppConfiguration::configureTextViewer(*w.viewer, nullptr, true);
    EXPECT_EQ(w.viewer->coloring(), nullptr);
    EXPECT_FALSE(w.viewer->supportsIndentation());
}

// The line height the viewer paints and leaves room by is measured once per font: after each change of the font it
// is what Pango measures for the new one.
TEST(TextViewUi, TheLineHeightFollowsEveryChangeOfTheFont)
{
    ViewerWindow w;
    w.load("var x = 1;\n");
    pump();
    auto &view = w.viewer->textView();
    const auto measured = [&] {
        auto context = view.get_pango_context();
        return context->get_metrics(context->get_font_description()).get_height() / double(PANGO_SCALE);
    };
    double previous = 0;
    const std::vector<std::pair<std::optional<std::string>, double>> fonts{{std::nullopt, 14},
                                                                           {std::nullopt, 28},
                                                                           {"DejaVu Serif", 20},
                                                                           {"DejaVu Sans Mono", 9},
                                                                           {std::nullopt, 14}};
    for (const auto &[family, size] : fonts) {
        const std::string name = family.value_or("system") + " " + std::to_string(size);
        w.viewer->setTextFont(family, size);
        pump();
        const double height = view.defaultLineHeight();
        EXPECT_EQ(height, measured()) << name;
        EXPECT_EQ(view.defaultLineHeight(), height) << name;
        EXPECT_NE(height, previous) << name << ": each size here has a line height of its own";
        previous = height;
    }
}

// Renders a coloured file with line numbers, a bookmark and the caret line to the PNG file named by
// QUORVEL_TEXTVIEW_SCREENSHOT (skipped without it).
TEST(TextViewUi, Screenshot)
{
    const char *target = std::getenv("QUORVEL_TEXTVIEW_SCREENSHOT");
    if (!target) {
        GTEST_SKIP() << "QUORVEL_TEXTVIEW_SCREENSHOT not set";
    }
    ViewerWindow w(640, 360);
    w.load("// Totals of the week\nfunction total(values) {\n    var sum = 0;\n    for (var i = 0; i < 7; i++) {\n"
           "        sum = sum + values[i];\n    }\n    /* shown in the status line */\n    return \"Total: \" + "
           "sum;\n}\n");
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    w.viewer->addBookmark(4);
    w.viewer->setTemporaryArrow(std::nullopt, 8, Color::systemGreen().withAlpha(0.55), std::nullopt, Color::label());
    w.viewer->viewerReceiveSelection(40, 0, false);
    w.viewer->textView().grab_focus();
    pump(std::chrono::milliseconds(300));
    auto paintable = Gtk::WidgetPaintable::create(w.window);
    auto snapshot = Gtk::Snapshot::create();
    paintable->snapshot(snapshot, w.window.get_width(), w.window.get_height());
    GskRenderNode *node = gtk_snapshot_free_to_node(GTK_SNAPSHOT(g_object_ref(snapshot->gobj())));
    ASSERT_TRUE(node);
    auto *renderer = gtk_native_get_renderer(GTK_NATIVE(w.window.gobj()));
    GdkTexture *texture = gsk_renderer_render_texture(renderer, node, nullptr);
    gsk_render_node_unref(node);
    ASSERT_TRUE(texture);
    EXPECT_TRUE(gdk_texture_save_to_png(texture, target));
    g_object_unref(texture);
}
