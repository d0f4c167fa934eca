#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Preview/PreviewFilePermissions.h"

// Any text, alone or after the run's own scheme and host, maps to no file or to a plain absolute path: no dot
// segments, no marker, no NUL or backslash, no more levels up than the folder has. Only URLs of the run's host
// map at all.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    static const auto handler = [] {
        auto made = PreviewFilePermissions::create(PreviewFilePermissions::Policy::preview, true);
        made->beginRun(std::filesystem::path("/Users/a/site/index.html"), u"");
        return made;
    }();
    static const std::string origin = "quorvel-resource://" + *handler->host();

    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto check = [&](const std::string &url, bool mayMap) {
        const auto file = handler->candidate(url);
        if (!file) {
            return;
        }
        const std::string &path = file->native();
        if (!mayMap || !path.starts_with('/') || path.find('\0') != std::string::npos ||
            path.find('\\') != std::string::npos || file->lexically_normal() != *file || path.ends_with('/')) {
            std::abort();
        }
        for (const auto &component : *file) {
            if (component == "." || component == ".." || component == PreviewFilePermissions::parentMarker) {
                std::abort();
            }
        }
        if (!url.starts_with(origin + "/")) {
            std::abort();
        }
    };
    check(std::string(input), input.starts_with(origin));
    check(origin + std::string(input), true);
    return 0;
}
