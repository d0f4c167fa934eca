#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/ApplicationState.h"
#include "Platform/Application.h"
#include "Platform/DelayedCall.h"
#include "Platform/Error.h"

namespace quorvel {

class DocumentController;
class DocumentWindowController;
class TabGroupObservations;

namespace platform {
class Document;
}

// The application's single delegate: launch, reopen, and the files the system asks the application to open,
// gathered for 100 ms and handed to the document controller as one batch.
class AppDelegate final : public ApplicationDelegate
{
public:
    AppDelegate(Application &application, DocumentController &documentController);
    ~AppDelegate() override;

    DocumentController &documentController() const { return m_documentController; }

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void openFiles(const std::vector<std::string> &paths) override;
    void reopen() override;
    bool applicationShouldOpenUntitledFile() override;
    void openUntitledFile() override;

    // ---- Termination and relaunch ----
    // Quits at once when no document needs saving; otherwise autosaves the edited and untitled documents one
    // after another and quits when all succeeded. A failure, or a chain that takes longer than
    // terminationTimeout, cancels the quit and tells the user why: nothing is lost.
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    // The Relaunch command: quits as above and starts the program again once this process has ended.
    void reload();

    bool terminationIsPending() const { return m_terminationIsPending; }

    bool reloadIsRequested() const { return m_reloadIsRequested; }

    static constexpr unsigned terminationTimeoutMilliseconds = 20000;
    // One shell word holding exactly `text`.
    static std::string shellQuote(std::string_view text);
    // The /bin/sh script that waits for this process to end (the end of the inherited descriptor 3) and then
    // starts `executable`.
    static std::string relaunchCommand(const std::filesystem::path &executable);

    // Called before the first document is opened or made: returns once the editor-page catalogue is loaded.
    void setCatalogueBarrier(std::function<void()> barrier) { m_catalogueBarrier = std::move(barrier); }

    // The files the system handed over that wait for the next batch (for tests and diagnostics).
    const std::vector<std::filesystem::path> &pendingExternalURLs() const { return m_pendingExternalURLs; }

    std::vector<std::shared_ptr<DocumentWindowController>> documentWindows() const;

    // ---- Restoration of the window order and the tab groups ----
    using State = ApplicationState;

    void applicationWillEncodeRestorableState(platform::RestorationCoder &coder) override;
    void applicationDidDecodeRestorableState(const platform::RestorationCoder &coder) override;
    // Schedules finishWindowRestoration() on a later turn of the main loop.
    void didFinishRestoringWindows() override;
    // Re-forms the saved groups, orders the windows and lets every window finish its restoration.
    void finishWindowRestoration();

    // The record saved last or read at launch.
    const std::optional<State> &state() const { return m_state; }

    TabGroupObservations &tabGroupObservations() const { return *m_tabGroupObservations; }

private:
    // Registers the window notifications the delegate follows.
    void observeWindowNotifications();

    void autosaveForTermination(std::vector<std::shared_ptr<platform::Document>> documents);
    void cancelTermination(const std::optional<Error> &error, const std::string &documentName);
    void scheduleRelaunch();
    void collectExternalURLs(const std::vector<std::filesystem::path> &urls);
    void waitForCatalogue();

    Application &m_application;
    DocumentController &m_documentController;
    std::vector<std::filesystem::path> m_pendingExternalURLs;
    platform::DelayedCall m_pendingExternalOpen;
    bool m_holdsApplication = false;
    std::function<void()> m_catalogueBarrier;
    bool m_terminationIsPending = false;
    bool m_reloadIsRequested = false;
    uint64_t m_terminationChain = 0; // identifies the running autosave chain; a timed-out chain's answers are dropped
    platform::DelayedCall m_terminationTimeout;
    std::optional<State> m_state;
    // From the end of restoring windows until the pass has run: the windows are not in their saved groups yet.
    bool m_windowRestorationIsPending = false;
    std::unique_ptr<TabGroupObservations> m_tabGroupObservations;
    uint64_t m_windowObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quorvel
