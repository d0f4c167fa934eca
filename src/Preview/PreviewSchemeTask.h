#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Error.h"

namespace quorvel {

// The answer to a served request: always status 200, with the request's URL and these header fields.
struct PreviewSchemeResponse
{
    std::string url;
    std::string mimeType;
    std::vector<std::pair<std::string, std::string>> headers; // "Content-Type" and "Content-Length" included

    bool operator==(const PreviewSchemeResponse &) const = default;
};

// The errors a refused or failed request is answered with.
namespace PreviewURLError {
inline constexpr const char *domain = "QuorvelApp.URLError";
inline constexpr int noPermissionsToReadFile = -1102;
inline constexpr int cannotOpenFile = -3000;

inline Error make(int code)
{
    return Error(domain, code,
                 code == noPermissionsToReadFile ? "You don’t have permission to read this file."
                                                 : "The file couldn’t be opened.");
}
} // namespace PreviewURLError

// One request of the "quorvel-resource" scheme as the handler sees it. The object's identity is the request's
// identity from its start until the handler answers it or is told it was stopped. Answering a task the web view has
// dropped does nothing.
class PreviewSchemeTask
{
public:
    virtual ~PreviewSchemeTask() = default;

    virtual std::optional<std::string> url() const = 0;
    virtual std::optional<std::string> httpMethod() const = 0;
    // Sends the response, all of the body and the end of the load, in that order.
    virtual void respond(const PreviewSchemeResponse &response, std::vector<std::uint8_t> body) = 0;
    virtual void fail(const Error &error) = 0;
};

} // namespace quorvel
