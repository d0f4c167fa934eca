// The order of the windows and their tab groups across a relaunch, without a display: the application's record,
// the pass that re-forms the groups and orders the windows, the observation of the groups, and a whole round
// through the restoration store.

#include "App/WindowRestoration.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/ApplicationState.h"
#include "App/TabGroupObservations.h"
#include "Documents/DocumentsFixture.h"
#include "Documents/TabTrace.h"
#include "Platform/Logger.h"
#include "Platform/RestorationStore.h"

namespace quorvel {
namespace {

using Controllers = WindowRestoration::Controllers;

// Fixture in which each window is known by the name of its file: make() enters the controller in
// m_windows, and the helpers turn names into window ids for a saved record, or windows back into
// names for comparison. Groups and orders can so be written as plain lists of names.
class WindowRestorationTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
protected:
    // A document window made as restoration makes it: not shown, in a group of its own.
    std::shared_ptr<DocumentWindowController> make(const std::string &name)
    {
        auto document = controller->openDocumentWithContentsOfURL(file(name, name + " text"), false).document;
        document->makeWindowControllers();
        auto window = controllerOf(*document);
        // Cleared here so that a later true value can only come from the pass under test, which
        // has to finish each window.
        window->setRestorationHasFinished(false);
        m_windows[name] = window;
        return window;
    }

    // at() throws for a name that was never made, so a misspelt name fails the test instead of
    // adding an empty entry to the map.
    platform::Window &window(const std::string &name) { return m_windows.at(name)->window(); }

    const std::string &id(const std::string &name) { return m_windows.at(name)->windowID(); }

    // Matches by address and keeps the order of the input. A window that is not in m_windows, such
    // as one of another kind, is left out of the result without a failure.
    std::vector<std::string> namesOf(const std::vector<platform::Window *> &windows)
    {
        std::vector<std::string> names;
        for (platform::Window *member : windows) {
            for (const auto &[name, candidate] : m_windows) {
                if (&candidate->window() == member) {
                    names.push_back(name);
                }
            }
        }
        return names;
    }

    // A window without other tabs has a group too, holding just itself, so the result for it is
    // its own name.
    std::vector<std::string> group(const std::string &name) { return namesOf(window(name).tabGroup()->windows()); }

    // Of a tab group just the selected tab is in this list: with a and b grouped and a selected,
    // the names are a and c, not all three.
    std::vector<std::string> frontToBack() { return namesOf(platform::WindowSystem::shared().orderedWindows()); }

    // Builds a saved group from names. A name without a window gets a fresh id, which stands for a
    // window that did not come back; repeating such a name gives a different id each time. The
    // selected name must belong to a window that was made.
    ApplicationState::TabGroup saved(const std::vector<std::string> &names, std::optional<std::string> selected = {})
    {
        ApplicationState::TabGroup group;
        for (const auto &name : names) {
            group.windowIDs.push_back(m_windows.count(name) ? id(name) : DocumentWindowState::newWindowID());
        }
        if (selected) {
            group.selectedWindowID = id(*selected);
        }
        return group;
    }

    // Unlike saved(), accepts just names that were made; any other throws in id().
    std::vector<std::string> ids(const std::vector<std::string> &names)
    {
        std::vector<std::string> list;
        for (const auto &name : names) {
            list.push_back(id(name));
        }
        return list;
    }

    // Shares ownership of the controllers, so it is cleared before the documents are closed or the
    // document controller is replaced. Iteration is in the order of the names.
    std::map<std::string, std::shared_ptr<DocumentWindowController>> m_windows;
};

// ---- The application's record ----

TEST(ApplicationState, ReadsEveryFormItWritesAndRejectsAnyOtherAsAWhole)
{
    const std::string a = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const std::string b = "0B1C2D3E-0000-4000-8000-000000000001";
    // One group with a selection and one without, with their members in opposite orders, so the
    // round trip also shows that the order of the tabs and the missing selection survive.
    const ApplicationState state{{a, b}, {{{a, b}, b}, {{b, a}, std::nullopt}}};
    EXPECT_EQ(ApplicationState::decode(state.encode()), state);
    // Both keys are written even when there is nothing to list; decode() refuses a text that lacks
    // either of them.
    EXPECT_EQ(ApplicationState{}.encode(), R"({"orderedWindowIDs":[],"tabGroups":[]})");

    struct Case
    {
        const char *name;
        std::string text;
        // Empty where the text must be refused: one bad id or missing key loses the whole record,
        // not just the part it is in.
        std::optional<ApplicationState> expected;
    };

    // The same UUID as `a`; the expected record holds the upper-case form, so ids read in lower
    // case still match those of the windows.
    const std::string lower = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    const Case cases[] = {
        {"a null selection reads as none",
         R"({"orderedWindowIDs":[],"tabGroups":[{"windowIDs":[")" + a + R"("],"selectedWindowID":null}]})",
         ApplicationState{{}, {{{a}, std::nullopt}}}},
        {"a group of one is read",
         R"({"orderedWindowIDs":[")" + a + R"("],"tabGroups":[{"windowIDs":[")" + a + R"("]}]})",
         ApplicationState{{a}, {{{a}, std::nullopt}}}},
        {"unknown keys and lower case", R"({"later":1,"orderedWindowIDs":[")" + lower + R"("],"tabGroups":[]})",
         ApplicationState{{a}, {}}},
        {"no tab groups", R"({"orderedWindowIDs":[]})", std::nullopt},
        {"no order", R"({"tabGroups":[]})", std::nullopt},
        {"a group without ids", R"({"orderedWindowIDs":[],"tabGroups":[{}]})", std::nullopt},
        {"an id that is no UUID", R"({"orderedWindowIDs":["window-1"],"tabGroups":[]})", std::nullopt},
        {"a selection that is no UUID",
         R"({"orderedWindowIDs":[],"tabGroups":[{"windowIDs":[],"selectedWindowID":7}]})", std::nullopt},
        {"no JSON", "{", std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string error;
        EXPECT_EQ(ApplicationState::decode(testCase.text, &error), testCase.expected);
        // The error text is filled exactly when nothing was decoded.
        EXPECT_EQ(error.empty(), testCase.expected.has_value());
    }
}

// read() takes no arguments and looks at the windows as they are at that moment, so the test
// changes them step by step and reads the record again after each change.
TEST_F(WindowRestorationTest, TheRecordNamesDocumentWindowsFrontToBackAndGroupsOfTwoOrMore)
{
    EXPECT_EQ(ApplicationState::read(), ApplicationState{}) << "no document window";
    make("a");
    make("b");
    make("c");
    platform::Window other; // a window of another kind
    window("a").makeKeyAndOrderFront();
    window("c").makeKeyAndOrderFront();
    // c was ordered front last and so comes first. b was never ordered front, so the order does
    // not name it.
    EXPECT_EQ(ApplicationState::read(), (ApplicationState{ids({"c", "a"}), {}})) << "windows alone make no group";

    window("b").addTabbedWindow(other, platform::WindowOrdering::Above);
    EXPECT_TRUE(ApplicationState::read().tabGroups.empty()) << "one document window and another kind";
    // Below puts a before b, so the document windows among the tabs read a, b; the third tab,
    // `other`, is left out of the record.
    window("b").addTabbedWindow(window("a"), platform::WindowOrdering::Below);
    EXPECT_EQ(ApplicationState::read().tabGroups,
              (std::vector<ApplicationState::TabGroup>{{ids({"a", "b"}), std::nullopt}}))
        << "the selected tab is a window of another kind";
    window("b").tabGroup()->setSelectedWindow(&window("b"));
    EXPECT_EQ(ApplicationState::read().tabGroups.front().selectedWindowID, id("b"));
}

// 70 members in chunks of 32 make three events: offsets 0, 32 and 64 with 32, 32 and 6 members.
TEST(ApplicationState, SavedGroupsAreTracedInChunksOf32)
{
    ApplicationState state;
    for (int member = 0; member < 70; ++member) {
        state.orderedWindowIDs.push_back(DocumentWindowState::newWindowID());
    }
    state.tabGroups = {{state.orderedWindowIDs, state.orderedWindowIDs[3]}};
    LogCapture log;
    // Without a record nothing is traced, which has to be checked before the same log receives the
    // events of the real one.
    traceSavedTabGroups(std::nullopt, "encoded");
    EXPECT_TRUE(log.events("tabSavedGroup").empty());
    traceSavedTabGroups(state, "decoded");
    const auto events = log.events("tabSavedGroup");
    ASSERT_EQ(events.size(), 3u);
    for (size_t chunk = 0; chunk < 3; ++chunk) {
        EXPECT_NE(events[chunk].message.find("offset=" + std::to_string(chunk * 32) + ","), std::string::npos);
        // The count is that of the whole group, not of the chunk. Front and selected are repeated
        // in each event too, although both windows are listed in the first chunk.
        EXPECT_NE(events[chunk].message.find("count=70,"), std::string::npos);
        EXPECT_NE(events[chunk].message.find("front=" + TabTrace::id(state.orderedWindowIDs[0])), std::string::npos);
        EXPECT_NE(events[chunk].message.find("selected=" + TabTrace::id(state.orderedWindowIDs[3])), std::string::npos);
    }
    const auto &message = events[2].message;
    // 8 is the length of "members="; the list runs from there up to ", offset=".
    const auto members = message.find("members=") + 8;
    const std::string last = message.substr(members, message.find(", offset=") - members);
    // Ids are separated by one space, so 5 spaces mean the 6 ids from offset 64 to 69.
    EXPECT_EQ(std::count(last.begin(), last.end(), ' '), 5) << "the third chunk lists 6 members";
}

// ---- The pass ----

TEST_F(WindowRestorationTest, SavedGroupsAreReformedSelectedAndReportedWhateverCameBack)
{
    make("a");
    make("b");
    make("c");
    make("d");
    make("e");
    make("f");
    window("e").addTabbedWindow(window("f"), platform::WindowOrdering::Above); // already standing, as saved
    ApplicationState state;
    // One group for each outcome: the first has all its windows and is built anew, the second has
    // one window left and is skipped, the third already stands as saved and is kept.
    state.tabGroups = {saved({"a", "b", "c"}, "b"), saved({"d", "gone"}), saved({"e", "f"}, "e")};
    LogCapture log;
    // The groups are formed before the selections are applied, since a saved selection can only be
    // set in a group that already holds its window.
    WindowRestoration::restoreTabGroups(state, controller->documentWindows());
    WindowRestoration::restoreSelectedTabs(state, controller->documentWindows());

    EXPECT_EQ(group("a"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(window("a").tabGroup()->selectedWindow(), &window("b"));
    EXPECT_EQ(group("d"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(group("e"), (std::vector<std::string>{"e", "f"}));
    EXPECT_EQ(window("e").tabGroup()->selectedWindow(), &window("e")) << "a kept group's selection is applied";
    // Just the group of a, b and c is built, so there is one seed event; the kept group of e and f
    // must not add a second.
    const auto seeds = log.events("tabRestoreSeed");
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_NE(seeds[0].message.find("expectedCount=3, first=" + TabTrace::windowID(&window("a"))), std::string::npos);
    EXPECT_NE(seeds[0].message.find("missingCount=0"), std::string::npos);
    // Of d and the id without a window one is missing, which leaves one window where a group needs
    // two.
    const auto skipped = log.events("tabRestoreGroupSkipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].message.find("missingCount=1"), std::string::npos);
    EXPECT_NE(skipped[0].message.find("reason=fewerThanTwoWindows"), std::string::npos);
    EXPECT_EQ(log.events("tabRestoreGroupKept").size(), 1u);
}

// The saved group names 42 ids: a, 40 without a window, and b. The two that are left are enough to
// form it. c starts as a tab beside a although the record does not name it, so it must end up
// alone.
TEST_F(WindowRestorationTest, AGroupMissingWindowsIsReformedFromTheRestAndListsAtMost32OfThem)
{
    make("a");
    make("b");
    make("c");
    window("a").addTabbedWindow(window("c"), platform::WindowOrdering::Above); // restored in another group
    ApplicationState state;
    std::vector<std::string> names = {"a"};
    for (int missing = 0; missing < 40; ++missing) {
        names.push_back("gone");
    }
    names.push_back("b");
    state.tabGroups = {saved(names)};
    LogCapture log;
    WindowRestoration::restoreTabGroups(state, controller->documentWindows());
    EXPECT_EQ(group("a"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(group("c"), (std::vector<std::string>{"c"})) << "a window the record names leaves its group";
    const auto seed = log.events("tabRestoreSeed").at(0).message;
    EXPECT_NE(seed.find("missingCount=40,"), std::string::npos);
    // The search for "missing=" cannot stop at "missingCount=", because the equals sign has to
    // follow the word directly.
    const std::string missing =
        seed.substr(seed.find("missing=") + 8, seed.find(", missingCount") - seed.find("missing=") - 8);
    // 32 ids have 31 spaces between them; the count still reports all 40.
    EXPECT_EQ(std::count(missing.begin(), missing.end(), ' '), 31) << "32 ids listed";
}

TEST_F(WindowRestorationTest, WindowsAreOrderedAsSavedWithTheFrontOneKeyAndEveryWindowFinishes)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> saved;
        // False passes no record at all, which differs from a record with an empty order; both
        // must leave the windows in the order they had.
        bool record;
        std::vector<std::string> expected;
    };

    // In the last row the unknown id is skipped, b comes to the front, and a and c follow in the
    // order they had before.
    const Case cases[] = {
        {"a window the record does not name goes to the back", {"c", "a"}, true, {"c", "a", "b"}},
        {"an empty order keeps the windows' own", {}, true, {"a", "b", "c"}},
        {"no record", {}, false, {"a", "b", "c"}},
        {"ids without a window are passed over", {"gone", "b"}, true, {"b", "a", "c"}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs windows of its own: those left from the row before would reach finish()
        // through documentWindows() and push the observed count above 3. The map lets go of its
        // controllers first, then documents are closed from the front until none is left.
        m_windows.clear();
        while (!controller->documents().empty()) {
            controller->closeDocument(controller->documents().front());
        }
        make("a");
        make("b");
        make("c");
        std::optional<ApplicationState> state;
        if (testCase.record) {
            state.emplace();
            for (const auto &name : testCase.saved) {
                state->orderedWindowIDs.push_back(m_windows.count(name) ? id(name)
                                                                        : DocumentWindowState::newWindowID());
            }
        }
        std::vector<platform::Window *> observed;
        // The second callback receives the windows to be observed; it must be called for all
        // three, also those the record does not name. The first callback may be empty.
        WindowRestoration::finish(state, controller->documentWindows(),
                                  {nullptr, [&](platform::Window &window) { observed.push_back(&window); }});
        EXPECT_EQ(frontToBack(), testCase.expected);
        EXPECT_EQ(platform::WindowSystem::shared().keyWindow(), &window(testCase.expected.front()));
        EXPECT_EQ(observed.size(), 3u);
        for (const auto &[name, restored] : m_windows) {
            EXPECT_TRUE(restored->restorationHasFinished()) << name;
        }
    }
}

// The order is b, c, a, and a and b share a group. b comes first, so the group takes the front
// place; when a comes up last, the group must not be ordered again. The front window is a, the
// selected tab, with c behind it.
TEST_F(WindowRestorationTest, OneGroupIsOrderedFrontOnceAtItsFirstMembersPlace)
{
    make("a");
    make("b");
    make("c");
    ApplicationState state;
    state.orderedWindowIDs = ids({"b", "c", "a"});
    state.tabGroups = {saved({"a", "b"}, "a")};
    LogCapture log;
    WindowRestoration::finish(state, controller->documentWindows(), {});
    EXPECT_EQ(frontToBack(), (std::vector<std::string>{"a", "c"})) << "the group's selected tab stands for it";
    EXPECT_EQ(log.events("tabLayout").size(), 4u) << "the four snapshots";
    EXPECT_EQ(log.events("windowRestorationFinished").at(0).message, "windowRestorationFinished windows=3");
}

TEST_F(WindowRestorationTest, TwoWindowsWithOneIdAreBothFinishedAndNothingFails)
{
    make("a");
    make("b");
    // state() gives access to the window's own state, so from here on id("b") returns the id of a
    // as well. The order below therefore holds that id, and the saved group lists it twice. Which
    // of the two windows a lookup finds is not checked, just that both are finished.
    m_windows.at("b")->state().windowID = id("a");
    ApplicationState state;
    state.orderedWindowIDs = ids({"b"});
    state.tabGroups = {saved({"a", "b"})};
    WindowRestoration::finish(state, controller->documentWindows(), {});
    EXPECT_TRUE(m_windows.at("a")->restorationHasFinished());
    EXPECT_TRUE(m_windows.at("b")->restorationHasFinished());
}

TEST(WindowRestorationWithoutWindows, OnlyReportsThatItFinished)
{
    LogCapture log;
    WindowRestoration::finish(ApplicationState{}, {}, {});
    // Counts all messages, not one kind of event: without windows not even the layout snapshots
    // are logged.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].message, "windowRestorationFinished windows=0");
}

// ---- Observation of the groups ----

TEST_F(WindowRestorationTest, GroupChangesActivateInvalidateAndHideTheFolderBrowserOfATornOffTab)
{
    int invalidations = 0;
    std::set<const platform::Window *> closing;
    // Held by pointer so that the observations can be destroyed before the test ends. The first
    // hook counts how often the state is marked dirty; the last one tells whether a window is
    // closing, as listed in `closing`.
    auto observations = std::make_unique<TabGroupObservations>(TabGroupObservations::Hooks{
        [&] { ++invalidations; }, nullptr, [&](const platform::Window &window) { return closing.contains(&window); }});
    make("a");
    make("b");
    make("c");
    make("d");
    window("a").addTabbedWindow(window("b"), platform::WindowOrdering::Above);
    window("b").addTabbedWindow(window("c"), platform::WindowOrdering::Above);
    // Shown in all four windows, so that a hidden browser later on can only be the work of the
    // observations.
    for (const auto &name : {"a", "b", "c", "d"}) {
        m_windows.at(name)->setFolderBrowserVisible(true);
    }
    // a and c are tabs of the same group by now, so the second call must not add another
    // observation.
    observations->observeTabGroup(window("a"));
    observations->observeTabGroup(window("c"));
    EXPECT_EQ(observations->observedGroupCount(), 1u) << "a group is observed once";

    LogCapture log;
    // A window that becomes main is activated within the call, with no turn of the event loop
    // needed, unlike the change of the selected tab below.
    observations->windowDidBecomeMain(window("d"));
    EXPECT_TRUE(m_windows.at("d")->hasBecomeActive());
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(log.events("activeDocumentWindowChanged").size(), 1u);

    // A new selected tab is activated on a later turn.
    window("a").tabGroup()->setSelectedWindow(&window("a"));
    // Checked before the event loop runs, which shows that the activation is put off and does not
    // happen inside setSelectedWindow().
    EXPECT_FALSE(m_windows.at("a")->hasBecomeActive());
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_windows.at("a")->hasBecomeActive());
    EXPECT_EQ(log.events("selectedTabChanged").size(), 1u);

    // Torn off into a window of its own: its folder browser goes; the tabs left keep theirs.
    platform::WindowSystem::shared().userDetachedWindow(window("b"));
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(m_windows.at("b")->folderBrowserVisibility(), false);
    EXPECT_EQ(m_windows.at("a")->folderBrowserVisibility(), true);
    EXPECT_EQ(m_windows.at("c")->folderBrowserVisibility(), true);
    const auto changes = log.events("tabGroupChanged");
    ASSERT_EQ(changes.size(), 1u);
    // The group a, b, c went from three tabs to two when b left it.
    EXPECT_NE(changes[0].message.find("newCount=2,"), std::string::npos);
    EXPECT_NE(changes[0].message.find("oldCount=3,"), std::string::npos);

    // Moved into another group, or closing: the visibility is left alone.
    observations->observeTabGroup(window("d"));
    // c joins d's group at index 1, behind d. It leaves its old group as b did, but lands in
    // another group instead of a window of its own, so its folder browser stays.
    platform::WindowSystem::shared().userMovedWindow(window("c"), *window("d").tabGroup(), 1);
    // Entered before close(), so that the hook already answers yes when the change of the group is
    // handled on a later turn.
    closing.insert(&window("a"));
    window("a").close();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(m_windows.at("c")->folderBrowserVisibility(), true);
    EXPECT_EQ(m_windows.at("a")->folderBrowserVisibility(), true);
    // c has moved away and a has closed, so the first group is empty and goes. What stays observed
    // is d's group, now with d and c.
    observations->pruneTabObservations();
    EXPECT_EQ(observations->observedGroupCount(), 1u) << "the group whose last window closed is dropped";

    // A change on its way when the observations go still marks the state dirty and is logged.
    const int before = invalidations;
    log.clear();
    // c is torn off as b was, but the observations are destroyed before the event loop runs, so
    // the change arrives after them. It is still counted and logged, while c keeps its folder
    // browser where b lost it.
    platform::WindowSystem::shared().userDetachedWindow(window("c"));
    observations.reset();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(invalidations, before + 1);
    EXPECT_EQ(log.events("tabGroupChanged").size(), 1u);
    EXPECT_EQ(m_windows.at("c")->folderBrowserVisibility(), true) << "nothing else happens";
}

// ---- A whole round through the store ----

TEST_F(WindowRestorationTest, WindowsTheirStateAndTheirGroupsSurviveTheStore)
{
    const auto storeFile = environment.root() / "restoration.json";
    ApplicationState layout;
    std::map<std::string, DocumentWindowState> states;
    {
        // This store lives in a scope of its own and is gone before a second one opens the same
        // file, as between two runs of the program.
        platform::RestorationStore store(storeFile, *controller);
        store.encodeApplicationState = [&](platform::RestorationCoder &coder) {
            coder.encodeData(ApplicationState::restorationKey, ApplicationState::read().encode());
        };
        make("a");
        make("b");
        make("c");
        window("c").makeKeyAndOrderFront();
        window("a").makeKeyAndOrderFront();
        window("a").addTabbedWindow(window("b"), platform::WindowOrdering::Above);
        // A reference to the window's own state, so the values set here are what the store saves.
        // A field lost on the way would show in the comparison after the restart.
        auto &state = m_windows.at("b")->state();
        state.selectionLocation = 3;
        state.scrollY = 40;
        state.bookmarkedLines = std::vector<int64_t>{1};
        m_windows.at("c")->setFolderBrowserVisible(true);
        m_windows.at("c")->setFolderBrowserWidth(300);
        // The expected states and the layout are taken after the last change and before the save,
        // so they describe what is written.
        for (const auto &[name, window] : m_windows) {
            states[name] = window->state();
        }
        layout = ApplicationState::read();
        store.saveForTermination();
    }
    // Stands for the relaunch: the old controllers are released, then a new document controller
    // starts without documents. The source viewers are cleared so that the count at the end covers
    // just the restored windows.
    m_windows.clear();
    sourceViewers.clear();
    controller = std::make_unique<DocumentController>();

    platform::RestorationStore store(storeFile, *controller);
    std::optional<ApplicationState> restored;
    // The callback receives the application's record, stored under the same key as above, while
    // the windows themselves come back in the result. The record is just kept for now; finish()
    // applies it once the windows exist.
    const auto restoration = store.restore([&](const platform::RestorationCoder &coder) {
        restored = ApplicationState::decode(*coder.decodeData(ApplicationState::restorationKey));
    });
    ASSERT_EQ(restoration.windows.size(), 3u);
    EXPECT_EQ(restored, layout);
    for (const auto &window : controller->documentWindows()) {
        const std::string name = window->document()->fileURL()->filename().string();
        // Entered again by file name, so that the helpers work on the restored windows.
        m_windows[name] = window;
        auto expected = states.at(name);
        EXPECT_EQ(window->state(), expected) << name;
        EXPECT_LT(window->window().alphaValue(), 1) << name << " waits to be shown";
    }
    // The record names windows by id, so re-forming the group of a and b depends on the windows
    // having come back with their old ids.
    WindowRestoration::finish(restored, controller->documentWindows(), {});
    EXPECT_EQ(group("a"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(window("a").tabGroup()->selectedWindow(), &window("b"));
    // a was ordered front last, but b was added to its group and is the selected tab, so b is the
    // window at the front.
    EXPECT_EQ(frontToBack().front(), "b");
    EXPECT_EQ(window("b").alphaValue(), 1);
    EXPECT_EQ(sourceViewers.size(), 3u);
}

} // namespace
} // namespace quorvel
