// Writes the restoration store over and over, as the program does while its windows change, until it is killed:
// every window's value names the same generation, counted on from the store it found at start. The kill test
// ends it at random moments; each generation written is reported on standard output.
//   RestorationStoreWriter STORE-FILE

#include <cstdio>
#include <string>

#include <glib.h>

#include "Platform/RestorationStore.h"
#include "RestorationTestSupport.h"

int main(int argc, char **argv)
{
    using namespace quorvel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: RestorationStoreWriter STORE-FILE\n");
        return 2;
    }
    test::PlainController controller;
    platform::RestorationStore store(argv[1], controller);
    long generation = 0;
    if (const auto record = store.read(); record && !record->windows.empty()) {
        if (const auto *value = record->windows.front().state.decodeData("value")) {
            generation = std::stol(value->substr(0, value->find(':')));
        }
    }
    std::vector<test::CountingController *> windows;
    for (int index = 0; index < 30; ++index) {
        auto document = controller.makeUntitledDocumentOfType("public.plain-text");
        controller.addDocument(document);
        document->makeWindowControllers();
        windows.push_back(static_cast<test::CountingController *>(document->windowControllers().front().get()));
        windows.back()->identifier = "W" + std::to_string(index);
    }
    const std::string padding(2000, 'x');
    while (true) {
        ++generation;
        for (auto *window : windows) {
            window->value = std::to_string(generation) + ":" + padding;
            window->invalidateRestorableState();
        }
        while (store.saveIsScheduled()) {
            g_main_context_iteration(nullptr, TRUE);
        }
        store.waitForWrites();
        // Each generation on the disk is reported as it is done.
        std::printf("%ld\n", generation);
        std::fflush(stdout);
    }
}
