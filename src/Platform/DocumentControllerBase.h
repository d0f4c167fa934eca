#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BoundedJSON.h"
#include "Platform/RestorationRecord.h"

namespace quorvel::platform {

class DocumentBase;
class WindowController;

// The base of the application's document controller: the list of open documents, the typing, making and
// opening of documents, untitled numbering and the recent-documents list (kept as JSON in the state folder).
// Main thread only.
class DocumentControllerBase
{
public:
    DocumentControllerBase();
    virtual ~DocumentControllerBase();
    DocumentControllerBase(const DocumentControllerBase &) = delete;
    DocumentControllerBase &operator=(const DocumentControllerBase &) = delete;

    const std::vector<std::shared_ptr<DocumentBase>> &documents() const { return m_documents; }

    void addDocument(std::shared_ptr<DocumentBase> document);
    void removeDocument(const DocumentBase &document);
    // The open document whose file is `url` (compared after resolving links and relative parts), if any.
    std::shared_ptr<DocumentBase> documentForURL(const std::filesystem::path &url) const;

    virtual std::string defaultType() const;
    // The type a file is opened as; throws Error when it cannot be opened. The default asks the type table by
    // the file-name extension.
    virtual std::string typeForContentsOfURL(const std::filesystem::path &url) const;
    // A new, empty document object for `type` (not yet added to the list).
    virtual std::shared_ptr<DocumentBase> makeDocumentInstance(const std::string &type) = 0;

    // Reads a file into a new document (not added to the list); throws Error.
    std::shared_ptr<DocumentBase> makeDocumentWithContentsOfURL(const std::filesystem::path &url,
                                                                const std::string &type);
    // A new untitled document with the lowest free untitled number (not added to the list).
    std::shared_ptr<DocumentBase> makeUntitledDocumentOfType(const std::string &type);

    struct OpenResult
    {
        std::shared_ptr<DocumentBase> document;
        bool documentWasAlreadyOpen = false;
    };

    // Returns the open document of the file, or types, reads and adds a new one and notes it as recent; with
    // `display` the document makes and shows its windows. Throws Error when the file cannot be opened.
    OpenResult openDocumentWithContentsOfURL(const std::filesystem::path &url, bool display);

    // ---- Restoration ----
    // Reopens the document of a window the restoration store brings back (its file, an untitled document of the
    // stored type with its autosaved contents, or a document tied to its file with the autosaved contents its file
    // could not take), adds it and makes its window controllers; returns the
    // controller that takes the window's state. Null when the document is open already (its window came back
    // first). Throws Error when the file cannot be opened.
    virtual std::shared_ptr<WindowController> restoreWindow(const RestorationRecord::Window &record);

    // ---- Recent documents ----
    void noteNewRecentDocumentURL(const std::filesystem::path &url);
    std::vector<std::filesystem::path> recentDocumentURLs() const;
    void clearRecentDocuments();
    static constexpr size_t maximumRecentDocumentCount = 10;
    // The file the list is kept in, and what it may hold (a few paths, so a megabyte is plenty).
    static std::filesystem::path recentDocumentsFile();
    static constexpr BoundedJSON::Limits recentDocumentsLimits{.maximumBytes = std::size_t(1) << 20, .maximumDepth = 8};
    // The list a parsed file holds: its strings, at most maximumRecentDocumentCount of them.
    static std::vector<std::filesystem::path> recentDocumentsFromJSON(const nlohmann::json &json);

private:
    std::shared_ptr<DocumentBase> restoreUnsavedDocument(const RestorationRecord::Window &record,
                                                         const std::string &type);
    void loadRecentDocuments() const;
    void storeRecentDocuments() const;

    std::vector<std::shared_ptr<DocumentBase>> m_documents;
    mutable std::optional<std::vector<std::filesystem::path>> m_recentDocuments;
};

} // namespace quorvel::platform
