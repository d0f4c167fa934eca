/*
 * Aborts when a restoration value that decodes does not decode to an equal value after being
 * encoded. The input is first taken as a whole record, whose application and window values go to
 * two lambdas; the window one passes its split's viewer positions on to a third. The raw input
 * then goes to the same three lambdas, so each inner reader also meets bytes that no outer reader
 * has accepted.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "App/ApplicationState.h"
#include "Documents/DocumentWindowState.h"
#include "Platform/RestorationRecord.h"
#include "Viewers/FanoutViewController.h"
#include "Viewers/SplitViewLayout.h"

// The readers of what a relaunch takes back: the store's file, the application's record, each window's record
// and the split's restoration value inside it, with its panes' positions. None crashes, and whatever one reads it
// writes back so that it reads the same again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto readPanePositions = [](const std::string &value) {
        if (const auto positions = FanoutViewController::decodePositions(value)) {
            const auto encoded = FanoutViewController::encodePositions(*positions);
            // Positions that were read must be writable, so a missing encoding aborts too, unlike
            // for the window state and the whole record below.
            if (!encoded || FanoutViewController::decodePositions(*encoded) != positions) {
                std::abort();
            }
        }
    };
    auto readWindowState = [&readPanePositions](std::string_view value) {
        if (const auto state = DocumentWindowState::decode(value)) {
            const auto again = state->encode();
            if (again && DocumentWindowState::decode(*again) != state) {
                std::abort();
            }
            // Checked even when the state itself could not be encoded, since the split's value
            // makes its own round trip.
            if (state->viewerRestorationValue) {
                if (const auto split = SplitViewRestoration::decode(*state->viewerRestorationValue)) {
                    const auto encoded = split->encode();
                    if (!encoded || SplitViewRestoration::decode(*encoded) != split) {
                        std::abort();
                    }
                    readPanePositions(split->viewers);
                }
            }
        }
    };
    auto readApplicationState = [](std::string_view value) {
        if (const auto state = ApplicationState::decode(value)) {
            if (ApplicationState::decode(state->encode()) != state) {
                std::abort();
            }
        }
    };
    if (const auto record = platform::RestorationRecord::decode(text)) {
        const auto encoded = record->encode();
        if (encoded && platform::RestorationRecord::decode(*encoded) != record) {
            std::abort();
        }
        // Null means there is no application value to check; the windows are still gone through.
        if (const auto *value = record->application.decodeData(ApplicationState::restorationKey)) {
            readApplicationState(*value);
        }
        for (const auto &window : record->windows) {
            if (const auto *value = window.state.decodeData(DocumentWindowState::restorationKey)) {
                readWindowState(*value);
            }
        }
    }
    readApplicationState(text);
    readWindowState(text);
    readPanePositions(std::string(text));
    return 0;
}
