// The text viewer's side of the menu: the editing commands it answers and validates, the find bar it shows, and
// the print job of its plain text.

#include <algorithm>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <pangomm/fontdescription.h>

#include "Platform/FindBar.h"
#include "Platform/Logger.h"
#include "Platform/Menu.h"
#include "Platform/PrintOperation.h"
#include "Platform/UTF16.h"
#include "Platform/UndoManager.h"
#include "TextEditor/ViewportTextView.h"
#include "TextViewUiSupport.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

bool enabled(TextViewController &viewer, const char *action, int64_t tag = 0)
{
    platform::MenuItem item("Item", action);
    item.setTag(tag);
    return viewer.respondsToAction(action) && viewer.validateMenuItem(item);
}

void perform(TextViewController &viewer, const char *action, int64_t tag = 0)
{
    platform::MenuItem item("Item", action);
    item.setTag(tag);
    viewer.performAction(action, &item);
}

} // namespace

TEST(TextViewCommandsUi, EditingCommandsFollowTheSelectionTheUndoListAndEditability)
{
    ViewerWindow w;
    w.load("alpha beta");
    EXPECT_FALSE(enabled(*w.viewer, "cut:"));
    EXPECT_FALSE(enabled(*w.viewer, "copy:"));
    EXPECT_TRUE(enabled(*w.viewer, "paste:"));
    EXPECT_TRUE(enabled(*w.viewer, "selectAll:"));
    EXPECT_FALSE(enabled(*w.viewer, "undo:"));

    perform(*w.viewer, "selectAll:");
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{0, 10}));
    EXPECT_TRUE(enabled(*w.viewer, "cut:"));
    EXPECT_TRUE(enabled(*w.viewer, "copy:"));

    w.viewer->viewerReceiveSelection(5, 0, false);
    typeText("X");
    pump();
    EXPECT_TRUE(enabled(*w.viewer, "undo:"));
    perform(*w.viewer, "undo:");
    EXPECT_EQ(utf8(w.text()), "alpha beta");
    EXPECT_TRUE(enabled(*w.viewer, "redo:"));
    perform(*w.viewer, "redo:");
    EXPECT_EQ(utf8(w.text()), "alphaX beta");

    w.viewer->textView().set_editable(false);
    perform(*w.viewer, "selectAll:");
    EXPECT_FALSE(enabled(*w.viewer, "cut:"));
    EXPECT_TRUE(enabled(*w.viewer, "copy:"));
    EXPECT_FALSE(enabled(*w.viewer, "paste:"));
    EXPECT_FALSE(enabled(*w.viewer, "undo:"));
    EXPECT_FALSE(w.viewer->isEditable());
}

TEST(TextViewCommandsUi, TheFindBarTakesTheSelectionFindsOnAndMarksOnlyWhatIsOnScreen)
{
    ViewerWindow w(700, 300);
    std::string text = "find me\n";
    for (int line = 0; line < 2000; ++line) {
        text += "filler line with find inside\n";
    }
    w.load(text);
    w.viewer->viewerReceiveSelection(0, 4, false);
    perform(*w.viewer, "performFindPanelAction:", 1);
    pump();
    platform::FindBar &bar = w.viewer->findBar();
    ASSERT_TRUE(bar.isShown());
    EXPECT_EQ(utf8(bar.searchString()), "find") << "the selection is the search";

    // Find Next steps from match to match; the marks cover the matches on screen, not the 2,000 lines.
    perform(*w.viewer, "performFindPanelAction:", 2);
    pump();
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{25, 4}));
    auto buffer = w.viewer->textBuffer().buffer();
    int marked = 0;
    buffer->get_tag_table()->foreach ([&](const Glib::RefPtr<Gtk::TextTag> &tag) {
        if (tag->property_background_set().get_value()) {
            auto iter = buffer->begin();
            while (iter.forward_to_tag_toggle(tag)) {
                marked += iter.starts_tag(tag);
            }
        }
    });
    EXPECT_GT(marked, 3);
    EXPECT_LT(marked, 100);

    // Find Previous wraps to the last match; Escape closes the bar, removes the marks and gives the text focus.
    perform(*w.viewer, "performFindPanelAction:", 3);
    pump();
    perform(*w.viewer, "performFindPanelAction:", 3);
    pump();
    EXPECT_EQ(w.viewer->textBuffer().selectedRange().location, static_cast<int64_t>(w.text().rfind(u"find")));
    pressKey(XK_Escape);
    EXPECT_FALSE(bar.isShown());
    EXPECT_TRUE(w.viewer->textView().has_focus());
}

// What goes to paper is the text alone, in the system's monospaced font at 10 points: not the font the screen shows
// it in (here a larger one), nor its colours.
TEST(TextViewCommandsUi, ThePrintJobIsThePlainTextInTheMonospacedFontAtTenPoints)
{
    ViewerWindow w;
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    w.viewer->setTextFont(std::nullopt, 18);
    const std::string text = "if (x) { return \"\u00e9t\u00e9\"; }\n";
    w.load(text);
    w.viewer->flushPainting();
    LogCapture log;
    auto job = w.viewer->viewerPrintOperation({});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->text(), text);
    EXPECT_TRUE(job->runs().empty()) << "no colours";
    const Pango::FontDescription printed(job->fontDescription());
    EXPECT_EQ(printed.get_family(), "Monospace");
    EXPECT_EQ(printed.get_size(), 10 * PANGO_SCALE);
    EXPECT_FALSE(printed.get_size_is_absolute()) << "points, not pixels";
    EXPECT_EQ(printed.get_weight(), Pango::Weight::NORMAL);
    EXPECT_EQ(printed.get_style(), Pango::Style::NORMAL);
    // Characters are counted as the text counts them: "\u00e9" is one, though two bytes.
    EXPECT_TRUE(log.contains("viewerPrintOperation characters=" + std::to_string(utf16(text).size())));
}
