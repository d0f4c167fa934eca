/*
 * Holds viewer data that is produced on demand, and checks on the main loop whether it would
 * reproduce given bytes. PendingViewerData keeps a producer until bytes() runs it, and may have a
 * comparer that answers without producing. ReproductionCheck runs such a comparison in short idle
 * steps and reports once through its callback.
 */
#include "Viewers/ViewController.h"

#include <algorithm>

#include "Platform/Log.h"

namespace quorvel {

PendingViewerData::PendingViewerData(std::function<std::string()> produce, int64_t size)
    : m_produce(std::move(produce))
    , m_size(size)
{}

PendingViewerData::PendingViewerData(std::function<std::string()> produce, int64_t size, Comparer compare)
    : m_produce(std::move(produce))
    , m_compare(std::move(compare))
    , m_size(size)
{}

// A set m_produce means that nothing has been stored yet. Clearing both functions after the call
// frees what they captured and ends comparison without the bytes; if the producer throws, they
// stay and the next call tries again.
const std::string &PendingViewerData::bytes()
{
    if (m_produce) {
        m_bytes = m_produce();
        m_produce = nullptr;
        m_compare = nullptr;
    }
    return m_bytes;
}

// With a comparer the bytes are made but not stored, so comparison stays possible afterwards. The
// producer may therefore run several times and has to bear it.
std::string PendingViewerData::copyBytes()
{
    if (m_produce && m_compare) {
        return m_produce();
    }
    return bytes();
}

// The length test rules out most mismatches without reading any text, so m_size must be the exact
// byte count: with an estimate, equal bytes would be reported as different.
PendingViewerData::Comparison PendingViewerData::comparison(std::string_view bytes) const
{
    if (!m_produce || !m_compare || static_cast<int64_t>(bytes.size()) != m_size) {
        return nullptr;
    }
    return m_compare(bytes);
}

bool PendingViewerData::reproduces(std::string_view bytes) const
{
    if (!m_produce) {
        return m_bytes == bytes;
    }
    const auto compare = comparison(bytes);
    // Without a comparer the data counts as not reproducing the bytes, even if producing it would
    // show them equal.
    if (!compare) {
        return false;
    }
    std::optional<bool> answer;
    while (!(answer = compare(Clock::time_point::max()))) {
    }
    return *answer;
}

// The idle source holds a plain pointer to this object, which must therefore stay at its address
// until the source is gone. Sharing `bytes` keeps them alive for the comparison between turns.
ReproductionCheck::ReproductionCheck(std::shared_ptr<PendingViewerData> data, std::shared_ptr<const std::string> bytes,
                                     std::function<void(bool)> done, std::chrono::microseconds budget)
    : m_data(std::move(data))
    , m_bytes(std::move(bytes))
    , m_done(std::move(done))
    , m_budget(budget)
    , m_idle(g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &ReproductionCheck::step, this, nullptr))
{}

int ReproductionCheck::step(void *pointer)
{
    auto &check = *static_cast<ReproductionCheck *>(pointer);
    const auto began = PendingViewerData::Clock::now();
    std::optional<bool> answer;
    if (!check.m_begun) {
        check.m_begun = true;
        check.m_comparison = check.m_data && check.m_bytes ? check.m_data->comparison(*check.m_bytes) : nullptr;
        if (!check.m_comparison) {
            answer = false;
        }
    }
    // Each turn gets its own deadline, counted from its start, so setting up the comparison uses
    // part of the first budget. m_data is not null here, since without it there is no comparison
    // and the answer is already false.
    if (!answer) {
        // Produced: the viewer's text changed hands, and what it made is no longer what the comparison reads.
        answer = check.m_data->isProduced() ? std::optional<bool>(false) : check.m_comparison(began + check.m_budget);
    }
    ++check.m_steps;
    check.m_longestStep = std::max(check.m_longestStep, PendingViewerData::Clock::now() - began);
    if (!answer) {
        return G_SOURCE_CONTINUE;
    }
    // Released before finish, because the callback may destroy the check and with it m_idle.
    check.m_idle.release();
    check.finish(*answer);
    return G_SOURCE_REMOVE;
}

void ReproductionCheck::finish(bool reproduces)
{
    const auto milliseconds = [](PendingViewerData::Clock::duration duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    };
    viewerLogger().log(
        LogType::Debug,
        "reproductionChecked reproduces=%{public}s bytes=%ld steps=%d longestStepMs=%{public}.1f totalMs=%{public}.1f",
        reproduces ? "true" : "false", static_cast<long>(m_bytes ? m_bytes->size() : 0), m_steps,
        milliseconds(m_longestStep), milliseconds(PendingViewerData::Clock::now() - m_start));
    // The owner may destroy the check in its answer: nothing here is touched afterwards.
    const auto done = std::move(m_done);
    // Called from the local copy, so the function outlives a check that is destroyed while it
    // runs.
    if (done) {
        done(reproduces);
    }
}

const Logger &viewerLogger()
{
    static const Logger logger = AppLogging::regular("Viewers");
    return logger;
}

const Logger &viewerErrorLogger()
{
    static const Logger logger = AppLogging::errors("Viewers");
    return logger;
}

// An Error passes through with its own details; any other exception keeps just its message, under
// a general domain and code.
Error viewerError(const std::exception &exception)
{
    if (const auto *error = dynamic_cast<const Error *>(&exception)) {
        return *error;
    }
    return Error("QuorvelApp.Viewers", 1, exception.what());
}

} // namespace quorvel
