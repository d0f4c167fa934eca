#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Liveness.h"
#include "Platform/RestorationRecord.h"

namespace quorvel::platform {

class DocumentControllerBase;
class WindowController;

// The state that brings the windows back after a relaunch: one JSON file in $XDG_STATE_HOME/quorvel/, read once
// at launch before the first window is made, and written whenever restorable state was invalidated (at most once
// per turn of the main loop, on a writer thread: write, fsync, rename) and at termination before the windows
// close. A file that cannot be read, is too large or holds no record is moved aside (never overwritten) and
// nothing is restored from it. Main thread only, apart from the writer thread it owns.
class RestorationStore
{
public:
    static constexpr size_t maximumBytes = size_t(32) << 20;
    // One stored value (a window's or the application's); a larger one is left out.
    static constexpr size_t maximumValueBytes = size_t(1) << 20;
    static constexpr size_t maximumWindows = 1000;
    // Arrays and objects inside one another in the file; the record nests three levels.
    static constexpr size_t maximumDepth = 16;

    static std::filesystem::path defaultFile();

    RestorationStore(std::filesystem::path file, DocumentControllerBase &documents);
    // Waits for a write that is under way; installs no handler any more.
    ~RestorationStore();
    RestorationStore(const RestorationStore &) = delete;
    RestorationStore &operator=(const RestorationStore &) = delete;

    const std::filesystem::path &file() const { return m_file; }

    // ---- Restoring ----
    struct Restoration
    {
        bool recordWasRead = false;
        // The controllers that took their state back, in record order.
        std::vector<std::shared_ptr<WindowController>> windows;
    };

    // Reads the store, hands the application's values to `decodeApplicationState` and then brings back every
    // window: its document is reopened (its file, or an untitled document with its autosaved contents) and
    // attached, and its controller restores its own state. A window whose document cannot be opened is left out
    // (logged). Nothing is restored from an unreadable store.
    Restoration restore(const std::function<void(const RestorationCoder &)> &decodeApplicationState);
    // Only the reading, with the moving aside.
    std::optional<RestorationRecord> read();

    // ---- Saving ----
    // Puts the application's own values into the record at every save.
    std::function<void(RestorationCoder &)> encodeApplicationState;

    // The application's own values changed: one save on a later turn of the main loop, however many calls come
    // first. Only what was invalidated is encoded again; the rest is kept from its last encoding.
    void invalidate();
    // This window's state changed.
    void invalidateWindow(const WindowController &controller);

    bool saveIsScheduled() const { return m_saveScheduled; }

    // What a save writes now.
    RestorationRecord currentRecord();
    // Writes the current record at once and returns once it is on disk (a later kill finds it); saves go on as
    // before.
    void saveAndWait();
    // Termination: writes the current record at once, after any write under way, and takes no further saves, so
    // the windows closing afterwards cannot replace it.
    void saveForTermination();

    bool isClosed() const { return m_closed; }

    // Waits until the writer thread has written everything it was given.
    void waitForWrites();

    // Files written so far (for tests and benchmarks).
    uint64_t writeCount() const;

private:
    void scheduleSave();
    void saveNow();
    void startWriting(std::string text);
    void writeFile(const std::string &text);
    void writerLoop();
    void moveAside(const std::string &reason);
    void removeLeftoverTemporaryFiles() const;

    struct CachedWindow
    {
        std::string identifier;
        RestorationCoder state;
    };

    std::filesystem::path m_file;
    DocumentControllerBase &m_documents;
    bool m_saveScheduled = false;
    bool m_applicationInvalidated = true;
    RestorationCoder m_cachedApplication;
    uint64_t m_frameObserver = 0;
    bool m_closed = false;
    std::map<const WindowController *, CachedWindow> m_cachedWindows;
    std::set<const WindowController *> m_invalidatedWindows;

    // Shared with the writer thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::optional<std::string> m_pendingText;
    bool m_writing = false;
    bool m_stopping = false;
    uint64_t m_writes = 0;
    std::thread m_writer;

    Liveness m_liveness;
};

} // namespace quorvel::platform
