#include "Documents/Document.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <malloc.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"
#include "Platform/WindowController.h"

namespace quorvel {

namespace {

Document::WindowControllerMaker &windowControllerMaker()
{
    static Document::WindowControllerMaker maker;
    return maker;
}

const char *text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

void Document::setWindowControllerMaker(WindowControllerMaker maker)
{
    windowControllerMaker() = std::move(maker);
}

Document::Document()
{
    setHasUndoManager(true);
    Log::event("documentInitialized");
}

void Document::makeWindowControllers()
{
    if (!windowControllers().empty() || !windowControllerMaker()) {
        return;
    }
    auto controller = windowControllerMaker()(*this);
    if (!controller) {
        return;
    }
    addWindowController(controller);
    if (auto *receiver = dynamic_cast<DocumentWindowReceiver *>(controller.get())) {
        receiver->attachDocument();
    }
    Log::event("documentWindowCreated", {{"title", displayName()}});
}

void Document::read(std::string bytes, const std::string &type)
{
    if (!AppConfiguration::pdfOpeningAllowed() && type == UTType::pdf) {
        throw AppConfiguration::pdfOpeningDisabledError(std::nullopt);
    }
    if (!isMainThread()) {
        std::fputs("Document read off the main thread\n", stderr);
        std::abort();
    }
    setBytes(std::make_shared<const std::string>(std::move(bytes)));
    const auto held = m_data; // whatever the windows do meanwhile
    sendToWindows(*held);
    Log::event("documentRead", {{"bytes", std::to_string(held->size())}, {"type", type}});
}

const std::string &Document::data() const
{
    // Once produced, the bytes stay in the pending edit, which the viewers that reported it may share.
    return m_pendingData ? m_pendingData->bytes() : *m_data;
}

std::shared_ptr<const std::string> Document::sharedData() const
{
    if (m_pendingData) {
        return {m_pendingData, &m_pendingData->bytes()};
    }
    return m_data;
}

bool Document::isEmpty() const
{
    if (m_pendingData && m_pendingData->isReproducible()) {
        return m_pendingData->size() == 0;
    }
    return data().empty();
}

bool Document::hasData(std::string_view bytes) const
{
    if (m_pendingData && m_pendingData->isReproducible()) {
        return m_pendingData->reproduces(bytes);
    }
    return data() == bytes;
}

// A save takes its own copy of the bytes: bytes a viewer holds for the document are made for it alone.
std::string Document::data(const std::string &type)
{
    // The undo step of an edit made just before (its group closes when the main loop is next idle) counts as
    // saved with it, so the document is clean once the bytes are written.
    if (auto *undo = undoManager()) {
        undo->endAutomaticGrouping();
    }
    std::string bytes = m_pendingData ? m_pendingData->copyBytes() : *m_data;
    Log::event("documentWritten", {{"bytes", std::to_string(bytes.size())}, {"type", type}});
    return bytes;
}

void Document::acceptData(const std::string &bytes)
{
    setBytes(std::make_shared<const std::string>(bytes));
    // The edited state is the viewer's own undo's business, but the bytes must reach the next autosave even when
    // the edit was merged into an earlier undo step.
    noteContentsChanged();
}

void Document::acceptPendingData(const std::shared_ptr<PendingViewerData> &data)
{
    if (!data) {
        return;
    }
    setBytes(data); // the pending edit holds the bytes now
    noteContentsChanged();
}

bool Document::holdDataThrough(const std::shared_ptr<PendingViewerData> &data)
{
    if (!data || !data->isReproducible() || data == m_pendingData || !mayLetViewerHoldBytes()) {
        return false;
    }
    auto held = heldBytes();
    if (!held || held->empty() || static_cast<int64_t>(held->size()) != data->size()) {
        Log::event("documentBytesKept", {{"bytes", std::to_string(held ? held->size() : 0)}});
        return false;
    }
    // Compared on idle turns: a large text never holds up the main loop. The check belongs to this document, so
    // it never answers a document that is gone.
    m_reproductionCheck = std::make_unique<ReproductionCheck>(data, std::move(held), [this, data](bool reproduces) {
        auto check = std::move(m_reproductionCheck);
        const auto size = check->bytes()->size();
        // Only the very bytes compared, still unchanged and still all the document holds, are let go of.
        if (!reproduces || heldBytes() != check->bytes() || !mayLetViewerHoldBytes()) {
            Log::event("documentBytesKept", {{"bytes", std::to_string(size)}});
            return;
        }
        setBytes(data);
        check.reset();
        Log::event("documentBytesHeldByViewer", {{"bytes", std::to_string(size)}});
        if (size >= largeBytes) {
            // On a turn of its own.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer) -> gboolean {
                    returnFreedMemory();
                    return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
        }
    });
    return true;
}

// Bytes of a large file, once let go of, come back to the system: the allocator keeps large blocks it freed
// for later ones otherwise.
void Document::returnFreedMemory()
{
    const auto start = std::chrono::steady_clock::now();
    malloc_trim(0);
    Log::event("documentMemoryTrimmed", [&] {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        return LogFields{{"ms", std::to_string(elapsed.count())}};
    });
}

// Only bytes that are saved or read as they are: should the viewer fail to make them, an edit's bytes would exist
// nowhere else.
bool Document::mayLetViewerHoldBytes() const
{
    return !isDocumentEdited() && !hasUnautosavedChanges() && !(m_pendingData && !m_pendingData->isProduced());
}

std::shared_ptr<const std::string> Document::heldBytes() const
{
    if (!m_pendingData) {
        return m_data;
    }
    if (!m_pendingData->isProduced()) {
        return nullptr;
    }
    return {m_pendingData, &m_pendingData->bytes()};
}

const std::shared_ptr<const std::string> &Document::emptyBytes()
{
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}

void Document::setBytes(std::shared_ptr<const std::string> bytes)
{
    m_reproductionCheck.reset();
    m_data = std::move(bytes);
    m_pendingData.reset();
}

void Document::setBytes(const std::shared_ptr<PendingViewerData> &data)
{
    m_reproductionCheck.reset();
    m_pendingData = data;
    m_data = emptyBytes();
}

void Document::acceptUndoableData(const std::string &bytes, const std::string &undoActionName, bool notifyViewers,
                                  const std::optional<Restoration> &restoration)
{
    if (bytes == data()) {
        return;
    }
    auto previous = data();
    if (auto *undo = undoManager()) {
        std::optional<Restoration> swapped;
        if (restoration) {
            swapped = Restoration{restoration->after, restoration->before, restoration->apply};
        }
        // The undo manager belongs to this document, so its actions never outlive `this`.
        undo->registerUndo(this, [this, previous = std::move(previous), undoActionName, swapped] {
            acceptUndoableData(previous, undoActionName, true, swapped);
        });
        undo->setActionName(undoActionName);
    }
    setBytes(std::make_shared<const std::string>(bytes));
    if (!undoManager()) {
        updateChangeCount(platform::ChangeKind::Done);
    }
    if (notifyViewers) {
        const auto held = m_data;
        sendToWindows(*held);
    }
    if (restoration && restoration->apply) {
        restoration->apply(restoration->after, notifyViewers);
    }
    const auto *undo = undoManager();
    Log::event("documentUndoableDataChanged", {{"undoing", text(undo && undo->isUndoing())},
                                               {"redoing", text(undo && undo->isRedoing())},
                                               {"bytes", std::to_string(bytes.size())}});
}

void Document::restoreUntitledData(const std::string &bytes)
{
    if (fileURL() || !isEmpty() || bytes.empty()) {
        return;
    }
    setBytes(std::make_shared<const std::string>(bytes));
    updateChangeCount(platform::ChangeKind::Done);
    const auto held = m_data;
    sendToWindows(*held);
}

void Document::didSetFileURL()
{
    if (!fileURL()) {
        return;
    }
    try {
        setFileType(AppConfiguration::openingType(*fileURL(), true));
    } catch (const std::exception &) {
        // A file that cannot be classified keeps the type it had.
    }
}

void Document::didFinishSaving(platform::SaveOperation operation, const std::optional<Error> &error)
{
    const auto controllers = windowControllers();
    for (const auto &controller : controllers) {
        if (auto *receiver = dynamic_cast<DocumentWindowReceiver *>(controller.get())) {
            receiver->documentDidFinishSaving(operation, error);
        }
    }
}

void Document::sendToWindows(const std::string &bytes)
{
    const auto controllers = windowControllers();
    for (const auto &controller : controllers) {
        if (auto *receiver = dynamic_cast<DocumentWindowReceiver *>(controller.get())) {
            receiver->receiveDocumentData(bytes);
        }
    }
}

} // namespace quorvel
