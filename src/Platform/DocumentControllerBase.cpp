/*
 * Keeps the open documents in one list and turns a file path, a type or a restoration record into
 * a document in it. Opening and restoring follow the same path: look for the file among the open
 * documents, choose a type, make and fill the document, and then add it, so a read that throws
 * leaves the list unchanged. The recent files are a second, separate state, loaded on first use
 * and written back after each change. Paths are compared in resolved form for both.
 */
#include "Platform/DocumentControllerBase.h"

#include <algorithm>
#include <set>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "Platform/BoundedJSON.h"
#include "Platform/DocumentBase.h"
#include "Platform/FileReading.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/TypeRegistry.h"
#include "Platform/WindowController.h"

namespace quorvel::platform {

namespace {

// Resolves links in the part of the path that exists and normalizes the rest, so a file that is
// gone still gets a usable key. If resolving fails, the path is only tidied as text: "/a/./b/../c"
// becomes "/a/c".
std::filesystem::path comparable(const std::filesystem::path &url)
{
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(url, error);
    return error ? url.lexically_normal() : resolved;
}

} // namespace

DocumentControllerBase::DocumentControllerBase() = default;

DocumentControllerBase::~DocumentControllerBase()
{
    // Documents are shared and may outlive the controller, so their plain back pointer is cleared
    // here rather than left dangling.
    for (const auto &document : m_documents) {
        document->m_documentController = nullptr;
    }
}

void DocumentControllerBase::addDocument(std::shared_ptr<DocumentBase> document)
{
    // Null and already listed documents are ignored, which keeps each document in the list at most
    // once.
    if (!document || std::find(m_documents.begin(), m_documents.end(), document) != m_documents.end()) {
        return;
    }
    document->m_documentController = this;
    m_documents.push_back(std::move(document));
}

// Matches by address, not by file. Erasing drops the list's share and may destroy the document, so
// a caller that needs it afterwards must hold its own pointer.
void DocumentControllerBase::removeDocument(const DocumentBase &document)
{
    std::erase_if(m_documents, [&](const std::shared_ptr<DocumentBase> &candidate) {
        if (candidate.get() == &document) {
            // Must happen inside the predicate, while the list still keeps the document alive.
            candidate->m_documentController = nullptr;
            return true;
        }
        return false;
    });
}

std::shared_ptr<DocumentBase> DocumentControllerBase::documentForURL(const std::filesystem::path &url) const
{
    const auto wanted = comparable(url);
    for (const auto &document : m_documents) {
        // Untitled documents have no file and never match. Each file is resolved again on every
        // call, so a link changed since opening is taken into account.
        if (document->fileURL() && comparable(*document->fileURL()) == wanted) {
            return document;
        }
    }
    return nullptr;
}

std::string DocumentControllerBase::defaultType() const
{
    return UTType::plainText;
}

std::string DocumentControllerBase::typeForContentsOfURL(const std::filesystem::path &url) const
{
    std::string extension = url.extension().string();
    if (!extension.empty()) {
        // Drops the leading dot: "notes.txt" is looked up as "txt" and "a.tar.gz" as "gz". A name
        // without an extension is looked up as an empty string.
        extension.erase(0, 1);
    }
    if (auto type = TypeRegistry::shared().typeForExtension(extension)) {
        return *type;
    }
    return defaultType();
}

std::shared_ptr<DocumentBase> DocumentControllerBase::makeDocumentWithContentsOfURL(const std::filesystem::path &url,
                                                                                    const std::string &type)
{
    // The file and type are set before reading. If the read throws, the document was never listed
    // and simply goes away with this pointer.
    auto document = makeDocumentInstance(type);
    document->initializeFileURL(url);
    document->setFileType(type);
    document->readFromURL(url, type);
    return document;
}

std::shared_ptr<DocumentBase> DocumentControllerBase::makeUntitledDocumentOfType(const std::string &type)
{
    auto document = makeDocumentInstance(type);
    document->setFileType(type);
    // Gathers the numbers of the open untitled documents, counting anything below 1 as 1. With 1
    // and 3 in use the loop below stops at 2. The number is not reserved until the document is
    // added, so two calls without an add in between give the same one.
    std::set<int> used;
    for (const auto &open : m_documents) {
        if (!open->fileURL()) {
            used.insert(std::max(open->untitledNumber(), 1));
        }
    }
    int number = 1;
    while (used.contains(number)) {
        ++number;
    }
    document->setUntitledNumber(number);
    return document;
}

DocumentControllerBase::OpenResult
DocumentControllerBase::openDocumentWithContentsOfURL(const std::filesystem::path &url, bool display)
{
    // A file that is already open is not read again and its place in the recent list does not
    // change; the flag in the result tells the caller which case it was.
    if (auto existing = documentForURL(url)) {
        if (display) {
            existing->showWindows();
        }
        return {existing, true};
    }
    const auto type = typeForContentsOfURL(url);
    // Reading comes before adding and noting, so a file that fails to open enters neither list.
    auto document = makeDocumentWithContentsOfURL(url, type);
    addDocument(document);
    noteNewRecentDocumentURL(url);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
    return {document, false};
}

std::shared_ptr<WindowController> DocumentControllerBase::restoreWindow(const RestorationRecord::Window &record)
{
    // Set by one of three routes: autosaved text tied to a file, the file's own contents, or an
    // untitled document. All meet at the add below.
    std::shared_ptr<DocumentBase> document;
    if (record.fileURL) {
        if (documentForURL(*record.fileURL)) {
            Log::error("windowNotRestored", [&] {
                return LogFields{{"id", record.identifier},
                                 {"url", record.fileURL->string()},
                                 {"error", "the document is open in another window"}};
            });
            return nullptr;
        }
        std::string type;
        try {
            type = typeForContentsOfURL(*record.fileURL);
        } catch (const std::exception &) {
            // A file that is gone keeps the type it had, when its text was kept.
            if (!record.autosavedContents) {
                throw;
            }
            // The recorded type is used only if the type table still knows it; an empty or unknown
            // one becomes the default type.
            const bool knownType = !record.documentType.empty() && TypeRegistry::shared().isKnown(record.documentType);
            type = knownType ? record.documentType : defaultType();
        }
        if (record.autosavedContents) {
            document = restoreUnsavedDocument(record, type);
        }
        // Reached with no document when there was no autosaved text or it could not be read. If
        // the file is gone too, this throws and nothing is added.
        if (!document) {
            document = makeDocumentWithContentsOfURL(*record.fileURL, type);
        }
    } else {
        const bool knownType = !record.documentType.empty() && TypeRegistry::shared().isKnown(record.documentType);
        document = makeUntitledDocumentOfType(knownType ? record.documentType : defaultType());
        if (record.autosavedContents) {
            const auto file = DocumentBase::autosavedContentsFolder() / *record.autosavedContents;
            try {
                document->restoreAutosavedContents(file);
            } catch (const std::exception &error) {
                // The window comes back empty; the file, if any, stays where it is.
                Log::error("untitledContentsNotRestored", [&] {
                    return LogFields{{"id", record.identifier},
                                     {"file", file.filename().string()},
                                     {"error", error.what()}};
                });
            }
        }
    }
    addDocument(document);
    document->makeWindowControllers();
    // The first controller with a restorable window takes the state. Without one the result is
    // null, yet the document stays in the list.
    for (const auto &controller : document->windowControllers()) {
        if (controller->restorableWindow()) {
            return controller;
        }
    }
    return nullptr;
}

// A document whose own file could not take its text when it was last autosaved: it comes back with that text,
// edited and tied to its file, whatever the file holds now or whether it still exists. Absent when the autosaved
// text cannot be read (the file's contents are opened instead).
std::shared_ptr<DocumentBase> DocumentControllerBase::restoreUnsavedDocument(const RestorationRecord::Window &record,
                                                                             const std::string &type)
{
    // The caller must have checked that the record holds both autosaved contents and a file; both
    // are dereferenced unchecked.
    const auto file = DocumentBase::autosavedContentsFolder() / *record.autosavedContents;
    auto document = makeDocumentInstance(type);
    document->initializeFileURL(*record.fileURL);
    document->setFileType(type);
    // A stamp no file has: saving into the file asks the user first, as after a change on disk, so the other
    // contents it may hold by now are never replaced silently.
    document->m_fileStamp = FileReading::FileStamp{};
    try {
        document->restoreAutosavedContents(file);
    } catch (const std::exception &error) {
        Log::error("unsavedContentsNotRestored", [&] {
            return LogFields{{"id", record.identifier}, {"file", file.filename().string()}, {"error", error.what()}};
        });
        // The half-made document is dropped here, and null sends the caller on to the file itself.
        return nullptr;
    }
    Log::event("unsavedContentsRestored", [&] { return LogFields{{"id", record.identifier}}; });
    return document;
}

std::filesystem::path DocumentControllerBase::recentDocumentsFile()
{
    return Paths::stateHome() / "quorvel" / "recent-documents.json";
}

// Const because the list is a mutable cache that read-only calls may fill.
void DocumentControllerBase::loadRecentDocuments() const
{
    if (m_recentDocuments) {
        return;
    }
    // Filled before reading, so an unreadable file is tried once and not again on every call.
    m_recentDocuments.emplace();
    // No list yet, or one that cannot be read: start empty.
    if (const auto json = BoundedJSON::readFile(recentDocumentsFile(), recentDocumentsLimits,
                                                nlohmann::json::value_t::array, "recentDocumentsUnreadable")) {
        *m_recentDocuments = recentDocumentsFromJSON(*json);
    }
}

std::vector<std::filesystem::path> DocumentControllerBase::recentDocumentsFromJSON(const nlohmann::json &json)
{
    std::vector<std::filesystem::path> list;
    if (!json.is_array()) {
        return list;
    }
    for (const auto &entry : json) {
        // Entries that are not strings are skipped and do not count towards the limit. Order is
        // kept, so of 12 strings the first 10, the newest, remain.
        if (entry.is_string() && list.size() < maximumRecentDocumentCount) {
            list.emplace_back(entry.get<std::string>());
        }
    }
    return list;
}

// The list must be filled before this call, since it is dereferenced unchecked.
void DocumentControllerBase::storeRecentDocuments() const
{
    nlohmann::json json = nlohmann::json::array();
    for (const auto &url : *m_recentDocuments) {
        // JSON holds only UTF-8: a name in another encoding stays listed for this session but is not stored, so
        // it cannot keep the whole list from being written.
        const auto &name = url.native();
        if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
            json.push_back(name);
        }
    }
    try {
        Paths::createPrivateFolder(recentDocumentsFile().parent_path());
        // Mode 0600 lets only the owner read the list. A failed write is logged and the list in
        // memory stays as it is.
        Paths::writeFileAtomically(recentDocumentsFile(), json.dump(), 0600, Paths::Durability::unsynced);
    } catch (const std::exception &exception) {
        Log::error("recentDocumentsNotSaved", {{"error", exception.what()}});
    }
}

void DocumentControllerBase::noteNewRecentDocumentURL(const std::filesystem::path &url)
{
    loadRecentDocuments();
    const auto entry = comparable(url);
    auto &list = *m_recentDocuments;
    // Erasing before inserting moves a known file to the front instead of listing it twice. The
    // resolved path is stored, so a link and its target share one entry. A new file on a full list
    // makes 11 entries, and the resize drops the oldest.
    std::erase(list, entry);
    list.insert(list.begin(), entry);
    if (list.size() > maximumRecentDocumentCount) {
        list.resize(maximumRecentDocumentCount);
    }
    storeRecentDocuments();
}

std::vector<std::filesystem::path> DocumentControllerBase::recentDocumentURLs() const
{
    loadRecentDocuments();
    return *m_recentDocuments;
}

void DocumentControllerBase::clearRecentDocuments()
{
    // Replaces the list without loading the old one, then writes an empty array over the file.
    m_recentDocuments.emplace();
    storeRecentDocuments();
}

} // namespace quorvel::platform
