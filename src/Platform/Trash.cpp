#include "Platform/Trash.h"

#include <string>
#include <vector>

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/GLibPtr.h"
#include "Platform/Paths.h"

namespace quorvel::Trash {

namespace {

using Path = std::filesystem::path;

constexpr std::string_view infoExtension = ".trashinfo";

std::string userID()
{
    return std::to_string(::geteuid());
}

// What lies between `folder` and `item` when `item` is `folder` (empty) or inside it, compared component by
// component.
std::optional<Path> below(const Path &item, const Path &folder)
{
    auto itemPart = item.begin();
    for (auto folderPart = folder.begin(); folderPart != folder.end(); ++folderPart, ++itemPart) {
        if (folderPart->empty()) {
            continue; // a trailing separator
        }
        if (itemPart == item.end() || *itemPart != *folderPart) {
            return std::nullopt;
        }
    }
    Path rest;
    for (; itemPart != item.end(); ++itemPart) {
        rest /= *itemPart;
    }
    return rest;
}

// The top of the file system that holds `item` on `device`: the highest folder above it on the same device. The
// item's own folder may have gone to the Trash with it, so the search starts at the nearest folder still there.
std::optional<Path> topFolder(const Path &item, dev_t device)
{
    Path current = item.parent_path();

    struct stat info
    {
    };

    while (::stat(current.c_str(), &info) != 0) {
        if (current == current.root_path() || current.empty()) {
            return std::nullopt;
        }
        current = current.parent_path();
    }
    if (info.st_dev != device) {
        return std::nullopt;
    }
    while (current != current.root_path()) {
        const Path parent = current.parent_path();

        struct stat above
        {
        };

        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != device) {
            break;
        }
        current = parent;
    }
    return current;
}

struct Place
{
    Path folder;
    std::optional<Path> top; // the folder that relative paths of its info files start from
};

std::vector<Place> trashesFor(const Path &item, dev_t device)
{
    std::vector<Place> places{{Paths::dataHome() / "Trash", std::nullopt}};
    if (auto top = topFolder(item, device)) {
        places.push_back({*top / ".Trash" / userID(), *top});
        places.push_back({*top / (".Trash-" + userID()), *top});
    }
    return places;
}

// The place an info file says its item was trashed from.
std::optional<Path> originalPath(const Path &infoFile, const std::optional<Path> &top)
{
    GKeyFile *file = g_key_file_new();
    std::optional<Path> result;
    if (g_key_file_load_from_file(file, infoFile.c_str(), G_KEY_FILE_NONE, nullptr)) {
        const GCharPtr escaped(g_key_file_get_string(file, "Trash Info", "Path", nullptr));
        const GCharPtr path(escaped ? g_uri_unescape_string(escaped.get(), nullptr) : nullptr);
        if (path && *path) {
            const Path recorded(path.get());
            if (recorded.is_absolute()) {
                result = recorded.lexically_normal();
            } else if (top) {
                result = (*top / recorded).lexically_normal();
            }
        }
    }
    g_key_file_free(file);
    return result;
}

// The item's path, and the same path through the real folders above it when links lead there.
std::vector<Path> formsOf(const Path &item)
{
    std::vector<Path> forms{item.lexically_normal()};
    Path existing = forms.front().parent_path();
    Path rest = forms.front().filename();
    std::error_code error;
    while (!existing.empty() && !std::filesystem::exists(existing, error)) {
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    const Path real = std::filesystem::canonical(existing, error);
    if (!error && real / rest != forms.front()) {
        forms.push_back(real / rest);
    }
    return forms;
}

} // namespace

std::optional<Path> locate(const Path &original, dev_t device, ino_t inode)
{
    if (!original.is_absolute()) {
        return std::nullopt;
    }
    const auto forms = formsOf(original);
    for (const auto &place : trashesFor(forms.back(), device)) {
        DIR *directory = ::opendir((place.folder / "info").c_str());
        if (!directory) {
            continue;
        }
        std::optional<Path> found;
        while (const dirent *entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name.size() <= infoExtension.size() || !name.ends_with(infoExtension)) {
                continue;
            }
            const auto recorded = originalPath(place.folder / "info" / name, place.top);
            if (!recorded) {
                continue;
            }
            for (const auto &form : forms) {
                // The item itself went to the Trash under this entry, or a folder above it did.
                const auto rest = below(form, *recorded);
                if (!rest) {
                    continue;
                }
                Path candidate = place.folder / "files" / name.substr(0, name.size() - infoExtension.size());
                if (!rest->empty()) {
                    candidate /= *rest;
                }

                struct stat info
                {
                };

                if (::lstat(candidate.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
                    found = candidate;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        ::closedir(directory);
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

bool contains(const Path &url)
{
    const Path item = url.lexically_normal();
    if (const auto rest = below(item, (Paths::dataHome() / "Trash" / "files").lexically_normal());
        rest && !rest->empty()) {
        return true;
    }
    // A Trash at the top of a file system: <top>/.Trash-<uid>/files or <top>/.Trash/<uid>/files.
    const std::vector<Path> parts(item.begin(), item.end());
    const std::string user = userID();
    for (size_t at = 1; at + 1 < parts.size(); ++at) {
        if (parts[at] != "files") {
            continue;
        }
        if (parts[at - 1] == ".Trash-" + user || (at >= 2 && parts[at - 1] == user && parts[at - 2] == ".Trash")) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel::Trash
