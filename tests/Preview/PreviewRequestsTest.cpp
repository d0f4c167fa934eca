/*
 * Drives one PreviewFilePermissions handler through fake scheme tasks and checks how each request
 * is admitted, held, read, answered and listed. A test starts a run with begin(), hands in tasks
 * through request() or startTask(), and finishes reads by hand through runner, so no read
 * completes until the test says so. The results are then read from the task, the handler's rows,
 * the callback counters and the captured log. Steps within a test share the same handler, so the
 * order of grants, stops and completions matters.
 */
#include <gtest/gtest.h>

#include "Platform/FileError.h"
#include "Preview/PreviewFilePermissions.h"
#include "PreviewTestSupport.h"

namespace quorvel::test {
namespace {

using Decisions = PreviewFilePermissions::Decisions;

// Returns the given decisions plus one for the path, so calls can be chained to build a set: the
// result of one call goes in as the last argument of the next. Leaving out whileStopped stores no
// answer for stopped scopes, which differs from storing false.
Decisions withFile(const std::string &path, bool allowed, std::optional<bool> whileStopped = std::nullopt,
                   Decisions decisions = {})
{
    // Assigning through the path key replaces an earlier decision for the same path, so a set
    // holds at most one per file. The empty targetPath describes a file that is not reached
    // through a link.
    decisions.files[path] = {.id = Uuid::random(),
                             .allowed = allowed,
                             .targetPath = {},
                             .allowedWhileStopped = whileStopped};
    return decisions;
}

// Takes the decisions by value and returns the changed copy, so it can wrap withFile() in one
// table cell without touching a shared set.
Decisions stopping(Decisions decisions, PreviewFilePermissions::Scope scope)
{
    decisions.stopped.insert(scope);
    return decisions;
}

class PreviewRequestsTest : public PreviewHandlerTest
{
};

// Runs each table row against a new run and checks the outcome as a whole: the task, the live
// count, the rows, the callbacks and the log. Refusals come in two kinds, and the difference
// matters: some leave no trace in the rows, others enter the list and are canceled there.
TEST_F(PreviewRequestsTest, AdmissionRefusesReadsOrHoldsEachRequest)
{
    enum class Outcome
    {
        invalid,  // refused: invalidOrQueueFull
        outside,  // refused: outsideParentFolder
        stopped,  // refused: scopeStopped, no row
        canceled, // entered, then rejected: a canceled row
        reading,
        waiting,
    };

    struct Case
    {
        const char *name;
        Policy policy;
        std::string path; // relative to the folder, or a whole URL when it has "://"
        std::optional<std::string> method;
        std::optional<Decisions> decisions;
        Outcome expected;
    };

    // Decisions are keyed by absolute path, while the request paths in the table are relative to
    // this folder. The decision for site + "img/x.png" therefore matches the request "img/x.png".
    const std::string site = "/Users/a/site/";
    // clang-format off
    const Case cases[] = {
        {"granted folder",          Policy::preview,      "x.css",      "GET",  {}, Outcome::reading},
        {"ungranted subfolder",     Policy::preview,      "img/x.png",  "GET",  {}, Outcome::waiting},
        {"ungranted parent",        Policy::preview,      "../x.css",   "GET",  {}, Outcome::waiting},
        {"POST",                    Policy::preview,      "x.css",      "POST", {}, Outcome::invalid},
        {"HEAD",                    Policy::preview,      "x.css",      "HEAD", {}, Outcome::invalid},
        {"no method",               Policy::preview,      "x.css",      {},     {}, Outcome::invalid},
        {"another host",            Policy::preview,      "quorvel-resource://other/x.css", "GET", {}, Outcome::invalid},
        {"no markers",              Policy::preview,      "quorvel-resource://HOST/img/x.png", "GET", {}, Outcome::outside},
        {"stopped folder",          Policy::preview,      "x.css",      "GET",  stopping({}, Scope::folder), Outcome::stopped},
        {"stopped, file allowed",   Policy::preview,      "x.css",      "GET",  stopping(withFile(site + "x.css", true), Scope::folder), Outcome::stopped},
        {"denied, scope granted",   Policy::preview,      "x.css",      "GET",  withFile(site + "x.css", false), Outcome::canceled},
        {"denied, ungranted",       Policy::preview,      "img/x.png",  "GET",  withFile(site + "img/x.png", false), Outcome::canceled},
        {"allowed, ungranted",      Policy::preview,      "img/x.png",  "GET",  withFile(site + "img/x.png", true), Outcome::reading},
        {"image in folder",         Policy::rasterImages, "x.png",      "GET",  {}, Outcome::reading},
        {"image in parent",         Policy::rasterImages, "../x.png",   "GET",  {}, Outcome::outside},
        {"text beside the page",    Policy::rasterImages, "x.txt",      "GET",  {}, Outcome::outside},
        {"image, stopped folder",   Policy::rasterImages, "x.png",      "GET",  stopping({}, Scope::folder), Outcome::canceled},
        {"allowed while stopped",   Policy::rasterImages, "x.png",      "GET",  stopping(withFile(site + "x.png", true, true), Scope::folder), Outcome::reading},
        {"image denied",            Policy::rasterImages, "x.png",      "GET",  withFile(site + "x.png", false), Outcome::canceled},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The refusal cases below expect counters equal to a default CallbackCounts even when an
        // earlier case counted a callback, so every case has to start from begin().
        begin(c.policy, true, "/Users/a/site", c.decisions);
        std::string target = c.path;
        // The host is known only after begin(), so the table writes HOST and the real one is put
        // in here; 4 is the length of that word. A URL with the right host gets past the host
        // check and is judged by its path alone.
        if (const auto at = target.find("HOST"); at != std::string::npos) {
            target.replace(at, 4, *handler->host());
        }
        // A target with "://" is passed on verbatim, so that a foreign host or missing markers
        // survive. Other paths go through url(), which ties them to the current run.
        auto task =
            std::make_shared<FakeSchemeTask>(target.find("://") == std::string::npos ? url(target) : target, c.method);
        handler->startTask(task);

        const auto rows = handler->fileRequests();
        const auto live = handler->liveRequestCount();
        switch (c.expected) {
            case Outcome::invalid:
            case Outcome::outside:
            case Outcome::stopped:
                EXPECT_TRUE(task->refused());
                EXPECT_EQ(live, 0u);
                // A request refused before it gets a row changes nothing that a listener could
                // show, so no callback of any kind may have fired.
                EXPECT_EQ(counts, CallbackCounts{});
                EXPECT_EQ(log.contains(c.expected == Outcome::invalid   ? "reason=invalidOrQueueFull"
                                       : c.expected == Outcome::outside ? "reason=outsideParentFolder"
                                                                        : "reason=scopeStopped scope=folder"),
                          true);
                EXPECT_EQ(runner->pending(), 0u);
                break;
            case Outcome::canceled:
                EXPECT_TRUE(task->refused());
                EXPECT_EQ(live, 0u);
                // Rows are newest first, so front() is the request's own row even if a stored
                // decision exists as well.
                EXPECT_EQ(states().front(), State::canceled);
                // Requests are numbered from 1 and rows that come only from stored decisions carry
                // 0, so 1 proves that this row belongs to the request.
                EXPECT_EQ(handler->fileRequests().front().order, 1);
                EXPECT_EQ(counts.permissions, 1);
                break;
            case Outcome::reading:
                EXPECT_FALSE(task->answered());
                // The read has been handed to the runner but not finished, which is why the row is
                // loading and the task is still unanswered.
                EXPECT_EQ(runner->pending(), 1u);
                EXPECT_EQ(states().front(), State::loading);
                break;
            case Outcome::waiting:
                EXPECT_FALSE(task->answered());
                // Without a grant the file must not be touched, so no read may be queued while the
                // request waits.
                EXPECT_EQ(runner->pending(), 0u);
                EXPECT_EQ(states().front(), State::waiting);
                EXPECT_EQ(log.events("previewPermissionWaiting").size(), 1u);
                break;
        }
    }
}

TEST_F(PreviewRequestsTest, BetweenRunsEveryTaskIsRefused)
{
    begin(Policy::preview);
    // The URL is built while the run is active, because it contains that run's host.
    const std::string old = url("x.css");
    handler->reset(true);
    auto task = std::make_shared<FakeSchemeTask>(old);
    handler->startTask(task);
    EXPECT_TRUE(task->refused());
    // A new run gets a new host, so the old URL stays refused even though the same folder is open
    // again.
    handler->beginRun("/Users/a/site/index.html", u"");
    task = std::make_shared<FakeSchemeTask>(old);
    handler->startTask(task);
    EXPECT_TRUE(task->refused()) << "a URL of an earlier run names no file";
}

// Requests for an ungranted subfolder stay waiting and so keep their places. That fills the limit
// without any read: 128 are accepted and the next one is refused.
TEST_F(PreviewRequestsTest, AtMost128RequestsLiveAtOnce)
{
    begin(Policy::preview);
    std::vector<std::shared_ptr<FakeSchemeTask>> waiting;
    for (int i = 0; i < 128; ++i) {
        waiting.push_back(request("img/" + std::to_string(i) + ".png"));
    }
    auto extra = request("img/extra.png");
    EXPECT_TRUE(extra->refused());
    EXPECT_EQ(handler->liveRequestCount(), 128u);
    // Stopping one waiting task frees its place: the count goes from 128 to 127, and the next
    // request brings it back to 128.
    handler->stopTask(*waiting.front());
    auto next = request("img/next.png");
    EXPECT_FALSE(next->answered());
    EXPECT_EQ(handler->liveRequestCount(), 128u);
}

TEST_F(PreviewRequestsTest, AStoppedTaskLeavesACanceledRowAndIsNeverAnswered)
{
    begin(Policy::preview);
    auto waiting = request("img/a.png");
    auto reading = request("b.css");
    // Only b.css is in the granted folder and reaches the runner; img/a.png waits. The test thus
    // stops one task in each of the two live states.
    ASSERT_EQ(runner->pending(), 1u);
    handler->stopTask(*waiting);
    handler->stopTask(*reading);
    runner->finishNextWith(data(Scope::folder)); // the read of the stopped task ends later: ignored
    EXPECT_FALSE(waiting->answered());
    EXPECT_FALSE(reading->answered());
    EXPECT_EQ(states(), (std::vector{State::canceled, State::canceled}));
    handler->stopTask(*reading); // again, after it ended: nothing
    EXPECT_EQ(handler->fileRequests().size(), 2u);
}

// Six requests in the granted folder need no decision, so only the limit of four parallel reads
// holds two of them back.
TEST_F(PreviewRequestsTest, SixReadyRequestsReadFourAtATime)
{
    begin(Policy::preview);
    std::vector<std::shared_ptr<FakeSchemeTask>> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(request(std::to_string(i) + ".css"));
    }
    EXPECT_EQ(runner->pending(), 4u);
    runner->finishNextWith(data(Scope::folder));
    EXPECT_EQ(runner->pending(), 4u) << "the completion starts the fifth";
    runner->finishNextWith(data(Scope::folder));
    EXPECT_EQ(runner->pending(), 4u);
    // Two completions have started the fifth and sixth reads, so nothing is left to move up. After
    // the third completion 6 - 3 = 3 reads remain.
    runner->finishNextWith(data(Scope::folder));
    EXPECT_EQ(runner->pending(), 3u);
    while (runner->pending() > 0) {
        runner->finishNextWith(data(Scope::folder));
    }
    for (const auto &task : tasks) {
        EXPECT_TRUE(task->response);
    }
}

TEST_F(PreviewRequestsTest, ServedRequestsAnswerWithTheFixedHeaders)
{
    // Both policies must give the same body and status row; they differ in one header only, which
    // is added further down.
    for (Policy policy : {Policy::preview, Policy::rasterImages}) {
        SCOPED_TRACE(PreviewFilePermissions::rawValue(policy));
        LogCapture log;
        begin(policy);
        auto task = request("x.png");
        runner->finishNextWith(data(Scope::folder, "PNGDATA", "image/png"));
        ASSERT_TRUE(task->response);
        EXPECT_EQ(task->body, "PNGDATA");
        EXPECT_EQ(task->response->url, url("x.png"));
        EXPECT_EQ(task->response->mimeType, "image/png");
        // The list is compared as a vector, so the order of the headers counts too. Content-Length
        // is 7 because "PNGDATA" has seven bytes.
        std::vector<std::pair<std::string, std::string>> expected = {{"Content-Type", "image/png"},
                                                                     {"Content-Length", "7"},
                                                                     {"Cache-Control", "no-store"},
                                                                     {"X-Content-Type-Options", "nosniff"}};
        // Only preview pages get this header. It is appended last, matching the position in which
        // the handler sends it.
        if (policy == Policy::preview) {
            expected.emplace_back("Access-Control-Allow-Origin", "*");
        }
        EXPECT_EQ(task->response->headers, expected);
        EXPECT_EQ(states(), std::vector{State::loaded});
        EXPECT_TRUE(log.contains("previewPermissionServed scope=folder bytes=7"));
    }
}

// Walks one run through the possible results of a read. The steps build on each other: the grant
// and the stop made on the way stay in force for the requests after them.
TEST_F(PreviewRequestsTest, ReadOutcomesEndOrHoldTheRequest)
{
    LogCapture log;
    begin(Policy::preview);

    // A failed read: a failed row, the task fails with "cannot open", the error is logged.
    auto failing = request("missing.css");
    runner->finishNextWith(FileError::make(FileError::readNoPermission, "/Users/a/site/missing.css"));
    EXPECT_TRUE(failing->failedToOpen());
    EXPECT_EQ(rowFor("/Users/a/site/missing.css")->state, State::failed);
    EXPECT_TRUE(log.contains("previewPermissionReadFailed scope=folder domain=QuorvelApp.FileError code=257"));

    // A link into the ungranted parent scope waits under that scope; granting it reads the request again.
    auto linked = request("link.js");
    // The read comes back with the scope it needs instead of data, because the link's real file is
    // under another scope than the path that was asked for.
    runner->finishNextWith(needs(Scope::parent, "/Users/a/lib/real.js"));
    EXPECT_FALSE(linked->answered());
    // The row is still found under the requested path; only its scope changes to the one that must
    // be granted.
    auto row = rowFor("/Users/a/site/link.js");
    EXPECT_EQ(row->state, State::waiting);
    EXPECT_EQ(row->scope, Scope::parent);
    EXPECT_EQ(row->title, "link.js \u2192 /Users/a/lib/real.js");
    EXPECT_TRUE(log.contains("previewPermissionSymlinkNeedsGrant scope=parent"));
    EXPECT_EQ(runner->pending(), 0u);
    handler->grant(Scope::parent);
    ASSERT_EQ(runner->pending(), 1u);
    // The waiting request was queued for a second read by the grant, and this time the runner
    // returns data from the parent scope.
    runner->finishNextWith(data(Scope::parent, "js", "text/javascript"));
    EXPECT_TRUE(linked->response);
    EXPECT_TRUE(log.contains("previewPermissionServed scope=folder bytes=2")) << "logged under the requested scope";

    // A link into a scope stopped meanwhile is rejected, and so is data whose real scope was stopped meanwhile.
    handler->stop({Scope::subfolders});
    // other.js is itself in the granted folder, so it is admitted and read. It is refused only
    // when the read reports a target in the stopped subfolders.
    auto intoStopped = request("other.js");
    runner->finishNextWith(needs(Scope::subfolders, "/Users/a/site/sub/other.js"));
    EXPECT_TRUE(intoStopped->refused());
    auto readWhileStopping = request("late.js");
    // The data names the scope the file was really read from. It is checked again on completion,
    // so bytes from a scope that is stopped by then are not delivered, although the requested
    // folder is still granted.
    runner->finishNextWith(data(Scope::subfolders));
    EXPECT_TRUE(readWhileStopping->refused());
    EXPECT_EQ(rowFor("/Users/a/site/late.js")->state, State::canceled);
}

// Starting another run drops both a request that is being read and one that waits for a decision.
// Neither task may be answered afterwards, by the old read or by the new run.
TEST_F(PreviewRequestsTest, ResetDropsLiveRequestsWithoutAnsweringThem)
{
    begin(Policy::preview);
    auto reading = request("x.css");
    auto waiting = request("img/x.png");
    handler->beginRun("/Users/a/site/index.html", u"");
    // The old read is still in the runner after the new run has begun. Its result must not create
    // a row or answer a task.
    runner->finishNextWith(data(Scope::folder));
    EXPECT_FALSE(reading->answered());
    EXPECT_FALSE(waiting->answered());
    EXPECT_TRUE(handler->fileRequests().empty());
    EXPECT_EQ(request("y.css")->answered(), false);
    EXPECT_EQ(handler->fileRequests().front().order, 1) << "the order counts from 1 again";
}

// Lists requests and stored decisions together. A stored decision whose file already has a request
// row is not listed twice, and one outside the scopes is left out.
TEST_F(PreviewRequestsTest, RowsAreNewestFirstThenStoredDecisionsByPath)
{
    Decisions decisions = withFile("/Users/a/site/b-stored.css", true);
    decisions = withFile("/Users/a/site/a-denied.css", false, std::nullopt, decisions);
    decisions = withFile("/Users/a/site/img/x.png", true, std::nullopt, decisions); // shown by its request
    decisions = withFile("/Elsewhere/x.css", true, std::nullopt, decisions);        // outside: not listed
    // The key decides whether a decision is listed, not the target: c.js is in the folder, so it
    // appears although it leads to another volume.
    decisions.files["/Users/a/site/c.js"] = {.id = Uuid::random(),
                                             .allowed = true,
                                             .targetPath = "/Volumes/b/x.css",
                                             .allowedWhileStopped = {}};
    begin(Policy::preview, true, "/Users/a/site", decisions);

    request("img/x.png");
    request("../x.css");
    // %09 and %0A decode to a tab and a line break. Titles show such control characters as U+FFFD,
    // so that a file name cannot break the row's layout.
    request("sub/na%09me%0A.css");
    std::vector<std::pair<std::string, State>> shown;
    std::vector<std::int64_t> orders;
    for (const auto &row : handler->fileRequests()) {
        shown.emplace_back(row.title, row.state);
        orders.push_back(row.order);
    }
    const std::vector<std::pair<std::string, State>> expected = {
        {"sub/na\uFFFDme\uFFFD.css", State::waiting},
        {"../x.css", State::waiting},
        {"img/x.png", State::loading},
        {"a-denied.css", State::denied},
        {"b-stored.css", State::remembered},
        {"c.js \u2192 /Volumes/b/x.css", State::remembered},
    };
    EXPECT_EQ(shown, expected);
    // Requests come first in falling order, 3, 2, 1; the three stored decisions all have 0 and are
    // sorted by path.
    EXPECT_EQ(orders, (std::vector<std::int64_t>{3, 2, 1, 0, 0, 0}));
}

// 5 batches of 103 make 515 finished requests, three more than are kept. Rows 1 to 3 go, and the
// oldest one left has order 4.
TEST_F(PreviewRequestsTest, FinishedRowsKeepTheNewest512)
{
    begin(Policy::preview);
    for (int batch = 0; batch < 5; ++batch) {
        for (int i = 0; i < 103; ++i) {
            request(std::to_string(batch) + "-" + std::to_string(i) + ".css");
        }
        // Each batch is finished before the next starts, so the live count stays at 103 or less
        // and no request is refused by the limit of 128.
        while (runner->pending() > 0) {
            runner->finishNextWith(data(Scope::folder));
        }
    }
    const auto rows = handler->fileRequests();
    ASSERT_EQ(rows.size(), 512u);
    EXPECT_EQ(rows.front().order, 515);
    EXPECT_EQ(rows.back().order, 4) << "the three oldest rows went";
}

// For images in an editor page a repeated load takes the place of the earlier row, where a preview
// page would add another one.
TEST_F(PreviewRequestsTest, EditorPagesShowOneRowPerImage)
{
    begin(Policy::rasterImages);
    request("x.png");
    runner->finishNextWith(data(Scope::folder, "1", "image/png"));
    request("x.png");
    EXPECT_EQ(states(), std::vector{State::loading}) << "a file asked for again shows only its live row";
    runner->finishNextWith(data(Scope::folder, "1", "image/png"));
    EXPECT_EQ(states(), std::vector{State::loaded});
    request("x.png");
    // A failure does not replace the last good load: the failed row is listed first as the newest,
    // followed by the loaded one.
    runner->finishNextWith(FileError::make(FileError::readUnknown, "/Users/a/site/x.png"));
    EXPECT_EQ(states(), (std::vector{State::failed, State::loaded})) << "a failed reload keeps the loaded row";
}

// The prompt counts the waiting requests unless a script that blocks the parser is among them;
// then it names that script and its line in the page.
TEST_F(PreviewRequestsTest, ThePromptNamesTheBlockingScriptOrCountsRequests)
{
    begin(Policy::preview);
    EXPECT_EQ(handler->nextPrompt(), std::nullopt);
    request("img/a.png");
    EXPECT_EQ(handler->nextPrompt()->message, "Waiting for 1 local request");
    request("img/b.png");
    EXPECT_EQ(handler->nextPrompt(), (PreviewFilePermissions::Prompt{"Waiting for 2 local requests", std::nullopt}));

    handler->beginRun("/Users/a/site/index.html", u"<p>\n\n<script src=\"js/late.js\"></script>\n"
                                                  u"<script src=\"js/app.js\"></script>");
    request("js/app.js");
    // This image waits too, but the prompt names the script, not a count of two.
    request("img/b.png");
    EXPECT_EQ(handler->nextPrompt(), (PreviewFilePermissions::Prompt{"Waiting for app.js (line 4)", 4}));
    request("js/late.js");
    EXPECT_EQ(handler->nextPrompt()->message, "Waiting for late.js (line 3)");
}

TEST_F(PreviewRequestsTest, ApprovalsAndLinkTargetsDecideWhatBlocks)
{
    begin(Policy::preview);
    request("img/x.png");
    // This is a copy, so it doesn't follow the handler. It has to be fetched again after each step
    // to show the new state.
    auto row = *rowFor("/Users/a/site/img/x.png");
    handler->setFileApproval(row, true);
    row = *rowFor("/Users/a/site/img/x.png");
    EXPECT_EQ(row.state, State::loading);
    EXPECT_TRUE(row.canRevoke);
    handler->grant(Scope::subfolders); // nothing blocked by it, not stopped: no grant
    EXPECT_FALSE(handler->grants().contains(Scope::subfolders));

    // An approved file that leads into the parent scope: an approval naming another target still waits.
    request("img/link.png");
    handler->setFileApproval(*rowFor("/Users/a/site/img/link.png"), true);
    // One read is img/x.png, the other img/link.png. The runner finishes them in that order, so
    // the next two results belong to them respectively.
    ASSERT_EQ(runner->pending(), 2u);
    runner->finishNextWith(data(Scope::subfolders));
    runner->finishNextWith(needs(Scope::parent, "/Users/a/real.png"));
    row = *rowFor("/Users/a/site/img/link.png");
    EXPECT_EQ(row.state, State::waiting);
    EXPECT_EQ(row.scope, Scope::parent);
    // Changing the copy stands for a row whose link has since come to point elsewhere. The
    // approval must match the target the handler found, or it would release a file the user was
    // not asked about.
    row.target = "/Users/a/other.png";
    handler->setFileApproval(row, true);
    EXPECT_EQ(rowFor("/Users/a/site/img/link.png")->state, State::waiting);
    row.target = "/Users/a/real.png";
    handler->setFileApproval(row, true);
    row = *rowFor("/Users/a/site/img/link.png");
    EXPECT_EQ(row.state, State::loading);
    EXPECT_TRUE(row.canRevoke);
    // The approval is stored with the target it was given for, under the path that the page
    // requested.
    EXPECT_EQ(handler->decisions().files.at("/Users/a/site/img/link.png").targetPath, "/Users/a/real.png");
}

} // namespace
} // namespace quorvel::test
