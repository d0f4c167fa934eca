#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileReading.h"
#include "Platform/Observers.h"
#include "Platform/ScopedSource.h"

namespace quorvel::platform {

class DocumentControllerBase;
class UndoManager;
class WindowController;

enum class ChangeKind : uint8_t
{
    Done,
    Undone,
    Redone,
    Cleared,
    Autosaved,
};

enum class SaveOperation : uint8_t
{
    Save,     // into the document's own file
    SaveAs,   // into another file, which becomes the document's file
    SaveTo,   // a copy; the document keeps its file and its edited state
    Autosave, // in place, into the document's own file, without clearing the edited state
    // An untitled document's contents, or those of a document whose own file could not take them, kept outside the
    // user's files (see autosavedContentsFileURL) so that a quit never loses them; the document stays as it was
    // (untitled or tied to its file) and edited.
    AutosaveElsewhere,
};

struct SaveOptions
{
    // Write even though the file changed on disk since the document last read or wrote it (the user chose to
    // overwrite).
    bool overwriteChangedFile = false;
};

// The base of every document: a file URL (observable), a type, a display name, a change count tied to its undo
// manager, read and write hooks, atomic saving that keeps the file's permissions and refuses to overwrite a file
// that changed on disk since it was read or written, revert, autosave in place and a queue of activities that
// keeps reads, reverts and saves of one document from interleaving.
//
// Documents live on the main thread and are always owned through std::shared_ptr (asynchronous steps hold them
// weakly). Writing happens on a worker thread with a copy of the bytes; completions come back on the default
// main context.
class DocumentBase : public std::enable_shared_from_this<DocumentBase>
{
public:
    using Completion = std::function<void(const std::optional<Error> &)>;

    DocumentBase();
    virtual ~DocumentBase();
    DocumentBase(const DocumentBase &) = delete;
    DocumentBase &operator=(const DocumentBase &) = delete;

    // ---- File ----
    const std::optional<std::filesystem::path> &fileURL() const { return m_fileURL; }

    // Stores the URL, runs didSetFileURL() and then tells the observers (previous, new) when it changed, so they
    // see whatever the subclass derives from the new URL.
    void setFileURL(const std::optional<std::filesystem::path> &url);
    Observation observeFileURL(
        std::function<void(const std::optional<std::filesystem::path> &, const std::optional<std::filesystem::path> &)>
            observer);

    // A file moved to the Trash is still the document's file: when the file is no longer at its place and a Trash
    // holds the same file (see Trash::locate), the document takes the file's place in the Trash as its file URL;
    // when the file it so followed is put back where it came from, the document follows it back. Queued after the
    // document's reads and saves under way. The document watches its file's place and does this when the file
    // goes; a save into its own file does it first too.
    void followTrashedFile();

    const std::string &fileType() const { return m_fileType; }

    void setFileType(const std::string &type) { m_fileType = type; }

    // The file as the document last read or wrote it: saving into a file with another stamp (replaced, rewritten
    // or touched since) is refused unless the user chose to overwrite it.
    const std::optional<FileReading::FileStamp> &fileStamp() const { return m_fileStamp; }

    void setFileStamp(const std::optional<FileReading::FileStamp> &stamp) { m_fileStamp = stamp; }

    // The file's name, or "Untitled" / "Untitled N" for a document without a file.
    virtual std::string displayName() const;

    int untitledNumber() const { return m_untitledNumber; }

    void setUntitledNumber(int number) { m_untitledNumber = number; }

    // ---- Hooks ----
    // Takes the file's bytes (on the main thread; moved in, so a large file is never copied). Throws Error to
    // refuse them.
    virtual void read(std::string bytes, const std::string &type) = 0;
    // The bytes to write for `type` (on the main thread).
    virtual std::string data(const std::string &type) = 0;

    virtual bool autosavesInPlace() const { return false; }

    // ---- Undo and change count ----
    void setHasUndoManager(bool hasUndoManager);

    bool hasUndoManager() const { return m_undoManager != nullptr; }

    UndoManager *undoManager() const { return m_undoManager.get(); }

    void updateChangeCount(ChangeKind kind);

    bool isDocumentEdited() const { return m_changeCount != 0; }

    bool hasUnautosavedChanges() const { return m_changeGeneration != m_autosavedGeneration; }

    // The contents changed in a way the change count may not see (an edit merged into an earlier undo action):
    // the next autosave writes them. Does not change the edited state.
    void noteContentsChanged();

    int64_t changeCount() const { return m_changeCount; }

    // Called after every change of the edited state or the change count.
    Observation observeChanges(std::function<void()> observer);

    // ---- Reading and reverting ----
    // Reads the whole file without blocking on special files and hands its bytes to read(); records the file's
    // modification date. Main thread; throws Error.
    void readFromURL(const std::filesystem::path &url, const std::string &type);
    // Queued: re-reads the file, then clears the undo list and the edited state. On failure nothing changes.
    void revertToContentsOfURL(const std::filesystem::path &url, const std::string &type, Completion completion);

    // ---- Saving ----
    // Queued: takes the bytes from data(type), writes them atomically on a worker thread and then updates the
    // file URL, type, modification date and change count as `operation` asks. On failure the document stays as
    // it was (still edited) and the completion receives the error.
    void saveToURL(const std::filesystem::path &url, const std::string &type, SaveOperation operation,
                   Completion completion, SaveOptions options = {});
    // Saves into the document's own file (an error when it has none).
    void save(Completion completion, SaveOptions options = {});
    // Writes unautosaved changes of a document that autosaves in place: into its file, or, for an untitled
    // document with contents, into its autosave file in the state folder. Does nothing (successfully) otherwise.
    // When the file refuses them (changed on disk, not writable, gone, a full disk) they go into the document's
    // autosave file instead, and the completion still receives the file's error.
    void autosave(Completion completion);

    // Where the document's contents were last autosaved outside its own file, if anywhere: an untitled
    // document's, or those its file could not take. A successful save into its file, a revert or a close without
    // saving removes it.
    const std::optional<std::filesystem::path> &autosavedContentsFileURL() const { return m_autosavedContentsFileURL; }

    // The autosave file holds the document's latest contents (those its own file could not take): nothing is lost
    // if the program ends now.
    bool autosavedContentsAreCurrent() const
    {
        return m_autosavedContentsFileURL && m_autosavedContentsGeneration == m_changeGeneration;
    }

    // Takes back what the document had autosaved into `file` (a regular file, not a link): the document reads it,
    // counts as edited (and, with a file of its own, as not autosaved yet), and keeps the file as its autosave
    // file. Throws Error when it cannot be read.
    void restoreAutosavedContents(const std::filesystem::path &file);

    // Removes the document's autosave file (the user discarded the changes, or they were saved into a file).
    void discardAutosavedContents();
    // The folder that holds the autosave files of untitled documents.
    static std::filesystem::path autosavedContentsFolder();
    // The delay after a change before autosaving in place runs; 0 switches the timer off. Process-wide.
    static double autosaveDelay();
    static void setAutosaveDelay(double seconds);

    // Runs `activity` once every earlier activity of this document has called its `finish`; activities run on
    // the main thread, in order.
    void performActivity(std::function<void(std::function<void()> finish)> activity);

    bool hasActivity() const { return m_activityRunning; }

    // ---- Window controllers ----
    const std::vector<std::shared_ptr<WindowController>> &windowControllers() const { return m_windowControllers; }

    void addWindowController(std::shared_ptr<WindowController> controller);
    void removeWindowController(const WindowController &controller);

    virtual void makeWindowControllers() {}

    void showWindows();

    DocumentControllerBase *documentController() const { return m_documentController; }

protected:
    // Runs inside setFileURL after the URL is stored and before observers hear of it.
    virtual void didSetFileURL() {}

    // Runs on the main thread when a save of any kind ended, before its completion; `error` is absent on success.
    virtual void didFinishSaving(SaveOperation operation, const std::optional<Error> &error)
    {
        (void)operation;
        (void)error;
    }

    // Writes `bytes` to `url` so that a failure leaves the old file whole and the file stays what it was (see
    // Paths::saveDocumentFile), and returns the stamp of the file written (absent: the file is examined
    // afterwards). Runs on a worker thread; overridden by tests to inject failures.
    virtual std::optional<FileReading::FileStamp> writeContents(const std::filesystem::path &url,
                                                                const std::string &bytes) const;

    // Sets the URL without the subclass's extensions or observers (the opening flow, which already knows the type).
    void initializeFileURL(const std::optional<std::filesystem::path> &url);

private:
    friend class DocumentControllerBase;

    std::filesystem::path newAutosavedContentsFile() const;
    void autosaveElsewhere(Completion completion);
    void runNextActivity();
    // followTrashedFile() at once; true when the file URL changed.
    bool followTrashedFileNow();
    void watchFile();
    void stopWatchingFile();
    void scheduleAutosave();
    void cancelAutosaveTimer();

    std::optional<std::filesystem::path> m_fileURL;
    std::string m_fileType;
    std::optional<FileReading::FileStamp> m_fileStamp;
    // Watches the file's place for the file going (to the Trash, by another program or the folder browser).
    struct FileWatch;
    std::unique_ptr<FileWatch> m_fileWatch;
    // Where the file was before the document followed it into the Trash.
    std::optional<std::filesystem::path> m_trashedFrom;
    std::optional<std::filesystem::path> m_autosavedContentsFileURL;
    uint64_t m_autosavedContentsGeneration = 0; // the change generation that file holds
    // Claimed in the autosave folder by a write that has not ended yet (see autosaveElsewhere).
    std::optional<std::filesystem::path> m_claimedAutosaveFile;
    int m_untitledNumber = 0;

    std::unique_ptr<UndoManager> m_undoManager;
    uint64_t m_undoObserver = 0;
    int64_t m_changeCount = 0;
    uint64_t m_changeGeneration = 0;
    uint64_t m_autosavedGeneration = 0;

    std::deque<std::function<void(std::function<void()>)>> m_activities;
    bool m_activityRunning = false;
    ScopedSource m_autosaveTimer;

    std::vector<std::shared_ptr<WindowController>> m_windowControllers;
    DocumentControllerBase *m_documentController = nullptr;

    Observers<const std::optional<std::filesystem::path> &, const std::optional<std::filesystem::path> &>
        m_fileURLObservers;
    Observers<> m_changeObservers;
};

} // namespace quorvel::platform
