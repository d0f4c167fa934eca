/*
 * Makes document windows and rules on which widget may take the keyboard focus.
 * allowsFirstResponder() applies two separate guards, and firstResponderDidChange() resets the
 * permission that the first one reads.
 */
#include "Documents/DocumentWindow.h"

#include "Configuration/WindowPlacement.h"
#include "Platform/Log.h"

namespace quorvel {

// Declared with the configuration's window placement; defined here, next to the window class it makes.
std::unique_ptr<DocumentWindow> AppConfiguration::makeDocumentWindow()
{
    auto window = std::make_unique<DocumentWindow>(platform::Rect{0, 0, 720, 480});
    placeNewWindow(*window);
    return window;
}

bool DocumentWindow::allowsFirstResponder(const FocusRequest &request)
{
    if (request.isInspector && request.firstResponderIsTextView && !inspectorFocusWasRequested) {
        // A press elsewhere in the window does not count: with eventIsInResponder false the
        // inspector is still refused.
        const bool userClicked = request.eventIsMouseDown && request.eventIsInResponder;
        if (!userClicked) {
            Log::event("inspectorAutomaticFocusBlocked");
            return false;
        }
    }
    // Checked even when the user asked for the inspector, so that request alone does not end a
    // restoration's hold.
    if (inspectorRestorationEditingView && request.restorationViewIsInWindow) {
        if (request.eventIsMouseDown) {
            inspectorRestorationEditingView = nullptr; // the user has taken over
        } else if (request.isInspector) {
            Log::event("inspectorRestorationFocusBlocked");
            return false;
        }
    }
    return true;
}

void DocumentWindow::firstResponderDidChange(bool isTextView)
{
    if (isTextView) {
        inspectorFocusWasRequested = false;
    }
}

} // namespace quorvel
