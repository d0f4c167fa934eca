/*
 * Answers the application's launch, open and reopen events by passing them to the document
 * controller. Paths to open are gathered in a pending list and handed over together by a delayed
 * call, while a hold on the application spans the wait. Whatever opens a window or document first
 * runs the catalogue barrier, if one is set. The liveness token and the hold flag let the object
 * be destroyed while a batch is still pending.
 */
#include "App/AppDelegate.h"

#include <algorithm>

#include "App/TabGroupObservations.h"
#include "App/WindowSidebars.h"
#include "Configuration/AppConfiguration.h"
#include "Configuration/IndentationSettings.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel {

AppDelegate::AppDelegate(Application &application, DocumentController &documentController)
    : m_application(application)
    , m_documentController(documentController)
    , m_tabGroupObservations(std::make_unique<TabGroupObservations>(TabGroupObservations::Hooks{
          [&application] { application.invalidateRestorableState(); },
          [this] {
              // The hooks look m_windowSidebars up when they are called, not when they are made,
              // and a null one means nothing to synchronize and no window closing.
              if (m_windowSidebars) {
                  m_windowSidebars->synchronizeWindowSidebars();
              }
          },
          [this](const platform::Window &window) { return m_windowSidebars && m_windowSidebars->isClosing(window); }}))
    , m_windowSidebars(std::make_unique<WindowSidebars>(documentController))
{}

AppDelegate::~AppDelegate()
{
    // Ended first, so that a delayed open still pending finds its token dead and leaves the
    // members alone.
    m_liveness.end();
    if (m_windowObserver) {
        platform::WindowSystem::shared().removeObserver(m_windowObserver);
    }
    // Still set when a batch was never handed over; the hold taken for it is given back here
    // instead.
    if (m_holdsApplication) {
        m_application.release();
    }
}

void AppDelegate::applicationWillFinishLaunching()
{
    installMenu();
    installMenuBar();
    observeWindowNotifications();
    Log::event("applicationWillFinishLaunching", [] {
        // Stays in the log when the configured unit matches no entry of indentationUnits;
        // otherwise the entry's title is logged, not the raw unit.
        std::string unit = "1 Tab";
        const std::string configured = AppConfiguration::indentationUnit();
        for (const auto &entry : indentationUnits) {
            if (entry.unit == configured) {
                unit = std::string(entry.title);
                break;
            }
        }
        return LogFields{{"reloadOnTyping", std::to_string(AppConfiguration::reloadOnTypingChoice())},
                         {"indentationMode", std::string(rawValue(AppConfiguration::indentationMode()))},
                         {"indentationUnit", unit}};
    });
}

void AppDelegate::applicationDidFinishLaunching()
{
    Log::event("applicationDidFinishLaunching");
}

bool AppDelegate::applicationShouldOpenUntitledFile()
{
    Log::event("applicationShouldOpenUntitledFile");
    return true;
}

void AppDelegate::waitForCatalogue()
{
    if (m_catalogueBarrier) {
        m_catalogueBarrier();
    }
}

void AppDelegate::openUntitledFile()
{
    waitForCatalogue();
    m_documentController.newWindow();
}

void AppDelegate::openFiles(const std::vector<std::string> &paths)
{
    std::vector<std::filesystem::path> urls(paths.begin(), paths.end());
    collectExternalURLs(urls);
}

void AppDelegate::collectExternalURLs(const std::vector<std::filesystem::path> &urls)
{
    for (const auto &url : urls) {
        // Paths are compared as written, without asking the file system, so "a/b" and "a/./b"
        // count as two. Calls with {a, b} and then {b, c} before the batch goes out leave {a, b,
        // c}, in order of arrival.
        if (std::find(m_pendingExternalURLs.begin(), m_pendingExternalURLs.end(), url) == m_pendingExternalURLs.end()) {
            m_pendingExternalURLs.push_back(url);
        }
    }
    // Nothing is on screen yet at a launch with files: keep the application alive until the batch is handed over.
    if (!m_holdsApplication) {
        // Taken once per batch however many calls add to it, so that the single release below
        // balances it.
        m_application.hold();
        m_holdsApplication = true;
    }
    // The batch's time to gather runs while the catalogue is still being read (at a launch), not after it.
    const auto alive = m_liveness.token();
    m_pendingExternalOpen = DelayedCall(100, [this, alive] {
        // Must come before any use of a member, as the delegate may be gone by now.
        if (!alive) {
            return;
        }
        // The list is emptied before opening, so a later batch does not open these paths again.
        auto batch = std::move(m_pendingExternalURLs);
        m_pendingExternalURLs.clear();
        waitForCatalogue();
        m_documentController.openExternalURLs(batch);
        // Released only after the controller has been given the batch; releasing earlier would
        // leave the application without this hold while the documents open.
        if (m_holdsApplication) {
            m_holdsApplication = false;
            m_application.release();
        }
    });
    // While the batch gathers, the web viewers a file will need start loading.
    waitForCatalogue();
    // Only this call's paths are passed; those of earlier calls were prepared when they arrived.
    m_documentController.prepareToOpen(urls);
}

void AppDelegate::reopen()
{
    waitForCatalogue();
    auto &system = platform::WindowSystem::shared();
    const auto ordered = system.orderedWindows();
    // Counts every window of the window system, not just document windows. One visible window of
    // another kind is enough to take the first branch, which then creates nothing even if no
    // document window is active.
    const bool hasVisibleWindows =
        std::any_of(ordered.begin(), ordered.end(), [](platform::Window *window) { return window->isVisible(); });
    Log::event("applicationShouldHandleReopen", {{"hasVisibleWindows", hasVisibleWindows ? "true" : "false"}});
    if (hasVisibleWindows) {
        if (auto active = m_documentController.activeWindowController()) {
            active->window().makeKeyAndOrderFront();
        }
        return;
    }
    // Reached with no window visible: the first document window is brought back if there is one,
    // and a new one is made only when none exists.
    const auto windows = documentWindows();
    if (!windows.empty()) {
        platform::Window &window = windows.front()->window();
        window.deminiaturize();
        window.makeKeyAndOrderFront();
        return;
    }
    m_documentController.newWindow();
}

std::vector<std::shared_ptr<DocumentWindowController>> AppDelegate::documentWindows() const
{
    return m_documentController.documentWindows();
}

} // namespace quorvel
