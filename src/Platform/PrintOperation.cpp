/*
 * Passes a print job to whatever can run it: the job's own function first, then the installed
 * runner, else an error for the completion. The runners are shared by the whole process, so they
 * must be set before the first run.
 */
#include "Platform/PrintOperation.h"

#include "Platform/MainThread.h"

namespace quorvel {

namespace {

struct Runners
{
    PrintOperation::Runner job;
    std::function<void(std::function<void()>)> pageSetup;
};

Runners &runners()
{
    static Runners value;
    return value;
}

} // namespace

PrintOperation::PrintOperation(std::string text, std::string fontDescription, std::vector<Run> runs)
    : m_text(std::move(text))
    , m_fontDescription(std::move(fontDescription))
    , m_runs(std::move(runs))
{}

PrintOperation::PrintOperation(Job job)
    : m_job(std::move(job))
{}

void PrintOperation::run(const std::optional<std::filesystem::path> &pdf, Completion completion)
{
    if (m_job) {
        m_job(*this, pdf, std::move(completion));
        return;
    }
    if (runners().job) {
        runners().job(*this, pdf, std::move(completion));
        return;
    }
    // The completion gets an answer even when nothing can print: code 1 here, while printingError
    // uses code 2 for a job that failed.
    invokeOnMainContext([completion] {
        if (completion) {
            completion(Error("QuorvelApp.Printing", 1, "Printing is not available."));
        }
    });
}

void PrintOperation::runPageSetup(std::function<void()> completion)
{
    if (runners().pageSetup) {
        runners().pageSetup(std::move(completion));
    } else if (completion) {
        // Without a dialog the caller is still called back, so it can go on.
        invokeOnMainContext(std::move(completion));
    }
}

void PrintOperation::setRunner(Runner runner)
{
    runners().job = std::move(runner);
}

void PrintOperation::setPageSetupRunner(std::function<void(std::function<void()>)> runner)
{
    runners().pageSetup = std::move(runner);
}

} // namespace quorvel
