#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// A new folder only the user can enter (0700) under the temporary directory, removed with everything in it when
// the object goes away. Removal does not follow symbolic links: a link inside takes only the link with it.
class TemporaryFolder
{
public:
    // Creates "<prefix>XXXXXX" in Paths::temporaryDirectory(); throws a file Error (FileError) when it cannot.
    explicit TemporaryFolder(std::string_view prefix = "quorvel-");

    // Creates "<prefix><UUID>" there instead, with a random UUID in upper case: for folders whose names are expected
    // in that form.
    static TemporaryFolder withUuidName(std::string_view prefix);

    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }

    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

private:
    struct Exact
    {
    };

    TemporaryFolder(Exact, std::filesystem::path path);

    std::filesystem::path m_path;
};

} // namespace quorvel
