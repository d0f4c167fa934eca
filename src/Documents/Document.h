#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/DocumentBase.h"
#include "Platform/Responder.h"
#include "Platform/SavePanel.h"
#include "Viewers/ViewController.h"

namespace quorvel {

namespace platform {
class Window;
}

// What the document needs of a window controller that shows it; the document window controller implements it.
class DocumentWindowReceiver
{
public:
    virtual ~DocumentWindowReceiver() = default;
    // Attaches the document and installs the viewer for it.
    virtual void attachDocument() = 0;
    // Delivers the document's bytes to the window's viewer once it has begun; does nothing before.
    virtual void receiveDocumentData(const std::string &data) = 0;

    // A save of the document ended; `error` is absent on success.
    virtual void documentDidFinishSaving(platform::SaveOperation operation, const std::optional<Error> &error)
    {
        (void)operation;
        (void)error;
    }
};

// The document behind every window: the file's complete bytes, never interpreted here. Viewer edits arrive
// silently or as undoable steps whose undo and redo send the bytes back to every window together with the
// viewer restoration value that was in force. Along the responder chain it answers the File menu's document
// commands (saving, renaming, moving, duplicating, reverting, printing).
class Document
    : public platform::DocumentBase
    , public platform::Responder
{
public:
    // The restoration values before and after an undoable change, and how a window puts one into force
    // (the value, whether the windows were told of the change).
    struct Restoration
    {
        std::string before;
        std::string after;
        std::function<void(const std::string &, bool)> apply;
    };

    // Gives the memory that the allocator holds free back to the system ("documentMemoryTrimmed" says how long it
    // took): after a large file's bytes are let go of, and after documents close.
    static void returnFreedMemory();

    using WindowControllerMaker = std::function<std::shared_ptr<platform::WindowController>(Document &)>;
    // Installed once by the window layer; makeWindowControllers() uses it.
    static void setWindowControllerMaker(WindowControllerMaker maker);
    // The folder listed beside a window (its folder browser, when shown), where an untitled document's Save panel
    // opens. Installed by the application shell; without it, or without such a folder, the panel's default holds.
    using SavePanelFolderFinder = std::function<std::optional<std::filesystem::path>(const platform::Window &)>;
    static void setSavePanelFolderFinder(SavePanelFolderFinder finder);

    Document();

    // The bytes; a viewer's pending edit is encoded here first, and its failure is thrown (the edit stays
    // pending, so the next call tries again).
    const std::string &data() const;
    // The same bytes, shared rather than copied (they are never changed in place).
    std::shared_ptr<const std::string> sharedData() const;
    // Whether the bytes are empty, and whether they are `bytes`, without making bytes a viewer holds for the
    // document.
    bool isEmpty() const;
    bool hasData(std::string_view bytes) const;

    using platform::DocumentBase::data;

    void makeWindowControllers() override;
    void read(std::string bytes, const std::string &type) override;
    std::string data(const std::string &type) override;

    bool autosavesInPlace() const override { return true; }

    void acceptData(const std::string &bytes);
    // The same for an edit whose bytes are produced only when they are asked for.
    void acceptPendingData(const std::shared_ptr<PendingViewerData> &data);
    // A viewer can make this document's bytes again from its text (PendingViewerData::isReproducible): once a
    // comparison on idle turns (ReproductionCheck) found that it gives exactly the bytes held, and the document
    // still holds those very bytes, saved or as read, it keeps `data` instead of its own copy until new bytes come.
    // Not a change: the edited state, the change count and the undo steps stay as they are. False when the bytes
    // are kept at once (an edited document, an edit not yet encoded, no bytes, another size); true when the
    // comparison began.
    bool holdDataThrough(const std::shared_ptr<PendingViewerData> &data);

    // Whether a viewer holds the bytes in place of the document's copy (holdDataThrough), not yet made again.
    bool bytesAreHeldByViewer() const
    {
        return m_pendingData && m_pendingData->isReproducible() && !m_pendingData->isProduced();
    }

    void acceptUndoableData(const std::string &bytes, const std::string &undoActionName, bool notifyViewers = false,
                            const std::optional<Restoration> &restoration = std::nullopt);
    void restoreUntitledData(const std::string &bytes);

    // ---- Commands ----
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, platform::MenuItem *sender) override;
    bool validateMenuItem(platform::MenuItem &item) override;

    // Asks the user, then reads the file again, discarding what was not saved.
    void revertToSavedFile();
    // Re-reads a clean document whose file changed on disk; never touches unsaved changes. The completion gets
    // the error of a failed check or read.
    void rereadIfChangedOnDisk(std::function<void(const std::optional<Error> &)> completion);
    // The sender's represented object, a type identifier, becomes the display type.
    void changeDisplayType(platform::MenuItem *sender);
    void applyDisplayStyle(const std::string &style);
    // An untitled document's name carries the extension of the type it is shown as ("Untitled.html").
    std::string displayName() const override;
    // The Save panel's folder and proposed name.
    void prepareSavePanel(platform::SavePanel::Options &options) const;
    std::optional<std::string> fileNameExtension(const std::string &type) const;
    // The viewer's print job, else the document's bytes as plain text; throws Error for bytes that are not UTF-8.
    std::shared_ptr<PrintOperation> printOperation(const PrintSettings &settings);

    void saveDocument();
    // The Save panel, then a save to the chosen file; a failure is shown. The completion, if any, learns whether
    // the document is now in that file (false also when the user cancelled the panel).
    void saveDocumentAs(std::function<void(bool saved)> completion = nullptr);
    void renameDocument();
    void moveDocument();
    void duplicateDocument();
    void printDocument();
    void saveDocumentToPDF();

protected:
    void didSetFileURL() override;
    void didFinishSaving(platform::SaveOperation operation, const std::optional<Error> &error) override;

private:
    void sendToWindows(const std::string &bytes);
    // Reads the file again in place of the document's bytes and clears the undo list and the edited state
    // (inside an activity of this document).
    void revertNow(const std::filesystem::path &url, const std::string &type);
    // Moves the document's file there (never over an existing file) and follows it.
    void moveFile(const std::filesystem::path &destination);

    bool mayLetViewerHoldBytes() const;
    static constexpr size_t largeBytes = size_t(1) << 20;
    // The bytes held, shared with a comparison of them; none while an edit is not yet encoded.
    std::shared_ptr<const std::string> heldBytes() const;
    static const std::shared_ptr<const std::string> &emptyBytes();
    void setBytes(std::shared_ptr<const std::string> bytes);
    void setBytes(const std::shared_ptr<PendingViewerData> &data);

    std::shared_ptr<const std::string> m_data = emptyBytes(); // never changed in place: comparisons share it
    // A viewer's edit not yet encoded, or the bytes a viewer makes again: when present, it holds the document's
    // bytes instead of m_data.
    std::shared_ptr<PendingViewerData> m_pendingData;
    // A viewer's offer to hold the bytes, compared with them before it replaces them.
    std::unique_ptr<ReproductionCheck> m_reproductionCheck;
};

} // namespace quorvel
