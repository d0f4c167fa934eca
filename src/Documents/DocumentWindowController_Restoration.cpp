#include "Documents/DocumentWindowController.h"

#include <algorithm>

#include "Configuration/AppConfiguration.h"
#include "Configuration/FolderBrowserGeometry.h"
#include "Documents/DocumentWindowContent.h"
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
    m_state.untitledData.reset();
    const auto title = [this] { return m_window->title(); };
    if (const auto text = m_state.encode()) {
        coder.encodeData(State::restorationKey, *text);
        Log::event("documentWindowStateEncoded", [&] {
            return LogFields{{"id", m_state.windowID},
                             {"scroll", pair(m_state.scrollX, m_state.scrollY)},
                             {"selection", std::to_string(m_state.selectionLocation) + "," +
                                               std::to_string(m_state.selectionLength)},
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
    m_restorationHasFinished = false;
    m_restoredScrollIsPending = true;
    m_restoredSelectionIsPending = true;
    m_window->setAlphaValue(0);
    m_window->prepareForRestoration();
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
    m_state = *decoded;
    if (m_state.displayType && !isDeclaredDisplayType(*m_state.displayType)) {
        m_state.displayType.reset();
    }
    m_restoredBookmarksArePending = true;
    layoutFolderBrowser();
    if (quorvel::Document *document = appDocument()) {
        document->restoreUntitledData(m_state.untitledData.value_or(std::string()));
    }
    installAppropriateViewer(false);
    if (WebPreview *preview = webPreview()) {
        restoreImagePermissions(*preview);
    }
    // Whatever the installation recorded meanwhile gives way to the restored value.
    m_state.viewerRestorationValue = decoded->viewerRestorationValue;
    if (m_viewController) {
        ValueRestorer suppressing(m_isSuppressingViewerChanges, true);
        m_viewController->viewerReceiveRestorationValue(viewerRestorationValue());
    }
    restoreBookmarksIfPossible();
    restoreSaveError();
    Log::event("documentWindowStateRestored", [&] {
        return LogFields{
            {"id", m_state.windowID},
            {"scroll", pair(m_state.scrollX, m_state.scrollY)},
            {"selection", std::to_string(m_state.selectionLocation) + "," + std::to_string(m_state.selectionLength)},
            {"displayType", displayType()},
            {"title", m_window->title()}};
    });
}

// The window comes back with the text its file could not take when the program ended: the failure stays shown
// until a save succeeds. A document whose file took everything has nothing to be told.
void DocumentWindowController::restoreSaveError()
{
    const platform::DocumentBase *restored = document();
    if (!m_state.saveError || !restored || !restored->fileURL() || !restored->autosavedContentsFileURL()) {
        m_state.saveError.reset();
        return;
    }
    m_saveError = FileError::withDescription(FileError::writeUnknown, *m_state.saveError);
    refreshStatus();
    Log::event("documentWindowSaveErrorRestored", [&] {
        return LogFields{{"document", m_window->title()}, {"error", *m_state.saveError}};
    });
}

void DocumentWindowController::finishRestoration()
{
    restoreBookmarksIfPossible();
    m_restorationHasFinished = true;
    // A preview holds its page back while windows are restored.
    if (WebPreview *preview = webPreview()) {
        preview->finishInitialRestoration();
    }
    completeViewerRestorationIfReady();
}

void DocumentWindowController::completeViewerRestorationIfReady()
{
    if (!m_restorationHasFinished || !m_viewController || m_isSuppressingViewerChanges) {
        return;
    }
    // The selection goes to the source as soon as it shows the text: the user may type there while an editor page
    // beside it still loads, and a selection given later would move the caret away from their typing.
    applyRestoredSelectionIfReady();
    if (!viewportViewerIsReady()) {
        return;
    }
    applyRestoredScrollIfReady();
    if (!m_viewerIsReady) {
        return;
    }
    revealWindowIfNeeded("viewerReady");
    Log::event("documentWindowRestorationFinished", [&] {
        return LogFields{{"id", m_state.windowID},
                         {"scroll", pair(m_state.scrollX, m_state.scrollY)},
                         {"title", m_window->title()}};
    });
}

void DocumentWindowController::applyRestoredSelectionIfReady()
{
    if (!m_restoredSelectionIsPending || !m_restorationHasFinished || !m_hasBecomeActive || !m_viewController ||
        !selectionViewerIsReady()) {
        return;
    }
    {
        ValueRestorer suppressing(m_isSuppressingViewerChanges, true);
        m_viewController->viewerReceiveSelection(std::max<int64_t>(0, m_state.selectionLocation),
                                                 std::max<int64_t>(0, m_state.selectionLength),
                                                 m_state.selectionBackwards);
        m_viewController->viewerReceiveFocus(true);
    }
    m_restoredSelectionIsPending = false;
}

void DocumentWindowController::applyRestoredScrollIfReady()
{
    if (!m_restoredScrollIsPending || !m_restorationHasFinished || m_isSuppressingViewerChanges || !m_viewController ||
        !viewportViewerIsReady()) {
        return;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get());
    if (split && split->sourceViewportIsReady()) {
        if (!m_hasBecomeActive) {
            return; // the panes' scrolls wait until the window is the active one
        }
        split->restorePaneScrolls(m_state.scrollX, m_state.scrollY);
        Log::event("documentWindowPaneScrollsApplied", [&] { return LogFields{{"id", m_state.windowID}}; });
    } else {
        {
            ValueRestorer suppressing(m_isSuppressingViewerChanges, true);
            m_viewController->viewerReceiveScroll(m_state.scrollX, m_state.scrollY);
        }
        Log::event("documentWindowScrollApplied", [&] {
            return LogFields{{"id", m_state.windowID}, {"requested", pair(m_state.scrollX, m_state.scrollY)}};
        });
    }
    m_restoredScrollIsPending = false;
}

// ---- The active window and window notifications ----

void DocumentWindowController::becomeActiveWindow()
{
    m_hasBecomeActive = true;
    if (m_restorationHasFinished) {
        restoreBookmarksIfPossible();
    }
    applyRestoredSelectionIfReady();
    if (m_viewController && viewportViewerIsReady() && m_restorationHasFinished) {
        m_viewController->viewerReceiveFocus(true);
    }
    applyRestoredScrollIfReady();
    if (auto *preview = dynamic_cast<WebPreview *>(m_viewController.get())) {
        preview->resumeDeferredMediaDelivery();
    }
}

void DocumentWindowController::windowDidBecomeKey(platform::Window &)
{
    m_window->setTabbingMode(platform::TabbingMode::Preferred);
    // A restored window that becomes key before every window is back stays invisible.
    if (m_window->alphaValue() == 0 && m_restorationHasFinished) {
        revealWindowIfNeeded("becameKey");
    }
    Log::event("documentWindowDidBecomeKey", [&] {
        return LogFields{{"id", m_state.windowID},
                         {"title", m_window->title()},
                         {"frame", platform::toString(m_window->frame())}};
    });
}

void DocumentWindowController::windowDidBecomeMain(platform::Window &)
{
    becomeActiveWindow();
}

void DocumentWindowController::windowDidResize(platform::Window &)
{
    if (m_state.folderBrowserVisible == true) {
        layoutFolderBrowser();
    }
}

// ---- The folder browser's room ----

void DocumentWindowController::setFolderBrowserVisible(std::optional<bool> visible)
{
    if (m_state.folderBrowserVisible == visible) {
        return;
    }
    m_state.folderBrowserVisible = visible;
    layoutFolderBrowser();
    invalidateWindowState();
}

void DocumentWindowController::setFolderBrowserWidth(std::optional<double> width)
{
    if (m_state.folderBrowserWidth == width) {
        return;
    }
    m_state.folderBrowserWidth = width;
    if (m_state.folderBrowserVisible == true) {
        layoutFolderBrowser();
    }
    invalidateWindowState();
}

void DocumentWindowController::setFolderBrowserRoot(const std::optional<std::filesystem::path> &folder)
{
    if (m_state.folderBrowserFolder == folder) {
        return;
    }
    m_state.folderBrowserFolder = folder;
    invalidateWindowState();
}

void DocumentWindowController::layoutFolderBrowser()
{
    if (!m_content) {
        return;
    }
    double inset = 0;
    if (m_state.folderBrowserVisible == true) {
        // Before the content view is laid out, the window's width stands for it.
        const double width = m_content->width() > 0 ? m_content->width() : m_window->frame().width;
        inset = FolderBrowserGeometry::visibleWidth(
            m_state.folderBrowserWidth.value_or(FolderBrowserGeometry::defaultWidth), width);
    }
    m_content->setViewerInset(inset);
}

} // namespace quorvel
