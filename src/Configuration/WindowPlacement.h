#pragma once

#include <memory>

namespace quorvel {

class DocumentWindow;

namespace platform {
class Window;
}

namespace AppConfiguration {

// A new document window: content 720 x 480, titled, closable, miniaturizable and resizable, placed at once with
// placeNewWindow(). Defined with the document window (Documents/DocumentWindow.cpp).
std::unique_ptr<DocumentWindow> makeDocumentWindow();

// Sizes a new window to three quarters of the main screen's visible frame and places it centred, stepped
// diagonally away from the top-left corners of the windows already visible, inside the screen. Without a screen
// the window is left as it is.
void placeNewWindow(platform::Window &window);

} // namespace AppConfiguration

} // namespace quorvel
