#include "Documents/DocumentWindowController.h"

#include <algorithm>

#include "Configuration/AppConfiguration.h"
#include "Configuration/FolderBrowserGeometry.h"
#include "Documents/DocumentWindowContent.h"
#include "Documents/DocumentWindowControllerPrivate.h"
#include "Platform/DocumentBase.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Platform/RestorationRecord.h"
#include "Platform/ScopeExit.h"
#include "Platform/TypeRegistry.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

namespace {

std::string pair(double x, double y)
{
    return Log::decimal(x) + "," + Log::decimal(y);
}

// A display type survives a relaunch when the type table declares it or it is the type of a document style.
bool isDeclaredDisplayType(const std::string &type)
{
    if (auto description = TypeRegistry::shared().type(type); description && !description->dynamic) {
        return true;
    }
    const auto styles = AppConfiguration::documentStyles();
    return std::any_of(styles.begin(), styles.end(), [&](const auto &style) { return style.type == type; });
}

} // namespace

// ---- Saving and restoring the state record ----

void DocumentWindowController::encodeRestorableState(platform::RestorationCoder &coder)
{
    // An untitled document's bytes are kept in its autosave file, which the window's record names: the record
    // stays small whatever the document holds.
    m->state.untitledData.reset();
    const auto title = [this] { return m->window->title(); };
    if (const auto text = m->state.encode()) {
        coder.encodeData(State::restorationKey, *text);
        Log::event("documentWindowStateEncoded", [&] {
            return LogFields{{"id", m->state.windowID},
                             {"scroll", pair(m->state.scrollX, m->state.scrollY)},
                             {"selection", std::to_string(m->state.selectionLocation) + "," +
                                               std::to_string(m->state.selectionLength)},
                             {"displayType", displayType()},
                             {"title", title()}};
        });
    } else {
        Log::error("documentWindowStateEncodeFailed", [] {
            return LogFields{{"error", "A number or text of the window state has no JSON form."}};
        });
    }
}

void DocumentWindowController::restoreState(const platform::RestorationCoder &coder)
{
    m->restorationHasFinished = false;
    m->restoredScrollIsPending = true;
    m->restoredSelectionIsPending = true;
    m->window->setAlphaValue(0);
    m->window->prepareForRestoration();
    const std::string *data = coder.decodeData(State::restorationKey);
    if (!data) {
        return;
    }
    auto decoded = State::decode(*data);
    if (!decoded) {
        Log::error("documentWindowStateRestoreFailed", [] {
            return LogFields{{"error", "The data couldn’t be read because it isn’t in the correct format."}};
        });
        return;
    }
    m->state = *decoded;
    if (m->state.displayType && !isDeclaredDisplayType(*m->state.displayType)) {
        m->state.displayType.reset();
    }
    m->restoredBookmarksArePending = true;
    layoutFolderBrowser();
    if (quorvel::Document *document = appDocument()) {
        document->restoreUntitledData(m->state.untitledData.value_or(std::string()));
    }
    installAppropriateViewer(false);
    if (WebPreview *preview = webPreview()) {
        restoreImagePermissions(*preview);
    }
    // Whatever the installation recorded meanwhile gives way to the restored value.
    m->state.viewerRestorationValue = decoded->viewerRestorationValue;
    if (m->viewController) {
        ValueRestorer suppressing(m->isSuppressingViewerChanges, true);
        m->viewController->viewerReceiveRestorationValue(viewerRestorationValue());
    }
    restoreBookmarksIfPossible();
    restoreSaveError();
    Log::event("documentWindowStateRestored", [&] {
        return LogFields{
            {"id", m->state.windowID},
            {"scroll", pair(m->state.scrollX, m->state.scrollY)},
            {"selection", std::to_string(m->state.selectionLocation) + "," + std::to_string(m->state.selectionLength)},
            {"displayType", displayType()},
            {"title", m->window->title()}};
    });
}

// The window comes back with the text its file could not take when the program ended: the failure stays shown
// until a save succeeds. A document whose file took everything has nothing to be told.
void DocumentWindowController::restoreSaveError()
{
    const platform::DocumentBase *restored = document();
    if (!m->state.saveError || !restored || !restored->fileURL() || !restored->autosavedContentsFileURL()) {
        m->state.saveError.reset();
        return;
    }
    m->saveError = FileError::withDescription(FileError::writeUnknown, *m->state.saveError);
    refreshStatus();
    Log::event("documentWindowSaveErrorRestored", [&] {
        return LogFields{{"document", m->window->title()}, {"error", *m->state.saveError}};
    });
}

void DocumentWindowController::finishRestoration()
{
    restoreBookmarksIfPossible();
    m->restorationHasFinished = true;
    // A preview holds its page back while windows are restored.
    if (WebPreview *preview = webPreview()) {
        preview->finishInitialRestoration();
    }
    completeViewerRestorationIfReady();
}

void DocumentWindowController::completeViewerRestorationIfReady()
{
    if (!m->restorationHasFinished || !m->viewController || m->isSuppressingViewerChanges) {
        return;
    }
    // The selection goes to the source as soon as it shows the text: the user may type there while an editor page
    // beside it still loads, and a selection given later would move the caret away from their typing.
    applyRestoredSelectionIfReady();
    if (!viewportViewerIsReady()) {
        return;
    }
    applyRestoredScrollIfReady();
    if (!m->viewerIsReady) {
        return;
    }
    revealWindowIfNeeded("viewerReady");
    Log::event("documentWindowRestorationFinished", [&] {
        return LogFields{{"id", m->state.windowID},
                         {"scroll", pair(m->state.scrollX, m->state.scrollY)},
                         {"title", m->window->title()}};
    });
}

void DocumentWindowController::applyRestoredSelectionIfReady()
{
    if (!m->restoredSelectionIsPending || !m->restorationHasFinished || !m->hasBecomeActive || !m->viewController ||
        !selectionViewerIsReady()) {
        return;
    }
    {
        ValueRestorer suppressing(m->isSuppressingViewerChanges, true);
        m->viewController->viewerReceiveSelection(std::max<int64_t>(0, m->state.selectionLocation),
                                                  std::max<int64_t>(0, m->state.selectionLength),
                                                  m->state.selectionBackwards);
        m->viewController->viewerReceiveFocus(true);
    }
    m->restoredSelectionIsPending = false;
}

void DocumentWindowController::applyRestoredScrollIfReady()
{
    if (!m->restoredScrollIsPending || !m->restorationHasFinished || m->isSuppressingViewerChanges ||
        !m->viewController || !viewportViewerIsReady()) {
        return;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get());
    if (split && split->sourceViewportIsReady()) {
        if (!m->hasBecomeActive) {
            return; // the panes' scrolls wait until the window is the active one
        }
        split->restorePaneScrolls(m->state.scrollX, m->state.scrollY);
        Log::event("documentWindowPaneScrollsApplied", [&] { return LogFields{{"id", m->state.windowID}}; });
    } else {
        {
            ValueRestorer suppressing(m->isSuppressingViewerChanges, true);
            m->viewController->viewerReceiveScroll(m->state.scrollX, m->state.scrollY);
        }
        Log::event("documentWindowScrollApplied", [&] {
            return LogFields{{"id", m->state.windowID}, {"requested", pair(m->state.scrollX, m->state.scrollY)}};
        });
    }
    m->restoredScrollIsPending = false;
}

// ---- The active window and window notifications ----

void DocumentWindowController::becomeActiveWindow()
{
    m->hasBecomeActive = true;
    if (m->restorationHasFinished) {
        restoreBookmarksIfPossible();
    }
    applyRestoredSelectionIfReady();
    if (m->viewController && viewportViewerIsReady() && m->restorationHasFinished) {
        m->viewController->viewerReceiveFocus(true);
    }
    applyRestoredScrollIfReady();
    if (auto *preview = dynamic_cast<WebPreview *>(m->viewController.get())) {
        preview->resumeDeferredMediaDelivery();
    }
}

void DocumentWindowController::windowDidBecomeKey(platform::Window &)
{
    m->window->setTabbingMode(platform::TabbingMode::Preferred);
    // A restored window that becomes key before every window is back stays invisible.
    if (m->window->alphaValue() == 0 && m->restorationHasFinished) {
        revealWindowIfNeeded("becameKey");
    }
    Log::event("documentWindowDidBecomeKey", [&] {
        return LogFields{{"id", m->state.windowID},
                         {"title", m->window->title()},
                         {"frame", platform::toString(m->window->frame())}};
    });
}

void DocumentWindowController::windowDidBecomeMain(platform::Window &)
{
    becomeActiveWindow();
}

void DocumentWindowController::windowDidResize(platform::Window &)
{
    if (m->state.folderBrowserVisible == true) {
        layoutFolderBrowser();
    }
}

// ---- The folder browser's room ----

void DocumentWindowController::setFolderBrowserVisible(std::optional<bool> visible)
{
    if (m->state.folderBrowserVisible == visible) {
        return;
    }
    m->state.folderBrowserVisible = visible;
    layoutFolderBrowser();
    invalidateWindowState();
}

void DocumentWindowController::setFolderBrowserWidth(std::optional<double> width)
{
    if (m->state.folderBrowserWidth == width) {
        return;
    }
    m->state.folderBrowserWidth = width;
    if (m->state.folderBrowserVisible == true) {
        layoutFolderBrowser();
    }
    invalidateWindowState();
}

void DocumentWindowController::setFolderBrowserRoot(const std::optional<std::filesystem::path> &folder)
{
    if (m->state.folderBrowserFolder == folder) {
        return;
    }
    m->state.folderBrowserFolder = folder;
    invalidateWindowState();
}

void DocumentWindowController::layoutFolderBrowser()
{
    if (!m->content) {
        return;
    }
    double inset = 0;
    if (m->state.folderBrowserVisible == true) {
        // Before the content view is laid out, the window's width stands for it.
        const double width = m->content->width() > 0 ? m->content->width() : m->window->frame().width;
        inset = FolderBrowserGeometry::visibleWidth(
            m->state.folderBrowserWidth.value_or(FolderBrowserGeometry::defaultWidth), width);
    }
    m->content->setViewerInset(inset);
}

} // namespace quorvel
