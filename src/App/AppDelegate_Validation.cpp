/*
 * Decides whether a menu item is enabled and, on the way, brings its title and tick up to date.
 * validateMenuItem() picks a branch by the item's action name and looks up the active controller,
 * preview or window anew on every call, so nothing here has to be told when the focus moves. Where
 * web content does not take an editing command, validateNativeAction() passes the question to the
 * responder that handles the native action.
 */
#include "App/AppDelegate.h"

#include "App/WindowSidebars.h"
#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/UndoManager.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

namespace {

using platform::MenuItem;

MenuItem::State stateOf(bool on)
{
    return on ? MenuItem::State::on : MenuItem::State::off;
}

} // namespace

bool AppDelegate::validateNativeAction(const std::string &nativeAction, const MenuItem &item) const
{
    // The menu item carries a perform name, so the receiver is looked up and asked under the
    // native one. With no receiver the command is off.
    platform::Responder *receiver = platform::ResponderChain::targetForAction(nativeAction);
    if (!receiver) {
        return false;
    }
    // A stand-in item: whatever the receiver does to it never reaches the menu.
    MenuItem probe(item.title(), nativeAction, "");
    return receiver->validateMenuItem(probe);
}

// The result is the enabled state; titles and ticks are set as side effects, also when the item
// ends up disabled. An action without a branch here is enabled.
bool AppDelegate::validateMenuItem(MenuItem &item)
{
    const std::string &action = item.action();
    if (action == "toggleFolderBrowser:") {
        auto controller = m_documentController.activeWindowController();
        // An unknown visibility counts as hidden, so the title offers to show the browser.
        // Enabling depends on the active window controller alone.
        const bool shown =
            controller && m_windowSidebars->folderBrowserVisibility(controller->window()).value_or(false);
        item.setTitle(shown ? "Hide Folder Browser" : "Show Folder Browser");
        return controller != nullptr;
    }
    if (action == "changeIndentationUnit:") {
        // The pointer form of any_cast gives null for a missing or different type, which leaves
        // the item unticked instead of throwing.
        const auto *unit = std::any_cast<std::string>(&item.representedObject());
        item.setState(stateOf(unit && *unit == AppConfiguration::indentationUnit()));
        return true;
    }
    if (action == "changeAutoIndentation:") {
        item.setState(stateOf(AppConfiguration::indentationMode() == IndentationMode::fragment));
        return true;
    }
    if (action == "formatEntireFile:" || action == "formatSelection:") {
        DocumentWindowController *controller = activeWebPreviewController();
        TextCommandSource *source = controller ? controller->indentationSource() : nullptr;
        // Indent All needs just a source; Indent Selection also needs that source to be editable.
        return source && (action == "formatEntireFile:" || source->isEditable());
    }
    if (action == "selectOtherSide:") {
        DocumentWindowController *controller = activeWebPreviewController();
        // The cast gives null when the active controller shows another kind of viewer, and the
        // item is then off.
        auto *split = controller
                          ? dynamic_cast<SplitViewCoordinatingViewController *>(controller->viewController().get())
                          : nullptr;
        return split && split->canSelectOtherSide();
    }
    if (action == "toggleWebDebugging:") {
        item.setState(stateOf(AppConfiguration::webDebuggingEnabled()));
        return true;
    }
    if (action == "changeReloadOnTyping:") {
        item.setState(stateOf(item.tag() == AppConfiguration::reloadOnTypingChoice()));
        return true;
    }
    if (action == "reloadWebPreview:") {
        WebPreview *preview = activeWebPreview();
        // The preview's own title is used only while it allows web debugging; otherwise the plain
        // title is put back, which also clears one left by another preview.
        item.setTitle(preview && preview->allowsWebDebugging() ? preview->reloadMenuTitle() : "Reload File");
        return preview != nullptr;
    }
    if (action == "forceReloadFile:") {
        // It stands in for Reload File (its alternate): where there is nothing to reload, it is off as well.
        DocumentWindowController *controller = activeWebPreviewController();
        return activeWebPreview() && controller && controller->canForceReloadFile();
    }
    if (action == "showScriptStatus:") {
        WebPreview *preview = activeSplitWebPreview();
        item.setTitle(preview ? preview->scriptStatusTitle() : "No Script");
        return false;
    }
    if (action == "performScriptCommand:") {
        if (const auto *command = std::any_cast<WebPreview::DebuggerCommand>(&item.representedObject())) {
            WebPreview *preview = activeSplitWebPreview();
            // These two commands are toggles, so their titles name what the next click does.
            // Without a preview they fall back to "Pause" and "Enable Breakpoints", and the item
            // is disabled below.
            if (*command == WebPreview::DebuggerCommand::pauseResume) {
                item.setTitle(preview && preview->debuggerIsPaused() ? "Resume" : "Pause");
            } else if (*command == WebPreview::DebuggerCommand::toggleBreakpoints) {
                item.setTitle(preview && preview->debuggerBreakpointsEnabled() ? "Disable Breakpoints"
                                                                               : "Enable Breakpoints");
            }
            return preview && preview->canPerformDebuggerCommand(*command);
        }
        // Reached when the item carries no debugger command.
        return true;
    }
    if (action == "inspectWebPreview:") {
        WebPreview *preview = activeSplitWebPreview();
        item.setTitle(preview ? preview->inspectorMenuTitle() : "Show Inspector");
        item.setState(MenuItem::State::off);
        return preview && preview->allowsWebDebugging();
    }
    if (action == "copySoundtrack:") {
        WebPreview *viewer = activeMediaClipboardViewer();
        return viewer && viewer->canCopySoundtrack();
    }
    if (action == "performCut:" || action == "performPaste:") {
        const bool cut = action == "performCut:";
        // An active media viewer has the last word: if it refuses, the native cut or paste is not
        // tried.
        if (WebPreview *viewer = activeMediaClipboardViewer()) {
            return viewer->canPerformMediaClipboard(cut ? WebPreview::MediaClipboardAction::cut
                                                        : WebPreview::MediaClipboardAction::paste);
        }
        return validateNativeAction(cut ? "cut:" : "paste:", item);
    }
    if (action == "performUndo:" || action == "performRedo:") {
        const bool undo = action == "performUndo:";
        // As with the clipboard, a manager found here decides alone, and its titles can name the
        // step to be undone or redone.
        if (platform::UndoManager *manager = activeHTMLUndoManager()) {
            item.setTitle(undo ? manager->undoMenuItemTitle() : manager->redoMenuItemTitle());
            return undo ? manager->canUndo() : manager->canRedo();
        }
        // Resets the title, since an earlier validation may have left the wording of an undo
        // manager that is no longer active.
        item.setTitle(undo ? "Undo" : "Redo");
        return validateNativeAction(undo ? "undo:" : "redo:", item);
    }
    if (action == "showInFinder:") {
        platform::Window *window = platform::WindowSystem::shared().keyWindow();
        // The main window is tried only when there is no key window at all. A key window whose
        // delegate is not a document window controller turns the item off, even with a document
        // window behind it.
        if (!window) {
            window = platform::WindowSystem::shared().mainWindow();
        }
        auto *controller = window ? dynamic_cast<DocumentWindowController *>(window->delegate()) : nullptr;
        // A document without a file URL, such as a new one not yet saved, has nothing to show.
        return controller && controller->document() && controller->document()->fileURL();
    }
    if (action == "clearRecentDocuments:") {
        return !m_documentController.recentDocumentURLs().empty();
    }
    return true;
}

} // namespace quorvel
