// The document window's guard of the keyboard against the docked web inspector, on plain requests as the widget
// layer reports them.

#include "Documents/DocumentWindow.h"

#include <string>

#include <gtest/gtest.h>

#include "Platform/Logger.h"

namespace quorvel {
namespace {

using Request = DocumentWindow::FocusRequest;

// A view the window only stores and compares.
Gtk::Widget *const editingView = reinterpret_cast<Gtk::Widget *>(0x10);

Request inspectorRequest(bool fromTextView, bool mouseDown = false, bool inResponder = false)
{
    Request request;
    request.isInspector = true;
    request.firstResponderIsTextView = fromTextView;
    request.eventIsMouseDown = mouseDown;
    request.eventIsInResponder = inResponder;
    request.restorationViewIsInWindow = true;
    return request;
}

TEST(DocumentWindowFocusGuard, TheInspectorTakesTheKeyboardFromTheTextOnlyAfterAClickIntoItOrTheUsersRequest)
{
    struct Case
    {
        const char *what;
        Request request;
        bool requested;
        bool allowed;
    };

    Request otherWidget;
    otherWidget.firstResponderIsTextView = true;
    // clang-format off
    const Case cases[] = {
        {"no event or a key press", inspectorRequest(true), false, false},
        {"a click outside the inspector", inspectorRequest(true, true, false), false, false},
        {"a click into the inspector", inspectorRequest(true, true, true), false, true},
        {"the user asked for the inspector", inspectorRequest(true), true, true},
        {"the focus is not in a text view", inspectorRequest(false), false, true},
        {"another widget asks", otherWidget, false, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DocumentWindow window({0, 0, 720, 480});
        window.inspectorFocusWasRequested = c.requested;
        LogCapture log;
        EXPECT_EQ(window.allowsFirstResponder(c.request), c.allowed);
        const auto blocked = log.events("inspectorAutomaticFocusBlocked");
        ASSERT_EQ(blocked.size(), c.allowed ? 0u : 1u);
        if (!c.allowed) {
            EXPECT_EQ(blocked[0].message, "inspectorAutomaticFocusBlocked ");
        }
        EXPECT_TRUE(log.events("inspectorRestorationFocusBlocked").empty());
    }
}

TEST(DocumentWindowFocusGuard, ARequestOfTheUserHoldsUntilATextViewTakesTheFocusAgain)
{
    DocumentWindow window({0, 0, 720, 480});
    window.inspectorFocusWasRequested = true;
    EXPECT_TRUE(window.allowsFirstResponder(inspectorRequest(true)));
    EXPECT_TRUE(window.allowsFirstResponder(inspectorRequest(true)));
    window.firstResponderDidChange(false);
    EXPECT_TRUE(window.inspectorFocusWasRequested);
    window.firstResponderDidChange(true);
    EXPECT_FALSE(window.inspectorFocusWasRequested);
    LogCapture log;
    EXPECT_FALSE(window.allowsFirstResponder(inspectorRequest(true)));
    EXPECT_EQ(log.events("inspectorAutomaticFocusBlocked").size(), 1u);
}

TEST(DocumentWindowFocusGuard, WhileARestoredInspectorShowsOnlyAMousePressLetsItTakeTheKeyboard)
{
    DocumentWindow window({0, 0, 720, 480});
    window.inspectorRestorationEditingView = editingView;
    window.inspectorFocusWasRequested = true; // even after the user asked for it
    LogCapture log;
    EXPECT_FALSE(window.allowsFirstResponder(inspectorRequest(true)));
    EXPECT_FALSE(window.allowsFirstResponder(inspectorRequest(false)));
    EXPECT_EQ(log.events("inspectorRestorationFocusBlocked").size(), 2u);
    EXPECT_EQ(log.events("inspectorRestorationFocusBlocked")[0].message, "inspectorRestorationFocusBlocked ");

    // Other widgets pass; a press anywhere in the window ends the hold, and the request then goes on.
    Request other;
    EXPECT_TRUE(window.allowsFirstResponder(other));
    EXPECT_EQ(window.inspectorRestorationEditingView, editingView);
    EXPECT_TRUE(window.allowsFirstResponder(inspectorRequest(false, true, false)));
    EXPECT_EQ(window.inspectorRestorationEditingView, nullptr);
    EXPECT_TRUE(window.allowsFirstResponder(inspectorRequest(false)));

    // The first guard still answers a press outside the inspector while the focus is in the text; the hold of a
    // view in another window has no effect.
    window.inspectorFocusWasRequested = false;
    window.inspectorRestorationEditingView = editingView;
    EXPECT_FALSE(window.allowsFirstResponder(inspectorRequest(true, true, false)));
    EXPECT_EQ(window.inspectorRestorationEditingView, editingView);
    auto elsewhere = inspectorRequest(false);
    elsewhere.restorationViewIsInWindow = false;
    EXPECT_TRUE(window.allowsFirstResponder(elsewhere));
    window.mouseDidGoDown();
    EXPECT_EQ(window.inspectorRestorationEditingView, nullptr);
}

} // namespace
} // namespace quorvel
