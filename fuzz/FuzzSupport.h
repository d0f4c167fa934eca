#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace quorvel::fuzz {

// A private folder for the files a target writes, on a memory file system when there is one (a target that
// writes a file per input would otherwise spend its time in the disk), with the XDG folders pointed into it.
inline const std::filesystem::path &workFolder()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = (base / "quorvel-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        const std::filesystem::path made = pattern;
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
            std::filesystem::create_directories(made / name);
            ::setenv(name, (made / name).c_str(), 1);
        }
        // Removed when the fuzzer ends normally; a crash leaves it for the artifact's reader.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder(), ignored);
        });
        return made;
    }();
    return folder;
}

} // namespace quorvel::fuzz
