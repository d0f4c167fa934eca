#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

// A fresh folder under the system temporary directory, removed with everything in it when the object goes away.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }

    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

    // Writes bytes to a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(const std::string &name, std::string_view bytes) const;

private:
    std::filesystem::path m_path;
};

std::string readFile(const std::filesystem::path &path);

// Points XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_DATA_HOME and TMPDIR into a temporary folder for
// the test's life and restores the previous values afterwards.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment &) = delete;
    IsolatedEnvironment &operator=(const IsolatedEnvironment &) = delete;

    const std::filesystem::path &root() const { return m_folder.path(); }

private:
    TemporaryFolder m_folder;

    struct Saved
    {
        std::string name;
        bool present = false;
        std::string value;
    };

    std::vector<Saved> m_saved;
};

} // namespace quorvel::test
