/*
 * Writes and reads test files byte for byte, and points environment variables of the whole process
 * at temporary folders until the destructor restores them.
 */
#include "Support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvel::test {

std::filesystem::path TemporaryFolder::write(const std::string &name, std::string_view bytes) const
{
    auto file = path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, just as an empty one does.
    out << in.rdbuf();
    return out.str();
}

IsolatedEnvironment::IsolatedEnvironment()
{
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
        const char *old = std::getenv(name);
        // Copied before setenv, which may invalidate getenv's pointer; the flag tells an unset
        // variable from an empty one.
        m_saved.push_back({name, old != nullptr, old ? old : ""});
        auto folder = m_folder.path() / name;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    // This runs before m_folder is destroyed, so no variable is left naming a removed folder.
    for (const auto &saved : m_saved) {
        if (saved.present) {
            setenv(saved.name.c_str(), saved.value.c_str(), 1);
        } else {
            unsetenv(saved.name.c_str());
        }
    }
}

} // namespace quorvel::test
