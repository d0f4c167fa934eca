#pragma once

#include "Platform/Window.h"

namespace Gtk {
class Widget;
}

namespace quorvel {

// The window of every document. Besides the platform window it carries the two fields through which the web
// inspector's control keeps the editor's focus: the editing view that keeps focus while a restored inspector is
// shown, and whether the user asked for the inspector.
class DocumentWindow final : public platform::Window
{
public:
    explicit DocumentWindow(const platform::Rect &contentRect)
        : platform::Window(contentRect)
    {}

    // Non-owning; cleared by the inspector control.
    Gtk::Widget *inspectorRestorationEditingView = nullptr;
    bool inspectorFocusWasRequested = false;

    // A restored window prefers to join a tab group, whatever its controller set at construction.
    void prepareForRestoration() { setTabbingMode(platform::TabbingMode::Preferred); }
};

} // namespace quorvel
