#include "App/AppDelegate.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "Documents/DocumentController.h"
#include "Platform/Alert.h"
#include "Platform/Bundle.h"
#include "Platform/DocumentBase.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"

namespace quorvel {

TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (m_terminationIsPending) {
        return TerminateReply::Later;
    }
    // Edited documents, and any whose latest contents are not on disk yet (an edit merged into an earlier undo
    // step). An untitled document that was never edited has nothing to keep.
    std::vector<std::shared_ptr<platform::DocumentBase>> selection;
    for (const auto &document : m_documentController.documents()) {
        if (document->isDocumentEdited() || document->hasUnautosavedChanges()) {
            selection.push_back(document);
        }
    }
    if (selection.empty()) {
        return TerminateReply::Now;
    }
    m_terminationIsPending = true;
    const uint64_t chain = ++m_terminationChain;
    const auto alive = m_liveness.token();
    m_terminationTimeout = DelayedCall(terminationTimeoutMilliseconds, [this, alive, chain] {
        if (alive && m_terminationIsPending && m_terminationChain == chain) {
            cancelTermination(
                FileError::withDescription(FileError::writeUnknown, "Saving the documents took too long."), "");
        }
    });
    autosaveForTermination(std::move(selection));
    return TerminateReply::Later;
}

void AppDelegate::autosaveForTermination(std::vector<std::shared_ptr<platform::DocumentBase>> documents)
{
    if (documents.empty()) {
        m_terminationIsPending = false;
        m_terminationTimeout.cancel();
        m_application.replyToApplicationShouldTerminate(true);
        return;
    }
    auto document = documents.front();
    documents.erase(documents.begin());
    const auto alive = m_liveness.token();
    const uint64_t chain = m_terminationChain;
    const std::string name = document->displayName();
    document->autosave(
        [this, alive, chain, name, document, rest = std::move(documents)](const std::optional<Error> &error) {
            // Completions arrive on the main thread; a chain that timed out or was replaced has nothing to say.
            if (!alive || !m_terminationIsPending || m_terminationChain != chain) {
                return;
            }
            if (error && m_application.terminationIsUnattended() && document->autosavedContentsAreCurrent()) {
                // A signal or the session's end will not wait for the user, and a kill would follow: the text the file
                // could not take is in the autosave folder, and the window comes back with it, edited and saying why.
                Log::error("terminationAutosaveKeptElsewhere", [&] {
                    return LogFields{{"document", name}, {"error", error->description()}};
                });
                autosaveForTermination(rest);
                return;
            }
            if (error) {
                cancelTermination(error, name);
                return;
            }
            autosaveForTermination(rest);
        });
}

// The quit and any requested relaunch are off; the documents keep their edits and the user learns why.
void AppDelegate::cancelTermination(const std::optional<Error> &error, const std::string &documentName)
{
    m_terminationIsPending = false;
    m_reloadIsRequested = false;
    m_terminationTimeout.cancel();
    ++m_terminationChain;
    const std::string description = error ? error->description() : std::string("unknown");
    Log::error("terminationAutosaveFailed", [&] { return LogFields{{"error", description}}; });
    m_application.replyToApplicationShouldTerminate(false);
    // The document that failed kept its text in the autosave folder: the record that names it is on disk before
    // the alert shows, so a kill from here on (a logout's) still brings the text back at the next launch.
    m_application.saveRestorableStateNow();
    const std::string message = documentName.empty() ? "Quorvel couldn’t save your documents before quitting."
                                                     : "Quorvel couldn’t save “" + documentName + "” before quitting.";
    platform::Alert::run(message, description + "\n\nQuorvel is still running, so that none of your changes is lost.");
}

void AppDelegate::reload()
{
    if (m_reloadIsRequested) {
        return;
    }
    m_reloadIsRequested = true;
    Log::event("reloadRequested", [] { return LogFields{{"pid", std::to_string(getpid())}}; });
    m_application.terminate();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_appShortcutMonitor) {
        platform::KeyDispatch::removeLocalMonitor(*m_appShortcutMonitor);
    }
    Log::event("applicationWillTerminate");
    if (m_reloadIsRequested) {
        scheduleRelaunch();
    }
}

std::string AppDelegate::shellQuote(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string AppDelegate::relaunchCommand(const std::filesystem::path &executable)
{
    // Descriptor 3 is the read end of a pipe whose write end only this process holds: it reads end-of-file once
    // this process has ended (also while it waits as a zombie, and whatever process takes its number later).
    // The wait is bounded, so a stuck old process never leaves the shell behind for good.
    const std::string inner = "/usr/bin/timeout 60 /bin/cat <&3 >/dev/null 2>&1; exec 3<&-; exec " +
                              shellQuote(executable.string()) + " >/dev/null 2>&1";
    return "/usr/bin/nohup /bin/sh -c " + shellQuote(inner) + " >/dev/null 2>&1 &";
}

void AppDelegate::scheduleRelaunch()
{
    const std::string pid = std::to_string(getpid());
    const std::filesystem::path executable = Bundle::executablePath();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        Log::error("reloadScheduleFailed", [] { return LogFields{{"error", "pipe failed"}}; });
        return;
    }
    const std::string command = relaunchCommand(executable);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    GError *error = nullptr;
    const int sourceFds[] = {pipeEnds[0]};
    const int targetFds[] = {3};
    // The write end stays open (close-on-exec) until this process ends; the read end goes to the shell as 3.
    const gboolean started =
        g_spawn_async_with_pipes_and_fds(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, -1, -1, -1,
                                         sourceFds, targetFds, 1, nullptr, nullptr, nullptr, nullptr, &error);
    ::close(pipeEnds[0]);
    if (!started) {
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        ::close(pipeEnds[1]);
        Log::error("reloadScheduleFailed", [&] { return LogFields{{"error", message}}; });
        return;
    }
    // Deliberately not closed: the descriptor's end is the signal that this process has exited.
    (void)pipeEnds[1];
    Log::event("reloadScheduled", [&] { return LogFields{{"pid", pid}, {"app", executable.string()}}; });
}

} // namespace quorvel
