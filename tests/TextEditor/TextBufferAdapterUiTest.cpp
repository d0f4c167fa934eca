// The adapter's stop tag: an interactive delete must never have to walk far to find the next tag toggle.
#include <string>

#include <gtest/gtest.h>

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
