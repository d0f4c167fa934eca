#include "App/Program.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <glib.h>
#include <malloc.h>

#include "App/AppDelegate.h"
#include "App/WebViewerModule.h"
#include "App/Wiring.h"
#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentController.h"
#include "FolderBrowser/FolderBrowserModel.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/Logger.h"
#include "Platform/Rendering.h"

namespace {

// When the last poll of the main loop returned: what runs from then until the next poll is one turn of the loop.
gint64 s_turnStarted = 0;

// Polls as GLib does, and puts a turn that kept the loop from answering for more than a frame (16 ms) in the debug
// log ("mainLoopLongTurn milliseconds=…"), so that a measurement from outside sees where the program was
// unresponsive.
gint pollTimingTurns(GPollFD *descriptors, guint count, gint timeout)
{
    if (s_turnStarted != 0) {
        const gint64 turn = g_get_monotonic_time() - s_turnStarted;
        if (turn > 16'000) {
            static const quorvel::Logger logger = quorvel::AppLogging::regular("MainLoop");
            logger.log(quorvel::LogType::Debug, "mainLoopLongTurn milliseconds=%ld", static_cast<long>(turn / 1000));
        }
    }
    const gint ready = g_poll(descriptors, count, timeout);
    s_turnStarted = g_get_monotonic_time();
    return ready;
}

// Before any thread starts. Every colouring scan of a file runs on a thread of its own, and the allocator gives
// new threads arenas of their own, up to eight per processor: what a closed window's scans had allocated stayed
// free in them, scattered, and opening and closing the same 49 files grew the program by some 30 MB each time.
// With four arenas the next windows' allocations find that memory again. A choice made in the environment stands.
void limitAllocatorArenas()
{
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max"))) {
        return;
    }
    mallopt(M_ARENA_MAX, 4);
}

} // namespace

namespace quorvel {

int runProgram(int argc, char **argv)
{
    limitAllocatorArenas();
    prepareWebViewerEnvironment();
    Logger::installWriter();
    // Before GTK opens the display: without a GPU, windows are drawn through cairo instead of software OpenGL.
    platform::prepareRendering();
    // The document controller comes first: every other object reaches the open documents through it.
    DocumentController documentController;
    Application application;
    AppDelegate delegate(application, documentController);
    wireProgram(application, delegate, documentController);
    Log::event("main", [] { return LogFields{{"bundle", Bundle::applicationFolder().string()}}; });
    // The editor-page catalogue is read while GTK starts and the first open request is batched; the delegate
    // waits for it before anything is opened, so every document sees the complete catalogue.
    std::thread catalogue([] {
        try {
            AppConfiguration::loadQuorvelEditors();
        } catch (const std::exception &error) {
            Log::error("quorvelEditorScanFailed", [&] { return LogFields{{"error", error.what()}}; });
        }
    });
    std::once_flag catalogueJoined;
    auto waitForCatalogue = [&] { std::call_once(catalogueJoined, [&] { catalogue.join(); }); };
    delegate.setCatalogueBarrier(waitForCatalogue);
    g_main_context_set_poll_func(g_main_context_default(), pollTimingTurns);
    const int status = application.run(argc, argv);
    waitForCatalogue();
    // Folder listings still running use the configuration's tables, which exit destroys: they stop before
    // using them again, and a listing held up by a slow file system does not hold up the exit.
    FolderBrowser::FolderTree::abandonBackgroundWork();
    unwireProgram();
    return status;
}

} // namespace quorvel
