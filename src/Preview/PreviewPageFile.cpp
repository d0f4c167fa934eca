#include "Preview/PreviewPageFile.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Paths.h"
#include "Platform/UTF16.h"

namespace quorvel {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

} // namespace

PreviewPageFile::PreviewPageFile(std::filesystem::path folder, std::filesystem::path file)
    : m_folder(std::move(folder))
    , m_file(std::move(file))
{}

PreviewPageFile::Outcome PreviewPageFile::write(std::uint64_t request, std::string_view html,
                                                const PreviewFilePermissions::RunPlan &plan, bool addsMark) const
{
    Outcome outcome;
    if (!isLatest(request)) {
        outcome.superseded = true;
        return outcome;
    }
    std::string repaired;
    if (!isUTF8(html)) {
        repaired = utf8(utf16(html));
        html = repaired;
    }
    const auto insertion = plan.insertion(html);
    outcome.inserted = insertion.has_value();
    const std::string_view element = insertion ? std::string_view(plan.element) : std::string_view();
    const std::size_t at = insertion.value_or(0);
    // Whether the page as put together starts with a mark: its first bytes, from the three pieces.
    const std::string head = std::string(html.substr(0, std::min<std::size_t>(at, 3))) +
                             std::string(element.substr(0, 3)) + std::string(html.substr(at, 3));
    const bool mark = addsMark && !head.starts_with(byteOrderMark);

    // The page is put together once, in its final size.
    std::string bytes;
    bytes.reserve((mark ? byteOrderMark.size() : 0) + html.size() + element.size());
    if (mark) {
        bytes.append(byteOrderMark);
    }
    bytes.append(html.substr(0, at));
    bytes.append(element);
    bytes.append(html.substr(at));
    outcome.bytes = bytes.size();
    outcome.startsWithMark = bytes.starts_with(byteOrderMark);
    try {
        Paths::createOwnedPrivateFolder(m_folder);
        // Atomically, so that WebKit never reads half a page; the folder is the user's own.
        Paths::writeFileAtomically(m_file, bytes, 0600, Paths::Durability::unsynced);
    } catch (const Error &error) {
        outcome.error = error;
    }
    return outcome;
}

void PreviewPageFile::removeFolder() const
{
    // std::filesystem::remove_all removes a symbolic link itself, never what it points to.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

} // namespace quorvel
