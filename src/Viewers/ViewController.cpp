#include "Viewers/ViewController.h"

#include "Platform/Log.h"

namespace quorvel {

PendingViewerData::PendingViewerData(std::function<std::string()> produce, int64_t size)
    : m_produce(std::move(produce))
    , m_size(size)
{}

const std::string &PendingViewerData::bytes()
{
    if (m_produce) {
        m_bytes = m_produce();
        m_produce = nullptr;
    }
    return m_bytes;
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

Error viewerError(const std::exception &exception)
{
    if (const auto *error = dynamic_cast<const Error *>(&exception)) {
        return *error;
    }
    return Error("QuorvelApp.Viewers", 1, exception.what());
}

} // namespace quorvel
