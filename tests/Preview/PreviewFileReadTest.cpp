#include <chrono>
#include <fstream>
#include <future>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/FileError.h"
#include "Preview/PreviewFilePermissions.h"
#include "PreviewTestSupport.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Permissions = PreviewFilePermissions;
using Scope = Permissions::Scope;
using Scopes = Permissions::Scopes;
using Policy = Permissions::Policy;

// root/a/site is the document's folder, root/a its parent; root/outside is in no scope.
class PreviewFileReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        site = fs::path(root.path()) / "a" / "site";
        fs::create_directories(site / "img");
        fs::create_directories(root.path() / "outside");
        write(site / "style.css", "body{}");
        write(site / "img" / "x.png", "\x89PNG\r\n\x1A\n....");
        write(root.path() / "a" / "secret.css", "parent secret");
        write(root.path() / "outside" / "secret.css", "outside secret");
    }

    static void write(const fs::path &path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    Permissions::ReadInputs inputs(const fs::path &file, Scopes approved, Policy policy = Policy::preview,
                                   bool fileApproved = false, std::optional<fs::path> approvedTarget = {}) const
    {
        const auto requested = Permissions::scope(file, site).value_or(Scope::folder);
        return {.url = file,
                .folder = site,
                .requestedScope = requested,
                .approved = std::move(approved),
                .stopped = {},
                .fileApproved = fileApproved,
                .approvedTarget = std::move(approvedTarget),
                .policy = policy};
    }

    // The file error code of a read, 0 when it gave a result.
    static int errorOf(const Permissions::ReadInputs &read)
    {
        try {
            Permissions::readFile(read);
        } catch (const Error &error) {
            EXPECT_EQ(error.domain(), FileError::domain);
            return error.code();
        }
        return 0;
    }

    static std::string served(const Permissions::ReadResult &result)
    {
        const auto *data = std::get_if<Permissions::Data>(&result);
        return data ? std::string(data->bytes.begin(), data->bytes.end()) : std::string("(not served)");
    }

    TemporaryFolder root;
    fs::path site;
};

TEST_F(PreviewFileReadTest, ServesGrantedFilesWithTheTypeTheirRequestedNameGives)
{
    write(site / "app.MJS", "export {}");
    write(site / "notes.txt", "plain");
    write(site / "noextension", "?");
    write(site / "page.html", "<p>");
    fs::create_symlink("notes.txt", site / "x.js");

    struct Case
    {
        const char *name;
        const char *mime;
    };

    const Case cases[] = {
        {"style.css", "text/css"},
        {"app.MJS", "text/javascript"},
        {"notes.txt", "text/plain"},
        {"page.html", "text/html"},
        {"noextension", "application/octet-stream"},
        {"x.js", "text/javascript"}, // a link: the requested name decides
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Permissions::readFile(inputs(site / c.name, {Scope::folder}));
        const auto &data = std::get<Permissions::Data>(result);
        EXPECT_EQ(data.mimeType, c.mime);
        EXPECT_EQ(data.scope, Scope::folder);
    }
    EXPECT_EQ(served(Permissions::readFile(inputs(site / "x.js", {Scope::folder}))), "plain");
}

TEST_F(PreviewFileReadTest, ALinkOutOfTheFolderNeedsItsOwnGrant)
{
    const fs::path parentSecret = root.path() / "a" / "secret.css";
    fs::create_symlink(parentSecret, site / "up.css");
    fs::create_symlink(root.path() / "outside" / "secret.css", site / "out.css");

    // Only the folder is granted: the link's real file is in the parent scope.
    const auto result = Permissions::readFile(inputs(site / "up.css", {Scope::folder}));
    const auto *needed = std::get_if<Permissions::Requires>(&result);
    ASSERT_TRUE(needed);
    EXPECT_EQ(needed->scope, Scope::parent);
    EXPECT_EQ(needed->file, fs::canonical(parentSecret));

    // An approval of the link file alone does not cover its target; one naming the target, or the grant, does.
    EXPECT_TRUE(std::holds_alternative<Permissions::Requires>(
        Permissions::readFile(inputs(site / "up.css", {Scope::folder}, Policy::preview, true))));
    EXPECT_TRUE(std::holds_alternative<Permissions::Requires>(Permissions::readFile(
        inputs(site / "up.css", {Scope::folder}, Policy::preview, true, site / "elsewhere.css"))));
    EXPECT_EQ(served(Permissions::readFile(
                  inputs(site / "up.css", {Scope::folder}, Policy::preview, true, fs::canonical(parentSecret)))),
              "parent secret");
    EXPECT_EQ(served(Permissions::readFile(inputs(site / "up.css", {Scope::folder, Scope::parent}))), "parent secret");

    // Nothing grants what lies outside every scope, and a stopped scope stays shut.
    EXPECT_EQ(errorOf(inputs(site / "out.css", {Scope::folder, Scope::subfolders, Scope::parent})),
              FileError::readNoPermission);
    auto stopped = inputs(site / "up.css", {Scope::folder});
    stopped.stopped = {Scope::parent};
    EXPECT_EQ(errorOf(stopped), FileError::readNoPermission);
    // Editor pages never read from the parent scope, linked or not.
    EXPECT_EQ(errorOf(inputs(site / "up.css", {Scope::folder, Scope::parent}, Policy::rasterImages)),
              FileError::readNoPermission);
}

TEST_F(PreviewFileReadTest, AnApprovedFileIsServedOnlyWhileItIsNoLink)
{
    const fs::path file = site / "img" / "x.png";
    const auto approvedRead = inputs(file, {Scope::folder}, Policy::preview, true);
    EXPECT_EQ(served(Permissions::readFile(approvedRead)), "\x89PNG\r\n\x1A\n....");

    fs::remove(file);
    fs::create_symlink(root.path() / "a" / "secret.css", file);
    EXPECT_TRUE(std::holds_alternative<Permissions::Requires>(Permissions::readFile(approvedRead)));
}

TEST_F(PreviewFileReadTest, ALinkSwappedInAfterTheCheckIsRefused)
{
    // The leaf: resolved as a plain file, then replaced by a link to a secret before it is opened.
    const fs::path file = site / "style.css";
    const auto read = inputs(file, {Scope::folder});
    auto resolved = Permissions::resolveRead(read);
    ASSERT_TRUE(std::holds_alternative<Permissions::ResolvedRead>(resolved));
    fs::remove(file);
    fs::create_symlink(root.path() / "outside" / "secret.css", file);
    try {
        const auto data = Permissions::readResolved(std::get<Permissions::ResolvedRead>(resolved), read);
        FAIL() << "served: " << std::string(data.bytes.begin(), data.bytes.end());
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), FileError::readNoPermission);
    }

    // A folder on the path: replaced by a link to a folder holding a file of the same name.
    fs::create_directories(root.path() / "outside" / "img");
    write(root.path() / "outside" / "img" / "x.png", "outside image");
    const auto imageRead = inputs(site / "img" / "x.png", {Scope::folder, Scope::subfolders});
    resolved = Permissions::resolveRead(imageRead);
    ASSERT_TRUE(std::holds_alternative<Permissions::ResolvedRead>(resolved));
    fs::rename(site / "img", site / "img-moved");
    fs::create_symlink(root.path() / "outside" / "img", site / "img");
    try {
        const auto data = Permissions::readResolved(std::get<Permissions::ResolvedRead>(resolved), imageRead);
        FAIL() << "served: " << std::string(data.bytes.begin(), data.bytes.end());
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), FileError::readNoPermission);
    }
}

// Names of the files in `folder` that something opened while `action` ran (inotify; O_PATH opens and status
// queries do not count).
std::set<std::string> openedDuring(const fs::path &folder, const std::function<void()> &action)
{
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(notify, 0);
    ::inotify_add_watch(notify, folder.c_str(), IN_OPEN);
    action();
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(notify, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0) {
                names.insert(event->name);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(notify);
    return names;
}

TEST_F(PreviewFileReadTest, PipesDevicesAndFoldersAreRefusedWithoutBeingOpened)
{
    ASSERT_EQ(::mkfifo((site / "pipe.js").c_str(), 0600), 0);
    fs::create_directories(site / "folder.css");
    const bool haveDevice = ::mknod((site / "device.css").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    std::vector<std::string> names = {"pipe.js", "folder.css"};
    if (haveDevice) {
        names.push_back("device.css");
    }
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        int code = -1;
        const auto opened = openedDuring(site, [&] {
            auto read = std::async(std::launch::async, [&] { return errorOf(inputs(site / name, {Scope::folder})); });
            if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << "the read blocked";
                ::close(::open((site / name).c_str(), O_WRONLY | O_NONBLOCK)); // let a blocked pipe go
            }
            code = read.get();
        });
        EXPECT_EQ(code, FileError::readUnknown);
        EXPECT_FALSE(opened.contains(name)) << "opened before its type was checked";
    }
    if (!haveDevice) {
        GTEST_SKIP() << "no device node without the right to make one; pipes and folders were checked";
    }
}

TEST_F(PreviewFileReadTest, ServesUpTo32MiB)
{
    for (const auto &[size, code] : {std::pair<off_t, int>{Permissions::byteLimit, 0},
                                     std::pair<off_t, int>{Permissions::byteLimit + 1, FileError::readUnknown}}) {
        SCOPED_TRACE(size);
        const fs::path file = site / "big.bin";
        write(file, "");
        ASSERT_EQ(::truncate(file.c_str(), size), 0);
        const auto read = inputs(file, {Scope::folder});
        EXPECT_EQ(errorOf(read), code);
        if (code == 0) {
            EXPECT_EQ(std::get<Permissions::Data>(Permissions::readFile(read)).bytes.size(), Permissions::byteLimit);
        }
    }
}

TEST_F(PreviewFileReadTest, EditorPagesServeOnlyWhatReallyIsARasterImage)
{
    const std::string jpeg = "\xFF\xD8\xFF\xE0....JFIF";
    write(site / "script.png", "<script>alert(1)</script>");
    write(site / "svg.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
    write(site / "photo.png", jpeg);
    EXPECT_EQ(errorOf(inputs(site / "script.png", {Scope::folder}, Policy::rasterImages)), 259);
    EXPECT_EQ(errorOf(inputs(site / "svg.png", {Scope::folder}, Policy::rasterImages)), 259);
    const auto photo = Permissions::readFile(inputs(site / "photo.png", {Scope::folder}, Policy::rasterImages));
    EXPECT_EQ(std::get<Permissions::Data>(photo).mimeType, "image/jpeg");
    EXPECT_EQ(std::get<Permissions::Data>(
                  Permissions::readFile(inputs(site / "img" / "x.png", {Scope::subfolders}, Policy::rasterImages)))
                  .mimeType,
              "image/png");
}

TEST_F(PreviewFileReadTest, MissingFilesAndCancelledReadsEndTheRead)
{
    EXPECT_EQ(errorOf(inputs(site / "missing.css", {Scope::folder})), FileError::readNoPermission);
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(Permissions::readFile(inputs(site / "style.css", {Scope::folder}), cancelled), CancellationError);
}

TEST_F(PreviewFileReadTest, AFolderThatMayOnlyBePassedThroughStillServes)
{
    // root/x (execute only) / site / page.css: the walk must not need to list root/x. Run as a user without the
    // super-user's rights over permissions (nobody, when the test runs as root).
    const fs::path passage = root.path() / "x";
    const fs::path folder = passage / "site";
    fs::create_directories(folder);
    write(folder / "page.css", "through");
    ::chmod(root.path().c_str(), 0711);
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "page.css").c_str(), 0644);
    ::chmod(passage.c_str(), 0111);

    const Permissions::ReadInputs read{.url = folder / "page.css",
                                       .folder = folder,
                                       .requestedScope = Scope::folder,
                                       .approved = {Scope::folder},
                                       .stopped = {},
                                       .fileApproved = false,
                                       .approvedTarget = {},
                                       .policy = Policy::preview};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        if (::opendir(passage.c_str())) {
            ::_exit(3); // the passage can be listed: the setting cannot show anything
        }
        try {
            const auto result = Permissions::readFile(read);
            const auto *data = std::get_if<Permissions::Data>(&result);
            ::_exit(data && std::string(data->bytes.begin(), data->bytes.end()) == "through" ? 0 : 4);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(passage.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "this user can list any folder";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read failed";
}

// End to end through the handler, with real reads: whatever the page asks for, only granted files come back.
class PreviewServingTest : public PreviewHandlerTest
{
protected:
    TemporaryFolder root;
};

TEST_F(PreviewServingTest, NothingAboveTheGrantedScopeIsEverServed)
{
    const fs::path site = root.path() / "a" / "site";
    fs::create_directories(site / "sub");
    std::ofstream(site / "ok.css") << "granted";
    std::ofstream(root.path() / "a" / "secret.css") << "SECRET";
    std::ofstream(root.path() / "secret.css") << "SECRET";
    fs::create_symlink(root.path() / "a" / "secret.css", site / "link.css");
    fs::create_symlink(root.path() / "a", site / "sub" / "up");
    // The folder and its subfolders are granted, the parent folder is not.
    begin(Policy::preview, true, site,
          PreviewFilePermissions::Decisions{.grants = {Scope::subfolders}, .stopped = {}, .files = {}});

    std::vector<std::shared_ptr<FakeSchemeTask>> tasks;
    for (const std::string path : {"ok.css", "link.css", "sub/up/secret.css", "../secret.css", "../../secret.css",
                                   "%2E%2E/secret.css", "sub/%2e%2e/%2e%2e/secret.css", "sub%2F..%2F..%2Fsecret.css"}) {
        tasks.push_back(request(path));
    }
    // An absolute path in the page (no markers): below the root, outside every scope.
    tasks.push_back(std::make_shared<FakeSchemeTask>("quorvel-resource://" + *handler->host() +
                                                     (root.path() / "secret.css").string()));
    handler->startTask(tasks.back());
    for (int round = 0; round < 3; ++round) {
        runner->finishAll();
    }
    int served = 0;
    for (const auto &task : tasks) {
        SCOPED_TRACE(*task->url());
        EXPECT_NE(task->body, "SECRET");
        served += task->response ? 1 : 0;
    }
    EXPECT_EQ(served, 1);
    EXPECT_EQ(tasks.front()->body, "granted");
}

TEST_F(PreviewServingTest, APageDirectlyBelowATopLevelFolderHasNoParentScope)
{
    // A page in /tmp (its folder directly below the root) asking for ../etc/hostname: without the rule it would
    // wait under "in parent folders", and one "Load All" would serve the whole disk.
    begin(Policy::preview, true, "/tmp");
    auto task = request("../etc/hostname");
    EXPECT_TRUE(task->refused());
    EXPECT_EQ(handler->liveRequestCount(), 0u);
    handler->grantAll();
    runner->finishAll();
    EXPECT_FALSE(task->response);
}

} // namespace
} // namespace quorvel::test
