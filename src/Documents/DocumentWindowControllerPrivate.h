/*
 * Gathers the mutable state that the controller's source files share through `m`: the window and
 * its content, the installed viewer, the record kept for a relaunch, and the flags that pace
 * loading, reloading and recovery. A step put off for later takes a token from `liveness` and
 * tests it before it touches anything else here.
 */
#pragma once

// The document window controller's state, shared by its role files only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Documents/DocumentWindowController.h"
#include "Platform/DelayedCall.h"
#include "Platform/Liveness.h"

namespace quorvel {

struct DocumentWindowController::Internals
{
    State state;
    std::unique_ptr<DocumentWindow> window;
    std::unique_ptr<DocumentWindowContent> content;
    std::optional<std::filesystem::path> openingFileURL;
    std::shared_ptr<WindowTextViewer> sourceText;
    std::shared_ptr<ViewController> source; // sourceText's viewer
    bool restoredBookmarksArePending = false;
    Observation documentURLObservation;
    std::optional<AppConfiguration::Viewer> installedPresentation;
    std::unordered_map<AppConfiguration::Viewer, std::string> rememberedSplitRestorationValues;
    bool restoredScrollIsPending = true;
    bool restoredSelectionIsPending = true;
    bool restorationHasFinished = true;
    bool hasBecomeActive = false;
    std::shared_ptr<ViewController> viewController;
    bool viewerHasBegun = false;
    bool isSuppressingViewerChanges = false;
    bool allowReentrantViewerChanges = false;
    bool viewerIsReady = false;
    std::optional<Error> viewerError;
    std::optional<Error> saveError;
    bool closing = false;
    // Set while a responsiveness check is out, so that a second reload or typing check does not
    // start beside it.
    bool previewReloadIsPending = false;
    DelayedCall typingRecoveryWorkItem;
    // Goes up with each source change: a check begun at 4 that finds 5 here is out of date.
    int64_t typingRecoveryRevision = 0;
    bool contentWasShown = false;
    bool viewerWaitsForShow = false;
    bool waitingViewerInvalidatesState = false;
    // Deferred steps and callbacks hold this weakly and do nothing once the controller is gone.
    Liveness liveness;
};

} // namespace quorvel
