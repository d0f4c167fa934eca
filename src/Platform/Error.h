#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// The error every layer throws: a domain ("QuorvelApp.PDF", "NSCocoaErrorDomain"-like texts of our own), a
// numeric code within it and the description shown to the user or written to the log.
class Error : public std::runtime_error
{
public:
    Error(std::string domain, int code, std::string description)
        : std::runtime_error(description)
        , m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(description))
    {}

    const std::string &domain() const { return m_domain; }

    int code() const { return m_code; }

    const std::string &description() const { return m_description; }

    bool operator==(const Error &other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code && m_description == other.m_description;
    }

private:
    std::string m_domain;
    int m_code;
    std::string m_description;
};

} // namespace quorvel
