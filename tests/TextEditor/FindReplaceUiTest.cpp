// The find bar's replacement row over a real text viewer: what Replace and All change, the options they honour,
// the undo step they make, and a view that takes no edits.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "Platform/FindBar.h"
#include "Platform/Menu.h"
#include "Platform/UTF16.h"
#include "Platform/UndoManager.h"
#include "TextEditor/ViewportTextView.h"
#include "TextViewUiSupport.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The Edit menu's Find and Replace item.
std::unique_ptr<platform::MenuItem> findAndReplaceItem()
{
    auto item = std::make_unique<platform::MenuItem>("Find and Replace…", "performFindPanelAction:");
    item->setTag(12);
    return item;
}

platform::FindBar &showReplace(ViewerWindow &w, const std::string &find, const std::string &replacement,
                               bool matchCase = false)
{
    auto item = findAndReplaceItem();
    w.viewer->performAction("performFindPanelAction:", item.get());
    platform::FindBar &bar = w.viewer->findBar();
    bar.setOptions({matchCase, true});
    bar.setSearchString(utf16(find));
    bar.setReplaceString(utf16(replacement));
    pump();
    return bar;
}

// Turns the main loop until `done` holds, for up to about three seconds.
bool settles(const std::function<bool()> &done)
{
    for (int turn = 0; turn < 100 && !done(); ++turn) {
        pump();
    }
    return done();
}

// The keyword colour runs painted in the text view: the stretches of text under a tag with a blue foreground.
long blueRuns(TextViewController &viewer)
{
    auto buffer = viewer.textBuffer().buffer();
    long runs = 0;
    bool inRun = false;
    for (auto iter = buffer->begin(); !iter.is_end();) {
        bool blue = false;
        for (const auto &tag : iter.get_tags()) {
            if (tag->property_foreground_set()) {
                const auto colour = tag->property_foreground_rgba().get_value();
                blue = colour.get_blue() > 0.9 && colour.get_red() < 0.1 && colour.get_green() < 0.1;
            }
        }
        runs += blue && !inRun ? 1 : 0;
        inRun = blue;
        if (!iter.forward_to_tag_toggle(Glib::RefPtr<Gtk::TextTag>())) {
            break;
        }
    }
    return runs;
}

} // namespace

TEST(FindReplaceUi, AllHonoursMatchCaseAndIsOneUndoStep)
{
    struct Case
    {
        const char *text;
        const char *find;
        const char *replacement;
        bool matchCase;
        const char *expected;
        int64_t count;
    };

    // clang-format off
    const Case cases[] = {
        {"Cat cat CAT\n",        "cat", "dog", false, "dog dog dog\n",      3},
        {"Cat cat CAT\n",        "cat", "dog", true,  "Cat dog CAT\n",      1},
        {"aaa",                  "aa",  "b",   false, "ba",                 1},
        {"x\xC3\x89x \xC3\xA9",  "\xC3\xA9", "e", false, "xex e",           2},
        {"a-b-a",                "a",   "",    false, "-b-",                2},
        {"a-b",                  "a",   "aa",  false, "aa-b",               1},
        {"abc",                  "z",   "y",   false, "abc",                0},
    };
    // clang-format on

    ViewerWindow w;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + c.find);
        w.load(c.text);
        platform::FindBar &bar = showReplace(w, c.find, c.replacement, c.matchCase);
        ASSERT_TRUE(bar.showsReplace());
        EXPECT_EQ(bar.replaceAll(), c.count);
        pump();
        EXPECT_EQ(utf8(w.text()), c.expected);
        auto &undo = w.delegate.m_undoManager;
        if (c.count == 0) {
            EXPECT_FALSE(undo.canUndo());
            continue;
        }
        EXPECT_EQ(undo.undoActionName(), "Replace All");
        undo.undo();
        pump();
        EXPECT_EQ(utf8(w.text()), c.text);
        EXPECT_FALSE(undo.canUndo()) << "one step";
        undo.redo();
        pump();
        EXPECT_EQ(utf8(w.text()), c.expected);
        bar.close();
    }
}

TEST(FindReplaceUi, ReplaceChangesOnlyASelectedMatchAndFindsTheNext)
{
    ViewerWindow w;
    w.load("cat dog cat\n");
    w.viewer->viewerReceiveSelection(4, 3, false);
    platform::FindBar &bar = showReplace(w, "cat", "bird");

    // "dog" is no match: Replace only finds the next one.
    bar.replace();
    pump();
    EXPECT_EQ(utf8(w.text()), "cat dog cat\n");
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{8, 3}));

    bar.replace();
    pump();
    EXPECT_EQ(utf8(w.text()), "cat dog bird\n");
    EXPECT_EQ(w.viewer->textBuffer().selectedRange(), (TextRange{0, 3})) << "wrapped to the first";
    bar.replace();
    pump();
    EXPECT_EQ(utf8(w.text()), "bird dog bird\n");

    auto &undo = w.delegate.m_undoManager;
    EXPECT_EQ(undo.undoActionName(), "Replace");
    undo.undo();
    pump();
    EXPECT_EQ(utf8(w.text()), "cat dog bird\n");
    undo.undo();
    pump();
    EXPECT_EQ(utf8(w.text()), "cat dog cat\n");
    EXPECT_FALSE(undo.canUndo());
}

TEST(FindReplaceUi, TabGoesFromTheFindFieldToTheReplaceFieldAndShiftTabBack)
{
    ViewerWindow w;
    w.load("cat dog\n");
    auto item = findAndReplaceItem();
    w.viewer->performAction("performFindPanelAction:", item.get());
    platform::FindBar &bar = w.viewer->findBar();
    ASSERT_TRUE(settles([&] { return bar.isShown() && bar.showsReplace(); }));
    typeText("cat");
    ASSERT_TRUE(settles([&] { return w.viewer->textBuffer().selectedRange() == TextRange{0, 3}; }));

    pressKey(XK_Tab);
    typeText("bird\n");
    EXPECT_TRUE(settles([&] { return utf8(w.text()) == "bird dog\n"; })) << utf8(w.text());
    EXPECT_EQ(utf8(bar.searchString()), "cat");

    pressKey(XK_Tab, true);
    typeText("s");
    EXPECT_TRUE(settles([&] { return utf8(bar.searchString()) == "cats"; })) << utf8(bar.searchString());
    EXPECT_EQ(utf8(w.text()), "bird dog\n");
}

TEST(FindReplaceUi, AViewThatTakesNoEditsShowsNoReplaceRow)
{
    ViewerWindow w;
    w.load("cat\n");
    w.viewer->textView().set_editable(false);
    auto item = findAndReplaceItem();
    EXPECT_FALSE(w.viewer->validateMenuItem(*item));
    platform::FindBar &bar = showReplace(w, "cat", "dog");
    EXPECT_TRUE(bar.isShown());
    EXPECT_FALSE(bar.showsReplace());
    EXPECT_EQ(bar.replaceAll(), 0);
    bar.replace();
    pump();
    EXPECT_EQ(utf8(w.text()), "cat\n");
    EXPECT_FALSE(w.delegate.m_undoManager.canUndo());

    // Editable again: the row comes back.
    w.viewer->textView().set_editable(true);
    bar.close();
    showReplace(w, "cat", "dog");
    EXPECT_TRUE(bar.showsReplace());
}

TEST(FindReplaceUi, AllOverManyLinesKeepsBookmarksAndRecolours)
{
    ViewerWindow w;
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    std::string text;
    for (int line = 0; line < 300; ++line) {
        text += "if (x) { return " + std::to_string(line) + "; }\n";
    }
    w.load(text);
    ASSERT_TRUE(w.viewer->addBookmark(150));
    w.viewer->flushPainting();
    const long before = blueRuns(*w.viewer);
    ASSERT_GT(before, 0);

    platform::FindBar &bar = showReplace(w, "return", "retort");
    EXPECT_EQ(bar.replaceAll(), 300);
    pump();
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{150}));
    EXPECT_EQ(utf8(w.text().substr(0, 25)), "if (x) { retort 0; }\nif (");
    w.viewer->flushPainting();
    const long after = blueRuns(*w.viewer);
    EXPECT_GT(after, 0);
    EXPECT_LT(after, before) << "the replaced keyword lost its colour";

    w.delegate.m_undoManager.undo();
    pump();
    EXPECT_EQ(utf8(w.text()), text);
    EXPECT_EQ(w.viewer->bookmarkedLines(), (std::vector<int64_t>{150}));
}

// A Replace All that changes more text than a patch of the scan takes is scanned again as a new text is, its start
// at once and the rest on the worker, while the text takes edits. The colours end as a fresh scan of the same text
// gives them, after the replacement and after its undo.
TEST(FindReplaceUi, AllOverALargeTextIsScannedAgainOnTheWorkerAndEndsColouredAsAFreshScan)
{
    std::string text;
    int lines = 0;
    // Of four edits at least one then changes more than 512 K units.
    for (; text.size() < 2'200'000; ++lines) {
        text += "if (x) { return " + std::to_string(lines) + "; } // \"note\"\n";
    }
    const auto colours = [](SyntaxColoringTextViewController &viewer) {
        viewer.completeScan();
        return viewer.coloring()->colorRuns({0, static_cast<int64_t>(viewer.text().size())});
    };
    ViewerWindow w;
    w.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    w.load(text);
    const auto original = colours(*w.viewer);
    ASSERT_FALSE(original.empty());

    platform::FindBar &bar = showReplace(w, "return", "retort");
    EXPECT_EQ(bar.replaceAll(), lines);
    EXPECT_FALSE(w.viewer->coloring()->isScanComplete()) << "the rest is scanned on the worker";
    bar.close();
    pump();
    // Typed while the worker may still scan.
    w.viewer->viewerReceiveSelection(0, 0, false);
    typeText("// ");
    pump();
    ASSERT_EQ(utf8(w.text().substr(0, 28)), "// if (x) { retort 0; } // \"");

    ViewerWindow fresh;
    fresh.viewer->setSyntaxColoring(&scriptDefinition(), {scriptDefinition()});
    fresh.load(utf8(w.text()));
    EXPECT_TRUE(colours(*w.viewer) == colours(*fresh.viewer));

    auto &undo = w.delegate.m_undoManager;
    undo.undo();
    undo.undo();
    pump();
    EXPECT_TRUE(utf8(w.text()) == text);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_TRUE(colours(*w.viewer) == original);
}

// All over a large text shows that it is replacing and replaces once the frame showing that is drawn: one edit and
// one undo step however often it was asked for meanwhile, and closing the bar does not stop it.
TEST(FindReplaceUi, AllOverALargeTextReplacesOnceAfterTheFrameThatShowsItReplacing)
{
    std::string text;
    std::string expected;
    while (text.size() < 1'200'000) {
        text += "cat dog\n";
        expected += "cats dog\n";
    }
    ViewerWindow w;
    w.load(text);
    // A second replacement would find the first one's text.
    platform::FindBar &bar = showReplace(w, "cat", "cats");
    bar.replaceAllShowingProgress();
    bar.replaceAllShowingProgress();
    EXPECT_TRUE(bar.isReplacingAll());
    EXPECT_TRUE(utf8(w.text()) == text) << "nothing changes before the frame";
    bar.close();
    ASSERT_TRUE(settles([&] { return !bar.isReplacingAll(); }));
    EXPECT_TRUE(utf8(w.text()) == expected);

    auto &undo = w.delegate.m_undoManager;
    EXPECT_EQ(undo.undoActionName(), "Replace All");
    undo.undo();
    pump();
    EXPECT_TRUE(utf8(w.text()) == text);
    EXPECT_FALSE(undo.canUndo()) << "one step";
}
