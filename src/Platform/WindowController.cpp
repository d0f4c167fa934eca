/*
 * Passes state changes of any window controller to one handler shared by the whole process,
 * calling it directly within invalidateRestorableState.
 */
#include "Platform/WindowController.h"

namespace quorvel::platform {

namespace {

WindowController::InvalidationHandler &invalidationHandler()
{
    // Created on first use, so it exists even if a handler is installed during static
    // initialization.
    static WindowController::InvalidationHandler handler;
    return handler;
}

} // namespace

void WindowController::invalidateRestorableState()
{
    if (const auto &handler = invalidationHandler()) {
        handler(*this);
    }
}

void WindowController::setInvalidationHandler(InvalidationHandler handler)
{
    invalidationHandler() = std::move(handler);
}

} // namespace quorvel::platform
