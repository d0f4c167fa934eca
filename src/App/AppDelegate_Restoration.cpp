/*
 * Saves the layout of windows and tab groups as one record and brings it back at launch. Decoding
 * puts the record into m_state; once the windows exist, didFinishRestoringWindows() queues a pass
 * on the main context that re-forms the groups from it. Between those two steps
 * m_windowRestorationIsPending makes encoding write m_state back instead of reading the screen.
 */
#include "App/AppDelegate.h"

#include "App/TabGroupObservations.h"
#include "App/WindowRestoration.h"
#include "App/WindowSidebars.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/RestorationRecord.h"
#include "Platform/Window.h"

namespace quorvel {

namespace {

LogFields counts(const ApplicationState &state)
{
    return {{"windows", std::to_string(state.orderedWindowIDs.size())},
            {"tabGroups", std::to_string(state.tabGroups.size())}};
}

} // namespace

void AppDelegate::observeWindowNotifications()
{
    // Guards against a second observer, which would report each main-window change twice.
    if (m_windowObserver) {
        return;
    }
    m_windowObserver = platform::WindowSystem::shared().addObserver(
        [this](platform::WindowNotification notification, platform::Window &window) {
            if (notification == platform::WindowNotification::DidBecomeMain) {
                m_tabGroupObservations->windowDidBecomeMain(window);
            }
        });
}

void AppDelegate::applicationWillEncodeRestorableState(platform::RestorationCoder &coder)
{
    // Until the pass has re-formed the groups, the windows on screen are not the saved layout: the record read
    // at launch is saved as it came.
    if (!m_windowRestorationIsPending) {
        m_state = State::read();
    }
    // With no state to save, the coder is left untouched.
    if (!m_state) {
        return;
    }
    coder.encodeData(State::restorationKey, m_state->encode());
    Log::event("applicationStateEncoded", counts(*m_state));
    traceSavedTabGroups(m_state, "encoded");
}

void AppDelegate::applicationDidDecodeRestorableState(const platform::RestorationCoder &coder)
{
    // The windows' documents are opened right after this: the editor-page catalogue must be complete by then.
    waitForCatalogue();
    const std::string *data = coder.decodeData(State::restorationKey);
    if (!data) {
        Log::event("applicationStateNotRestored");
        return;
    }
    std::string error;
    auto decoded = State::decode(*data, &error);
    // A record that cannot be decoded is logged and leaves m_state as it was, so a damaged one
    // does not stop the launch.
    if (!decoded) {
        Log::error("applicationStateRestoreFailed", [&] { return LogFields{{"error", error}}; });
        return;
    }
    m_state = std::move(decoded);
    Log::event("applicationStateRestored", counts(*m_state));
    traceSavedTabGroups(m_state, "decoded");
}

void AppDelegate::didFinishRestoringWindows()
{
    Log::event("tabRestorationNotification",
               {{"savedGroups", std::to_string(m_state ? m_state->tabGroups.size() : 0)}});
    // Set before the pass is queued, so that a save arriving in between does not record a
    // half-restored layout.
    m_windowRestorationIsPending = true;
    // The queued call may outlive this object; the token is tested before any member is touched.
    const auto alive = m_liveness.token();
    invokeOnMainContext([this, alive] {
        if (alive) {
            finishWindowRestoration();
        }
    });
}

void AppDelegate::finishWindowRestoration()
{
    WindowRestoration::finish(m_state, documentWindows(),
                              {[this] { m_windowSidebars->synchronizeWindowSidebars(); },
                               [this](platform::Window &window) { m_tabGroupObservations->observeTabGroup(window); }});
    // Cleared after the pass, not before: from here on a save reads the layout from the windows
    // again.
    m_windowRestorationIsPending = false;
}

} // namespace quorvel
