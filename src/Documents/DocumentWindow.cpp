#include "Documents/DocumentWindow.h"

#include "Configuration/WindowPlacement.h"

namespace quorvel {

// Declared with the configuration's window placement; defined here, next to the window class it makes.
std::unique_ptr<DocumentWindow> AppConfiguration::makeDocumentWindow()
{
    auto window = std::make_unique<DocumentWindow>(platform::Rect{0, 0, 720, 480});
    placeNewWindow(*window);
    return window;
}

} // namespace quorvel
