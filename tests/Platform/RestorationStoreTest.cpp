/*
 * Checks that open windows and application state survive in a JSON file and come back from it. The
 * first test exercises RestorationRecord's text form alone; the others run a RestorationStore with
 * a controller in an isolated environment. Saving goes from an invalidated window through a
 * scheduled save on the main context to a write that has to be waited for, while restoring goes
 * from the file to documents and then to window state. The last test kills a separate writer
 * process repeatedly to show that the file is replaced as a whole.
 */
#include "Platform/RestorationStore.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DocumentTestSupport.h"
#include "Platform/DocumentBase.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/Logger.h"
#include "Platform/Window.h"
#include "Platform/WindowController.h"
#include "RestorationTestSupport.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::platform {
namespace {

using test::CountingController;
using test::PlainController;
using test::PlainDocument;

// Gives each test its own store path and document controller. The store itself is made in the
// tests, because some of them need files in place before it reads.
class RestorationStoreTest : public ::testing::Test
{
protected:
    std::filesystem::path storeFile() const
    {
        return m_environment.root() / "XDG_STATE_HOME" / "quorvel" / "restoration.json";
    }

    // Puts raw text where the store looks, bypassing its own writing. The temporary stream closes
    // at the end of the statement, so the file is complete when this returns.
    void writeStore(const std::string &text) const
    {
        std::filesystem::create_directories(storeFile().parent_path());
        std::ofstream(storeFile(), std::ios::binary) << text;
    }

    std::vector<std::string> filesBeside() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(storeFile().parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified; sorting lets callers rely on the last name.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Opens an untitled document the way the application would and returns its window controller.
    // The document owns that controller, so the reference is good only while the document keeps
    // it. The cast relies on PlainController's documents making CountingControllers.
    CountingController &open(const std::string &identifier, const std::string &value = "v")
    {
        auto document = controller.makeUntitledDocumentOfType("public.plain-text");
        controller.addDocument(document);
        document->makeWindowControllers();
        auto &window = static_cast<CountingController &>(*document->windowControllers().front());
        window.identifier = identifier;
        window.value = value;
        return window;
    }

    // Declared before the controller, so it is destroyed after it and the documents never outlive
    // their environment.
    test::IsolatedEnvironment m_environment;
    PlainController controller;
};

TEST(RestorationRecord, RoundTripsAndReadsOnlyWhatItCanUse)
{
    RestorationRecord record;
    record.application.encodeData("QuorvelApp.applicationState", "{\"a\":1}");
    // The three windows cover the ways a document is kept: a file alone, an autosaved copy alone,
    // and both together.
    RestorationRecord::Window file{
        "ONE", std::filesystem::path("/tmp/ä b.txt"), std::nullopt, "public.plain-text", Rect{10, 20, 800, 600}, {}};
    file.state.encodeData("QuorvelApp.documentWindowState", "{\"windowID\":\"ONE\"}");
    RestorationRecord::Window untitled{"TWO",         std::nullopt, std::string("Untitled.txt"),
                                       "public.html", std::nullopt, {}};
    // A document whose file could not take its text: the file and the copy kept of the text.
    RestorationRecord::Window unsaved{
        "THREE", std::filesystem::path("/tmp/c.txt"), std::string("c.txt"), "public.plain-text", std::nullopt, {}};
    record.windows = {file, untitled, unsaved};
    const auto text = record.encode();
    ASSERT_TRUE(text);
    // Compares the whole record, including a path with a space and a non-ASCII letter, which has
    // to survive being stored as a URL.
    EXPECT_EQ(RestorationRecord::decode(*text), record);

    struct Case
    {
        const char *name;
        std::string text;
        // False when decode gives back no record at all. The two fields below are then not
        // checked.
        bool readable;
        size_t windows;
        std::vector<std::string> skipped;
    };

    // Well-formed JSON, 40 arrays inside each other, so the depth alone is what gets it refused.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // A wrong type in the record's own structure refuses the whole text. A fault in one window
    // entry drops that entry, reports a reason and keeps the others: of {"type": "x"} and {"id":
    // "B"}, B remains.
    const Case cases[] = {
        {"no JSON", "{\"windows\": [", false, 0, {}},
        {"no object", "[]", false, 0, {}},
        {"windows of the wrong type", R"({"windows": {}})", false, 0, {}},
        {"application of the wrong type", R"({"application": []})", false, 0, {}},
        {"an application value that is no text", R"({"application": {"k": 1}})", false, 0, {}},
        {"nested too deeply", "{\"x\": " + deep + "}", false, 0, {}},
        {"nothing stored yet", "{}", true, 0, {}},
        {"unknown keys are ignored", R"({"later": 1, "windows": [{"id": "A", "more": true}]})", true, 1, {}},
        {"an entry without an identifier", R"({"windows": [{"type": "x"}, {"id": "B"}]})", true, 1, {"no identifier"}},
        {"a file URL that is none", R"({"windows": [{"id": "A", "fileURL": "http://x/y"}]})", true, 0, {"no file URL"}},
        {"an autosave name that leaves its folder",
         R"({"windows": [{"id": "A", "autosavedContents": "../x"}]})",
         true,
         0,
         {"no autosave file name"}},
        {"an autosave name with a folder",
         R"({"windows": [{"id": "A", "autosavedContents": "a/b"}]})",
         true,
         0,
         {"no autosave file name"}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<std::string> skipped;
        const auto decoded = RestorationRecord::decode(testCase.text, &skipped);
        ASSERT_EQ(decoded.has_value(), testCase.readable);
        if (decoded) {
            EXPECT_EQ(decoded->windows.size(), testCase.windows);
            EXPECT_EQ(skipped, testCase.skipped);
        }
    }

    // A window keeps its document when its own values or its frame cannot be used.
    const auto partial = RestorationRecord::decode(
        R"({"windows": [{"id": "A", "fileURL": "file:///tmp/a", "frame": {"x": 0, "y": 0, "width": 1e9, "height": 5},
            "state": {"k": 5}}]})");
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->windows.size(), 1u);
    EXPECT_EQ(partial->windows[0].fileURL, std::filesystem::path("/tmp/a"));
    // A width of 1e9 is refused, and only the frame is lost. Likewise the number 5 under "state"
    // is dropped because values must be text, whereas the same mistake under "application" refuses
    // the whole record.
    EXPECT_FALSE(partial->windows[0].frame);
    EXPECT_TRUE(partial->windows[0].state.values().empty());
}

TEST_F(RestorationStoreTest, AnUnreadableStoreIsMovedAsideNeverOverwrittenAndNothingIsRestored)
{
    RestorationStore store(storeFile(), controller);
    EXPECT_FALSE(store.read()) << "nothing stored yet";
    // Reading must not create the store's folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(storeFile().parent_path())) << "and nothing made";

    struct Case
    {
        const char *name;
        std::string contents;
    };

    const Case cases[] = {
        {"no JSON", "{\"windows\": [{\"id\":"},
        {"no record", "[1, 2]"},
        {"too large", std::string(RestorationStore::maximumBytes + 1, ' ')},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from an empty folder, so the count of two files below belongs to this
        // case alone.
        std::filesystem::remove_all(storeFile().parent_path());
        writeStore(testCase.contents);
        // An earlier file set aside in the same second keeps its name.
        const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
        std::ofstream(storeFile().string() + ".corrupt-" + stamp) << "earlier";
        LogCapture log;
        // A null callback is accepted when the caller has no application state to restore.
        EXPECT_FALSE(store.restore(nullptr).recordWasRead);
        EXPECT_EQ(log.events("restorationStoreUnreadable").size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(storeFile()));
        EXPECT_EQ(test::readFile(storeFile().string() + ".corrupt-" + stamp), "earlier");
        const auto names = filesBeside();
        ASSERT_EQ(names.size(), 2u);
        // The newly moved file sorts last in both situations: a later second is greater, and a
        // name extended from the same stamp follows the shorter one. The equal size shows that it
        // was moved without being cut.
        EXPECT_EQ(std::filesystem::file_size(storeFile().parent_path() / names.back()), testCase.contents.size());
    }
}

TEST_F(RestorationStoreTest, SavesOncePerTurnReencodesOnlyWhatChangedAndStopsAtTermination)
{
    RestorationStore store(storeFile(), controller);
    int applicationEncodings = 0;
    // Called when the application's own state needs encoding. Counting the calls shows when the
    // store uses its earlier result instead.
    store.encodeApplicationState = [&](RestorationCoder &coder) {
        ++applicationEncodings;
        coder.encodeData("QuorvelApp.applicationState", "app");
    };
    auto &first = open("FIRST", "one");
    auto &second = open("SECOND", "two");

    // Ten invalidations in one turn, five for a window and five for the application, which must
    // fall together into a single save.
    for (int change = 0; change < 5; ++change) {
        first.invalidateRestorableState();
        store.invalidate();
    }
    EXPECT_TRUE(store.saveIsScheduled());
    // The save is scheduled on the main context, so nothing happens until that loop runs.
    ASSERT_TRUE(test::runMainContextUntil([&] { return !store.saveIsScheduled(); }));
    // An empty schedule means only that the save was started. The write has to be waited for
    // before the counter or the file is read.
    store.waitForWrites();
    EXPECT_EQ(store.writeCount(), 1u) << "one write for the whole turn";
    EXPECT_EQ(first.encodings, 1);
    // Never invalidated, but it has no earlier encoding to reuse, so the first save includes it.
    EXPECT_EQ(second.encodings, 1);
    EXPECT_EQ(applicationEncodings, 1);

    second.value = "two changed";
    // Tells the store that the value changed; otherwise it would keep the earlier encoding.
    second.invalidateRestorableState();
    ASSERT_TRUE(test::runMainContextUntil([&] { return !store.saveIsScheduled(); }));
    store.waitForWrites();
    EXPECT_EQ(first.encodings, 1) << "kept from its last encoding";
    EXPECT_EQ(second.encodings, 2);
    EXPECT_EQ(applicationEncodings, 1);
    auto stored = RestorationRecord::decode(test::readFile(storeFile()));
    ASSERT_TRUE(stored);
    // Both windows are in the file although only the second was encoded again, so each write holds
    // the full record and not just the changes.
    ASSERT_EQ(stored->windows.size(), 2u);
    EXPECT_EQ(*stored->windows[1].state.decodeData("value"), "two changed");
    EXPECT_EQ(*stored->application.decodeData("QuorvelApp.applicationState"), "app");
    EXPECT_FALSE(stored->windows[0].fileURL);
    EXPECT_EQ(stored->windows[0].frame, first.window.frame());

    // A window that is closed, or not restorable, is not stored.
    second.window.setRestorable(false);
    // Writes before it returns, which is why the file is read at once without waitForWrites(). It
    // also closes the store to later saves.
    store.saveForTermination();
    stored = RestorationRecord::decode(test::readFile(storeFile()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->windows.size(), 1u);
    EXPECT_TRUE(store.isClosed());
    second.window.setRestorable(true);
    first.window.close();
    // Would schedule a save on an open store, as it did above. After termination it must not, or
    // windows closing on the way out would be removed from the record.
    first.invalidateRestorableState();
    EXPECT_FALSE(store.saveIsScheduled()) << "what was saved at termination stays";
    EXPECT_EQ(RestorationRecord::decode(test::readFile(storeFile()))->windows.size(), 1u);
}

TEST_F(RestorationStoreTest, RestoresEachWindowsDocumentFirstThenItsStateAndRemovesLeftoverTemporaryFiles)
{
    const auto folder = DocumentBase::autosavedContentsFolder();
    std::filesystem::create_directories(folder);
    // Stands for the text of an untitled document that was never saved to a file of its own; the
    // record refers to it by name only.
    std::ofstream(folder / "Untitled.txt") << "kept text";
    const auto file = m_environment.root() / "a.txt";
    std::ofstream(file) << "file text";
    RestorationRecord record;
    record.application.encodeData("k", "app");
    RestorationRecord::Window fromFile{"A", file, std::nullopt, "", Rect{1, 2, 300, 400}, {}};
    fromFile.state.encodeData("value", "a state");
    RestorationRecord::Window untitled{
        "B", std::nullopt, std::string("Untitled.txt"), "public.plain-text", std::nullopt, {}};
    // Its file is never created, so this entry decodes well and fails only when the document is
    // opened.
    RestorationRecord::Window missing{"C", m_environment.root() / "gone.txt", std::nullopt, "", std::nullopt, {}};
    record.windows = {fromFile, untitled, missing};
    writeStore(*record.encode());
    // Named like the temporary file of a write that was interrupted before it could replace the
    // store.
    std::ofstream(storeFile().parent_path() / ".restoration.json.Ab12Cd") << "cut short";

    RestorationStore store(storeFile(), controller);
    std::string application;
    LogCapture log;
    // The callback receives the application's part of the record, while the windows come back in
    // the result.
    const auto restoration =
        store.restore([&](const RestorationCoder &coder) { application = *coder.decodeData("k"); });
    EXPECT_TRUE(restoration.recordWasRead);
    EXPECT_EQ(application, "app");
    ASSERT_EQ(restoration.windows.size(), 2u) << "the window of a missing file is left out";
    EXPECT_EQ(log.events("windowNotRestored").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(storeFile().parent_path() / ".restoration.json.Ab12Cd"));

    // Results keep the record's order with failed entries left out, so index 0 is A and index 1 is
    // B.
    auto &restoredFile = static_cast<CountingController &>(*restoration.windows[0]);
    EXPECT_EQ(restoredFile.restored, "a state");
    EXPECT_EQ((restoredFile.window.frame()), (Rect{1, 2, 300, 400}));
    ASSERT_EQ(controller.documents().size(), 2u);
    EXPECT_EQ(static_cast<PlainDocument &>(*controller.documents()[0]).contents, "file text");

    const auto &document = static_cast<PlainDocument &>(*controller.documents()[1]);
    EXPECT_EQ(document.contents, "kept text");
    // Its text came from the autosave folder, but that path must not become the document's file,
    // or saving would go there without asking for a name.
    EXPECT_FALSE(document.fileURL());
    EXPECT_TRUE(document.isDocumentEdited()) << "an untitled document with contents comes back edited";
    EXPECT_FALSE(document.hasUnautosavedChanges()) << "its contents are in its autosave file already";
    EXPECT_EQ(document.autosavedContentsFileURL(), folder / "Untitled.txt");
    // B was stored without any state, and its controller still comes back.
    EXPECT_EQ(static_cast<CountingController &>(*restoration.windows[1]).restored, "-");
}

TEST_F(RestorationStoreTest, AnAutosaveNameThatIsALinkIsNotFollowed)
{
    const auto folder = DocumentBase::autosavedContentsFolder();
    std::filesystem::create_directories(folder);
    const auto secret = m_environment.root() / "secret.txt";
    std::ofstream(secret) << "not for the editor";
    // "Untitled.txt" is a plain file name, so decoding accepts it. That it is a link shows only
    // when the file itself is examined.
    std::filesystem::create_symlink(secret, folder / "Untitled.txt");
    RestorationRecord record;
    record.windows = {{"B", std::nullopt, std::string("Untitled.txt"), "public.plain-text", std::nullopt, {}}};
    writeStore(*record.encode());

    RestorationStore store(storeFile(), controller);
    LogCapture log;
    // The window is still restored, just without the text: one unusable autosave does not cost the
    // user the window.
    ASSERT_EQ(store.restore(nullptr).windows.size(), 1u);
    const auto &document = static_cast<PlainDocument &>(*controller.documents()[0]);
    EXPECT_EQ(document.contents, "");
    EXPECT_FALSE(document.autosavedContentsFileURL()) << "closing it cannot remove what the link points to";
    EXPECT_EQ(log.events("untitledContentsNotRestored").size(), 1u);
}

// The writer is killed at random moments while it writes the store 200 times over: what it leaves always reads
// as one whole record, the generation it last reported written or the one it was writing.
TEST_F(RestorationStoreTest, KillingTheWriterAtAnyMomentLeavesAStoreThatReads)
{
    std::filesystem::create_directories(storeFile().parent_path());
    std::random_device seed;
    // The seed is printed with each run, so the same choices can be repeated. The exact moment of
    // the kill still depends on timing.
    const unsigned start = seed();
    std::mt19937 random(start);
    std::uniform_int_distribution<int> writesFirst(0, 3);
    // Microseconds, so a kill comes at most about 4 ms after the last awaited report, plus
    // scheduling delays.
    std::uniform_int_distribution<int> delay(0, 4000);
    long written = 0; // the last generation a writer reported on the disk
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(start));
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The writer prints each generation number once it is on the disk, and the pipe brings
            // those reports here.
            dup2(pipeEnds[1], STDOUT_FILENO);
            execl(RESTORATION_STORE_WRITER, RESTORATION_STORE_WRITER, storeFile().c_str(),
                  static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
        ASSERT_GT(child, 0);
        // The child must hold the only write end. With this one open, the reading loop after the
        // kill would never see the end of the pipe and would hang.
        close(pipeEnds[1]);
        FILE *reports = fdopen(pipeEnds[0], "r");
        // Waiting for up to three reports varies how far the writer is when it is killed. Zero
        // lets the kill fall during its start.
        for (int write = writesFirst(random); write > 0; --write) {
            long generation = 0;
            ASSERT_EQ(std::fscanf(reports, "%ld", &generation), 1) << "the writer runs";
            written = generation;
        }
        usleep(static_cast<useconds_t>(delay(random))); // somewhere in the next write
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the process is gone, so nothing can change the store while it is checked.
        waitpid(child, &status, 0);
        for (long generation = 0; std::fscanf(reports, "%ld", &generation) == 1;) {
            written = generation; // reported before the kill, read only now
        }
        std::fclose(reports);
        // A writer that could not be started exits with 127 instead of dying by the signal, and is
        // caught here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ran until it was killed";
        // A missing store is accepted only while no generation was ever reported. After that the
        // checks below must find a file.
        if (written == 0 && !std::filesystem::exists(storeFile())) {
            continue; // killed before its first write
        }
        const auto record = RestorationRecord::decode(test::readFile(storeFile()));
        ASSERT_TRUE(record);
        ASSERT_EQ(record->windows.size(), 30u);
        // Every window in a record carries the same value, so two different values would mean that
        // parts of two writes were mixed.
        const std::string first = *record->windows.front().state.decodeData("value");
        for (const auto &window : record->windows) {
            ASSERT_EQ(*window.state.decodeData("value"), first) << "one generation in the whole record";
        }
        // The value starts with the generation and a colon: "17:..." gives 17.
        const long generation = std::stol(first.substr(0, first.find(':')));
        EXPECT_GE(generation, written) << "nothing written is lost";
        // With 17 reported, the file may hold 17, or 18 if the kill came after the replacement but
        // before its report. 19 would mean that a report was missed.
        EXPECT_LE(generation, written + 1) << "at most the write under way";
        // What the file holds becomes the lower bound for the next run. This works because each
        // new writer goes on counting from the stored generation.
        written = generation;
    }
    // The runs wait for 1.5 reports on average, about 300 in all, so passing 200 shows that the
    // writers made real progress.
    EXPECT_GT(written, 200);
    size_t temporary = 0;
    for (const auto &name : filesBeside()) {
        // A file set aside would mean that a writer, on starting, found a store it could not read.
        EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
        // Leftovers must not pile up: 200 kills could leave many temporary files, yet no more than
        // one may remain.
        temporary += name.starts_with(".restoration.json.") ? 1 : 0;
    }
    EXPECT_LE(temporary, 1u) << "a write cut short leaves at most its own temporary file";
}

} // namespace
} // namespace quorvel::platform
