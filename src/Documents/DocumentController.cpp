/*
 * Keeps the program-wide controller pointer, answers what the base class asks about types and new
 * documents, and looks up or closes open documents. The open list itself belongs to the base
 * class: the lookups here walk documents() and narrow its window controllers to
 * DocumentWindowController. Closing goes windows first, then the list entry, then a delayed return
 * of freed memory. Callbacks that outlive a call hold a token from m_liveness, which the
 * destructor ends.
 */
#include "Documents/DocumentController.h"

#include "Configuration/AppConfiguration.h"
#include "Documents/Document.h"
#include "Documents/DocumentControllerPrivate.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Log.h"

namespace quorvel {

using namespace documentcontroller;

namespace {

DocumentController *s_shared = nullptr;

} // namespace

DocumentController::DocumentController()
{
    // A later controller leaves the first one in place, so shared() does not change while that one
    // lives.
    if (!s_shared) {
        s_shared = this;
    }
    quorvel::Document::setWindowControllerMaker(
        [](quorvel::Document &) { return std::make_shared<DocumentWindowController>(); });
}

DocumentController::~DocumentController()
{
    // Ended first, so that a delayed call still waiting finds its token dead and returns before it
    // touches this object.
    m_liveness.end();
    if (s_shared == this) {
        s_shared = nullptr;
    }
}

DocumentController *DocumentController::shared()
{
    return s_shared;
}

std::string DocumentController::defaultType() const
{
    return AppConfiguration::defaultDocumentType();
}

std::string DocumentController::typeForContentsOfURL(const std::filesystem::path &url) const
{
    return AppConfiguration::openingType(url, true);
}

std::shared_ptr<platform::DocumentBase> DocumentController::makeDocumentInstance(const std::string &)
{
    return std::make_shared<quorvel::Document>();
}

// Turns a plain pointer into the shared one that closeDocument() needs, comparing by address; null
// when the document is not in the open list.
std::shared_ptr<platform::DocumentBase> DocumentController::owningPointer(const platform::DocumentBase *document) const
{
    for (const auto &open : documents()) {
        if (open.get() == document) {
            return open;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<DocumentWindowController>> DocumentController::documentWindows() const
{
    std::vector<std::shared_ptr<DocumentWindowController>> result;
    for (const auto &document : documents()) {
        for (const auto &controller : document->windowControllers()) {
            if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
                result.push_back(windowController);
            }
        }
    }
    return result;
}

void DocumentController::invalidateApplicationState()
{
    if (applicationStateDidInvalidate) {
        applicationStateDidInvalidate();
    }
}

void DocumentController::closeDocument(const std::shared_ptr<platform::DocumentBase> &document)
{
    if (!document) {
        return;
    }
    const auto keep = document; // the caller's reference may live in the list emptied below
    // A copy, because removeWindowController() changes the document's own list while the loop
    // runs.
    const auto controllers = keep->windowControllers();
    for (const auto &controller : controllers) {
        controller->close();
        keep->removeWindowController(*controller);
    }
    removeDocument(*keep);
    Log::event("documentClosed", {{"url", pathOrUntitled(*keep)}});
    // A closed window's text, colouring and views were allocated on the main thread and on the colouring's
    // background threads; the allocator would otherwise keep what they freed for later allocations.
    m_freedMemoryReturn = DelayedCall(500, [] { Document::returnFreedMemory(); });
}

} // namespace quorvel
