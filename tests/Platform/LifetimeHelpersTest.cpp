/*
 * Checks the helpers that tie a callback, a connection, a reference or a folder to the life of a
 * C++ object. The usual pattern is an inner block: the helper's destructor runs at the closing
 * brace, and counters or vectors declared outside then show what still happened. The GLib signal
 * tests use a GCancellable as the emitter, because it can be fired by hand with no main loop. The
 * idle test is the one that has to run the default main context, which it drains before it looks
 * at its counts.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sigc++/signal.h>
#include <sys/stat.h>

#include "Platform/FileError.h"
#include "Platform/GLibPtr.h"
#include "Platform/Liveness.h"
#include "Platform/Observers.h"
#include "Platform/RootLocaleCase.h"
#include "Platform/ScopeExit.h"
#include "Platform/ScopedConnection.h"
#include "Platform/SignalHandler.h"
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
    // Has to be dropped: calls keeps the 2 of the first call, and would reach 7 if this one ran.
    guarded(5);
    EXPECT_FALSE(token);
    EXPECT_EQ(calls, 2);

    // This owner is never told to end(). Its destructor, run by reset(), has to turn the surviving
    // token false as well.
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
    // Held by pointer so that the list can be destroyed at the end while an observation of it
    // still exists.
    auto list = std::make_unique<Observers<int>>();
    Observation kept = list->add([&](int value) { heard.push_back(value); });
    {
        // The negated value tells the two callbacks apart: 1 is heard as 1 and -1, 2 by the kept
        // one alone, 3 once although its observation has moved, and 4 by nobody.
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
    // Declared ahead of "first" so that the lambda can refer to it, but filled in afterwards. Its
    // callback is thus added later and is still waiting its turn when "first" ends it in the
    // middle of notify(). The second notify() ends an observation that has already ended, which
    // has to be harmless.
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
        // The new slot is connected before the assignment drops the old one. The second emission
        // must therefore raise "second" alone, and the one after the block raises neither.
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

// Cancels and resets, so that the next cancellation emits "cancelled" again.
void emitCancelled(GCancellable *cancellable)
{
    g_cancellable_cancel(cancellable);
    g_cancellable_reset(cancellable);
}

TEST(SignalHandlerTest, DisconnectsWhenDestroyedReplacedOrMovedFrom)
{
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. The counter to raise arrives as the user data.
    const auto count = G_CALLBACK(+[](GCancellable *, gpointer calls) { ++*static_cast<int *>(calls); });
    int first = 0;
    int second = 0;
    {
        SignalHandler handler(cancellable.get(), "cancelled", count, &first);
        EXPECT_TRUE(handler);
        emitCancelled(cancellable.get());
        // Of the four emissions, "first" hears the one before this assignment, and "second" hears
        // the next two, the latter through "moved". The fourth comes after the block and reaches
        // neither.
        handler = SignalHandler(cancellable.get(), "cancelled", count, &second);
        emitCancelled(cancellable.get());
        SignalHandler moved = std::move(handler);
        EXPECT_FALSE(handler);
        EXPECT_TRUE(moved);
        emitCancelled(cancellable.get());
    }
    emitCancelled(cancellable.get());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(SignalHandler(cancellable.get(), "no-such-signal", count, &first));
}

TEST(SignalHandlerTest, HoldsNoReferenceAndOutlivesItsEmitter)
{
    GCancellable *cancellable = g_cancellable_new();
    bool finalized = false;
    // The notification comes when the object is disposed of, so it shows whether the single unref
    // below dropped the last reference.
    g_object_weak_ref(
        G_OBJECT(cancellable), +[](gpointer done, GObject *) { *static_cast<bool *>(done) = true; }, &finalized);
    int calls = 0;
    SignalHandler handler = SignalHandler::connect<void(GCancellable *)>(
        cancellable, "cancelled", [&calls, owned = std::make_shared<int>(1)](GCancellable *) { calls += *owned; });
    emitCancelled(cancellable);
    // The handler's own reference would keep the emitter (and its own callable) alive.
    g_object_unref(cancellable);
    EXPECT_TRUE(finalized);
    // The emitter is already gone here, so disconnecting must not touch it.
    handler.disconnect();
    EXPECT_EQ(calls, 1);
}

TEST(SignalHandlerTest, ConnectsAfterTheDefaultHandlerAndFreesTheCallableWithTheConnection)
{
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    std::vector<std::string> order;
    // The only strong reference moves into the "early" callable, so the weak pointer shows when
    // that callable is freed: not by the emission, but by the disconnection at the end of the
    // block.
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watched = witness;
    {
        // Connected first yet expected to run last: the flag decides the order here, not the
        // sequence of the connections.
        SignalHandler late = SignalHandler::connect<void(GCancellable *)>(
            cancellable.get(), "cancelled", [&order](GCancellable *) { order.push_back("after"); }, G_CONNECT_AFTER);
        SignalHandler early = SignalHandler::connect<void(GCancellable *)>(
            cancellable.get(), "cancelled",
            [&order, witness = std::move(witness)](GCancellable *) { order.push_back("before"); });
        emitCancelled(cancellable.get());
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));

    // One that lasts as long as its emitter frees its callable with the emitter.
    GCancellable *emitter = g_cancellable_new();
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> keptWatch = kept;
    // No handler is kept in a variable, so no scope ends this connection; the emitter's last unref
    // does.
    SignalHandler::connectForEmitterLifetime<void(GCancellable *)>(
        emitter, "cancelled", [kept = std::move(kept)](GCancellable *) { ++*kept; });
    emitCancelled(emitter);
    EXPECT_EQ(*keptWatch.lock(), 1);
    g_object_unref(emitter);
    EXPECT_TRUE(keptWatch.expired());
}

TEST(GObjectPtrTest, RetainsSinksAndReleasesOnIdle)
{
    GObject *object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    {
        const auto retained = retainGObject(object);
        EXPECT_EQ(object->ref_count, 2u);
    }
    EXPECT_EQ(object->ref_count, 1u);
    EXPECT_FALSE(retainGObject<GObject>(nullptr));

    // A floating object already counts one reference. Sinking takes that one over, so the count
    // stays 1, where retaining would make it 2.
    GObject *floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    {
        const auto sunk = sinkGObject(floating);
        EXPECT_FALSE(g_object_is_floating(floating));
        EXPECT_EQ(floating->ref_count, 1u);
        // Keeps the object alive past the block: "sunk" takes the count from 2 to 1, and without
        // this reference the check below would read freed memory.
        g_object_ref(floating);
    }
    EXPECT_EQ(floating->ref_count, 1u);
    g_object_unref(floating);

    releaseOnIdle(retainGObject(object));
    // Static because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static guint countWhenCalled = 0;
    callOnIdle<GObject>(
        retainGObject(object), +[](GObject *held) { countWhenCalled = held->ref_count; });
    // One reference is the test's own and one belongs to each pending idle call, as nothing has
    // run the main context yet.
    EXPECT_EQ(object->ref_count, 3u);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The count is 3 if the release queued above has not run yet and 2 if it has.
    EXPECT_GE(countWhenCalled, 2u); // its own reference is held while it runs
    EXPECT_EQ(object->ref_count, 1u);
    g_object_unref(object);
}

TEST(TemporaryFolderTest, IsPrivateAndRemovedWithoutFollowingLinks)
{
    // The target of the link made below. A removal that followed the link would delete "kept" with
    // it.
    TemporaryFolder outside("quorvel-outside-");
    std::ofstream(outside / "kept") << "kept";
    std::filesystem::path path;
    {
        TemporaryFolder folder;
        path = folder.path();

        struct stat status
        {
        };

        // lstat does not follow links, so a link standing in for the folder would fail the
        // directory check.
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
    // These capitals take two bytes each in UTF-8, so lowering byte by byte as ASCII would leave
    // them unchanged.
    EXPECT_EQ(rootLocaleLowercase("ÄÖÜ Straße"), "äöü straße");
    EXPECT_EQ(rootLocaleLowercase(""), "");
}

TEST(FileErrorTest, TableHasTheReadCodesAndSystemErrorsNameTheFile)
{
    EXPECT_NE(FileError::make(FileError::readCorruptFile, "/tmp/a.png").description().find("correct format"),
              std::string::npos);
    EXPECT_NE(FileError::make(FileError::readInapplicableStringEncoding, "/tmp/a.txt").description().find("encoding"),
              std::string::npos);
    // The code is passed in, so no file is touched. The text joins the given phrase, the last
    // component of the path in quotes and the system's message; "/tmp" does not appear.
    const Error error = FileError::fromSystemErrno(ENOENT, "Couldn’t create the folder", "/tmp/missing");
    EXPECT_EQ(error.domain(), FileError::systemDomain);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.description(), "Couldn’t create the folder “missing”: No such file or directory");
}

} // namespace
} // namespace quorvel
