// File-name display over any bytes a name can hold: what reaches a widget is always valid UTF-8, a valid UTF-8
// name shows as itself, and the error texts built around names are valid too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "Platform/DisplayName.h"
#include "Platform/FileError.h"

namespace {

bool valid(const std::string &text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string shown = DisplayName::valid(bytes);
    if (!valid(shown) || (valid(bytes) && shown != bytes)) {
        std::abort();
    }
    // A path holds no NUL: the bytes up to the first one, as a path.
    const std::filesystem::path path(bytes.substr(0, bytes.find('\0')));
    const std::string name = DisplayName::of(path);
    const std::string whole = DisplayName::ofPath(path);
    if (!valid(name) || !valid(whole) || !valid(FileError::make(FileError::writeNoPermission, path).description())) {
        std::abort();
    }
    return 0;
}
