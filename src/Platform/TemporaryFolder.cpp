/*
 * Makes a private folder under the temporary directory, with a name completed either by mkdtemp or
 * by a random UUID, and deletes the whole tree when the object is destroyed.
 */
#include "Platform/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "Platform/FileError.h"
#include "Platform/Paths.h"
#include "Platform/Uuid.h"

namespace quorvel {

TemporaryFolder::TemporaryFolder(std::string_view prefix)
{
    const auto parent = Paths::temporaryDirectory();
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) { // mkdtemp makes the folder 0700
        throw FileError::fromErrno(errno, parent, true);
    }
    // mkdtemp has overwritten the six X characters in place, so pattern now holds the real path.
    m_path = pattern;
}

TemporaryFolder TemporaryFolder::withUuidName(std::string_view prefix)
{
    return TemporaryFolder(Exact{},
                           Paths::temporaryDirectory() / (std::string(prefix) + Uuid::random().uppercaseString()));
}

TemporaryFolder::TemporaryFolder(Exact, std::filesystem::path path)
    : m_path(std::move(path))
{
    // An existing name makes mkdir fail, and since a throwing constructor runs no destructor, that
    // existing folder is not removed.
    if (::mkdir(m_path.c_str(), 0700) != 0) {
        throw FileError::fromErrno(errno, m_path.parent_path(), true);
    }
}

TemporaryFolder::~TemporaryFolder()
{
    // remove_all looks at each entry with symlink_status: links are removed, never followed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace quorvel
