#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/TemporaryFolder.h"

namespace quorvel::test {

// The program's own temporary folder (owner-only, removed with everything in it, links not followed) named for
// tests, with a helper that writes fixtures into it.
class TemporaryFolder : public quorvel::TemporaryFolder
{
public:
    TemporaryFolder()
        : quorvel::TemporaryFolder("quorvel-test-")
    {}

    // Writes bytes to a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(const std::string &name, std::string_view bytes) const;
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
