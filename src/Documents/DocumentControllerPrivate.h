/*
 * Bridges from a platform document to its DocumentWindowController objects and their windows,
 * skipping controllers of other classes, and names a document for the log.
 */
#pragma once

// Shared by the document controller's source files only.

#include <memory>
#include <string>
#include <vector>

#include "Documents/DocumentWindowController.h"
#include "Platform/DocumentBase.h"
#include "Platform/Window.h"

namespace quorvel::documentcontroller {

// The first match in the document's own controller order, or null when its windows have not been
// made yet; callers test for that before they place anything.
inline std::shared_ptr<DocumentWindowController> firstWindowController(const platform::DocumentBase &document)
{
    for (const auto &controller : document.windowControllers()) {
        if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
            return windowController;
        }
    }
    return nullptr;
}

inline platform::Window *firstWindow(const platform::DocumentBase &document)
{
    auto controller = firstWindowController(document);
    // The pointer is borrowed: the local shared pointer ends here, and the window stays valid only
    // while the document keeps its controller.
    return controller ? &controller->window() : nullptr;
}

inline std::vector<platform::Window *> windowsOf(const platform::DocumentBase &document)
{
    std::vector<platform::Window *> windows;
    for (const auto &controller : document.windowControllers()) {
        if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
            windows.push_back(&windowController->window());
        }
    }
    return windows;
}

inline std::string pathOrUntitled(const platform::DocumentBase &document)
{
    return document.fileURL() ? document.fileURL()->string() : "untitled";
}

} // namespace quorvel::documentcontroller
