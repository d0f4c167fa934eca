#include "Support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Platform/Paths.h"

namespace quorvel::test {

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (Paths::temporaryDirectory() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TemporaryFolder::write(const std::string &name, std::string_view bytes) const
{
    auto path = m_path / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

IsolatedEnvironment::IsolatedEnvironment()
{
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
        const char *old = std::getenv(name);
        m_saved.push_back({name, old != nullptr, old ? old : ""});
        auto folder = m_folder.path() / name;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    for (const auto &saved : m_saved) {
        if (saved.present) {
            setenv(saved.name.c_str(), saved.value.c_str(), 1);
        } else {
            unsetenv(saved.name.c_str());
        }
    }
}

} // namespace quorvel::test
