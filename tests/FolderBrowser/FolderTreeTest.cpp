/*
 * These tests follow a folder tree whose listings run on worker threads and whose results are
 * applied through the main loop. Most use FakeFolders, which supplies listings and can hold them
 * back, so that two reads overlap on demand. A callback count shows whether a result was applied
 * or dropped; after each expected drop the loop is run a little longer to catch a late one. Later
 * tests read a real folder, destroy a tree during its reads, and let the process's exit overtake a
 * hung listing.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "FolderBrowser/FolderBrowserModel.h"
#include "Support/MainLoop.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::FolderBrowser {
namespace {

using test::spinFor;
using test::spinUntil;

using namespace std::chrono_literals;

// Listings the test hands out; a folder can be held back until the test releases it.
class FakeFolders
{
public:
    FakeFolders() = default;
    FakeFolders(const FakeFolders &) = delete;
    FakeFolders &operator=(const FakeFolders &) = delete;

    // Reads still running call into this object: let them finish first.
    ~FakeFolders()
    {
        // Releasing comes first: a lister still blocked on m_held would otherwise keep the wait
        // below from ending.
        hold(false);
        FolderTree::waitForBackgroundWork();
    }

    // Replaces a folder's listing as a whole. Folders are put before files and the given order is
    // otherwise kept, because nothing here sorts; callers must pass names in the order they expect
    // back.
    void set(const Path &folder, std::vector<std::string> files, std::vector<std::string> folders = {})
    {
        std::lock_guard lock(m_mutex);
        std::vector<FileItem> items;
        for (const auto &name : folders) {
            items.emplace_back(folder / name, name, true);
        }
        for (const auto &name : files) {
            items.emplace_back(folder / name, name, false);
        }
        m_listings[folder.string()] = std::move(items);
    }

    // The flag changes under the lock, so a reader between its test and its wait cannot miss it.
    // All waiters are woken because several reads may be held at once.
    void hold(bool held)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_changed.notify_all();
    }

    FolderTree::Lister lister()
    {
        // Runs on a worker thread and captures this, so the object must outlive the reads it
        // serves; the destructor sees to that.
        return [this](const Path &folder, FolderSortOrder) -> FolderTree::Listing {
            std::unique_lock lock(m_mutex);
            // Waiting gives up the mutex, so set() can change the listings during a hold. The
            // lookup happens only after the release, and a held read therefore sees the newest
            // listing.
            m_changed.wait(lock, [&] { return !m_held; });
            auto found = m_listings.find(folder.string());
            if (found == m_listings.end()) {
                // A folder that was never set counts as one that cannot be read.
                return std::nullopt;
            }
            return found->second;
        };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::map<std::string, std::vector<FileItem>> m_listings;
};

// Children that were never read give the same empty list as a folder without any, so tests that
// care about the difference look at children itself.
std::vector<std::string> childNames(const Entry &entry)
{
    std::vector<std::string> names;
    for (const auto &child : entry.children.value_or(std::vector<std::shared_ptr<Entry>>{})) {
        names.push_back(child->file.name);
    }
    return names;
}

TEST(FolderTree, MergesReadsKeepingEntriesAndDropsLateResults)
{
    FakeFolders folders;
    folders.set("/root", {"a.txt", "b.txt"}, {"src"});
    FolderTree tree(folders.lister());
    tree.setRoot("/root");
    auto root = tree.rootEntry();

    int applied = 0;
    auto count = [&](const FolderTree::Applied &) { ++applied; };
    tree.readChildren(root, count);
    EXPECT_TRUE(root->children && root->children->empty()); // shown empty while the first read runs
    ASSERT_TRUE(spinUntil([&] { return applied == 1; }));
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"src", "a.txt", "b.txt"}));
    // Index 1 is a.txt, since src comes first. The pointer is compared after the next read to show
    // that the entry was reused and not rebuilt.
    const auto kept = (*root->children)[1];

    // A second read keeps the entries that are still listed, by identity.
    folders.set("/root", {"a.txt", "c.txt"}, {"src"});
    tree.readChildren(root, count);
    ASSERT_TRUE(spinUntil([&] { return applied == 2; }));
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"src", "a.txt", "c.txt"}));
    EXPECT_EQ((*root->children)[1], kept);

    // Two reads in flight: only the newer one counts.
    folders.hold(true);
    // Both held reads return the later listing, so the names cannot show which one was applied.
    // The count does: it rises from 2 to 3, not to 4.
    tree.readChildren(root, count);
    folders.set("/root", {"new.txt"});
    tree.readChildren(root, count);
    folders.hold(false);
    ASSERT_TRUE(spinUntil([&] { return applied == 3; }));
    spinFor(50ms);
    EXPECT_EQ(applied, 3);
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"new.txt"}));

    // A read that finishes after the root changed is dropped.
    folders.hold(true);
    tree.readChildren(root, count);
    // The same path is set again, so the drop cannot depend on the path having changed.
    tree.setRoot("/root");
    folders.hold(false);
    spinFor(50ms);
    EXPECT_EQ(applied, 3);

    // So is a read of a folder in which a rename is running, and one the owner no longer wants.
    auto fresh = tree.rootEntry();
    tree.pendingRenames.insert("/root/new.txt");
    tree.readChildren(fresh, count);
    spinFor(50ms);
    EXPECT_EQ(applied, 3);
    // Cleared so that the next drop can only be due to canApply.
    tree.pendingRenames.clear();
    tree.canApply = [] { return false; };
    tree.readChildren(fresh, count);
    spinFor(50ms);
    EXPECT_EQ(applied, 3);
}

TEST(FolderTree, AFailedReadKeepsTheChildrenAndReportsTheFailure)
{
    FakeFolders folders;
    folders.set("/root", {"a.txt"});
    FolderTree tree(folders.lister());
    tree.setRoot("/root");
    std::optional<FolderTree::Applied> last;
    tree.readChildren(tree.rootEntry(), [&](const FolderTree::Applied &applied) { last = applied; });
    ASSERT_TRUE(spinUntil([&] { return last.has_value(); }));
    EXPECT_FALSE(last->failed);
    EXPECT_TRUE(last->childrenChanged);

    // "/gone" has no listing, so this read fails. The callback still runs and carries the failure,
    // which lets an owner react instead of waiting.
    FolderTree missing(folders.lister());
    missing.setRoot("/gone");
    // Without the reset, the wait below would end at once on the first tree's result.
    last.reset();
    missing.readChildren(missing.rootEntry(), [&](const FolderTree::Applied &applied) { last = applied; });
    ASSERT_TRUE(spinUntil([&] { return last.has_value(); }));
    EXPECT_TRUE(last->failed);
}

TEST(FolderTree, CachedLookupsAndRefreshOnlyTouchFoldersAlreadyRead)
{
    FakeFolders folders;
    folders.set("/root", {"x.txt"}, {"src", "src2"});
    folders.set("/root/src", {"main.c"});
    FolderTree tree(folders.lister());
    tree.setRoot("/root");
    int applied = 0;
    tree.readChildren(tree.rootEntry(), [&](const auto &) { ++applied; });
    ASSERT_TRUE(spinUntil([&] { return applied == 1; }));

    // src is known from the listing of /root, but its own children were never read. The lookups
    // below must work from what is cached and start no read.
    auto src = tree.cachedFolder("/root/src");
    ASSERT_TRUE(src);
    EXPECT_EQ(tree.cachedFolder("/root"), tree.rootEntry());
    EXPECT_FALSE(tree.cachedFolder("/root/x.txt")); // a file is not a folder
    EXPECT_FALSE(tree.cachedFolder("/elsewhere/src"));
    EXPECT_FALSE(tree.cachedEntry("/root/src/main.c")); // src was never read

    // Two folders are named and one callback is expected: applied goes from 1 to 2, and src keeps
    // its unset children instead of gaining an empty list.
    tree.refreshCachedFolders({"/root/src", "/root"}, [&](const auto &) { ++applied; });
    ASSERT_TRUE(spinUntil([&] { return applied == 2; }));
    spinFor(30ms);
    EXPECT_EQ(applied, 2); // only the root had been read
    EXPECT_FALSE(src->children);
}

TEST(FolderTree, ARenamedFileMovesToItsSortedPlaceKeepingItsEntry)
{
    FakeFolders folders;
    folders.set("/root", {"a.txt", "m.txt", "z.txt"}, {"dir"});
    FolderTree tree(folders.lister());
    tree.setRoot("/root");
    bool done = false;
    tree.readChildren(tree.rootEntry(), [&](const auto &) { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    auto entry = (*tree.rootEntry()->children)[1];

    size_t from = 0, to = 0;
    // The listing dir, a, m, z loses a.txt at index 1 and takes y.txt in before z.txt, which gives
    // from 1 and to 2. The second number is the place in the finished list.
    ASSERT_TRUE(tree.updateCachedFile("/root/a.txt", "/root/y.txt", "/root", &from, &to));
    EXPECT_EQ(childNames(*tree.rootEntry()), (std::vector<std::string>{"dir", "m.txt", "y.txt", "z.txt"}));
    EXPECT_EQ((*tree.rootEntry()->children)[2], entry);
    EXPECT_EQ(entry->file.url, "/root/y.txt");
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(to, 2u);

    // A refused update returns false and must leave the cached order alone, which the last line
    // checks for all three. The third one names a file that is not in the cache.
    EXPECT_FALSE(tree.updateCachedFile("/root/m.txt", "/root/z.txt", "/root")); // the name is taken
    EXPECT_FALSE(tree.updateCachedFile("/root/dir", "/root/dir2", "/root"));    // folders wait for the re-read
    EXPECT_FALSE(tree.updateCachedFile("/root/q.txt", "/root/r.txt", "/root"));
    EXPECT_EQ(childNames(*tree.rootEntry()), (std::vector<std::string>{"dir", "m.txt", "y.txt", "z.txt"}));
}

TEST(FolderTree, ListsARealFolderOnAWorkerThreadAndWorksOutOpenabilityAfterwards)
{
    test::TemporaryFolder folder;
    folder.write("one.txt", "1");
    folder.write("two.c", "int two;");
    folder.write("sub/inner.txt", "inner");
    {
        // A given lister: one pass.
        FolderTree tree([](const Path &url, FolderSortOrder order) { return FileItem::contents(url, order, false); });
        tree.setRoot(folder.path());
        bool done = false;
        tree.readChildren(tree.rootEntry(), [&](const auto &) { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        EXPECT_EQ(childNames(*tree.rootEntry()), (std::vector<std::string>{"sub", "one.txt", "two.c"}));
        EXPECT_FALSE((*tree.rootEntry()->children)[1]->file.openingType) << "no second pass without asking";
    }
    {
        // The default: names first, then each file's opening type from a second pass.
        FolderTree tree;
        tree.setRoot(folder.path());
        bool done = false;
        tree.readChildren(tree.rootEntry(), [&](const auto &) { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        EXPECT_EQ(childNames(*tree.rootEntry()), (std::vector<std::string>{"sub", "one.txt", "two.c"}));
        // The entry is kept from the first pass and watched until its type appears, which shows
        // that the second pass fills in the existing entry.
        auto file = (*tree.rootEntry()->children)[2];
        EXPECT_TRUE(spinUntil([&] { return file->file.openingType.has_value(); }));
    }
    {
        // A tree that goes away while its reads run: they are dropped, and nothing outlives the wait.
        auto tree = std::make_unique<FolderTree>();
        tree->setRoot(folder.path());
        bool called = false;
        tree->readChildren(tree->rootEntry(), [&](const auto &) { called = true; });
        // Destroys the tree right after the read was started. The wait lets the workers end, and
        // the loop is then run so that a result already queued would show itself by calling back.
        tree.reset();
        FolderTree::waitForBackgroundWork();
        spinFor(30ms);
        EXPECT_FALSE(called);
    }
    FolderTree::waitForBackgroundWork();
}

TEST(FolderTree, ExitDoesNotWaitForAListingHeldUpByTheFileSystemWhichThenStopsUnused)
{
    test::TemporaryFolder folder;
    folder.write("one.txt", "1");
    // The lister uses these locals by reference from a worker thread. They are declared before the
    // tree and so outlive it, and the wait at the end keeps them alive until the worker is done.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::promise<bool> listed;
    FolderTree tree([&](const Path &url, FolderSortOrder order) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; }); // a network folder that does not answer
        }
        auto listing = FolderTree::list(url, order);
        listed.set_value(listing.has_value());
        return listing;
    });
    tree.setRoot(folder.path());
    tree.readChildren(tree.rootEntry(), [](const auto &) {});

    // Run on its own thread so that a blocked exit shows up as a missed deadline. The listing is
    // released afterwards in either case, which also lets the future's destructor finish, since it
    // waits for the task.
    auto exiting = std::async(std::launch::async, [] { FolderTree::abandonBackgroundWork(); });
    EXPECT_EQ(exiting.wait_for(10s), std::future_status::ready) << "exit waited for the hung listing";
    {
        std::lock_guard lock(mutex);
        // Released only after the exit has been given its time, so FolderTree::list() starts when
        // background work is already abandoned and has to return nothing.
        released = true;
    }
    changed.notify_all();
    // The future may be taken after the value was set, because the promise keeps the result until
    // it is asked for.
    auto result = listed.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get()) << "a listing that outlives the exit stops before it uses the configuration";
    FolderTree::waitForBackgroundWork();
}

} // namespace
} // namespace quorvel::FolderBrowser
