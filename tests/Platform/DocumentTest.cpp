/*
 * Tests documents from opening to saving, autosaving, reverting and restoring, against real files
 * in a temporary folder. A small text document keeps its bytes in memory and has hooks that make
 * reading, producing or writing them fail. Saves, autosaves and reverts end in a callback, so a
 * test starts one, waits on a CompletionResult, and then looks at the disk and the document's
 * state. Two questions are kept apart throughout: whether the document is edited, and whether its
 * latest text has been written somewhere.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DocumentTestSupport.h"
#include "Platform/Background.h"
#include "Platform/DocumentBase.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/FileError.h"
#include "Platform/Paths.h"
#include "Platform/ScopeExit.h"
#include "Platform/UndoManager.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::platform {
namespace {

using test::CompletionResult;
using test::readFile;
using test::TemporaryFolder;

// The smallest document that can be edited, undone and saved. Its hooks are empty by default, and
// then it behaves as an ordinary document.
class TextDocument : public DocumentBase
{
public:
    TextDocument() { setHasUndoManager(true); }

    // The hook runs before the assignment, so a read that throws leaves the former bytes in place.
    // The test of failing reads relies on this when it saves "B" afterwards.
    void read(std::string bytes, const std::string &) override
    {
        if (failingRead) {
            failingRead();
        }
        m_bytes = std::move(bytes);
    }

    std::string data(const std::string &) override
    {
        if (failingData) {
            failingData();
        }
        return m_bytes;
    }

    bool autosavesInPlace() const override { return true; }

    // An undoable edit, as a viewer's edit arrives.
    void edit(const std::string &bytes)
    {
        // The old text is copied into the undo action. Undo calls edit() again, and that registers
        // the opposite step: after A to B, undoing runs edit("A") with "B" as its previous text,
        // and this is what redo uses.
        const auto previous = m_bytes;
        undoManager()->registerUndo(this, [this, previous] { edit(previous); });
        m_bytes = bytes;
    }

    // Closes the undo group after the edit, so one step is one undo. Calling edit() alone leaves
    // the group open, and a following edit can merge into it.
    void step(const std::string &bytes)
    {
        edit(bytes);
        undoManager()->endAutomaticGrouping();
    }

    const std::string &bytes() const { return m_bytes; }

    // Stands in for the real write when set. It fails by throwing; if it returns, the write counts
    // as done, so it may also write the file itself.
    std::function<void(const std::filesystem::path &, const std::string &)> failingWrite;
    std::function<void()> failingRead;
    std::function<void()> failingData;

protected:
    // The one point where bytes go to disk, for the document's file as well as for its autosave
    // copy. The hook can tell the two apart by the URL.
    std::optional<FileReading::FileStamp> writeContents(const std::filesystem::path &url,
                                                        const std::string &bytes) const override
    {
        if (failingWrite) {
            failingWrite(url, bytes);
            // The hook reports nothing about the file it may have written, so there is no stamp to
            // pass on.
            return std::nullopt;
        }
        return DocumentBase::writeContents(url, bytes);
    }

private:
    std::string m_bytes;
};

// Supplies the one thing the base controller cannot know, which document class to create. The same
// class is used for each type.
class TextDocumentController : public DocumentControllerBase
{
public:
    std::shared_ptr<DocumentBase> makeDocumentInstance(const std::string &) override
    {
        return std::make_shared<TextDocument>();
    }
};

class DocumentTest : public ::testing::Test
{
protected:
    // The delay is a static setting shared by all documents, not a member of the fixture. TearDown
    // sets it again so that a test's short delay does not reach the next one.
    void SetUp() override { DocumentBase::setAutosaveDelay(0); }

    void TearDown() override { DocumentBase::setAutosaveDelay(5); }

    // Opens through the controller, so a path that is already open gives back the same document
    // and not a second one. A missing file makes the controller throw.
    std::shared_ptr<TextDocument> open(const std::filesystem::path &path)
    {
        auto document =
            std::dynamic_pointer_cast<TextDocument>(controller.openDocumentWithContentsOfURL(path, false).document);
        EXPECT_TRUE(document);
        return document;
    }

    // Saves and waits, which turns the callback into a return value: nullopt means the save
    // succeeded. ASSERT_FALSE(save(...)) therefore demands success.
    std::optional<Error> save(TextDocument &document, SaveOptions options = {})
    {
        CompletionResult result;
        document.save(result.callback(), options);
        EXPECT_TRUE(result.wait());
        return result.error;
    }

    // Members are built in this order and destroyed in reverse, so the environment is in place
    // before the controller is made and is still there when the controller goes.
    test::IsolatedEnvironment environment;
    TemporaryFolder folder;
    TextDocumentController controller;
};

TEST_F(DocumentTest, ChangeCountFollowsUndoRedoAndSave)
{
    auto document = open(folder.write("a.txt", "A"));
    EXPECT_FALSE(document->isDocumentEdited());
    document->step("B");
    EXPECT_TRUE(document->isDocumentEdited());
    document->undoManager()->undo();
    EXPECT_EQ(document->bytes(), "A");
    EXPECT_FALSE(document->isDocumentEdited());
    document->undoManager()->redo();
    EXPECT_EQ(document->bytes(), "B");
    EXPECT_TRUE(document->isDocumentEdited());

    // Saving moves the clean point to "B". From here undo leads away from the saved state, where
    // before it led back to it.
    ASSERT_FALSE(save(*document));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(readFile(folder / "a.txt"), "B");
    // Undoing past the save edits the document again; redoing returns to the saved state.
    document->undoManager()->undo();
    EXPECT_TRUE(document->isDocumentEdited());
    document->undoManager()->redo();
    EXPECT_FALSE(document->isDocumentEdited());
}

// A file moved to the Trash stays the document's file: the next save goes to it there, and nothing is made at its
// old place. The Trash is filled here as the desktop's Trash does it: the item renamed into its "files" folder (the
// file keeps its inode) and an info file saying where it was.
TEST_F(DocumentTest, ASaveGoesWhereTheFileWentInTheTrash)
{
    const auto trash = Paths::dataHome() / "Trash";
    // The info file is written before the item is moved, so a file in the Trash always has the
    // record of where it came from.
    const auto moveToTrash = [&](const std::filesystem::path &item, const std::string &name) {
        std::filesystem::create_directories(trash / "files");
        std::filesystem::create_directories(trash / "info");
        // The stored path is percent-encoded with its slashes kept: "my notes 100%.txt" becomes
        // "my%20notes%20100%25.txt". A reader that does not decode it would look for the wrong
        // name.
        char *escaped = g_uri_escape_string(item.c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE);
        std::ofstream(trash / "info" / (name + ".trashinfo"))
            << "[Trash Info]\nPath=" << escaped << "\nDeletionDate=2026-01-01T10:00:00\n";
        // GLib allocated the string, so it has to be released with g_free.
        g_free(escaped);
        std::filesystem::rename(item, trash / "files" / name);
    };

    struct Case
    {
        const char *what;
        const char *fileName;
        bool folderGoes;       // the file's folder goes to the Trash, not the file alone
        const char *nameThere; // the trashed item's name in the Trash
        bool olderItemThere;   // a file trashed earlier from the same place has the plain name
    };

    const Case cases[] = {
        {"the file", "notes.txt", false, "notes.txt", false},
        {"the folder holding it", "notes.txt", true, "proj", false},
        {"the file, beside one trashed before from its place", "notes.txt", false, "notes.2.txt", true},
        {"a name to escape", "my notes 100%.txt", false, "my notes 100%.txt", false},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty Trash; an item left by an earlier case could take the
        // name this one needs.
        std::filesystem::remove_all(trash);
        // A new numbered folder for each case, such as run1/proj, keeps files and open documents
        // of earlier cases out of the way.
        const auto place = folder / ("run" + std::to_string(++run)) / "proj";
        const auto path = place / c.fileName;
        // After this, two info files name the same original path. The path alone cannot tell which
        // item belongs to the document, and a wrong choice would overwrite "trashed before".
        if (c.olderItemThere) {
            folder.write(path.lexically_relative(folder.path()).string(), "trashed before");
            moveToTrash(path, c.fileName);
        }
        folder.write(path.lexically_relative(folder.path()).string(), "original");
        auto document = open(path);
        document->step("edited");
        // When the folder goes, the file keeps its name inside the trashed folder, and the only
        // info file is the folder's. The document's file then has to be found below files/proj.
        moveToTrash(c.folderGoes ? place : path, c.nameThere);
        const auto there = c.folderGoes ? trash / "files" / c.nameThere / c.fileName : trash / "files" / c.nameThere;

        ASSERT_FALSE(save(*document));
        EXPECT_EQ(document->fileURL(), there);
        EXPECT_EQ(readFile(there), "edited");
        // Saving at the old path as well would bring back a file the user has thrown away.
        EXPECT_FALSE(std::filesystem::exists(path));
        if (c.olderItemThere) {
            EXPECT_EQ(readFile(trash / "files" / c.fileName), "trashed before");
        }

        // Put back from the Trash, the file is followed back to its place.
        std::filesystem::rename(trash / "files" / c.nameThere, c.folderGoes ? place : path);
        // The info file goes along with the restored item, as it no longer describes anything in
        // the Trash.
        std::filesystem::remove(trash / "info" / (std::string(c.nameThere) + ".trashinfo"));
        document->step("edited again");
        ASSERT_FALSE(save(*document));
        EXPECT_EQ(document->fileURL(), path);
        EXPECT_EQ(readFile(path), "edited again");
        // The second save must leave nothing behind in the Trash, where the document's file was
        // until now.
        EXPECT_FALSE(std::filesystem::exists(there));
    }

    // A file removed, not trashed, is made again at its place, as before.
    const auto removed = folder.write("removed.txt", "original");
    auto document = open(removed);
    document->step("edited");
    std::filesystem::remove(removed);
    ASSERT_FALSE(save(*document));
    EXPECT_EQ(document->fileURL(), removed);
    EXPECT_EQ(readFile(removed), "edited");
}

TEST_F(DocumentTest, EditsDuringASaveKeepTheDocumentEdited)
{
    auto document = open(folder.write("a.txt", "A"));
    document->step("B");
    CompletionResult result;
    document->save(result.callback());
    document->step("C"); // before the write has come back
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.error);
    EXPECT_EQ(readFile(folder / "a.txt"), "B");
    EXPECT_TRUE(document->isDocumentEdited());
    // The save wrote "B", so "B" is the clean state even though "C" was typed before the write
    // came back. One undo reaches it again.
    document->undoManager()->undo();
    EXPECT_FALSE(document->isDocumentEdited());
}

// Where the system has no thread to write on, the save is written all the same, and saves given one after
// another still finish in that order.
TEST_F(DocumentTest, WithoutAThreadToWriteOnSavesAreKeptInOrder)
{
    auto document = open(folder.write("a.txt", "A"));
    // Makes the start of a thread fail, which leads the save down the path where no worker is to
    // be had.
    Background::testing::failThreadStarts(true);
    const ScopeExit restore([] { Background::testing::failThreadStarts(false); });
    document->step("B");
    std::vector<std::string> finished;
    document->save([&](const std::optional<Error> &error) { finished.push_back(error ? "failed" : "B"); });
    // Typed between the two saves. The first file must still get "B", the text as it was when that
    // save was asked for.
    document->step("C");
    CompletionResult second;
    document->saveToURL(folder / "c.txt", "public.plain-text", SaveOperation::SaveAs,
                        [&, callback = second.callback()](const std::optional<Error> &error) {
                            finished.push_back(error ? "failed" : "C");
                            callback(error);
                        });
    // Waiting for the second save is enough: if saves keep their order, the first has finished by
    // then, and the list of finished saves shows whether it did.
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(finished, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(readFile(folder / "a.txt"), "B");
    EXPECT_EQ(readFile(folder / "c.txt"), "C");
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DocumentTest, FailedSaveKeepsTheFileAndTheEditedState)
{
    const auto path = folder.write("a.txt", "original");
    auto document = open(path);
    document->step("edited");
    // ENOSPC, given as a failure to write, becomes the out-of-space error that is checked below.
    // Nothing reaches the disk, so the original must survive.
    document->failingWrite = [](const std::filesystem::path &url, const std::string &) {
        throw FileError::fromErrno(ENOSPC, url, true);
    };
    const auto error = save(*document);
    ASSERT_TRUE(error);
    EXPECT_TRUE(FileError::is(*error, FileError::writeOutOfSpace));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(document->hasUnautosavedChanges());
    EXPECT_EQ(readFile(path), "original");
    EXPECT_EQ(document->bytes(), "edited");

    // A real failure: the folder is gone (removed before the save, which writes on another thread and could
    // otherwise finish before the folder goes).
    document->failingWrite = nullptr;
    const auto gone = folder / "gone";
    std::filesystem::create_directory(gone);
    std::filesystem::remove(gone);
    CompletionResult saveAs;
    document->saveToURL(gone / "b.txt", "public.plain-text", SaveOperation::SaveAs, saveAs.callback());
    ASSERT_TRUE(saveAs.wait());
    EXPECT_TRUE(saveAs.error);
    // A failed Save As must not move the document. Later saves still go to the old file.
    EXPECT_EQ(document->fileURL(), path);
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentTest, AWriterKilledMidwayLeavesTheOldFileWhole)
{
    const std::string original(1 << 16, 'o');
    const auto path = folder.write("big.bin", original);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit whether or not the write throws. It would otherwise go on as
    // a second copy of the test program and tear down the folder its parent still uses.
    if (child == 0) {
        // 1 << 28 bytes are 256 MB, enough to make the write last until the parent sees it and
        // kills the child.
        const std::string huge(size_t(1) << 28, 'n');
        try {
            Paths::saveDocumentFile(path, huge);
        } catch (...) {
        }
        ::_exit(0);
    }
    // Wait until the writer has begun filling its temporary file (open in the folder, named or not), then kill it.
    const std::filesystem::path descriptors = "/proc/" + std::to_string(child) + "/fd";
    bool started = false;
    // Generous: on a loaded machine the child can take many seconds to fill its 256 MB before it writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started && std::chrono::steady_clock::now() < deadline) {
        // Descriptors come and go while they are listed. The error code keeps one that vanishes
        // between two calls from throwing.
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(descriptors, error)) {
            // Each entry under /proc/<pid>/fd links to the open file. This finds a temporary file
            // even if it has no name in the folder and a directory listing would not show it.
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();

            struct stat info
            {
            };

            // Only a regular file inside the folder, other than the original, that already holds
            // bytes proves the write is under way. An empty one could mean the child had merely
            // opened it.
            if (!error && target.starts_with(folder.path().string() + "/") && target != path.string() &&
                ::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
                started = true;
            }
        }
        if (!started) {
            ::usleep(1000);
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after the child has been killed and reaped, so a write that never started leaves no
    // process behind.
    ASSERT_TRUE(started);
    // A child that ended by itself would have finished its write, and the comparison below would
    // show nothing about an interrupted one.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(path), original);

    // What the killed write left (nothing, where files can be made without a name) goes with the next save into
    // the folder once it is a minute old.
    for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
        // UTIME_OMIT leaves the access time alone, and the modification time goes two minutes
        // back, past the one-minute limit. This spares the test a real wait.
        const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
    }
    Paths::saveDocumentFile(path, "saved");
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
}

// Only temporary files of ours that no running write holds and that are a minute old are removed.
TEST_F(DocumentTest, StaleTemporaryFilesOfKilledWritesAreRemoved)
{
    // Makes a leftover whose modification time lies `age` seconds in the past: 120 is beyond the
    // minute, 0 is not.
    const auto make = [&](const std::string &name, time_t age) {
        const auto path = folder.write(name, "partial");
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    };
    make(".quorvel-save-Stale1", 120);
    make(".quorvel-save-Fresh1", 0);
    // Old enough to be removed, so only the lock taken below can save it.
    const auto held = make(".quorvel-save-Held01", 120);
    // The prefix alone is not enough. The names that count here have six characters after it;
    // "notes" has five and "Stale1~" has seven.
    make(".quorvel-save-notes", 120);   // not one of our names
    make(".quorvel-save-Stale1~", 120); // nor this
    // A flock belongs to the opened file and not to the process. The lock therefore holds against
    // another open of the same file, even one made by this test.
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // as a running write holds its file

    // The cleaning comes with an ordinary save into the folder; no separate call is made for it.
    Paths::saveDocumentFile(folder / "a.txt", "A");
    ::close(fd);
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
        names.insert(entry.path().filename().string());
    }
    // Of the five leftovers only .quorvel-save-Stale1 is gone. The set sorts the names, so the
    // order of the directory listing does not matter.
    EXPECT_EQ(names, (std::set<std::string>{".quorvel-save-Fresh1", ".quorvel-save-Held01", ".quorvel-save-notes",
                                            ".quorvel-save-Stale1~", "a.txt"}));
}

TEST_F(DocumentTest, AFileChangedOnDiskIsNotOverwrittenSilently)
{
    const auto path = folder.write("a.txt", "A");
    auto document = open(path);
    document->step("mine");
    // Another program writes the file; make sure its date differs even on coarse clocks.
    {
        folder.write("a.txt", "theirs");
        // A fixed date in the past, so the difference does not depend on how fast the test runs.
        timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const auto error = save(*document);
    ASSERT_TRUE(error);
    EXPECT_TRUE(FileError::is(*error, FileError::fileChangedOnDisk));
    EXPECT_EQ(readFile(path), "theirs");
    // The refused text exists only in memory now, so the document must go on counting as edited.
    EXPECT_TRUE(document->isDocumentEdited());

    // Autosave refuses too.
    CompletionResult autosave;
    document->autosave(autosave.callback());
    ASSERT_TRUE(autosave.wait());
    ASSERT_TRUE(autosave.error);
    EXPECT_EQ(readFile(path), "theirs");

    // The user chose to overwrite.
    EXPECT_FALSE(save(*document, SaveOptions{.overwriteChangedFile = true}));
    EXPECT_EQ(readFile(path), "mine");
    // An ordinary save works again, because the overwriting save made the file on disk the one the
    // document knows.
    EXPECT_FALSE(save(*document));
}

// Changes that leave the modification time as it was: the file is still another one, or of another length.
TEST_F(DocumentTest, AChangeThatKeepsTheModificationTimeIsNoticedToo)
{
    // Gives a file the modification time recorded earlier, to the nanosecond, so that the date
    // cannot betray the change.
    const auto sameTimeAs = [](const std::filesystem::path &path, const struct stat &before) {
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };

    struct Case
    {
        const char *name;
        std::function<void(const std::filesystem::path &, const struct stat &)> change;
    };

    const Case cases[] = {
        {"replaced by another file of the same length",
         [&](const std::filesystem::path &path, const struct stat &before) {
             // "Z" is as long as "A" and gets the same date. After the rename the path leads to
             // another file, and that is the only sign left apart from the contents.
             const auto other = folder.write("other.txt", "Z");
             sameTimeAs(other, before);
             std::filesystem::rename(other, path);
         }},
        {"rewritten in place to another length",
         [&](const std::filesystem::path &path, const struct stat &before) {
             // Six bytes take the place of one. With the date put back, the length is what gives
             // the change away.
             folder.write("a.txt", "theirs");
             sameTimeAs(path, before);
         }},
        {"touched a nanosecond later",
         [](const std::filesystem::path &path, const struct stat &before) {
             timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
             // The modulo keeps the value in its valid range: 999999999 becomes 0, which still
             // differs from the recorded time.
             times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto path = folder.write("a.txt", "A");
        auto document = open(path);
        document->step("mine");

        struct stat before
        {
        };

        // Taken before the change, as the changes need the original time to restore or to shift.
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        entry.change(path, before);
        // Read after the change, so it holds whatever the other program left. The refused save
        // must not alter it.
        const std::string theirs = readFile(path);
        const auto error = save(*document);
        ASSERT_TRUE(error);
        EXPECT_TRUE(FileError::is(*error, FileError::fileChangedOnDisk)) << error->description();
        EXPECT_EQ(readFile(path), theirs);
        // The cases share one path. If the document stayed open, the next open() would return it,
        // with its edits and its old knowledge of the file.
        controller.removeDocument(*document);
    }
}

// Run as an ordinary user: root may write any file.
TEST_F(DocumentTest, AFileTheUserMayNotWriteIsRefusedAndSaveAsRemains)
{
    test::SharedFolder shared;
    // Problems are collected as text and handed back, and the one check on the result stands
    // outside the function that runs as the other user.
    const std::string report = test::asOrdinaryUser([&] {
        std::string problems;
        const auto path = shared / "read-only.txt";
        {
            std::ofstream(path) << "original";
        }
        ::chmod(path.c_str(), 0444);
        struct stat before
        {
        };
        ::stat(path.c_str(), &before);
        // A controller of its own, made as the ordinary user, in place of the fixture's, which was
        // made before the switch.
        TextDocumentController ownController;
        auto document =
            std::dynamic_pointer_cast<TextDocument>(ownController.openDocumentWithContentsOfURL(path, false).document);
        document->step("edited");
        CompletionResult saved;
        document->save(saved.callback());
        if (!saved.wait()) {
            return std::string("the save never finished");
        }
        if (!saved.error || !FileError::is(*saved.error, FileError::writeNoPermission)) {
            problems += "the save was not refused as a permission error\n";
        } else if (saved.error->description() != "The file \u201cread-only.txt\u201d couldn\u2019t be saved because "
                                                 "you don\u2019t have permission.") {
            problems += "the error says " + saved.error->description() + "\n";
        }
        struct stat after
        {
        };
        ::stat(path.c_str(), &after);
        // Replacing a file by renaming another over it needs permission for the folder, not for
        // the file. The contents, the inode number and the mode together show that the read-only
        // file was not swapped in this way.
        if (readFile(path) != "original" || after.st_ino != before.st_ino || (after.st_mode & 07777) != 0444) {
            problems += "the read-only file was replaced\n";
        }
        if (!document->isDocumentEdited()) {
            problems += "the document no longer counts as edited\n";
        }
        CompletionResult savedAs;
        // The refusal concerns the one file. The folder takes new files, so the edited text can
        // still be saved there.
        document->saveToURL(shared / "copy.txt", "public.plain-text", SaveOperation::SaveAs, savedAs.callback());
        if (!savedAs.wait() || savedAs.error || readFile(shared / "copy.txt") != "edited") {
            problems += "Save As into another file failed\n";
        }
        return problems;
    });
    EXPECT_EQ(report, "");
}

TEST_F(DocumentTest, SavingKeepsPermissionsAndLinks)
{
    const auto path = folder.write("script.sh", "echo 1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
    const auto link = folder / "link.sh";
    std::filesystem::create_symlink(path, link);
    // Opened through the link, so the save has to reach the target. A rename onto the link's own
    // path would put a regular file in its place.
    auto document = open(link);
    document->step("echo 2\n");
    ASSERT_FALSE(save(*document));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(path), "echo 2\n");

    struct stat info
    {
    };

    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. A newly made file would not have
    // 0750 unless the save carried the mode over.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_F(DocumentTest, AutosaveInPlaceWritesWithoutClearingTheEditedState)
{
    const auto path = folder.write("a.txt", "A");
    auto document = open(path);
    document->step("B");
    EXPECT_TRUE(document->hasUnautosavedChanges());
    CompletionResult result;
    document->autosave(result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.error);
    EXPECT_EQ(readFile(path), "B");
    // The file holds "B" now, yet the document stays edited: only a save the user asked for clears
    // that state. What the autosave clears is the unautosaved flag.
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->hasUnautosavedChanges());

    // The timer does the same after a change.
    DocumentBase::setAutosaveDelay(0.01);
    // The change is made after the short delay has been set, and no autosave is asked for, so only
    // the timer can bring "C" to the disk.
    document->step("C");
    EXPECT_TRUE(test::runMainContextUntil([&] { return readFile(path) == "C"; }));
}

TEST_F(DocumentTest, ContentsChangedWithoutANewUndoStepAreAutosavedAndSavesMarkASavePoint)
{
    const auto path = folder.write("a.txt", "A");
    auto document = open(path);
    document->step("AB");
    // Remembered so that the save can be shown to raise it. A later edit then does not join the
    // undo step from before the save.
    const uint64_t before = document->undoManager()->savePoint();
    ASSERT_FALSE(save(*document));
    EXPECT_GT(document->undoManager()->savePoint(), before) << "typing after a save starts a new undo step";

    // An edit merged into an undo step that was registered before the save: the change count cannot see it.
    document->edit("ABC");
    document->noteContentsChanged();
    EXPECT_TRUE(document->hasUnautosavedChanges());
    DocumentBase::setAutosaveDelay(0.01);
    // Called once more now that the short delay is set; the first call was made while the delay
    // was still 0.
    document->noteContentsChanged();
    EXPECT_TRUE(test::runMainContextUntil([&] { return readFile(path) == "ABC"; }));
}

TEST_F(DocumentTest, AnUntitledDocumentIsAutosavedOutsideTheUsersFilesUntilItIsDiscarded)
{
    auto first = std::dynamic_pointer_cast<TextDocument>(controller.makeUntitledDocumentOfType("public.plain-text"));
    // An untitled document is not registered when it is made. The controller counts it only after
    // addDocument.
    controller.addDocument(first);
    auto second = std::dynamic_pointer_cast<TextDocument>(controller.makeUntitledDocumentOfType("public.plain-text"));
    controller.addDocument(second);
    CompletionResult nothing;
    first->autosave(nothing.callback());
    ASSERT_TRUE(nothing.wait());
    EXPECT_FALSE(first->autosavedContentsFileURL()) << "an untitled document without changes has nothing to keep";

    first->step("idea");
    second->step("other");
    // Both documents are autosaved while neither has a file of its own. They must not end up
    // sharing one autosave file, or one text would replace the other.
    for (auto *document : {first.get(), second.get()}) {
        CompletionResult result;
        document->autosave(result.callback());
        ASSERT_TRUE(result.wait());
        ASSERT_FALSE(result.error);
        EXPECT_TRUE(document->isDocumentEdited());
        // The autosave file is not the document's file. A later save still has no place to go
        // until the user names one.
        EXPECT_FALSE(document->fileURL());
    }
    const auto kept = first->autosavedContentsFileURL();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parent_path(), DocumentBase::autosavedContentsFolder());
    EXPECT_EQ(readFile(*kept), "idea");
    EXPECT_NE(second->autosavedContentsFileURL(), kept);
    EXPECT_EQ(readFile(*second->autosavedContentsFileURL()), "other");
    // Only the owner may enter the folder (0700), since it holds text the user has not chosen to
    // put anywhere.
    EXPECT_EQ(std::filesystem::status(DocumentBase::autosavedContentsFolder()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Later changes go to the same file; discarding the document removes it.
    first->step("idea 2");
    CompletionResult again;
    first->autosave(again.callback());
    ASSERT_TRUE(again.wait());
    // A new file for each autosave would leave outdated copies behind, so the first one is used
    // again.
    EXPECT_EQ(first->autosavedContentsFileURL(), kept);
    EXPECT_EQ(readFile(*kept), "idea 2");
    first->discardAutosavedContents();
    EXPECT_FALSE(std::filesystem::exists(*kept));

    // Saved as a file of its own, the document no longer needs its autosave file.
    const auto secondKept = *second->autosavedContentsFileURL();
    CompletionResult savedAs;
    second->saveToURL(folder / "other.txt", "public.plain-text", SaveOperation::SaveAs, savedAs.callback());
    ASSERT_TRUE(savedAs.wait());
    EXPECT_FALSE(std::filesystem::exists(secondKept));
    EXPECT_EQ(readFile(folder / "other.txt"), "other");
}

TEST_F(DocumentTest, AnAutosaveThatStartsWhileAnotherIsWritingUsesTheSameFile)
{
    auto document = std::dynamic_pointer_cast<TextDocument>(controller.makeUntitledDocumentOfType("public.plain-text"));
    controller.addDocument(document);
    // A timed autosave is still writing when the quit's begins.
    document->step("first");
    CompletionResult timed;
    document->autosave(timed.callback());
    // The second autosave is asked for before the main context has turned, so the document has not
    // yet heard how the first one ended. It must still choose the same file.
    document->step("first and more");
    CompletionResult quitting;
    document->autosave(quitting.callback());
    ASSERT_TRUE(timed.wait());
    ASSERT_TRUE(quitting.wait());
    ASSERT_FALSE(timed.error);
    ASSERT_FALSE(quitting.error);

    std::vector<std::filesystem::path> kept;
    // The folder is listed instead of asking the document, which would name only one file and hide
    // a second.
    for (const auto &entry : std::filesystem::directory_iterator(DocumentBase::autosavedContentsFolder())) {
        kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(document->autosavedContentsFileURL(), kept[0]);
    // The later text has to win; the order in which the two writes were asked for decides.
    EXPECT_EQ(readFile(kept[0]), "first and more");
    document->discardAutosavedContents();
    // Discarding must leave nothing behind, not even from the earlier of the two autosaves.
    EXPECT_TRUE(std::filesystem::is_empty(DocumentBase::autosavedContentsFolder()));
}

// The file refuses an autosave (a full disk, a change by another program): the text is kept beside, in the
// autosave folder, until the file takes it or the user gives it up; a restored window brings it back tied to its
// file and edited, and saving into the file asks first.
TEST_F(DocumentTest, TextTheFileRefusesIsKeptBesideUntilSavedOrRevertedAndComesBackEdited)
{
    const auto path = folder.write("a.txt", "original");
    auto document = open(path);
    bool fileRefuses = true;
    bool copyRefuses = false;
    // The URL tells the two targets apart: the document's own file obeys fileRefuses, everything
    // else obeys copyRefuses. The flags are captured by reference and switched only between waits,
    // when no write is under way.
    document->failingWrite = [&](const std::filesystem::path &url, const std::string &bytes) {
        if ((url == path && fileRefuses) || (url != path && copyRefuses)) {
            throw FileError::fromErrno(ENOSPC, url, true);
        }
        // If neither flag applies, the hook writes for real, so the same document can go from
        // refused to accepted without a change of hook.
        Paths::saveDocumentFile(url, bytes, 0644);
    };
    // Returns the error of the document's file even when the text was kept in a copy. A result
    // that holds an error therefore does not mean the text is lost.
    const auto autosave = [&] {
        CompletionResult result;
        document->autosave(result.callback());
        EXPECT_TRUE(result.wait());
        return result.error;
    };
    // The copy takes the name of the document's file inside the autosave folder.
    const auto kept = DocumentBase::autosavedContentsFolder() / "a.txt";

    // Each refused autosave keeps the latest text; the caller still hears of the file's failure.
    document->step("mine");
    auto error = autosave();
    ASSERT_TRUE(error);
    EXPECT_TRUE(FileError::is(*error, FileError::writeOutOfSpace));
    EXPECT_EQ(document->autosavedContentsFileURL(), kept);
    EXPECT_EQ(readFile(kept), "mine");
    EXPECT_EQ(readFile(path), "original");
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(document->hasUnautosavedChanges()) << "the file does not hold the text yet";
    EXPECT_TRUE(document->autosavedContentsAreCurrent()) << "the copy holds it";
    document->step("mine 2");
    // The copy still says "mine" while the document says "mine 2". The text is covered again only
    // after the next autosave.
    EXPECT_FALSE(document->autosavedContentsAreCurrent());
    EXPECT_TRUE(autosave());
    EXPECT_EQ(readFile(kept), "mine 2");
    EXPECT_TRUE(document->autosavedContentsAreCurrent());

    // Neither the file nor the copy takes the latest text: only memory holds it.
    copyRefuses = true;
    document->step("mine 2b");
    EXPECT_TRUE(autosave());
    // A copy that cannot be written anew keeps its former text. An older version is better than
    // none.
    EXPECT_EQ(readFile(kept), "mine 2");
    EXPECT_FALSE(document->autosavedContentsAreCurrent());
    copyRefuses = false;
    document->step("mine 2");

    // The file takes it: the copy goes.
    fileRefuses = false;
    // With the file up to date the copy has no purpose. Left in place, it would bring old text
    // back with the next restored window.
    EXPECT_FALSE(autosave());
    EXPECT_EQ(readFile(path), "mine 2");
    EXPECT_FALSE(document->autosavedContentsFileURL());
    EXPECT_FALSE(std::filesystem::exists(kept));

    // Given up by a revert: the copy goes too.
    fileRefuses = true;
    document->step("mine 3");
    EXPECT_TRUE(autosave());
    ASSERT_TRUE(std::filesystem::exists(kept));
    CompletionResult reverted;
    // Reverting gives up the edits on purpose, so the copy that holds them must go as well.
    document->revertToContentsOfURL(path, "public.plain-text", reverted.callback());
    ASSERT_TRUE(reverted.wait());
    EXPECT_FALSE(std::filesystem::exists(kept));

    // A window that comes back with a copy: the copy's text, edited, tied to the file, which another program
    // changed in the meantime and which is not replaced without the user's word.
    document->step("mine 4");
    EXPECT_TRUE(autosave());
    // The document is closed without being saved or discarded, as when the program ends, so its
    // copy stays on disk.
    controller.removeDocument(*document);
    document.reset();
    // The file now differs from what it was when the edits were made, so it can no longer be
    // replaced without asking.
    folder.write("a.txt", "theirs");
    const RestorationRecord::Window record{"ONE", path, std::string("a.txt"), "public.plain-text", std::nullopt, {}};
    controller.restoreWindow(record);
    auto restored = std::dynamic_pointer_cast<TextDocument>(controller.documentForURL(path));
    ASSERT_TRUE(restored);
    // The text comes from the copy and not from the file, which says "theirs".
    EXPECT_EQ(restored->bytes(), "mine 4");
    EXPECT_TRUE(restored->isDocumentEdited());
    EXPECT_TRUE(restored->hasUnautosavedChanges()) << "closing or quitting tries the file first";
    EXPECT_EQ(restored->autosavedContentsFileURL(), kept);
    EXPECT_TRUE(restored->autosavedContentsAreCurrent());
    // Being restored is no consent to overwrite. The check for a changed file works as it does for
    // a document that was never closed.
    error = save(*restored);
    ASSERT_TRUE(error);
    EXPECT_TRUE(FileError::is(*error, FileError::fileChangedOnDisk));
    EXPECT_EQ(readFile(path), "theirs");
    EXPECT_FALSE(save(*restored, SaveOptions{.overwriteChangedFile = true}));
    EXPECT_EQ(readFile(path), "mine 4");
    EXPECT_FALSE(std::filesystem::exists(kept));

    // A record whose copy is gone opens the file as it is.
    controller.removeDocument(*restored);
    restored.reset();
    // The same record as before. It names the file but not the copy, so the presence of the copy
    // decides what is opened.
    controller.restoreWindow(record);
    auto plain = std::dynamic_pointer_cast<TextDocument>(controller.documentForURL(path));
    ASSERT_TRUE(plain);
    // "mine 4" now comes from the file itself, written by the overwriting save, and this is why
    // the document is not edited.
    EXPECT_EQ(plain->bytes(), "mine 4");
    EXPECT_FALSE(plain->isDocumentEdited());

    // The file is gone and a copy was kept: the copy's text comes back, tied to the file's place.
    controller.removeDocument(*plain);
    plain.reset();
    std::filesystem::remove(path);
    // The copy is put there by hand; no document is left that could make it. With the file gone it
    // is the only source of the text.
    Paths::saveDocumentFile(kept, "mine 5", 0600);
    controller.restoreWindow(record);
    auto orphan = std::dynamic_pointer_cast<TextDocument>(controller.documentForURL(path));
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->bytes(), "mine 5");
    EXPECT_TRUE(orphan->isDocumentEdited());
}

TEST_F(DocumentTest, ReadsRevertsAndSavesRunOneAfterAnother)
{
    const auto path = folder.write("a.txt", "A");
    auto document = open(path);
    document->step("B");
    std::vector<std::string> order;
    document->save([&](const std::optional<Error> &error) { order.push_back(error ? "save failed" : "saved"); });
    CompletionResult revert;
    // Asked for while the save is still going on. Reading the file at this point could give "A"
    // and throw away the text being saved.
    document->revertToContentsOfURL(path, "public.plain-text", [&](const std::optional<Error> &error) {
        // The bytes are noted inside the callback, so the list shows what the revert had read by
        // then: "B", the text written by the save before it.
        order.push_back(error ? "revert failed" : "reverted " + document->bytes());
        revert.callback()(error);
    });
    EXPECT_TRUE(order.empty()); // the revert waits for the write
    ASSERT_TRUE(revert.wait());
    EXPECT_EQ(order, (std::vector<std::string>{"saved", "reverted B"}));
    EXPECT_FALSE(document->isDocumentEdited());
    // The old undo steps describe changes to a text that has been replaced.
    EXPECT_FALSE(document->undoManager()->canUndo());
}

TEST_F(DocumentTest, RevertClearsUndoAndEditedStateAndAFailedRevertChangesNothing)
{
    const auto path = folder.write("a.txt", "A");
    auto document = open(path);
    document->step("B");
    CompletionResult failed;
    // The source is another path than the document's own. A failed read must leave text, edits and
    // URL as they were, so the new bytes cannot be taken over before reading has succeeded.
    document->revertToContentsOfURL(folder / "missing.txt", "public.plain-text", failed.callback());
    ASSERT_TRUE(failed.wait());
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(FileError::is(*failed.error, FileError::readNoSuchFile));
    EXPECT_EQ(document->bytes(), "B");
    EXPECT_TRUE(document->isDocumentEdited());

    CompletionResult reverted;
    document->revertToContentsOfURL(path, "public.plain-text", reverted.callback());
    ASSERT_TRUE(reverted.wait());
    EXPECT_FALSE(reverted.error);
    EXPECT_EQ(document->bytes(), "A");
    EXPECT_FALSE(document->isDocumentEdited());
}

// A reader or writer failing with something other than a file error still ends the activity, so later work runs.
TEST_F(DocumentTest, AnyFailureToReadOrProduceTheBytesIsReportedAndLaterWorkRuns)
{
    const auto path = folder.write("a.txt", "A");
    auto document = open(path);
    document->step("B");

    // Not one of the program's own errors. It has to arrive as a file error all the same, or the
    // callback would never come and later saves would wait behind it.
    document->failingData = [] { throw std::runtime_error("no memory for the bytes"); };
    const auto failedSave = save(*document);
    ASSERT_TRUE(failedSave);
    EXPECT_EQ(failedSave->domain(), FileError::domain);
    EXPECT_EQ(readFile(path), "A");
    EXPECT_TRUE(document->isDocumentEdited());

    document->failingData = nullptr;
    // Now the failure lies on the reading side, where the bytes have been fetched but the document
    // will not take them.
    document->failingRead = [] { throw std::runtime_error("the viewer refused the bytes"); };
    CompletionResult revert;
    document->revertToContentsOfURL(path, "public.plain-text", revert.callback());
    ASSERT_TRUE(revert.wait());
    ASSERT_TRUE(revert.error);
    EXPECT_EQ(revert.error->domain(), FileError::domain);

    document->failingRead = nullptr;
    // Succeeds only if both failures ended their activity. "B" is still there to write, since the
    // refused read never replaced it.
    EXPECT_FALSE(save(*document));
    EXPECT_EQ(readFile(path), "B");
}

TEST_F(DocumentTest, SaveAsMovesTheDocumentAndNotifiesObservers)
{
    auto document = open(folder.write("a.txt", "A"));
    document->step("B");
    std::vector<std::string> changes;
    // Both sides are dereferenced: the document has a file before the Save As and after it.
    const auto observation = document->observeFileURL([&](const auto &previous, const auto &now) {
        changes.push_back(previous->filename().string() + ">" + now->filename().string());
    });
    CompletionResult result;
    document->saveToURL(folder / "b.html", "public.html", SaveOperation::SaveAs, result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.error);
    // One entry means that one change was reported, with the old name first.
    EXPECT_EQ(changes, std::vector<std::string>{"a.txt>b.html"});
    EXPECT_EQ(document->fileType(), "public.html");
    EXPECT_EQ(document->displayName(), "b.html");
    EXPECT_FALSE(document->isDocumentEdited());
    // The list is compared with a canonical path, as the temporary folder itself may lie behind a
    // symbolic link.
    EXPECT_EQ(controller.recentDocumentURLs().front(), std::filesystem::weakly_canonical(folder / "b.html"));
}

TEST_F(DocumentTest, ControllerFindsOpenDocumentsNumbersUntitledOnesAndKeepsRecents)
{
    const auto path = folder.write("a.txt", "A");
    auto first = controller.openDocumentWithContentsOfURL(path, false);
    // The "." makes a different spelling of the same file. Comparing the raw paths would open it a
    // second time, and two documents would overwrite each other.
    auto again = controller.openDocumentWithContentsOfURL(folder.path() / "." / "a.txt", false);
    EXPECT_FALSE(first.documentWasAlreadyOpen);
    EXPECT_TRUE(again.documentWasAlreadyOpen);
    EXPECT_EQ(first.document, again.document);
    EXPECT_THROW(controller.openDocumentWithContentsOfURL(folder / "missing.txt", false), Error);
    // The failed open must not leave a half-made document in the list.
    EXPECT_EQ(controller.documents().size(), 1u);

    auto untitled1 = controller.makeUntitledDocumentOfType("public.plain-text");
    controller.addDocument(untitled1);
    auto untitled2 = controller.makeUntitledDocumentOfType("public.plain-text");
    controller.addDocument(untitled2);
    EXPECT_EQ(untitled1->displayName(), "Untitled");
    EXPECT_EQ(untitled2->displayName(), "Untitled 2");
    controller.removeDocument(*untitled1);
    // The plain name is free again once its document is removed, although "Untitled 2" is still
    // open. The lowest free name is used, not a running count.
    EXPECT_EQ(controller.makeUntitledDocumentOfType("public.plain-text")->displayName(), "Untitled");

    for (int i = 0; i < 12; ++i) {
        controller.noteNewRecentDocumentURL(folder.write("r" + std::to_string(i) + ".txt", ""));
    }
    // r5 is in the list already. It moves to the front and is not entered twice, so r11, the last
    // of the loop, comes second.
    controller.noteNewRecentDocumentURL(folder / "r5.txt");
    // A second controller stands for the next start of the program. It shares no memory with the
    // first, so what it knows comes from the stored file.
    TextDocumentController later; // reads the stored list
    const auto recents = later.recentDocumentURLs();
    ASSERT_EQ(recents.size(), DocumentControllerBase::maximumRecentDocumentCount);
    EXPECT_EQ(recents[0].filename(), "r5.txt");
    EXPECT_EQ(recents[1].filename(), "r11.txt");
    // Clearing must reach the stored file too, as the new controller made below reads it afresh.
    later.clearRecentDocuments();
    EXPECT_TRUE(TextDocumentController().recentDocumentURLs().empty());
}

TEST_F(DocumentTest, ARecentFileNamedInAnotherEncodingDoesNotStopTheListBeingStored)
{
    // The byte E9 followed by a full stop is not valid UTF-8, so the name cannot go into JSON text
    // as it is. It is left out of the stored list and must not keep b.txt from being stored.
    controller.noteNewRecentDocumentURL(folder.write("caf\xE9.txt", ""));
    controller.noteNewRecentDocumentURL(folder.write("b.txt", ""));
    EXPECT_EQ(controller.recentDocumentURLs().size(), 2u);

    // The running controller knows both files, but a new one finds only what could be stored.
    const auto stored = TextDocumentController().recentDocumentURLs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].filename(), "b.txt");
}

TEST_F(DocumentTest, ARecentDocumentsFileOverTheLimitsIsSetAsideAndTheListStartsAfresh)
{
    const auto file = DocumentControllerBase::recentDocumentsFile();
    // Matched brackets nested 100,001 deep. A parser that calls itself for each level could
    // exhaust its stack on little more than 200,000 bytes.
    const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
    // Well-formed JSON, but the brackets and quotes add 4 bytes to a string that already has the
    // greatest length allowed. Only its size can be the reason to refuse it.
    const std::string large =
        "[\"" + std::string(DocumentControllerBase::recentDocumentsLimits.maximumBytes, 'a') + "\"]";
    for (const auto &contents : {deep, large}) {
        std::filesystem::create_directories(file.parent_path());
        Paths::writeFileAtomically(file, contents);
        EXPECT_TRUE(TextDocumentController().recentDocumentURLs().empty());
        // The file has been moved out of the way, not just ignored. A later start would otherwise
        // run into it again.
        EXPECT_FALSE(std::filesystem::exists(file));

        TextDocumentController next;
        next.noteNewRecentDocumentURL(folder.write("a.txt", ""));
        ASSERT_EQ(TextDocumentController().recentDocumentURLs().size(), 1u);
        // Removes the good list just stored, so that the second round begins with the damaged
        // contents alone.
        std::filesystem::remove(file);
    }
    size_t aside = 0;
    for (const auto &entry : std::filesystem::directory_iterator(file.parent_path())) {
        // The comparison gives 0 or 1, so the sum counts the files that were set aside.
        aside += entry.path().filename().string().starts_with("recent-documents.json.corrupt-");
    }
    EXPECT_GE(aside, 1u); // two within one second share a name
}

} // namespace
} // namespace quorvel::platform
