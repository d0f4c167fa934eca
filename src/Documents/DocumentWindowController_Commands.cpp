/*
 * Finds the source viewer that bookmark and indentation commands act on, and carries out a forced
 * reread from disk and a change of display type. The reread drops the viewer and its saved view
 * state at once, but installs the new viewer only in the callback. The display type change
 * reinstalls straight away.
 */
#include "Documents/DocumentWindowController.h"

#include "Documents/DocumentWindowControllerPrivate.h"
#include "Platform/Log.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

// A missing source, one without text commands and one not shown in a window all give null.
TextCommandSource *DocumentWindowController::bookmarkSource() const
{
    auto *text = dynamic_cast<TextCommandSource *>(m->source.get());
    return text && text->isShownInWindow() ? text : nullptr;
}

TextCommandSource *DocumentWindowController::indentationSource() const
{
    auto *text = dynamic_cast<TextCommandSource *>(m->source.get());
    return text && text->supportsIndentation() && text->isShownInWindow() ? text : nullptr;
}

bool DocumentWindowController::canForceReloadFile() const
{
    return appDocument() && m->viewController && !m->openingFileURL;
}

void DocumentWindowController::forceReloadFile()
{
    if (!canForceReloadFile()) {
        return;
    }
    quorvel::Document *document = appDocument();
    if (m->viewController) {
        m->viewController->viewerDisconnect();
    }
    installViewerView(nullptr);
    // From here until the callback installs a viewer, `canForceReloadFile` is false, so a repeated
    // command does nothing.
    m->viewController.reset();
    m->viewerHasBegun = false;
    m->viewerIsReady = false;
    m->installedPresentation.reset();
    m->rememberedSplitRestorationValues.clear();
    // These belong to the old text; cleared, the new viewer starts at scroll 0,0 with an empty
    // selection at 0.
    m->state.viewerRestorationValue.reset();
    m->state.imagePermissions.reset();
    m->state.selectionLocation = 0;
    m->state.selectionLength = 0;
    m->state.selectionBackwards = false;
    m->state.scrollX = 0;
    m->state.scrollY = 0;
    invalidateWindowState();

    const auto alive = m->liveness.token();
    std::weak_ptr<platform::DocumentBase> weakDocument = document->weak_from_this();
    document->rereadIfChangedOnDisk([this, alive, weakDocument](const std::optional<Error> &error) {
        // The controller may be gone, the window may show another document, or another path may
        // have installed a viewer during the reread; each case ends here.
        auto current = weakDocument.lock();
        if (!alive || !current || this->document() != current.get() || m->viewController) {
            return;
        }
        // Runs even after a failed reread, since the old viewer is already gone; the error is
        // reported afterwards, against the new viewer.
        installAppropriateViewer(true);
        if (error) {
            viewerDidBecomeReady(error);
        }
    });
}

void DocumentWindowController::setDisplayType(const std::optional<std::string> &type)
{
    quorvel::Document *document = appDocument();
    const std::string storageType =
        document && !document->fileType().empty() ? document->fileType() : AppConfiguration::defaultDocumentType();
    // Choosing the document's own type clears the override instead of storing it, so the record
    // carries a type only when it differs.
    if (!type || *type == storageType) {
        m->state.displayType.reset();
    } else {
        m->state.displayType = type;
    }
    installAppropriateViewer(false);
    invalidateWindowState();
    Log::event("documentDisplayTypeChanged", [&] {
        return LogFields{{"displayType", displayType()},
                         {"storageType", document && !document->fileType().empty() ? document->fileType() : "unknown"},
                         {"title", m->window->title().empty() ? "untitled" : m->window->title()}};
    });
}

} // namespace quorvel
