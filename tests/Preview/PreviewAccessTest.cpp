/*
 * These tests drive one preview handler through requests, grants, stops and approvals of single
 * files, with reads held by a runner until the test finishes them. A request either starts a read,
 * waits, or is refused, depending on the scope of its file and on the decisions made so far. The
 * tests then compare the task's answer, the state of the file's row, the recorded decisions and
 * the number of reads pending. Two policies are covered: preview records grants for whole scopes,
 * while rasterImages turns a grant into approvals of single files.
 */
#include <gtest/gtest.h>

#include "Platform/FileError.h"
#include "Preview/PreviewFilePermissions.h"
#include "PreviewTestSupport.h"

namespace quorvel::test {
namespace {

using Decisions = PreviewFilePermissions::Decisions;

class PreviewAccessTest : public PreviewHandlerTest
{
protected:
    // Serves every held read as a file of the request's own scope.
    void serveAll(Scope scope = Scope::folder)
    {
        // The count is read again on each pass, so a read started while another one finishes is
        // served too.
        while (runner->pending() > 0) {
            runner->finishNextWith(data(scope, "x", "image/png"));
        }
    }
};

TEST_F(PreviewAccessTest, EachOperationReportsItsChangesOnce)
{
    // One row is an operation with the state it starts from. Callbacks raised by setUp are not
    // part of expected, and a null logged means the log is not checked, not that it must stay
    // empty.
    struct Case
    {
        const char *name;
        Policy policy;
        std::function<void(PreviewAccessTest &)> setUp;
        std::function<void(PreviewFilePermissions &)> act;
        CallbackCounts expected;
        const char *logged = nullptr;
    };

    // Both helpers return a closure that holds its own copy of the argument, because the closure
    // runs later, in the loop, when the helper's parameter is gone.
    const auto stopped = [](Scope scope) { return [scope](PreviewAccessTest &t) { t.handler->stop({scope}); }; };
    const auto waitingIn = [](std::string path) { return [path](PreviewAccessTest &t) { t.request(path); }; };
    // clang-format off
    const Case cases[] = {
        {"restore",                      Policy::preview, {}, [](auto &h) { h.restoreDecisions(Decisions{.grants = {Scope::parent}, .stopped = {}, .files = {}}); }, {0, 0}},
        {"grant a waiting scope",        Policy::preview, waitingIn("img/a.png"), [](auto &h) { h.grant(Scope::subfolders); }, {1, 1},
                                         "previewPermissionGranted scope=subfolders pending=1"},
        {"grant what nothing asked for", Policy::preview, {}, [](auto &h) { h.grant(Scope::subfolders); }, {0, 0}},
        {"grant a scope in use",         Policy::preview, waitingIn("img/a.png"), [](auto &h) { h.grant(Scope::folder); }, {0, 0}},
        {"grant a stopped scope",        Policy::preview, stopped(Scope::parent), [](auto &h) { h.grant(Scope::parent); }, {1, 1},
                                         "previewPermissionGranted scope=parent pending=0"},
        {"grant all, one blocked",       Policy::preview, waitingIn("../a.css"), [](auto &h) { h.grantAll(); }, {1, 1},
                                         "previewPermissionGrantedAll"},
        {"grant all, none blocked",      Policy::preview, stopped(Scope::subfolders), [](auto &h) { h.grantAll(); }, {0, 0}},
        {"stop a scope",                 Policy::preview, {}, [](auto &h) { h.stop({Scope::folder}); }, {1, 1}},
        {"stop nothing",                 Policy::preview, {}, [](auto &h) { h.stop({}); }, {1, 1}},
        {"allow in a stopped scope",     Policy::preview, [](auto &t) { t.request("img/a.png"); t.handler->stop({Scope::subfolders}); },
                                         [](auto &h) { h.setFileApproval(h.fileRequests().front(), true); }, {1, 1}},
        {"allow a waiting file",         Policy::preview, waitingIn("img/a.png"),
                                         [](auto &h) { h.setFileApproval(h.fileRequests().front(), true); }, {1, 1}},
        {"deny a waiting file",          Policy::preview, waitingIn("img/a.png"),
                                         [](auto &h) { h.setFileApproval(h.fileRequests().front(), false); }, {1, 1}},
        {"images: two waiting rows",     Policy::rasterImages, [](auto &t) { t.request("img/a.png"); t.request("img/b.png"); },
                                         [](auto &h) { h.grant(Scope::subfolders); }, {2, 2}},
        {"images: release a stop",       Policy::rasterImages, [](auto &t) { t.request("a.png"); t.request("b.png"); t.handler->stop({Scope::folder}); },
                                         [](auto &h) { h.grantAll(); }, {3, 3}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        begin(c.policy, true);
        if (c.setUp) {
            c.setUp(*this);
        }
        // Cleared after setUp, whose own calls report changes as well. In "grant a stopped scope"
        // the stop already reports, so without the reset its callbacks would be added to the {1,
        // 1} expected of the grant.
        counts = {};
        LogCapture log;
        c.act(*handler);
        // Under the preview policy an operation reports once however much it changes, or not at
        // all if nothing changes. Under rasterImages the count grows with the files: granting two
        // waiting rows gives 2, and releasing a stop that canceled two rows gives 3.
        EXPECT_EQ(counts.decisions, c.expected.decisions);
        EXPECT_EQ(counts.permissions, c.expected.permissions);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST_F(PreviewAccessTest, GrantingReadsWhatWaitedAndStoppingRejectsEvenReads)
{
    // The folder scope is open by default here, so a.css is read at once while img/b.png waits for
    // a grant. That is why one read is pending before the grant and two after it.
    begin(Policy::preview, true);
    auto inFolder = request("a.css");
    auto inSub = request("img/b.png");
    EXPECT_EQ(runner->pending(), 1u);
    handler->grant(Scope::subfolders);
    EXPECT_EQ(runner->pending(), 2u);
    // The default for the folder scope is in effect but not recorded, so only the explicit grant
    // appears here.
    EXPECT_EQ(handler->decisions().grants, Scopes{Scope::subfolders});

    handler->stop({Scope::folder});
    EXPECT_TRUE(inFolder->refused()) << "a reading request is rejected by a stop of its scope";
    EXPECT_FALSE(inSub->answered());
    EXPECT_EQ(rowFor("/Users/a/site/a.css")->state, State::canceled);
    EXPECT_TRUE(handler->stoppedScopes().contains(Scope::folder));
    // A stop also overrides the default, not just recorded grants.
    EXPECT_FALSE(handler->grants().contains(Scope::folder));
    // The data carries the subfolders scope because img/b.png is the request that is still to be
    // answered.
    serveAll(Scope::subfolders);
    EXPECT_FALSE(inFolder->response) << "the cancelled read's outcome is dropped";
    EXPECT_TRUE(inSub->response);

    // Granting the stopped scope again releases it; stopped and granted never hold together.
    handler->grant(Scope::folder);
    EXPECT_FALSE(handler->stoppedScopes().contains(Scope::folder));
    EXPECT_TRUE(handler->decisions().grants.contains(Scope::folder));
    // Both scopes hold recorded grants by now, and the stop has to remove them from the decisions,
    // not merely hide them.
    handler->stop({Scope::folder, Scope::subfolders});
    EXPECT_TRUE(handler->decisions().grants.empty());
}

TEST_F(PreviewAccessTest, ApprovalsOfSingleFiles)
{
    begin(Policy::preview, true);
    // Allowing a file of an ungranted scope reads it; denying the loading row withdraws the approval, and the
    // request waits again.
    auto task = request("img/a.png");
    handler->setFileApproval(*rowFor("/Users/a/site/img/a.png"), true);
    EXPECT_EQ(runner->pending(), 1u);
    // The same call with false means two things. On a loading row it takes the approval back and
    // leaves no entry, so the file can still be decided; on a waiting row, as further down, it
    // records allowed = false and refuses the request.
    handler->setFileApproval(*rowFor("/Users/a/site/img/a.png"), false);
    EXPECT_FALSE(handler->decisions().files.contains("/Users/a/site/img/a.png"));
    EXPECT_EQ(rowFor("/Users/a/site/img/a.png")->state, State::waiting);
    runner->finishNextWith(data(Scope::subfolders)); // the withdrawn read ends: ignored
    EXPECT_FALSE(task->answered());

    // Denying a waiting row records the denial and rejects it.
    handler->setFileApproval(*rowFor("/Users/a/site/img/a.png"), false);
    EXPECT_TRUE(task->refused());
    EXPECT_EQ(handler->decisions().files.at("/Users/a/site/img/a.png").allowed, false);

    // In a stopped scope an approval is only recorded, and holds once the scope is granted again.
    auto stoppedTask = request("img/b.png");
    handler->stop({Scope::subfolders});
    EXPECT_TRUE(stoppedTask->refused());
    handler->setFileApproval(*rowFor("/Users/a/site/img/b.png"), true);
    // The preview policy leaves this field unset, so the approval does not get the file past the
    // stop and the next request is still refused.
    EXPECT_EQ(handler->decisions().files.at("/Users/a/site/img/b.png").allowedWhileStopped, std::nullopt);
    EXPECT_TRUE(request("img/b.png")->refused());
    handler->grant(Scope::subfolders);
    request("img/b.png");
    // The withdrawn read of img/a.png was finished earlier, so the one pending read is that of
    // img/b.png.
    EXPECT_EQ(runner->pending(), 1u);
    EXPECT_FALSE(handler->canLoadNow(*rowFor("/Users/a/site/img/a.png"))) << "a canceled preview row";
}

TEST_F(PreviewAccessTest, EditorPagesApproveImagesOneByOne)
{
    begin(Policy::rasterImages, true);
    request("a.png");
    request("b.png");
    auto failing = request("c.png");
    runner->finishNextWith(data(Scope::folder, "a", "image/png"));
    runner->finishNextWith(data(Scope::folder, "b", "image/png"));
    runner->finishNextWith(FileError::make(FileError::readUnknown, "/Users/a/site/c.png"));
    // Requested after the first three reads have ended, so d.png is the only read left for the
    // stop to cancel. Before grantAll the rows then cover five states: a.png and b.png loaded,
    // c.png failed, d.png canceled, img/e.png waiting and img/f.png denied.
    request("d.png");
    request("img/e.png");
    request("img/f.png");
    handler->stop({Scope::folder}); // d.png was reading: canceled
    EXPECT_EQ(rowFor("/Users/a/site/d.png")->state, State::canceled);
    handler->setFileApproval(*rowFor("/Users/a/site/img/f.png"), false); // a denial stays a denial

    const auto urls = handler->grantAll();
    EXPECT_TRUE(handler->decisions().grants.empty()) << "editor pages keep no scope grants";
    EXPECT_FALSE(handler->stoppedScopes().contains(Scope::folder));
    EXPECT_EQ(urls, std::vector{url("d.png")}) << "only the canceled row must be asked for again";
    // This request was still waiting, so it can go straight to loading. The one for d.png was
    // already rejected by the stop, which is why its URL is handed back instead.
    EXPECT_EQ(rowFor("/Users/a/site/img/e.png")->state, State::loading);
    EXPECT_EQ(rowFor("/Users/a/site/c.png")->state, State::failed) << "failed rows are left alone";
    EXPECT_EQ(handler->decisions().files.at("/Users/a/site/img/e.png").allowed, true);

    // Allowing a failed row through its own control returns its URL.
    EXPECT_EQ(handler->setFileApproval(*rowFor("/Users/a/site/c.png"), true), url("c.png"));
    (void)failing;
}

TEST_F(PreviewAccessTest, EditorPagesAllowWhileStoppedUntilTheNextStop)
{
    begin(Policy::rasterImages, true);
    request("a.png");
    request("b.png");
    handler->stop({Scope::folder});
    serveAll(); // the reads the stop cancelled end: ignored
    // Denying b.png sets it apart from a.png: the same stop canceled both, but only the row
    // without a denial can still be loaded.
    handler->setFileApproval(*rowFor("/Users/a/site/b.png"), false);
    EXPECT_FALSE(handler->canLoadNow(*rowFor("/Users/a/site/b.png"))) << "denied";
    EXPECT_TRUE(handler->canLoadNow(*rowFor("/Users/a/site/a.png")));

    EXPECT_EQ(handler->setFileApproval(*rowFor("/Users/a/site/a.png"), true), url("a.png"));
    // Under rasterImages an approval given during a stop is marked as an exception to it. The
    // scope stays stopped for its other files.
    EXPECT_EQ(handler->decisions().files.at("/Users/a/site/a.png").allowedWhileStopped, true);
    auto again = request("a.png");
    EXPECT_EQ(runner->pending(), 1u) << "admitted although its scope stays stopped";
    serveAll();
    EXPECT_TRUE(again->response);

    // A new stop ends the exception but keeps the file's entry, so at() still finds it. The
    // approval alone no longer admits the next request.
    handler->stop({Scope::folder});
    EXPECT_EQ(handler->decisions().files.at("/Users/a/site/a.png").allowedWhileStopped, std::nullopt);
    EXPECT_TRUE(request("a.png")->refused());
}

TEST_F(PreviewAccessTest, RestoringRepairsTheDecisions)
{
    // The parent scope is deliberately both granted and stopped, a state that grants and stops
    // made through the handler do not leave behind.
    const Decisions saved{.grants = {Scope::folder, Scope::parent}, .stopped = {Scope::parent}, .files = {}};
    begin(Policy::preview, true, "/Users/a/site", saved);
    // The stop wins over the grant: {folder, parent} without the stopped parent leaves {folder}.
    EXPECT_EQ(handler->decisions().grants, Scopes{Scope::folder});
    EXPECT_EQ(handler->decisions().stopped, Scopes{Scope::parent});

    begin(Policy::rasterImages, true, "/Users/a/site", saved);
    // Editor pages keep no scope grants, so folder is dropped as well. The stop of parent goes
    // too, since that scope is not among those the rasterImages policy offers.
    EXPECT_TRUE(handler->decisions().grants.empty());
    EXPECT_TRUE(handler->decisions().stopped.empty());
}

} // namespace
} // namespace quorvel::test
