#include "Documents/DocumentWindowController.h"

#include "Platform/Log.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

TextCommandSource *DocumentWindowController::bookmarkSource() const
{
    auto *text = dynamic_cast<TextCommandSource *>(m_source.get());
    return text && text->isShownInWindow() ? text : nullptr;
}

TextCommandSource *DocumentWindowController::indentationSource() const
{
    auto *text = dynamic_cast<TextCommandSource *>(m_source.get());
    return text && text->supportsIndentation() && text->isShownInWindow() ? text : nullptr;
}

bool DocumentWindowController::canForceReloadFile() const
{
    return appDocument() && m_viewController && !m_openingFileURL;
}

void DocumentWindowController::forceReloadFile()
{
    if (!canForceReloadFile()) {
        return;
    }
    quorvel::Document *document = appDocument();
    if (m_viewController) {
        m_viewController->viewerDisconnect();
    }
    installViewerView(nullptr);
    m_viewController.reset();
    m_viewerHasBegun = false;
    m_viewerIsReady = false;
    m_installedPresentation.reset();
    m_rememberedSplitRestorationValues.clear();
    m_state.viewerRestorationValue.reset();
    m_state.imagePermissions.reset();
    m_state.selectionLocation = 0;
    m_state.selectionLength = 0;
    m_state.selectionBackwards = false;
    m_state.scrollX = 0;
    m_state.scrollY = 0;
    invalidateWindowState();

    const auto alive = m_liveness.token();
    std::weak_ptr<platform::DocumentBase> weakDocument = document->weak_from_this();
    document->rereadIfChangedOnDisk([this, alive, weakDocument](const std::optional<Error> &error) {
        auto current = weakDocument.lock();
        if (!alive || !current || this->document() != current.get() || m_viewController) {
            return;
        }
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
    if (!type || *type == storageType) {
        m_state.displayType.reset();
    } else {
        m_state.displayType = type;
    }
    installAppropriateViewer(false);
    invalidateWindowState();
    Log::event("documentDisplayTypeChanged", [&] {
        return LogFields{{"displayType", displayType()},
                         {"storageType", document && !document->fileType().empty() ? document->fileType() : "unknown"},
                         {"title", m_window->title().empty() ? "untitled" : m_window->title()}};
    });
}

} // namespace quorvel
