#include "Viewers/ViewController.h"

#include "Platform/Log.h"

namespace quorvel {

PendingViewerData::PendingViewerData(std::function<std::string()> produce, int64_t size)
    : m_produce(std::move(produce))
    , m_size(size)
{}

PendingViewerData::PendingViewerData(std::function<std::string()> produce, int64_t size,
                                     std::function<bool(std::string_view)> reproduces)
    : m_produce(std::move(produce))
    , m_reproduces(std::move(reproduces))
    , m_size(size)
{}

const std::string &PendingViewerData::bytes()
{
    if (m_produce) {
        m_bytes = m_produce();
        m_produce = nullptr;
        m_reproduces = nullptr;
    }
    return m_bytes;
}

std::string PendingViewerData::copyBytes()
{
    if (m_produce && m_reproduces) {
        return m_produce();
    }
    return bytes();
}

bool PendingViewerData::reproduces(std::string_view bytes) const
{
    if (!m_produce) {
        return m_bytes == bytes;
    }
    return m_reproduces && static_cast<int64_t>(bytes.size()) == m_size && m_reproduces(bytes);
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
