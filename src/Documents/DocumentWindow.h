#pragma once

#include "Platform/Window.h"

namespace Gtk {
class Widget;
}

namespace quorvel {

// The window of every document. Besides the platform window it carries the two fields through which the web
// inspector's control keeps the editor's focus, and the guard that reads them: the editing view that keeps focus
// while a restored inspector is shown, and whether the user asked for the inspector.
class DocumentWindow final : public platform::Window
{
public:
    explicit DocumentWindow(const platform::Rect &contentRect)
        : platform::Window(contentRect)
    {}

    // Non-owning; cleared by the inspector control, by a mouse press in the window, and when the view goes.
    Gtk::Widget *inspectorRestorationEditingView = nullptr;
    // Set by the inspector control when the user asks for the inspector; cleared when a text view takes the focus.
    bool inspectorFocusWasRequested = false;

    // A widget of this window asks for the keyboard focus, as the widget layer sees it.
    struct FocusRequest
    {
        bool isInspector = false;               // the inspector's own web view (or a part of it) asks
        bool firstResponderIsTextView = false;  // the focus is in a text view now
        bool eventIsMouseDown = false;          // the event being handled is a mouse-button press in this window
        bool eventIsInResponder = false;        // and it lies inside the widget that asks
        bool restorationViewIsInWindow = false; // `inspectorRestorationEditingView` lies in this window
    };

    // Whether the request may go on to the platform. The inspector may not take the keyboard from a text view
    // unless the user clicked into it or asked for it ("inspectorAutomaticFocusBlocked"), and not at all while a
    // restored inspector is being shown ("inspectorRestorationFocusBlocked"); a mouse press in the window ends
    // that restoration's hold.
    bool allowsFirstResponder(const FocusRequest &request);
    // After the focus moved: a text view that took it ends the user's request for the inspector.
    void firstResponderDidChange(bool isTextView);

    // A mouse button went down in the window: the user has taken over from a restored inspector's hold.
    void mouseDidGoDown() { inspectorRestorationEditingView = nullptr; }

    // A restored window prefers to join a tab group, whatever its controller set at construction.
    void prepareForRestoration() { setTabbingMode(platform::TabbingMode::Preferred); }
};

} // namespace quorvel
