#include "Platform/UserDefaults.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

TEST(UserDefaults, ValuesSurviveANewStoreOnTheSameFile)
{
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
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(UserDefaults, CorruptFileIsMovedAsideAndReadsEmpty)
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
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
    const auto path = folder.write("settings.json", "[1, 2]");
    LogCapture capture;
    auto store = UserDefaults::atPath(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(store->object("0"), std::nullopt);
}

} // namespace
} // namespace quorvel
