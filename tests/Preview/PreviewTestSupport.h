#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewSchemeTask.h"

namespace quorvel::test {

// A scheme task that records how it was answered.
class FakeSchemeTask final : public PreviewSchemeTask
{
public:
    explicit FakeSchemeTask(std::optional<std::string> url, std::optional<std::string> method = "GET")
        : m_url(std::move(url))
        , m_method(std::move(method))
    {}

    std::optional<std::string> url() const override { return m_url; }

    std::optional<std::string> httpMethod() const override { return m_method; }

    void respond(const PreviewSchemeResponse &response, std::vector<std::uint8_t> body) override
    {
        // A count and not a flag, so that a test can tell a task answered twice from one answered
        // once.
        ++answers;
        this->response = response;
        this->body = std::string(body.begin(), body.end());
    }

    void fail(const Error &error) override
    {
        ++answers;
        failure = error;
    }

    bool answered() const { return answers > 0; }

    // `failure` is tested first, so a task that is still waiting, or that got a response, gives
    // false.
    bool refused() const { return failure && failure->code() == PreviewURLError::noPermissionsToReadFile; }

    bool failedToOpen() const { return failure && failure->code() == PreviewURLError::cannotOpenFile; }

    int answers = 0;
    std::optional<PreviewSchemeResponse> response;
    std::string body;
    std::optional<Error> failure;

private:
    std::optional<std::string> m_url;
    std::optional<std::string> m_method;
};

// Holds reads until the test lets them run: `finishNext` reads (on the test's thread) and delivers the outcome;
// `finishNextWith` delivers an outcome of the test's choosing.
class ManualReadRunner final : public PreviewReadRunner
{
public:
    // Neither closure runs here, so a test can look at the handler's state between the start of a
    // read and its completion.
    void run(std::function<Outcome()> read, std::function<void(Outcome)> completion) override
    {
        m_pending.push_back({std::move(read), std::move(completion)});
    }

    std::size_t pending() const { return m_pending.size(); }

    void finishNext()
    {
        // The entry is moved out and popped before its completion runs, so a completion that comes
        // back to the runner finds this read gone. The queue must not be empty: `front` of an
        // empty deque is undefined.
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next.completion(next.read());
    }

    // Delivers `outcome` as if the next read had produced it (the read itself does not run).
    void finishNextWith(Outcome outcome)
    {
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next.completion(std::move(outcome));
    }

    void finishAll()
    {
        // Emptiness is checked anew each round, so reads queued by a completion are finished as
        // well.
        while (!m_pending.empty()) {
            finishNext();
        }
    }

private:
    struct Pending
    {
        std::function<Outcome()> read;
        std::function<void(Outcome)> completion;
    };

    std::deque<Pending> m_pending;
};

// Counts the handler's change callbacks.
struct CallbackCounts
{
    int permissions = 0;
    int decisions = 0;

    bool operator==(const CallbackCounts &) const = default;
};

inline void countCallbacks(PreviewFilePermissions &handler, CallbackCounts &counts)
{
    // Both closures hold a reference, so `counts` has to live as long as the handler may call
    // them.
    handler.didChangePermissions = [&counts] { ++counts.permissions; };
    handler.didChangeDecisions = [&counts] { ++counts.decisions; };
}

// A handler in a run for a document in `folder`, its reads held by a ManualReadRunner and its callbacks counted.
class PreviewHandlerTest : public ::testing::Test
{
public:
    using Policy = PreviewFilePermissions::Policy;
    using Scope = PreviewFilePermissions::Scope;
    using Scopes = PreviewFilePermissions::Scopes;
    using State = PreviewFilePermissions::FileRequest::State;
    using FileRequest = PreviewFilePermissions::FileRequest;

    void begin(Policy policy, bool sameFolderDefault = true, const std::filesystem::path &folder = "/Users/a/site",
               const std::optional<PreviewFilePermissions::Decisions> &decisions = std::nullopt)
    {
        handler = PreviewFilePermissions::create(policy, sameFolderDefault);
        runner = std::make_shared<ManualReadRunner>();
        handler->setReadRunner(runner);
        // Saved decisions go in before the run begins, as they would be there from an earlier
        // session.
        if (decisions) {
            handler->restoreDecisions(*decisions);
        }
        handler->beginRun(folder / "index.html", u"");
        // Zeroed and attached after `beginRun`, so the counts hold what the test itself causes and
        // nothing from the start.
        counts = {};
        countCallbacks(*handler, counts);
    }

    // The scheme URL of a path relative to the document's folder: "img/x.png", "../x.css".
    std::string url(std::string relative) const
    {
        // Each leading "../" takes one parent marker with its slash off the end of the base:
        // "../x.css" shortens the base once and leaves "x.css" to append. The base must end in at
        // least as many markers as the path has "../".
        static const std::string marker = std::string(PreviewFilePermissions::parentMarker) + "/";
        std::string base = handler->baseURL();
        while (relative.starts_with("../")) {
            base.erase(base.size() - marker.size());
            relative.erase(0, 3);
        }
        return base + relative;
    }

    std::shared_ptr<FakeSchemeTask> request(const std::string &relative, std::optional<std::string> method = "GET")
    {
        auto task = std::make_shared<FakeSchemeTask>(url(relative), std::move(method));
        // The task is shared with the handler, so the test can read the answer from the returned
        // pointer when it arrives later.
        handler->startTask(task);
        return task;
    }

    static PreviewReadRunner::Outcome data(Scope scope, std::string bytes = "x", std::string mime = "text/css")
    {
        return PreviewFilePermissions::ReadResult(
            PreviewFilePermissions::Data{{bytes.begin(), bytes.end()}, std::move(mime), scope});
    }

    static PreviewReadRunner::Outcome needs(Scope scope, const std::filesystem::path &file)
    {
        return PreviewFilePermissions::ReadResult(PreviewFilePermissions::Requires{scope, file});
    }

    std::optional<FileRequest> rowFor(const std::filesystem::path &file) const
    {
        // The first row with exactly this path is copied out, so the result is a snapshot; no such
        // row gives an empty optional.
        for (const auto &row : handler->fileRequests()) {
            if (row.file == file) {
                return row;
            }
        }
        return std::nullopt;
    }

    std::vector<State> states() const
    {
        std::vector<State> result;
        for (const auto &row : handler->fileRequests()) {
            result.push_back(row.state);
        }
        return result;
    }

    std::shared_ptr<PreviewFilePermissions> handler;
    std::shared_ptr<ManualReadRunner> runner;
    CallbackCounts counts;
};

} // namespace quorvel::test
