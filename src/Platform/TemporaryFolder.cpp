#include "Platform/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Platform/FileError.h"
#include "Platform/Paths.h"

namespace quorvel {

TemporaryFolder::TemporaryFolder(std::string_view prefix)
{
    const auto parent = Paths::temporaryDirectory();
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) { // mkdtemp makes the folder 0700
        throw FileError::fromErrno(errno, parent, true);
    }
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // remove_all looks at each entry with symlink_status: links are removed, never followed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace quorvel
