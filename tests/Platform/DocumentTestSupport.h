#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <glib.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Error.h"

namespace quorvel::test {

// Iterates the default main context until `done` holds or the time runs out; returns whether it held.
inline bool runMainContextUntil(const std::function<bool()> &done,
                                std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// A folder under /tmp that an ordinary user may use: the tests' own temporary folders are private to the user
// running them. Owned by `ordinaryUser` when the tests run as root.
class SharedFolder
{
public:
    SharedFolder()
    {
        std::string pattern = "/tmp/quorvel-shared-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot create a shared folder");
        }
        m_path = pattern;
        if (::geteuid() == 0 && ::chown(m_path.c_str(), ordinaryUser, ordinaryUser) != 0) {
            throw std::runtime_error("cannot give the shared folder away");
        }
    }

    ~SharedFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }

    SharedFolder(const SharedFolder &) = delete;
    SharedFolder &operator=(const SharedFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }

    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

    // The user ("nobody") that tests running as root become to see what an ordinary user sees.
    static constexpr uid_t ordinaryUser = 65534;

private:
    std::filesystem::path m_path;
};

// Runs `body` in a child process as an ordinary user: "nobody" when the tests run as root (root may write any
// file, so permissions would go untested), the user itself otherwise, with a state folder of its own. `body` returns
// what went wrong, nothing when every check held; the result is that text, or why the child could not report.
inline std::string asOrdinaryUser(const std::function<std::string()> &body)
{
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string report;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(SharedFolder::ordinaryUser) != 0 ||
                                 ::setuid(SharedFolder::ordinaryUser) != 0)) {
            report = "could not become an ordinary user";
        } else {
            // An ordinary user keeps its state in a folder of its own (in-place saves keep their journal there).
            std::string state = "/tmp/quorvel-ordinary-state-XXXXXX";
            if (::mkdtemp(state.data())) {
                ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            }
            try {
                report = body();
            } catch (const std::exception &exception) {
                report = std::string("threw: ") + exception.what();
            }
            std::error_code ignored;
            std::filesystem::remove_all(state, ignored);
        }
        const ssize_t ignored = ::write(pipe[1], report.data(), report.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += " (the child ended abnormally)";
    }
    return report;
}

// A completion that records its result.
struct CompletionResult
{
    bool called = false;
    std::optional<Error> error;

    std::function<void(const std::optional<Error> &)> callback()
    {
        return [this](const std::optional<Error> &result) {
            called = true;
            error = result;
        };
    }

    bool wait()
    {
        return runMainContextUntil([this] { return called; });
    }
};

} // namespace quorvel::test
