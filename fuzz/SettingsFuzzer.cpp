// The settings reader over any file contents: the store reads what it may, moves aside what it may not, and the
// next setting writes a file that a new store reads back with the same values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "FuzzSupport.h"
#include "Platform/Logger.h"
#include "Platform/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const LogCapture quiet; // a file set aside is logged every time
    const auto file = fuzz::workFolder() / "settings.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    auto store = UserDefaults::atPath(file);
    const auto before = store->object("key");
    (void)store->string("key");
    (void)store->integer("key");
    store->set("fuzz", 1);
    auto reread = UserDefaults::atPath(file);
    if (reread->integer("fuzz") != 1) {
        std::abort();
    }
    // A string that is not UTF-8 is written with U+FFFD, so only the presence of the value must survive.
    if (before.has_value() != reread->object("key").has_value()) {
        std::abort();
    }
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(fuzz::workFolder(), ignored)) {
        if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    return 0;
}
