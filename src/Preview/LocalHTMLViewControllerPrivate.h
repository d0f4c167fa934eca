#pragma once

// Internals shared by the role files of LocalHTMLViewController.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Error.h"

namespace quorvel::webviewer {

// The file:// URL of a local path as WebKit writes it back: every byte but the unreserved characters and "/" is
// percent-encoded with upper-case digits, so WebKit's own canonical form (which keeps escapes as written) is the
// same text and the content rule that admits the page matches it exactly.
std::string fileURL(const std::filesystem::path &path);

// The error WebKit's script evaluation reports, as our Error: domain and code as WebKit gives them.
inline constexpr const char *javaScriptErrorDomain = "WebKitJavascriptError";
inline constexpr int javaScriptErrorScriptFailed = 699;

// A script that could not run because the page cannot run scripts at the moment (it is paused in the debugger or
// not ready yet).
bool isCannotRunScriptsError(const Error &error);

// Whether a script ran and its value was the boolean true.
inline bool answeredTrue(const std::variant<std::optional<std::string>, Error> &result)
{
    const auto *value = std::get_if<std::optional<std::string>>(&result);
    return value && *value == "true";
}

// The error a viewer reports when its web content process ended.
Error webContentProcessTerminatedError();

// A number as the page's scroll function receives it: the shortest text that reads back as the same double, with
// a fractional part on whole numbers (0.0, 12.0).
std::string scrollCoordinate(double value);

} // namespace quorvel::webviewer
