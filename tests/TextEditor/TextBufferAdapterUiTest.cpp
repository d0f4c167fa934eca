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

// The lines of GTK's buffer when it gets the adapter's text and breaks in one insertion.
int lineCountOfOneInsertion(const TextBufferAdapter &adapter)
{
    std::u16string text = adapter.text();
    const auto &positions = adapter.displayBreaks().positions();
    for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
        text.insert(static_cast<size_t>(*position), 1, TextDisplayBreaks::breakCharacter);
    }
    auto buffer = Gtk::TextBuffer::create();
    buffer->set_text(utf8(text));
    return buffer->get_line_count();
}

// Whether every break in the buffer carries a tag besides the stop tag (GTK's pastes of a copy of one rely on it).
bool everyBreakIsTagged(TextBufferAdapter &adapter)
{
    const auto &positions = adapter.displayBreaks().positions();
    for (size_t i = 0; i < positions.size(); ++i) {
        const auto at = adapter.buffer()->get_iter_at_offset(
            static_cast<int>(adapter.characterOffset(positions[i]) + static_cast<int64_t>(i)));
        const auto tags = at.get_tags();
        if (std::none_of(tags.begin(), tags.end(), [&](const auto &tag) { return tag != adapter.stopTag(); })) {
            return false;
        }
    }
    return true;
}

} // namespace

// A large text reaches GTK's buffer in two steps: its start at once, the rest later. However the rest goes in (in
// steps between frames, or at once for a position past the start or an edit), the buffer ends up with the whole
// text, its breaks tagged and its paragraphs as one insertion would have made them, and the text never changes.
TEST(TextBufferAdapterUi, ALargeTextReachesTheBufferWholeHoweverItsRestGoesIn)
{
    struct Case
    {
        const char *name;
        std::u16string text;
    };

    const Case cases[] = {
        {"line feeds", largeText(3'000'000, u"\n")},
        {"CR LF", largeText(3'000'000, u"\r\n")},
        {"carriage returns", largeText(3'000'000, u"\r")},
        {"paragraph separators and one long line", largeText(1'000'000, u"\u2029") + oneLine(1'500'000)},
    };
    enum class Way
    {
        steps,
        positionPastTheStart,
        editAtTheEnd,
        editAtTheStart,
    };

    for (const auto &c : cases) {
        for (const Way way : {Way::steps, Way::positionPastTheStart, Way::editAtTheEnd, Way::editAtTheStart}) {
            SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(way)));
            TextBufferAdapter adapter;
            int edits = 0;
            int completions = 0;
            adapter.didEdit = [&](const TextBufferAdapter::Edit &) { ++edits; };
            adapter.didCompleteBuffer = [&] { ++completions; };
            adapter.setText(c.text);
            ASSERT_FALSE(adapter.holdsWholeText());
            auto buffer = adapter.buffer();
            ASSERT_LT(buffer->get_char_count(), static_cast<int>(c.text.size() / 4));
            EXPECT_TRUE(buffer->end().starts_line()) << "the start of the text ends at the end of a paragraph";
            const uint64_t revision = adapter.revision();
            std::u16string expected = c.text;
            switch (way) {
                case Way::steps:
                    adapter.addRestInSteps();
                    for (int turn = 0; turn < 2000 && !adapter.holdsWholeText(); ++turn) {
                        Glib::MainContext::get_default()->iteration(true);
                    }
                    break;
                case Way::positionPastTheStart:
                    EXPECT_EQ(adapter.offsetOf(adapter.iterAt(adapter.length())), adapter.length());
                    break;
                case Way::editAtTheEnd:
                    adapter.replace({adapter.length(), 0}, u"end");
                    expected += u"end";
                    break;
                case Way::editAtTheStart:
                    adapter.replace({0, 0}, u"start");
                    expected.insert(0, u"start");
                    break;
            }
            ASSERT_TRUE(adapter.holdsWholeText());
            EXPECT_EQ(completions, 1);
            EXPECT_TRUE(adapter.text() == expected);
            const bool edited = way == Way::editAtTheEnd || way == Way::editAtTheStart;
            EXPECT_EQ(edits, edited ? 2 : 1) << "filling the buffer is no edit";
            EXPECT_EQ(adapter.revision(), revision + (edited ? 1 : 0));
            expectBufferHoldsTextInPieces(adapter);
            EXPECT_TRUE(everyBreakIsTagged(adapter));
            EXPECT_EQ(buffer->get_line_count(), lineCountOfOneInsertion(adapter));
            EXPECT_LE(longestWalkToToggle(adapter), TextBufferAdapter::linesPerStop + 1);
        }
    }
}

// Whoever reads the adapter's text from another thread learns of every change before the text changes: each
// change, however it comes (a new text, typing, a deletion, a pasted break taken back, a replace), is announced once
// while the text still holds what the last change left.
TEST(TextBufferAdapterUi, EveryChangeOfTheTextIsAnnouncedBeforeTheTextChanges)
{
    TextBufferAdapter adapter;
    std::u16string expected;
    int announced = 0;
    int edits = 0;
    adapter.willChangeText = [&] {
        EXPECT_TRUE(adapter.text() == expected);
        ++announced;
    };
    adapter.didEdit = [&](const TextBufferAdapter::Edit &) {
        expected = adapter.text();
        ++edits;
    };
    const std::u16string longLine = oneLine(12'000);

    struct Change
    {
        const char *name;
        std::function<void()> make;
    };

    auto buffer = adapter.buffer();
    const std::vector<Change> changes{
        {"a new text", [&] { adapter.setText(numberedLines(3000)); }},
        {"typing",
         [&] {
             buffer->begin_user_action();
             buffer->insert_interactive_at_cursor("typed");
             buffer->end_user_action();
         }},
        {"a deletion", [&] { buffer->erase(buffer->get_iter_at_offset(3), buffer->get_iter_at_offset(40)); }},
        {"a replace",
         [&] {
             adapter.replace({10, 5}, u"replaced \u00E9");
         }},
        {"a long line", [&] { adapter.setText(longLine); }},
        {"a pasted break",
         [&] {
             const int64_t at = adapter.displayBreaks().positions().front();
             auto copy = Gtk::TextBuffer::create(buffer->get_tag_table());
             copy->insert(copy->begin(), adapter.iterAt(at - 5), adapter.iterAt(at + 5));
             buffer->insert(buffer->end(), copy->begin(), copy->end());
         }},
        {"an empty text", [&] { adapter.setText(u""); }},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        const std::u16string before = adapter.text();
        announced = 0;
        edits = 0;
        change.make();
        EXPECT_FALSE(adapter.text() == before);
        EXPECT_GE(announced, 1);
        EXPECT_EQ(announced, edits);
        EXPECT_TRUE(adapter.text() == expected);
    }
}
