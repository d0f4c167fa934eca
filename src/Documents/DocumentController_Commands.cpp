/*
 * Maps the controller's menu action names to the methods that carry them out; a name that is not
 * known falls through and does nothing.
 */
#include "Documents/DocumentController.h"

#include <any>
#include <array>

#include "Platform/Menu.h"

namespace quorvel {

namespace {

// performAction() tests the same four names one by one, so a new command has to be added in both
// places.
constexpr std::array<std::string_view, 4> controllerActions{
    "newWindow:", "newWindowForTab:", "newDocumentWithStyle:", "openDocument:"};

} // namespace

bool DocumentController::respondsToAction(std::string_view action) const
{
    return std::find(controllerActions.begin(), controllerActions.end(), action) != controllerActions.end();
}

void DocumentController::performAction(std::string_view action, platform::MenuItem *sender)
{
    if (action == "newWindow:") {
        newWindow();
    } else if (action == "newWindowForTab:") {
        newWindowForTab();
    } else if (action == "newDocumentWithStyle:") {
        // The item carries the type identifier; anything else does nothing.
        if (const auto *type = sender ? std::any_cast<std::string>(&sender->representedObject()) : nullptr) {
            // Reached only with a sender that holds a std::string: the pointer form of any_cast
            // gives null for another type instead of throwing.
            newDocumentWithStyle(*type);
        }
    } else if (action == "openDocument:") {
        openDocumentFromPanel();
    }
}

} // namespace quorvel
