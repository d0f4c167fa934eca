/*
 * Carries out the menu commands and finds the objects they act on. performAction() looks an action
 * name up in the table of commands() and calls the member function found there, which often asks a
 * resolver for its target. The resolvers start from the key and main windows on each call and keep
 * nothing, so null is an ordinary answer: the command then does nothing or, for cut, paste, undo
 * and redo, goes on through the responder chain. Choices such as a bookmark id, a path or a
 * debugger command travel in the menu item's represented object.
 */
#include "App/AppDelegate.h"

#include <array>

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include "App/WindowSidebars.h"
#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/Log.h"
#include "Platform/UndoManager.h"
#include "Platform/WidgetResponders.h"
#include "Platform/Window.h"
#include "Platform/Workspace.h"
#include "Viewers/SplitViewCoordinatingViewController.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

namespace {

using platform::MenuItem;

// Null both for a null window and for a window whose delegate is of another class, so callers can
// pass the key window unchecked.
DocumentWindowController *windowControllerOf(const platform::Window *window)
{
    return window ? dynamic_cast<DocumentWindowController *>(window->delegate()) : nullptr;
}

// The key window, or the main window when no window is key.
platform::Window *keyOrMainWindow()
{
    auto &system = platform::WindowSystem::shared();
    return system.keyWindow() ? system.keyWindow() : system.mainWindow();
}

// Null when the window shows a single viewer instead of a split; callers use this to tell the two
// layouts apart.
SplitViewCoordinatingViewController *splitOf(const DocumentWindowController &controller)
{
    return dynamic_cast<SplitViewCoordinatingViewController *>(controller.viewController().get());
}

} // namespace

// ---- Resolvers ----

DocumentWindowController *AppDelegate::activeWebPreviewController() const
{
    // The order matters: a document window that is key wins, then the owner of an active inspector
    // window, and the main window only as the last resort. Without the middle step a command given
    // from a detached inspector could reach a different document.
    auto &system = platform::WindowSystem::shared();
    platform::Window *key = system.keyWindow();
    if (auto *controller = windowControllerOf(key)) {
        return controller;
    }
    // A detached inspector's window has the keyboard: commands go to the window whose preview it inspects.
    for (const auto &controller : documentWindows()) {
        WebPreview *preview = controller->webPreview();
        const Gtk::Window *inspector = preview ? preview->inspectorWindow() : nullptr;
        if (inspector && inspector->is_active()) {
            return controller.get();
        }
    }
    return windowControllerOf(system.mainWindow());
}

WebPreview *AppDelegate::activeWebPreview() const
{
    DocumentWindowController *controller = activeWebPreviewController();
    if (!controller) {
        return nullptr;
    }
    // A split whose position is none yields no preview, even if the controller has one. A window
    // without a split skips this test and answers with whatever its controller holds.
    if (auto *split = splitOf(*controller); split && split->layout().position == SplitViewLayout::Position::none) {
        return nullptr;
    }
    return controller->webPreview();
}

// Stricter than activeWebPreview(): the window must have a split, and that split must be able to
// select its other side. The inspector and debugger commands depend on this one.
WebPreview *AppDelegate::activeSplitWebPreview() const
{
    DocumentWindowController *controller = activeWebPreviewController();
    auto *split = controller ? splitOf(*controller) : nullptr;
    return split && split->canSelectOtherSide() ? split->webPreview() : nullptr;
}

// Finds the viewer that should take cut, paste and soundtrack commands itself. The window's own
// view controller must be the WebPreview, so a split gives null, and the page must hold the focus;
// otherwise the caller falls back to the native clipboard or does nothing.
WebPreview *AppDelegate::activeMediaClipboardViewer() const
{
    platform::Window *window = keyOrMainWindow();
    DocumentWindowController *controller = windowControllerOf(window);
    auto *viewer = controller ? dynamic_cast<WebPreview *>(controller->viewController().get()) : nullptr;
    if (!viewer || !viewer->handlesMediaClipboard()) {
        return nullptr;
    }
    // While an Edit menu opened from the keys is open the menu bar holds the focus: the page that had it counts.
    Gtk::Widget *focus = platform::WidgetResponders::commandFocus(*window);
    // A viewer was found, so the window is not null here. The focus may be the web view itself or
    // a widget inside it; a focus elsewhere in the window, such as in a text field, does not
    // count.
    Gtk::Widget *view = viewer->webView();
    if (!focus || !view || (focus != view && !focus->is_ancestor(*view))) {
        return nullptr;
    }
    return viewer;
}

// Gives the document's undo manager only when the viewer in use is a WebPreview; in a split that
// is the focused side. With the focus on another kind of viewer the answer is null, and
// performUndo() and performRedo() leave the command to the responder chain.
platform::UndoManager *AppDelegate::activeHTMLUndoManager() const
{
    DocumentWindowController *controller = windowControllerOf(keyOrMainWindow());
    if (!controller || !controller->viewController()) {
        return nullptr;
    }
    ViewController *viewer = controller->viewController().get();
    if (auto *split = splitOf(*controller)) {
        viewer = &split->focusedViewer();
    }
    if (!dynamic_cast<WebPreview *>(viewer)) {
        return nullptr;
    }
    platform::DocumentBase *document = controller->document();
    return document ? document->undoManager() : nullptr;
}

// ---- Actions ----

const std::map<std::string_view, AppDelegate::Command> &AppDelegate::commands()
{
    // The keys must match the action names given to the menu items letter for letter, colon
    // included. They are views of string literals, so they stay valid as long as the table.
    // "reload:" leads to relaunch() because reload() takes no sender and does not fit the Command
    // type.
    static const std::map<std::string_view, Command> table{
        {"jumpToBookmark:", &AppDelegate::jumpToBookmark},
        {"openRecent:", &AppDelegate::openRecent},
        {"clearRecentDocuments:", &AppDelegate::clearRecentDocuments},
        {"showInFinder:", &AppDelegate::showInFinder},
        {"performCut:", &AppDelegate::performCut},
        {"performPaste:", &AppDelegate::performPaste},
        {"copySoundtrack:", &AppDelegate::copySoundtrack},
        {"changeIndentationUnit:", &AppDelegate::changeIndentationUnit},
        {"changeAutoIndentation:", &AppDelegate::changeAutoIndentation},
        {"formatEntireFile:", &AppDelegate::formatEntireFile},
        {"formatSelection:", &AppDelegate::formatSelection},
        {"selectOtherSide:", &AppDelegate::selectOtherSide},
        {"reloadWebPreview:", &AppDelegate::reloadWebPreview},
        {"forceReloadFile:", &AppDelegate::forceReloadFile},
        {"changeReloadOnTyping:", &AppDelegate::changeReloadOnTyping},
        {"toggleWebDebugging:", &AppDelegate::toggleWebDebugging},
        {"showScriptStatus:", &AppDelegate::showScriptStatus},
        {"inspectWebPreview:", &AppDelegate::inspectWebPreview},
        {"performScriptCommand:", &AppDelegate::performScriptCommand},
        {"performUndo:", &AppDelegate::performUndo},
        {"performRedo:", &AppDelegate::performRedo},
        {"showAbout:", &AppDelegate::showAbout},
        {"toggleFolderBrowser:", &AppDelegate::toggleFolderBrowser},
        {"reload:", &AppDelegate::relaunch},
    };
    return table;
}

bool AppDelegate::respondsToAction(std::string_view action) const
{
    return commands().count(action) > 0;
}

// An unknown name is ignored; respondsToAction() consults the same table, so the two agree on what
// is handled.
void AppDelegate::performAction(std::string_view action, MenuItem *sender)
{
    if (auto found = commands().find(action); found != commands().end()) {
        (this->*found->second)(sender);
    }
}

void AppDelegate::jumpToBookmark(MenuItem *sender)
{
    // The pointer form of any_cast gives null instead of throwing when the object holds another
    // type. The stored type must therefore match exactly, or the command silently does nothing.
    const auto *id = sender ? std::any_cast<std::string>(&sender->representedObject()) : nullptr;
    DocumentWindowController *controller = activeWebPreviewController();
    TextCommandSource *source = controller ? controller->bookmarkSource() : nullptr;
    if (!id || !source) {
        return;
    }
    // The item carries the bookmark's id, not its line, so the line is read from the entries as
    // they are now. If the bookmark has gone since the menu was filled, nothing is selected.
    for (const auto &bookmark : source->savedBookmarkEntries()) {
        if (bookmark.id == *id) {
            source->selectBookmark(bookmark.line);
            return;
        }
    }
}

void AppDelegate::toggleFolderBrowser(MenuItem *)
{
    m_windowSidebars->toggleFolderBrowser();
}

void AppDelegate::openRecent(MenuItem *sender)
{
    if (const auto *url = sender ? std::any_cast<std::filesystem::path>(&sender->representedObject()) : nullptr) {
        m_documentController.openRecentDocument(*url);
    }
}

void AppDelegate::clearRecentDocuments(MenuItem *)
{
    m_documentController.clearRecentDocuments();
}

void AppDelegate::showInFinder(MenuItem *)
{
    // The current document: the one of the key window, else of the main window.
    DocumentWindowController *controller = windowControllerOf(keyOrMainWindow());
    platform::DocumentBase *document = controller ? controller->document() : nullptr;
    if (document && document->fileURL()) {
        // The path is copied because the callback captures it by value and so needs neither the
        // document nor this call to be still there. A document without a file never gets this far.
        const std::filesystem::path url = *document->fileURL();
        platform::Workspace::activateFileViewerSelectingURLs({url}, [url](const std::optional<std::string> &failure) {
            if (failure) {
                platform::Alert::run("Couldn’t Show Item in File Manager",
                                     platform::Workspace::fileManagerFailureText(url));
            }
        });
    }
}

void AppDelegate::performCut(MenuItem *sender)
{
    performMediaOrNativeClipboard(WebPreview::MediaClipboardAction::cut, sender);
}

void AppDelegate::performPaste(MenuItem *sender)
{
    performMediaOrNativeClipboard(WebPreview::MediaClipboardAction::paste, sender);
}

// Cut and paste share this path: a focused media page handles the action itself, and in every
// other case the native action goes to the responder chain with the original sender.
void AppDelegate::performMediaOrNativeClipboard(WebPreview::MediaClipboardAction action, MenuItem *sender)
{
    if (WebPreview *viewer = activeMediaClipboardViewer()) {
        viewer->performMediaClipboard(action);
        return;
    }
    platform::ResponderChain::sendAction(action == WebPreview::MediaClipboardAction::cut ? "cut:" : "paste:", nullptr,
                                         sender);
}

void AppDelegate::copySoundtrack(MenuItem *)
{
    if (WebPreview *viewer = activeMediaClipboardViewer()) {
        viewer->copySoundtrack();
    }
}

void AppDelegate::changeIndentationUnit(MenuItem *sender)
{
    if (const auto *unit = sender ? std::any_cast<std::string>(&sender->representedObject()) : nullptr) {
        AppConfiguration::setIndentationUnit(*unit);
    }
}

void AppDelegate::changeAutoIndentation(MenuItem *)
{
    // A two-way switch: fragment becomes off, and any other mode becomes fragment.
    AppConfiguration::setIndentationMode(AppConfiguration::indentationMode() == IndentationMode::fragment
                                             ? IndentationMode::off
                                             : IndentationMode::fragment);
}

namespace {

// Runs the chosen formatting on the text source and then sends the preview its indentation state.
// The two steps are independent: a window with a preview but no source still gets the state sent.
void format(DocumentWindowController *controller, bool entireFile)
{
    if (!controller) {
        return;
    }
    if (TextCommandSource *source = controller->indentationSource()) {
        if (entireFile) {
            source->formatEntireFile();
        } else {
            source->formatSelection();
        }
    }
    if (WebPreview *preview = controller->webPreview()) {
        preview->sendIndentationState(std::nullopt, false, std::nullopt);
    }
}

} // namespace

void AppDelegate::formatEntireFile(MenuItem *)
{
    format(activeWebPreviewController(), true);
}

void AppDelegate::formatSelection(MenuItem *)
{
    format(activeWebPreviewController(), false);
}

void AppDelegate::selectOtherSide(MenuItem *)
{
    DocumentWindowController *controller = activeWebPreviewController();
    if (auto *split = controller ? splitOf(*controller) : nullptr) {
        split->selectOtherSide();
    }
}

void AppDelegate::reloadWebPreview(MenuItem *)
{
    if (!activeWebPreview()) {
        return;
    }
    // activeWebPreview() returns null when there is no controller, so after the check above this
    // pointer can be used without another test.
    DocumentWindowController *controller = activeWebPreviewController();
    controller->reloadWebPreview();
    Log::event("webPreviewReloadRequested", [&] { return LogFields{{"title", controller->window().title()}}; });
}

void AppDelegate::forceReloadFile(MenuItem *)
{
    // Needs only a controller, not a visible preview, unlike reloadWebPreview().
    if (DocumentWindowController *controller = activeWebPreviewController()) {
        controller->forceReloadFile();
    }
}

void AppDelegate::changeReloadOnTyping(MenuItem *sender)
{
    if (!sender) {
        return;
    }
    // The item's tag is the choice itself, stored as a number, so a call without a sender has
    // nothing to set.
    AppConfiguration::setReloadOnTypingChoice(static_cast<int>(sender->tag()));
    Log::event("reloadOnTypingChanged", {{"choice", sender->title()}});
}

// The inspector's server starts with the program: the setting takes effect at the next start, which the user may
// have at once. The relaunch quits as Quit does, so every document is saved first and every window comes back.
void AppDelegate::toggleWebDebugging(MenuItem *)
{
    const bool enabled = !AppConfiguration::webDebuggingEnabled();
    // Stored before the user is asked, so declining the relaunch only postpones the change to the
    // next start.
    AppConfiguration::setWebDebuggingEnabled(enabled);
    Log::event("webDebuggingChanged", {{"enabled", enabled ? "true" : "false"}});
    const std::string message =
        enabled ? "Web debugging starts when Quorvel starts again" : "Web debugging stops when Quorvel starts again";
    const std::string information =
        enabled ? "Relaunch Quorvel to set breakpoints in the gutter and use the Script menu's debugger. Your "
                  "documents are saved and their windows come back. While web debugging is on, any program you "
                  "run can inspect Quorvel's pages through a local port, run scripts in them and change the "
                  "documents they show; other users of this computer are refused."
                : "Until then, the inspector's local port stays open. Relaunch Quorvel to close it; your documents "
                  "are saved and their windows come back.";
    // The answer may come after the delegate has gone. The token is tested before reload() touches
    // this object; the log line ahead of it uses no member.
    const auto alive = m_liveness.token();
    platform::Alert::confirm(message, information, "Relaunch", [this, alive](bool relaunch) {
        Log::event("webDebuggingRelaunchOffer", {{"relaunch", relaunch ? "true" : "false"}});
        if (alive && relaunch) {
            reload();
        }
    });
}

void AppDelegate::showScriptStatus(MenuItem *)
{
    // The item only shows the script's status as its title.
}

void AppDelegate::inspectWebPreview(MenuItem *)
{
    if (WebPreview *preview = activeSplitWebPreview()) {
        preview->toggleInspector();
    }
}

void AppDelegate::performScriptCommand(MenuItem *sender)
{
    const auto *command = sender ? std::any_cast<WebPreview::DebuggerCommand>(&sender->representedObject()) : nullptr;
    WebPreview *preview = activeSplitWebPreview();
    // Both are required: the command comes from the item, while the preview is resolved now and
    // may have gone since the menu was opened.
    if (command && preview) {
        preview->performDebuggerCommand(*command);
    }
}

// An HTML page's changes are undone through its document's undo manager. The early return keeps
// the same command from also reaching the responder chain, which would undo twice.
void AppDelegate::performUndo(MenuItem *sender)
{
    if (platform::UndoManager *manager = activeHTMLUndoManager()) {
        manager->undo();
        return;
    }
    platform::ResponderChain::sendAction("undo:", nullptr, sender);
}

void AppDelegate::relaunch(MenuItem *)
{
    reload();
}

void AppDelegate::performRedo(MenuItem *sender)
{
    if (platform::UndoManager *manager = activeHTMLUndoManager()) {
        manager->redo();
        return;
    }
    platform::ResponderChain::sendAction("redo:", nullptr, sender);
}

} // namespace quorvel
