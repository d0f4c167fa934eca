#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sigc++/signal.h>
#include <sys/stat.h>

#include "Platform/FileError.h"
#include "Platform/Liveness.h"
#include "Platform/Observers.h"
#include "Platform/RootLocaleCase.h"
#include "Platform/ScopeExit.h"
#include "Platform/ScopedConnection.h"
#include "Platform/TemporaryFolder.h"

namespace quorvel {
namespace {

TEST(LivenessTest, TokensAndGuardedCallbacksStopWhenTheOwnerEnds)
{
    std::optional<Liveness> owner(std::in_place);
    const auto token = owner->token();
    int calls = 0;
    auto guarded = owner->guard([&calls](int step) { calls += step; });
    guarded(2);
    EXPECT_TRUE(token);
    owner->end();
    guarded(5);
    EXPECT_FALSE(token);
    EXPECT_EQ(calls, 2);

    std::optional<Liveness> destroyed(std::in_place);
    const auto later = destroyed->token();
    destroyed.reset();
    EXPECT_FALSE(later);
    EXPECT_FALSE(Liveness::Token());
}

TEST(ScopeExitTest, RunsOnEveryPathOutUnlessDismissed)
{
    std::vector<std::string> runs;
    try {
        ScopeExit leave([&] { runs.push_back("thrown"); });
        throw 1;
    } catch (int) {
    }
    {
        ScopeExit leave([&] { runs.push_back("dismissed"); });
        leave.dismiss();
    }
    EXPECT_EQ(runs, std::vector<std::string>{"thrown"});
}

TEST(ScopeExitTest, ValueRestorerPutsBackTheValueItFoundNested)
{
    bool flag = false;
    int depth = 3;
    {
        ValueRestorer outer(flag, true);
        ValueRestorer deeper(depth, 4);
        {
            ValueRestorer inner(flag, true);
            EXPECT_TRUE(flag);
        }
        EXPECT_TRUE(flag); // the inner scope found it set and leaves it set
        EXPECT_EQ(depth, 4);
    }
    EXPECT_FALSE(flag);
    EXPECT_EQ(depth, 3);
}

TEST(ObserversTest, AnObservationRemovesItsCallbackWhenItGoesEvenAfterTheList)
{
    std::vector<int> heard;
    auto list = std::make_unique<Observers<int>>();
    Observation kept = list->add([&](int value) { heard.push_back(value); });
    {
        Observation dropped = list->add([&](int value) { heard.push_back(-value); });
        list->notify(1);
    }
    list->notify(2);
    Observation moved = std::move(kept);
    EXPECT_FALSE(kept.active());
    list->notify(3);
    moved.end();
    list->notify(4);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(heard, (std::vector<int>{1, -1, 2, 3}));

    Observation outliving = list->add([](int) {});
    list.reset();
    EXPECT_FALSE(outliving.active()); // its destructor finds nothing to remove
}

TEST(ObserversTest, ACallbackMayEndAnotherObservationDuringNotify)
{
    Observers<> list;
    int secondCalls = 0;
    Observation second;
    Observation first = list.add([&] { second.end(); });
    second = list.add([&] { ++secondCalls; });
    list.notify();
    list.notify();
    EXPECT_EQ(secondCalls, 0);
}

TEST(ScopedConnectionTest, DisconnectsWhenDestroyedOrReplaced)
{
    sigc::signal<void()> signal;
    int first = 0;
    int second = 0;
    {
        ScopedConnection connection = signal.connect([&] { ++first; });
        signal.emit();
        connection = signal.connect([&] { ++second; });
        signal.emit();
        ScopedConnection moved = std::move(connection);
        EXPECT_FALSE(connection.connected());
        EXPECT_TRUE(moved.connected());
    }
    signal.emit();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(TemporaryFolderTest, IsPrivateAndRemovedWithoutFollowingLinks)
{
    TemporaryFolder outside("quorvel-outside-");
    std::ofstream(outside / "kept") << "kept";
    std::filesystem::path path;
    {
        TemporaryFolder folder;
        path = folder.path();

        struct stat status
        {
        };

        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        std::filesystem::create_directory(folder / "inner");
        std::ofstream(folder / "inner" / "file") << "x";
        std::filesystem::create_directory_symlink(outside.path(), folder / "link");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(outside / "kept"));
}

TEST(RootLocaleCaseTest, LowersByUnicodeRulesWithoutTheUsersLanguage)
{
    EXPECT_EQ(rootLocaleLowercase("Ísland IDENT"), "ísland ident"); // a Turkish locale would give a dotless ı
    EXPECT_EQ(rootLocaleLowercase("ÄÖÜ Straße"), "äöü straße");
    EXPECT_EQ(rootLocaleLowercase(""), "");
}

TEST(FileErrorTest, TableHasTheReadCodesAndSystemErrorsNameTheFile)
{
    EXPECT_NE(FileError::make(FileError::readCorruptFile, "/tmp/a.png").description().find("correct format"),
              std::string::npos);
    EXPECT_NE(FileError::make(FileError::readInapplicableStringEncoding, "/tmp/a.txt").description().find("encoding"),
              std::string::npos);
    const Error error = FileError::fromSystemErrno(ENOENT, "Couldn’t create the folder", "/tmp/missing");
    EXPECT_EQ(error.domain(), FileError::systemDomain);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.description(), "Couldn’t create the folder “missing”: No such file or directory");
}

} // namespace
} // namespace quorvel
