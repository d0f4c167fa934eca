// The adapter's stop tag (an interactive delete must never have to walk far to find the next tag toggle), its
// display breaks (very long lines reach GTK in pieces, never the text) and a large text's way into the buffer.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/UTF16.h"
#include "TextEditor/TextBufferAdapter.h"
#include "TextViewUiSupport.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

std::u16string numberedLines(int count, std::u16string_view lineEnd = u"\n")
{
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        for (const char c : "line " + std::to_string(i)) {
            text += static_cast<char16_t>(c);
        }
        text += lineEnd;
    }
    return text;
}

// The most lines between any line start and the next toggle of any tag (or the end of the buffer).
int longestWalkToToggle(TextBufferAdapter &adapter)
{
    auto buffer = adapter.buffer();
    int longest = 0;
    for (int line = 0; line < buffer->get_line_count(); line += 97) {
        auto iter = buffer->get_iter_at_line(line);
        iter.forward_to_tag_toggle(Glib::RefPtr<Gtk::TextTag>());
        longest = std::max(longest, iter.get_line() - line);
    }
    return longest;
}

} // namespace

TEST(TextBufferAdapterUi, TagTogglesStayNearEveryLine)
{
    TextBufferAdapter adapter;
    const int limit = TextBufferAdapter::linesPerStop + 1;

    adapter.setText(numberedLines(5 * TextBufferAdapter::linesPerStop + 10));
    EXPECT_LE(longestWalkToToggle(adapter), limit) << "after loading";

    // A large paste in the middle gets stops of its own once the edit is over.
    adapter.replace({adapter.length() / 2, 0}, numberedLines(4 * TextBufferAdapter::linesPerStop));
    pump();
    EXPECT_LE(longestWalkToToggle(adapter), limit) << "after a large insertion";
    for (const std::u16string_view lineEnd : {u"\r", u"\u2029"}) {
        adapter.replace({adapter.length() / 4, 0}, numberedLines(3 * TextBufferAdapter::linesPerStop, lineEnd));
        pump();
        EXPECT_LE(longestWalkToToggle(adapter), limit) << "after a large insertion with other line ends";
    }

    // Deleting most of the text keeps the stops after the deleted range.
    adapter.replace({100, adapter.length() / 2}, u"");
    EXPECT_LE(longestWalkToToggle(adapter), limit) << "after a large deletion";

    EXPECT_EQ(adapter.text().size(), static_cast<size_t>(adapter.buffer()->get_char_count()));
    EXPECT_FALSE(adapter.stopTag()->property_foreground_set().get_value());
    EXPECT_FALSE(adapter.stopTag()->property_background_set().get_value());
}

namespace {

// Minified code without line ends.
std::u16string oneLine(size_t length)
{
    std::u16string text;
    for (int i = 0; text.size() < length; ++i) {
        for (const char c : "function f" + std::to_string(i) + "(a,b){return a<b?[a,\"x\"]:{k:b};}") {
            if (c != '\0') {
                text += static_cast<char16_t>(c);
            }
        }
    }
    return text;
}

// The buffer holds the text with a paragraph separator at every break, and no paragraph longer than a piece may be.
void expectBufferHoldsTextInPieces(TextBufferAdapter &adapter)
{
    auto buffer = adapter.buffer();
    std::u16string expected = adapter.text();
    const auto &positions = adapter.displayBreaks().positions();
    for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
        expected.insert(static_cast<size_t>(*position), 1, TextDisplayBreaks::breakCharacter);
    }
    EXPECT_TRUE(utf16(buffer->get_text(buffer->begin(), buffer->end(), true).raw()) == expected)
        << "the buffer does not hold the text and its breaks";
    int longest = 0;
    for (auto line = buffer->begin(); !line.is_end();) {
        longest = std::max(longest, line.get_chars_in_line());
        if (!line.forward_line()) {
            break;
        }
    }
    EXPECT_LE(longest, TextDisplayBreaks::longestPiece + 2); // plus the paragraph's delimiter (CR LF: two)
    for (const int64_t position : positions) {
        EXPECT_TRUE(TextDisplayBreaks::canBreakBefore(adapter.text(), position)) << position;
    }
}

} // namespace

TEST(TextBufferAdapterUi, LongLinesReachTheBufferInPiecesAndEditsKeepTheTextExact)
{
    const std::u16string line = oneLine(30'000);
    const std::u16string json = u"[" + oneLine(20'000) + u"]";
    const std::u16string mixed = u"short\r\nlines\n" + line + u"\r\n" + json + u"\u2029tail";
    for (const auto &text : {line, json, mixed}) {
        TextBufferAdapter adapter;
        adapter.setText(text);
        ASSERT_EQ(adapter.text(), text);
        EXPECT_GT(adapter.displayBreaks().positions().size(), 3u);
        expectBufferHoldsTextInPieces(adapter);
    }

    // Random edits, through the buffer as GTK's keys make them and through replace as undo does, with the text
    // kept beside them: typed line ends and paragraph separators are text, breaks never are.
    TextBufferAdapter adapter;
    std::u16string expected = mixed;
    adapter.setText(expected);
    std::mt19937 random(11);
    const std::u16string insertions[] = {u"x",      u"\n",         u"\r\n",       u"\u2029",
                                         u"\u00E9", u"\U0001F600", oneLine(5000), u"a;b"};
    auto buffer = adapter.buffer();
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const auto length = static_cast<int64_t>(expected.size());
        // Often right at a break, on either side of it.
        int64_t location = static_cast<int64_t>(random() % static_cast<unsigned>(length + 1));
        const auto &positions = adapter.displayBreaks().positions();
        if (!positions.empty() && random() % 2 == 0) {
            location = positions[random() % positions.size()];
        }
        while (location > 0 && location < length && (expected[static_cast<size_t>(location)] & 0xFC00) == 0xDC00) {
            --location; // never inside a surrogate pair
        }
        int64_t removed = std::min<int64_t>(length - location, random() % 3 == 0 ? random() % 40 : 0);
        while (location + removed < length && (expected[static_cast<size_t>(location + removed)] & 0xFC00) == 0xDC00) {
            ++removed;
        }
        const auto &inserted = insertions[random() % std::size(insertions)];
        if (random() % 4 == 0) {
            adapter.replace({location, removed}, inserted);
        } else {
            auto start = adapter.iterAt(location);
            if (random() % 2 == 0 && start.get_offset() > 0 &&
                adapter.isDisplayBreak(buffer->get_iter_at_offset(start.get_offset() - 1))) {
                start.backward_char(); // before the break, where a click at the end of a row puts the caret
            }
            buffer->begin_user_action();
            if (removed > 0) {
                start = buffer->erase(start, adapter.iterAt(location + removed));
            }
            buffer->insert(start, utf8(inserted));
            buffer->end_user_action();
        }
        expected.replace(static_cast<size_t>(location), static_cast<size_t>(removed), inserted);
        ASSERT_EQ(adapter.text(), expected);
        expectBufferHoldsTextInPieces(adapter);
        if (HasFailure()) {
            break;
        }
    }
    for (int64_t offset = 0; offset <= adapter.length(); offset += 97) {
        if ((expected[static_cast<size_t>(std::max<int64_t>(offset, 1) - 1)] & 0xFC00) != 0xD800) {
            EXPECT_EQ(adapter.offsetOf(adapter.iterAt(offset)), offset);
        }
    }
}

TEST(TextBufferAdapterUi, APastedCopyOfABreakIsABreakAgain)
{
    TextBufferAdapter adapter;
    const std::u16string text = oneLine(12'000);
    adapter.setText(text);
    const int64_t at = adapter.displayBreaks().positions().front();
    auto buffer = adapter.buffer();

    // GTK pastes a copy from a buffer with this tag table (the clipboard's, a drag's) with its tags.
    auto copy = Gtk::TextBuffer::create(buffer->get_tag_table());
    copy->insert(copy->begin(), adapter.iterAt(at - 5), adapter.iterAt(at + 5));
    ASSERT_EQ(copy->get_char_count(), 11) << "the copy holds the break";
    buffer->begin_user_action();
    buffer->insert(buffer->end(), copy->begin(), copy->end());
    buffer->end_user_action();
    EXPECT_TRUE(adapter.text() == text + text.substr(static_cast<size_t>(at - 5), 10));
    expectBufferHoldsTextInPieces(adapter);

    // A paragraph separator of the text's own stays text when it is copied and pasted.
    adapter.setText(u"one\u2029two");
    copy->set_text("");
    copy->insert(copy->begin(), buffer->begin(), buffer->end());
    buffer->insert(buffer->end(), copy->begin(), copy->end());
    EXPECT_TRUE(adapter.text() == u"one\u2029twoone\u2029two");
}

namespace {

// About `bytes` of text in lines of the given end, with a few characters outside ASCII.
std::u16string largeText(size_t bytes, std::u16string_view lineEnd)
{
    std::u16string text;
    for (int i = 0; text.size() < bytes; ++i) {
        for (const char c : "    const item" + std::to_string(i) + " = call(first, \"second\") + 3.5;") {
            if (c != '\0') {
                text += static_cast<char16_t>(c);
            }
        }
        text += i % 1000 == 0 ? u" caf\u00E9 \U0001F600" : u"";
        text += lineEnd;
    }
    return text;
}

// Whether the text can be cut at `offset` without changing the paragraphs GTK makes of it.
bool isBoundary(const TextBufferAdapter &adapter, int64_t offset)
{
    const auto &text = adapter.text();
    const auto &positions = adapter.displayBreaks().positions();
    if (offset <= 0 || offset >= adapter.length() || std::binary_search(positions.begin(), positions.end(), offset)) {
        return true;
    }
    const char16_t before = text[static_cast<size_t>(offset - 1)];
    return before == u'\n' || before == u'\u2029' || (before == u'\r' && text[static_cast<size_t>(offset)] != u'\n');
}

// The buffer holds the window of the text, with a separator at every break inside it, tagged, and (unless GTK's own
// edits split a CR LF, which GTK then keeps as two line ends) in the paragraphs one insertion of that text makes;
// every offset in the window goes to the buffer and back.
void expectBufferHoldsWindow(TextBufferAdapter &adapter, bool asOneInsertion = false)
{
    const auto &text = adapter.text();
    const int64_t start = adapter.windowStart();
    const int64_t end = adapter.windowEnd();
    ASSERT_TRUE(0 <= start && start <= end && end <= adapter.length()) << start << " " << end;
    EXPECT_TRUE(isBoundary(adapter, start)) << "window start " << start;
    EXPECT_TRUE(isBoundary(adapter, end)) << "window end " << end;
    std::u16string expected;
    int64_t from = start;
    for (const int64_t position : adapter.displayBreaks().positions()) {
        if (position > start && position < end) {
            expected += text.substr(static_cast<size_t>(from), static_cast<size_t>(position - from));
            expected += TextDisplayBreaks::breakCharacter;
            from = position;
        }
    }
    expected += text.substr(static_cast<size_t>(from), static_cast<size_t>(end - from));
    auto buffer = adapter.buffer();
    ASSERT_TRUE(utf16(buffer->get_text(buffer->begin(), buffer->end(), true).raw()) == expected)
        << "the buffer does not hold the window [" << start << ", " << end << ")";
    if (asOneInsertion) {
        auto fresh = Gtk::TextBuffer::create();
        fresh->set_text(utf8(expected));
        EXPECT_EQ(buffer->get_line_count(), fresh->get_line_count()) << "the paragraphs differ from one insertion's";
    }
    for (const int64_t position : adapter.displayBreaks().positions()) {
        if (position > start && position < end) {
            auto iter = adapter.iterAt(position);
            iter.backward_char();
            const auto tags = iter.get_tags();
            EXPECT_TRUE(
                adapter.isDisplayBreak(iter) &&
                std::any_of(tags.begin(), tags.end(), [&](const auto &tag) { return tag != adapter.stopTag(); }))
                << "no tagged break at " << position;
        }
    }
    for (int64_t offset = start; offset <= end; offset += 89) {
        if (offset == start || (text[static_cast<size_t>(offset - 1)] & 0xFC00) != 0xD800) {
            EXPECT_EQ(adapter.offsetOf(adapter.iterAt(offset)), offset);
        }
    }
    EXPECT_EQ(adapter.offsetOf(buffer->end()), end);
}

} // namespace

// The buffer of a large text holds a window of it. However the window moves (slides that overlap it, jumps that do
// not) and whatever edits the text (GTK's own at any place of the buffer, its ends included; replacements inside,
// outside and across the window's ends), the buffer holds exactly the window, its ends are paragraph boundaries,
// the text is what the edits made it, and the selection stays where it is in the text however far outside the
// window its ends are.
TEST(TextBufferAdapterUi, AWindowedTextsBufferHoldsExactlyItsWindowThroughMovesAndEdits)
{
    struct Case
    {
        const char *name;
        std::u16string text;
    };

    const Case cases[] = {
        {"line feeds", largeText(1'500'000, u"\n")},
        {"CR LF", largeText(1'500'000, u"\r\n")},
        {"carriage returns", largeText(1'500'000, u"\r")},
        {"paragraph separators and one long line", largeText(600'000, u"\u2029") + oneLine(900'000)},
    };
    const std::u16string insertions[] = {u"x", u"\n", u"\r", u"\r\n", u"\u2029", u"\U0001F600", u"a;b\nc", u""};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TextBufferAdapter adapter;
        int edits = 0;
        adapter.didEdit = [&](const TextBufferAdapter::Edit &) { ++edits; };
        adapter.setText(c.text);
        ASSERT_TRUE(adapter.isWindowed());
        EXPECT_LT(adapter.windowEnd(), adapter.length() / 4);
        expectBufferHoldsWindow(adapter, true);
        std::mt19937 random(7);
        // Slides at both ends and jumps make the paragraphs that one insertion would.
        for (int move = 0; move < 30; ++move) {
            const int64_t from = move % 3 == 0
                                     ? static_cast<int64_t>(random() % c.text.size())
                                     : adapter.windowStart() - 30'000 + static_cast<int64_t>(random() % 60'000);
            adapter.moveWindow(from, from + 20'000 + static_cast<int64_t>(random() % 100'000));
            expectBufferHoldsWindow(adapter, true);
        }
        std::u16string expected = c.text;
        const auto pick = [&](int64_t from, int64_t to) {
            const auto size = static_cast<int64_t>(expected.size());
            from = std::clamp<int64_t>(from, 0, size);
            to = std::clamp<int64_t>(to, from, size);
            int64_t at = from + static_cast<int64_t>(random() % static_cast<unsigned>(to - from + 1));
            while (at > 0 && at < static_cast<int64_t>(expected.size()) &&
                   (expected[static_cast<size_t>(at)] & 0xFC00) == 0xDC00) {
                --at; // never inside a surrogate pair
            }
            return at;
        };
        auto buffer = adapter.buffer();
        for (int step = 0; step < 160; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const auto length = static_cast<int64_t>(expected.size());
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0) {
                // A slide by a little, or a jump anywhere.
                const bool slide = random() % 2 == 0;
                const int64_t from =
                    slide ? pick(std::max<int64_t>(0, adapter.windowStart() - 20'000), adapter.windowStart() + 20'000)
                          : pick(0, length);
                adapter.moveWindow(from, from + 1000 + static_cast<int64_t>(random() % 150'000));
            } else {
                const bool gtkEdit = kind == 1;
                const int64_t location = gtkEdit             ? pick(adapter.windowStart(), adapter.windowEnd())
                                         : random() % 3 == 0 ? pick(adapter.windowEnd() - 5, adapter.windowEnd() + 5)
                                                             : pick(0, length);
                int64_t removed = std::min<int64_t>(length - location, random() % 3 == 0 ? random() % 40 : 0);
                if (!gtkEdit && random() % 8 == 0) {
                    removed = std::min<int64_t>(length - location, 300'000); // across the window
                }
                if (gtkEdit) {
                    removed = std::min(removed, adapter.windowEnd() - location);
                }
                while (location + removed < length &&
                       (expected[static_cast<size_t>(location + removed)] & 0xFC00) == 0xDC00) {
                    ++removed;
                }
                const auto &inserted = insertions[random() % std::size(insertions)];
                if (gtkEdit) {
                    auto start = adapter.iterAt(location);
                    buffer->begin_user_action();
                    if (removed > 0) {
                        start = buffer->erase(start, adapter.iterAt(location + removed));
                    }
                    buffer->insert(start, utf8(inserted));
                    buffer->end_user_action();
                } else {
                    adapter.replace({location, removed}, inserted);
                }
                expected.replace(static_cast<size_t>(location), static_cast<size_t>(removed), inserted);
            }
            if (random() % 3 == 0) {
                const int64_t from = pick(0, static_cast<int64_t>(expected.size()));
                const int64_t to = pick(from, std::min<int64_t>(expected.size(), from + 400'000));
                const bool backwards = random() % 2 == 0;
                adapter.selectRange({from, to - from}, backwards);
                bool readBackwards = false;
                EXPECT_EQ(adapter.selectedRange(&readBackwards), (TextRange{from, to - from}));
                EXPECT_EQ(readBackwards, backwards && to > from);
                // The selection stays put in the text when the window moves.
                adapter.moveWindow(pick(0, static_cast<int64_t>(expected.size())), adapter.windowStart() + 50'000);
                EXPECT_EQ(adapter.selectedRange(), (TextRange{from, to - from}));
                EXPECT_EQ(adapter.selectionLeavesWindow(), !adapter.windowHolds(from) || !adapter.windowHolds(to));
            }
            ASSERT_TRUE(adapter.text() == expected);
            expectBufferHoldsWindow(adapter);
            EXPECT_LE(longestWalkToToggle(adapter), TextBufferAdapter::linesPerStop + 1);
            if (HasFailure()) {
                break;
            }
        }
        EXPECT_GT(edits, 1);
    }
}

// An end of the selection outside the window gives way only to a move of GTK's own: a click or a caret key moves
// it, a selection GTK extends (Shift and a click or a key) keeps it.
TEST(TextBufferAdapterUi, ASelectionOutsideTheWindowKeepsItsEndsUntilGTKMovesThem)
{
    TextBufferAdapter adapter;
    adapter.setText(largeText(1'500'000, u"\n"));
    const int64_t middle = adapter.length() / 2;
    adapter.moveWindow(middle, middle + 100'000);
    const int64_t inside = adapter.windowStart() + 5000;
    auto buffer = adapter.buffer();

    // The anchor far above the window, the caret inside it: GTK extends from the anchor's waiting place.
    adapter.selectRange({100, inside - 100}, false);
    ASSERT_TRUE(adapter.selectionLeavesWindow());
    buffer->move_mark(buffer->get_insert(), adapter.iterAt(inside + 700));
    EXPECT_EQ(adapter.selectedRange(), (TextRange{100, inside + 700 - 100}));
    buffer->select_range(adapter.iterAt(inside + 50), buffer->get_selection_bound()->get_iter());
    EXPECT_EQ(adapter.selectedRange(), (TextRange{100, inside + 50 - 100})) << "extended by a Shift click";

    // A click inside the window puts both ends there.
    buffer->place_cursor(adapter.iterAt(inside + 10));
    EXPECT_FALSE(adapter.selectionLeavesWindow());
    EXPECT_EQ(adapter.selectedRange(), (TextRange{inside + 10, 0}));

    // A caret outside the window, after the window: an edit inside the window moves it with the text.
    adapter.selectRange({adapter.windowEnd() + 1000, 0}, false);
    const int64_t caret = adapter.caretOffset();
    auto at = adapter.iterAt(inside);
    buffer->insert(at, "abc");
    EXPECT_EQ(adapter.caretOffset(), caret + 3);
    EXPECT_EQ(adapter.selectedRange(), (TextRange{caret + 3, 0}));
}
