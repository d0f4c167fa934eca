// A large text in the text viewer, whose buffer holds only a window of it: scrolling by wheel and by the whole
// text's scroll bar shows every line where it belongs, and the keys, the pointer and the clipboard act on the whole
// text wherever the window is.
#include <algorithm>
#include <cmath>
#include <string>

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include "Platform/UTF16.h"
#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/TextWindowScroller.h"
#include "TextEditor/ViewportTextView.h"
#include "TextViewUiSupport.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Numbered lines of different lengths, some long enough to wrap; about 3 MB.
std::string largeText()
{
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) {
        text += "line " + std::to_string(i) + ": ";
        text += std::string(static_cast<size_t>(i % 7 == 0 ? 150 : 10 + i % 40), static_cast<char>('a' + i % 26));
        text += '\n';
    }
    return text;
}

Display *xDisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Real wheel notches over the middle of the text view (a click there first puts the pointer there).
void wheel(ViewerWindow &w, int notches)
{
    auto &view = w.viewer->textView();
    click(view, view.get_width() / 2.0, view.get_height() / 2.0);
    Display *display = xDisplay();
    for (int i = 0; i < std::abs(notches); ++i) {
        const unsigned button = notches > 0 ? 5 : 4;
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
        pump(std::chrono::milliseconds(1));
    }
    pump(std::chrono::milliseconds(60));
}

// Wheel notches wherever the pointer is.
void wheelWithoutClicking(int notches)
{
    Display *display = xDisplay();
    for (int i = 0; i < std::abs(notches); ++i) {
        const unsigned button = notches > 0 ? 5 : 4;
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
        pump(std::chrono::milliseconds(1));
    }
    pump(std::chrono::milliseconds(60));
}

// The 0-based line of the text at the top of the view.
int64_t topLine(ViewerWindow &w)
{
    auto &view = w.viewer->textView();
    Gdk::Rectangle visible;
    view.get_visible_rect(visible);
    Gtk::TextBuffer::iterator top;
    int y = 0;
    view.get_line_at_y(top, visible.get_y() + 1, y);
    return w.viewer->gutter()->lines().lineIndex(w.viewer->textBuffer().offsetOf(top));
}

// Whether the text at `offset` is on screen.
bool isShown(ViewerWindow &w, int64_t offset)
{
    auto &adapter = w.viewer->textBuffer();
    if (!adapter.windowHolds(offset)) {
        return false;
    }
    auto &view = w.viewer->textView();
    Gdk::Rectangle visible;
    view.get_visible_rect(visible);
    Gdk::Rectangle location;
    view.get_iter_location(adapter.iterAt(offset), location);
    return location.get_y() >= visible.get_y() &&
           location.get_y() + location.get_height() <= visible.get_y() + visible.get_height();
}

// The buffer holds the text of the window (the test texts have no display breaks).
void expectBufferHoldsWindow(ViewerWindow &w)
{
    auto &adapter = w.viewer->textBuffer();
    auto buffer = adapter.buffer();
    const auto window = std::u16string_view(adapter.text())
                            .substr(static_cast<size_t>(adapter.windowStart()),
                                    static_cast<size_t>(adapter.windowEnd() - adapter.windowStart()));
    EXPECT_TRUE(utf16(buffer->get_text(buffer->begin(), buffer->end(), true).raw()) == window);
}

// Runs the main loop until the viewer's text is `expected` (keys reach a slow build late); false after ten seconds.
bool waitForText(ViewerWindow &w, const std::string &expected)
{
    for (int turn = 0; turn < 1000 && utf8(w.text()) != expected; ++turn) {
        pump(std::chrono::milliseconds(10));
    }
    return utf8(w.text()) == expected;
}

std::string lineText(ViewerWindow &w, int64_t line)
{
    const auto range = w.viewer->gutter()->contentsRangeOfLine(line + 1);
    return range ? utf8(std::u16string_view(w.viewer->text())
                            .substr(static_cast<size_t>(range->location), static_cast<size_t>(range->length)))
                 : std::string();
}

// Clicks the start of the given line of the text, which must be on screen.
void clickLine(ViewerWindow &w, int64_t line)
{
    auto &view = w.viewer->textView();
    const auto start = *w.viewer->gutter()->lineStart(line + 1);
    Gdk::Rectangle location;
    view.get_iter_location(w.viewer->textBuffer().iterAt(start), location);
    int x = 0;
    int y = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, location.get_x() + 1,
                                 location.get_y() + location.get_height() / 2, x, y);
    click(view, x, y);
}

} // namespace

// Wheel notches move the view by the same few lines each, down through many moves of the window and back up to the
// first line, and the whole text's scroll bar follows.
TEST(TextWindowUi, TheWheelScrollsThroughTheWholeTextLineByLine)
{
    ViewerWindow w(700, 500);
    w.load(largeText());
    auto &adapter = w.viewer->textBuffer();
    ASSERT_TRUE(adapter.isWindowed());
    ASSERT_TRUE(w.viewer->windowScroller().scrollBar().get_visible());
    int64_t previous = topLine(w);
    EXPECT_EQ(previous, 0);
    const int64_t firstWindowEnd = adapter.windowEnd();
    double barValue = w.viewer->windowScroller().scrollBar().get_adjustment()->get_value();
    wheel(w, 0);
    for (int batch = 0; batch < 40; ++batch) {
        SCOPED_TRACE("down, batch " + std::to_string(batch));
        wheelWithoutClicking(30);
        const int64_t top = topLine(w);
        EXPECT_GT(top, previous + 30) << "30 notches move the view by at least a line each";
        EXPECT_LT(top, previous + 30 * 8) << "and by a few lines each";
        const double value = w.viewer->windowScroller().scrollBar().get_adjustment()->get_value();
        EXPECT_GT(value, barValue);
        previous = top;
        barValue = value;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GT(adapter.windowStart(), firstWindowEnd) << "the window moved on";
    expectBufferHoldsWindow(w);
    for (int batch = 0; batch < 60 && previous > 0; ++batch) {
        SCOPED_TRACE("up, batch " + std::to_string(batch));
        wheelWithoutClicking(-30);
        const int64_t top = topLine(w);
        EXPECT_LT(top, previous) << "30 notches up move the view up";
        EXPECT_GT(top, previous - 30 * 8);
        previous = top;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(adapter.windowStart(), 0);
    expectBufferHoldsWindow(w);
}

// A drag of the whole text's scroll bar to the middle shows the middle of the text; wheel notches from there move
// the view a little, and the line shown is the one the line numbers say.
TEST(TextWindowUi, TheWholeTextsScrollBarGoesAnywhereAndTheWheelGoesOnFromThere)
{
    ViewerWindow w(700, 500);
    w.load(largeText());
    auto &bar = w.viewer->windowScroller().scrollBar();
    const auto lineCount = w.viewer->gutter()->lines().count();
    drag(bar, bar.get_width() / 2.0, 4, bar.get_width() / 2.0, bar.get_height() / 2.0);
    pump(std::chrono::milliseconds(200));
    const int64_t middle = topLine(w);
    EXPECT_GT(middle, lineCount / 3);
    EXPECT_LT(middle, lineCount * 2 / 3);
    EXPECT_EQ(lineText(w, middle).substr(0, 5 + std::to_string(middle).size()), "line " + std::to_string(middle));
    expectBufferHoldsWindow(w);
    for (const int notches : {-3, -3, 6, 6, -3}) {
        const int64_t before = topLine(w);
        wheel(w, notches);
        const int64_t after = topLine(w);
        EXPECT_NE(after, before);
        EXPECT_LE(std::abs(after - before), std::abs(notches) * 8) << "from " << before << " by " << notches;
    }
}

// Typing after the view was scrolled far from the caret brings the view back to it and types there.
TEST(TextWindowUi, TypingAfterScrollingAwayShowsTheCaretAndTypesAtIt)
{
    ViewerWindow w(700, 500);
    const std::string text = largeText();
    w.load(text);
    wheel(w, 200);
    const int64_t line = topLine(w) + 5;
    clickLine(w, line);
    typeText("ab");
    const int64_t caret = w.viewer->textBuffer().selectedRange().location;
    EXPECT_TRUE(lineText(w, line).starts_with("abline ")) << lineText(w, line);
    wheelWithoutClicking(400);
    EXPECT_FALSE(isShown(w, caret));
    typeText("c");
    pump(std::chrono::milliseconds(100));
    EXPECT_TRUE(lineText(w, line).starts_with("abcline ")) << lineText(w, line);
    EXPECT_TRUE(isShown(w, caret + 1)) << "the caret is on screen";
    wheelWithoutClicking(-1000);
    typeText("d");
    pump(std::chrono::milliseconds(100));
    EXPECT_TRUE(lineText(w, line).starts_with("abcdline ")) << lineText(w, line);
    EXPECT_TRUE(isShown(w, caret + 2)) << "the caret is on screen";
    std::string expected = text;
    const auto start = static_cast<size_t>(*w.viewer->gutter()->lineStart(line + 1));
    expected.insert(start, "abcd");
    EXPECT_TRUE(utf8(w.text()) == expected);
}

// Control-End and Control-Home go to the ends of the text, not of the window, and typing lands there.
TEST(TextWindowUi, ControlEndAndControlHomeReachTheEndsOfTheText)
{
    ViewerWindow w(700, 500);
    const std::string text = largeText();
    w.load(text);
    auto &adapter = w.viewer->textBuffer();
    pressKey(XK_End, false, true);
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(adapter.selectedRange().location, adapter.length());
    EXPECT_TRUE(isShown(w, adapter.length()));
    typeText("x");
    EXPECT_TRUE(utf8(w.text()) == text + "x");
    pressKey(XK_Home, false, true);
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(adapter.selectedRange().location, 0);
    EXPECT_EQ(topLine(w), 0);
    typeText("y");
    EXPECT_TRUE(utf8(w.text()) == "y" + text + "x");
}

// A selection from one end of the text to a place far beyond the window: Shift and a click extend it, copying puts
// all of it on the clipboard, and a typed character replaces all of it as one change that Undo takes back.
TEST(TextWindowUi, ASelectionFarBeyondTheWindowIsCopiedAndTypedOverWhole)
{
    ViewerWindow w(700, 500);
    const std::string text = largeText();
    w.load(text);
    auto &adapter = w.viewer->textBuffer();
    clickLine(w, 3);
    const int64_t anchor = adapter.selectedRange().location;
    auto &bar = w.viewer->windowScroller().scrollBar();
    drag(bar, bar.get_width() / 2.0, 4, bar.get_width() / 2.0, bar.get_height() / 2.0);
    pump(std::chrono::milliseconds(200));
    const int64_t line = topLine(w) + 3;
    auto &view = w.viewer->textView();
    const auto start = *w.viewer->gutter()->lineStart(line + 1);
    Gdk::Rectangle location;
    view.get_iter_location(adapter.iterAt(start), location);
    int x = 0;
    int y = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, location.get_x() + 1,
                                 location.get_y() + location.get_height() / 2, x, y);
    Display *display = xDisplay();
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), True, CurrentTime);
    XFlush(display);
    click(view, x, y);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, CurrentTime);
    XFlush(display);
    pump();
    ASSERT_EQ(adapter.selectedRange(), (TextRange{anchor, start - anchor}));
    EXPECT_TRUE(adapter.selectionLeavesWindow());

    pressKey(XK_c, false, true);
    std::string copied;
    bool read = false;
    view.get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult> &result) {
        copied = view.get_clipboard()->read_text_finish(result);
        read = true;
    });
    for (int turn = 0; turn < 400 && !read; ++turn) {
        pump(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(copied == text.substr(static_cast<size_t>(anchor), static_cast<size_t>(start - anchor)))
        << copied.size() << " bytes copied";

    typeText("Z");
    std::string expected = text;
    expected.replace(static_cast<size_t>(anchor), static_cast<size_t>(start - anchor), "Z");
    EXPECT_TRUE(utf8(w.text()) == expected);
    EXPECT_TRUE(isShown(w, anchor + 1)) << "the caret is on screen";
    w.delegate.m_undoManager.undo();
    pump();
    EXPECT_TRUE(utf8(w.text()) == text) << "one undo gives the whole selection back";
    expectBufferHoldsWindow(w);
}

// Select All (Control-A, the view's own binding) selects the whole text, not the window, and Delete takes all of it.
TEST(TextWindowUi, SelectAllTakesTheWholeText)
{
    ViewerWindow w(700, 500);
    const std::string text = largeText();
    w.load(text);
    auto &adapter = w.viewer->textBuffer();
    pressKey(XK_a, false, true);
    EXPECT_EQ(adapter.selectedRange(), (TextRange{0, adapter.length()}));
    pressKey(XK_Delete);
    EXPECT_TRUE(w.text().empty());
    w.delegate.m_undoManager.undo();
    pump();
    EXPECT_TRUE(utf8(w.text()) == text);
}

// A caret put far outside the window (as a restored selection or a found match puts it) takes Return and Backspace
// where it is, by key and by the view's own command, and the view shows it.
TEST(TextWindowUi, ACaretOutsideTheWindowTakesReturnAndBackspaceWhereItIs)
{
    ViewerWindow w(700, 500);
    const std::string text = largeText();
    w.load(text);
    auto &adapter = w.viewer->textBuffer();
    const auto start = static_cast<int64_t>(*w.viewer->gutter()->lineStart(40'001));
    w.viewer->viewerReceiveSelection(start, 0, false);
    ASSERT_FALSE(adapter.windowHolds(start));
    pressKey(XK_Return);
    std::string expected = text;
    expected.insert(static_cast<size_t>(start), "\n");
    EXPECT_TRUE(waitForText(w, expected));
    EXPECT_TRUE(isShown(w, start + 1));

    w.viewer->viewerReceiveSelection(start + 2, 0, false);
    w.viewer->viewerReceiveScroll(0, 0);
    pump(std::chrono::milliseconds(200));
    ASSERT_FALSE(adapter.windowHolds(start + 2));
    w.viewer->textView().insertNewline();
    pump();
    expected.insert(static_cast<size_t>(start + 2), "\n");
    EXPECT_TRUE(utf8(w.text()) == expected);
    EXPECT_TRUE(isShown(w, start + 3));

    w.viewer->viewerReceiveSelection(start + 1, 0, false);
    w.viewer->viewerReceiveScroll(0, 0);
    pump(std::chrono::milliseconds(200));
    ASSERT_FALSE(adapter.windowHolds(start + 1));
    pressKey(XK_BackSpace);
    expected.erase(static_cast<size_t>(start), 1);
    EXPECT_TRUE(waitForText(w, expected))
        << "caret " << adapter.selectedRange().location << " start " << start << " length " << w.text().size() << " of "
        << expected.size() << " window " << adapter.windowStart() << " " << adapter.windowEnd();
    EXPECT_TRUE(isShown(w, start));
}
