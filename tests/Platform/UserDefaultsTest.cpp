/*
 * Checks the settings store against real files: values go in through one store and are read back
 * through another on the same path, or an unusable file is planted first and then opened. Opening
 * is the step that judges the file, since a rejected one has left its path by the time `atPath`
 * returns. It keeps its bytes under a `settings.json.corrupt-` name, reads find nothing, and a
 * later `set` creates a new file at the old path.
 */
#include "Platform/UserDefaults.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

TEST(UserDefaults, ValuesSurviveANewStoreOnTheSameFile)
{
    // Has to exist before `standardPath()` is called, because the path expected below lies under
    // this environment's root.
    test::IsolatedEnvironment environment;
    const auto path = UserDefaults::standardPath();
    EXPECT_EQ(path, environment.root() / "XDG_CONFIG_HOME" / "quorvel" / "settings.json");
    {
        auto store = UserDefaults::atPath(path);
        store->set("indentationUnit", "  ");
        store->set("reloadOnTyping", 2);
    }
    auto reopened = UserDefaults::atPath(path);
    EXPECT_EQ(reopened->string("indentationUnit"), "  ");
    EXPECT_EQ(reopened->integer("reloadOnTyping"), 2);
    EXPECT_EQ(reopened->string("reloadOnTyping"), std::nullopt); // wrong type reads as absent
    EXPECT_EQ(reopened->integer("missing"), std::nullopt);
    // Masking with `perms::all` drops the set-id and sticky bits, so the folder must be exactly
    // 0700, with nothing for group or others.
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(UserDefaults, CorruptFileIsMovedAsideAndReadsEmpty)
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    // The first pair is complete but the object is never closed. The read below must still find
    // nothing: no value is salvaged from a broken file.
    const auto path = folder.write("settings.json", "{\"reloadOnTyping\": 0,");
    LogCapture capture;
    auto store = UserDefaults::atPath(path);
    EXPECT_EQ(store->object("reloadOnTyping"), std::nullopt);
    EXPECT_EQ(capture.events("settingsFileUnreadable").size(), 1u);

    std::vector<std::filesystem::path> aside;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), "{\"reloadOnTyping\": 0,");

    store->set("reloadOnTyping", 0); // writes a fresh file; the corrupt one stays aside
    EXPECT_EQ(UserDefaults::atPath(path)->integer("reloadOnTyping"), 0);
    EXPECT_EQ(test::readFile(aside[0]), "{\"reloadOnTyping\": 0,");
}

TEST(UserDefaults, NonObjectJSONCountsAsCorrupt)
{
    test::TemporaryFolder folder;
    // This parses as JSON, but the top level is an array. Looking up "0" below shows that an index
    // does not pass for a key.
    const auto path = folder.write("settings.json", "[1, 2]");
    LogCapture capture;
    auto store = UserDefaults::atPath(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(store->object("0"), std::nullopt);
}

// A settings file of any size or nesting can be put in place of ours: one over the limits is kept aside like a
// corrupt one, and the next setting writes a small, fresh file instead of walking (or rewriting) what it held.
TEST(UserDefaults, FilesOverTheSizeOrNestingLimitsAreMovedAside)
{
    // The object itself is one level, so `nested(n)` is n + 1 deep and 2n + 8 bytes long.
    // `nested(maximumDepth)` is therefore one too deep, and `nested(maximumDepth - 1)` is the
    // deepest that reads.
    const auto nested = [](size_t levels) {
        return "{\"key\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };

    struct Case
    {
        const char *name;
        std::string contents;
        const char *reason;
    };

    // The million-level text breaks both limits and must report `tooLarge`, so size is judged
    // before nesting. The long string exceeds the byte limit by the ten characters around it.
    const Case cases[] = {
        {"twenty thousand levels (40 KB)", nested(20000), "tooDeep"},
        {"a million levels", nested(1000000), "tooLarge"},
        {"a long string", "{\"key\":\"" + std::string(UserDefaults::limits.maximumBytes, 'x') + "\"}", "tooLarge"},
        {"just too deep", nested(UserDefaults::limits.maximumDepth), "tooDeep"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        test::TemporaryFolder folder;
        const auto path = folder.write("settings.json", entry.contents);
        LogCapture capture;
        auto store = UserDefaults::atPath(path);
        EXPECT_EQ(store->object("key"), std::nullopt);
        const auto logged = capture.events("settingsFileUnreadable");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].message.find(std::string("reason=") + entry.reason), std::string::npos)
            << logged[0].message;
        store->set("reloadOnTyping", 1);
        // A small size shows that nothing of the rejected contents was carried into the new file.
        EXPECT_LT(std::filesystem::file_size(path), 100u);
        size_t asideCount = 0;
        for (const auto &file : std::filesystem::directory_iterator(folder.path())) {
            if (file.path().filename().string().starts_with("settings.json.corrupt-")) {
                ++asideCount;
                EXPECT_EQ(std::filesystem::file_size(file.path()), entry.contents.size());
            }
        }
        EXPECT_EQ(asideCount, 1u);
    }

    // The deepest nesting allowed still reads.
    test::TemporaryFolder folder;
    const auto path = folder.write("settings.json", nested(UserDefaults::limits.maximumDepth - 1));
    EXPECT_TRUE(UserDefaults::atPath(path)->object("key"));
}

} // namespace
} // namespace quorvel
