#include "FolderBrowser/FolderBrowserModel.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/Background.h"
#include "Platform/FileError.h"
#include "Platform/GLibPtr.h"

namespace quorvel::FolderBrowser {

namespace {

std::string sortKeyOf(const std::string &name)
{
    const GCharPtr folded(g_utf8_casefold(name.c_str(), -1));
    const GCharPtr key(g_utf8_collate_key_for_filename(folded.get(), -1));
    return key.get();
}

// The names that a folder's ".hidden" file lists, one a line.
std::set<std::string> namesHiddenIn(const Path &folder)
{
    std::set<std::string> names;
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((folder / ".hidden").c_str(), &contents, &length, nullptr)) {
        return names;
    }
    const GCharPtr held(contents);
    const std::string text(contents, length);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            names.insert(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

std::vector<std::string> componentsOf(const Path &url)
{
    std::vector<std::string> parts;
    for (const auto &part : standardized(url)) {
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    return parts;
}

// The workers that list folders: a few, shared by every tree, for the life of the process. Never destroyed, so a job
// finishing during exit still finds it; the process waits for its jobs before it exits (waitForBackgroundWork), since
// they read process-wide tables that exit destroys.
Background::Pool &listingPool()
{
    static auto *pool = new Background::Pool(4);
    return *pool;
}

// The configuration's tables are process-wide and exit destroys them. Listing jobs use them only inside a
// ConfigurationUse; once the process closes, no new use begins, and the process waits only for the uses running,
// never for a job held up by a slow file system.
struct ConfigurationGate
{
    std::mutex mutex;
    std::condition_variable left;
    bool closing = false;
    size_t inside = 0;
};

ConfigurationGate &configurationGate()
{
    static auto *gate = new ConfigurationGate; // never destroyed: a late job still finds it
    return *gate;
}

class ConfigurationUse
{
public:
    ConfigurationUse()
    {
        auto &gate = configurationGate();
        std::lock_guard lock(gate.mutex);
        m_entered = !gate.closing;
        gate.inside += m_entered ? 1 : 0;
    }

    ~ConfigurationUse()
    {
        if (!m_entered) {
            return;
        }
        auto &gate = configurationGate();
        std::lock_guard lock(gate.mutex);
        if (--gate.inside == 0) {
            gate.left.notify_all();
        }
    }

    ConfigurationUse(const ConfigurationUse &) = delete;
    ConfigurationUse &operator=(const ConfigurationUse &) = delete;

    explicit operator bool() const { return m_entered; }

private:
    bool m_entered = false;
};

} // namespace

// ---- FileItem, Entry ----

FileItem::FileItem(Path url, std::string name, bool isFolder, std::optional<std::string> openingType,
                   bool openingIsDisabled)
    : url(std::move(url))
    , name(std::move(name))
    , isFolder(isFolder)
    , openingType(std::move(openingType))
    , openingIsDisabled(openingIsDisabled)
    , m_sortKey(sortKeyOf(this->name))
{}

bool FileItem::precedes(const FileItem &other, FolderSortOrder order) const
{
    if (isFolder != other.isFolder) {
        if (order == FolderSortOrder::foldersFirst) {
            return isFolder;
        }
        if (order == FolderSortOrder::foldersLast) {
            return other.isFolder;
        }
    }
    return m_sortKey < other.m_sortKey;
}

std::optional<std::vector<FileItem>> FileItem::contents(const Path &folder, FolderSortOrder order,
                                                        bool checkOpenability)
{
    // Read with the directory calls themselves: the kind of most items comes with their names, so a huge folder
    // costs one system call per item only where the file system does not say.
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD < 0) {
        return std::nullopt;
    }
    DIR *directory = ::fdopendir(folderFD);
    if (!directory) {
        ::close(folderFD);
        return std::nullopt;
    }
    const std::set<std::string> hiddenNames = namesHiddenIn(folder);
    std::vector<FileItem> items;
    for (;;) {
        errno = 0;
        const dirent *found = ::readdir(directory);
        if (!found) {
            break;
        }
        const std::string name = found->d_name;
        // Hidden as the desktop hides them: dot files and the names in the folder's ".hidden" list.
        if (name.empty() || name.front() == '.' || hiddenNames.count(name)) {
            continue;
        }
        unsigned char type = found->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(folderFD, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type != DT_DIR && type != DT_REG) {
            continue; // links and special files
        }
        const bool isFolder = type == DT_DIR;
        Path url = folder / name;
        const GCharPtr displayName(g_filename_display_name(found->d_name));
        std::string shownName = displayName ? displayName.get() : name;
        // The content type is not guessed here: a guess per file would cost a huge folder its first rows. PDFs
        // are known by their extension now and by their contents in the openability pass.
        const std::optional<std::string> contentType;
        bool disabled = false;
        std::optional<std::string> openingType;
        bool presentable = isFolder || !checkOpenability;
        if (!isFolder) {
            const ConfigurationUse use;
            if (!use) {
                ::closedir(directory);
                return std::nullopt; // the process is closing
            }
            disabled = AppConfiguration::isPDFOpeningDisabled(url, contentType);
            if (checkOpenability && !disabled) {
                try {
                    openingType = AppConfiguration::openingType(url, false);
                    presentable = AppConfiguration::canPresentFile(url, *openingType);
                } catch (...) {
                    presentable = false;
                }
            }
        }
        FileItem item(std::move(url), std::move(shownName), isFolder, std::move(openingType), disabled);
        item.presentable = presentable;
        items.push_back(std::move(item));
    }
    const bool failed = errno != 0;
    ::closedir(directory);
    if (failed && items.empty()) {
        return std::nullopt;
    }
    std::stable_sort(items.begin(), items.end(),
                     [order](const FileItem &a, const FileItem &b) { return a.precedes(b, order); });
    return items;
}

Entry::Entry(FileItem file, bool hasPresentation)
    : file(std::move(file))
    , hasPresentation(hasPresentation)
{}

bool Entry::canOpen() const
{
    return !file.openingIsDisabled && hasPresentation;
}

bool Entry::canSelect() const
{
    return !file.openingIsDisabled && (hasPresentation || !AppConfiguration::disableUnsupportedFolderBrowserRows);
}

// ---- Paths ----

Path documentsFolder()
{
    return Path(g_get_home_dir()) / "Documents";
}

Path standardized(const Path &url)
{
    Path normal = url.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isInside(const Path &url, const Path &folder)
{
    const auto item = componentsOf(url);
    const auto parent = componentsOf(folder);
    if (!url.is_absolute() || !folder.is_absolute() || parent.size() > item.size()) {
        return false;
    }
    return std::equal(parent.begin(), parent.end(), item.begin());
}

std::optional<Path> pathAfterBrowserRename(const Path &url, const Path &from, const Path &to)
{
    if (!url.is_absolute() || !isInside(url, from)) {
        return std::nullopt;
    }
    const auto parts = componentsOf(url);
    const size_t skip = componentsOf(from).size();
    Path result = to;
    for (size_t index = skip; index < parts.size(); ++index) {
        result /= parts[index];
    }
    return result;
}

namespace {

// What trimming a name takes off its ends: Unicode's space, line and paragraph separators, tab, the line breaks
// U+000A to U+000D and NEXT LINE (U+0085).
bool isSpaceOrLineBreak(gunichar character)
{
    switch (g_unichar_type(character)) {
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return character == 0x09 || (character >= 0x0A && character <= 0x0D) || character == 0x85;
    }
}

// Nothing is left of the name once trimmed. Bytes that are not UTF-8 are something.
bool isBlank(const std::string &name)
{
    const char *at = name.data();
    const char *end = name.data() + name.size();
    while (at < end) {
        const gunichar character = g_utf8_get_char_validated(at, end - at);
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2) ||
            !isSpaceOrLineBreak(character)) {
            return false;
        }
        at = g_utf8_next_char(at);
    }
    return true;
}

} // namespace

bool isValidItemName(const std::string &name)
{
    return !isBlank(name) && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// ---- FolderTree ----

FolderTree::FolderTree(Lister lister, Openability openability)
    : m_openability(std::move(openability))
{
    const bool listsByNamesFirst = !lister;
    m_lister = listsByNamesFirst ? Lister(&FolderTree::list) : std::move(lister);
    if (listsByNamesFirst && !m_openability) {
        // Stops early once the tree is gone: its answers would be dropped anyway.
        m_openability = [alive = m_liveness.token()](const std::vector<Path> &files) {
            std::vector<std::pair<std::optional<std::string>, bool>> result;
            result.reserve(files.size());
            for (const auto &url : files) {
                const ConfigurationUse use;
                if (!use || !alive) {
                    break;
                }
                try {
                    std::string type = AppConfiguration::openingType(url, false);
                    const bool presentable = AppConfiguration::canPresentFile(url, type);
                    result.emplace_back(std::move(type), presentable);
                } catch (...) {
                    result.emplace_back(std::nullopt, false);
                }
            }
            return result;
        };
    }
}

FolderTree::~FolderTree() = default;

void FolderTree::abandonBackgroundWork()
{
    auto &gate = configurationGate();
    std::unique_lock lock(gate.mutex);
    gate.closing = true;
    gate.left.wait(lock, [&] { return gate.inside == 0; });
}

void FolderTree::waitForBackgroundWork()
{
    listingPool().waitUntilIdle();
}

FolderTree::Listing FolderTree::list(const Path &folder, FolderSortOrder order)
{
    auto items = FileItem::contents(folder, order, false);
    bool hasHexEditor = false;
    {
        const ConfigurationUse use;
        if (!use) {
            return std::nullopt;
        }
        hasHexEditor = AppConfiguration::hasHexEditor();
    }
    if (items && !hasHexEditor) {
        for (auto &item : *items) {
            item.presentabilityKnown = item.isFolder || item.openingIsDisabled;
        }
    }
    return items;
}

namespace {

bool needsOpenability(const Entry &entry)
{
    return !entry.file.isFolder && !entry.file.openingIsDisabled && !entry.file.openingType;
}

} // namespace

FolderTree::Prepared FolderTree::prepare(std::vector<FileItem> listing)
{
    Prepared prepared;
    prepared.entries = entriesOf(std::move(listing));
    for (const auto &entry : prepared.entries) {
        if (needsOpenability(*entry)) {
            prepared.files.push_back(entry);
            prepared.urls.push_back(entry->file.url);
        }
    }
    return prepared;
}

void FolderTree::checkOpenability(const std::shared_ptr<Entry> &entry, int64_t generation, Prepared *prepared)
{
    if (!m_openability || !entry->children || AppConfiguration::hasHexEditor()) {
        return;
    }
    std::vector<std::weak_ptr<Entry>> files;
    std::vector<Path> urls;
    if (prepared) {
        files = std::move(prepared->files);
        urls = std::move(prepared->urls);
    } else {
        for (const auto &child : *entry->children) {
            if (needsOpenability(*child)) {
                files.push_back(child);
                urls.push_back(child->file.url);
            }
        }
    }
    if (urls.empty()) {
        return;
    }
    // The job holds only what it owns: copies of its inputs and weak references. Its answers come back on the main
    // thread only while the tree lives; `this` is used there and only there.
    const auto alive = m_liveness.token();
    listingPool().run(
        [alive, openability = m_openability,
         urls]() -> std::optional<std::vector<std::pair<std::optional<std::string>, bool>>> {
            if (!alive) {
                return std::nullopt;
            }
            return openability(urls);
        },
        {.owner = alive},
        [this, weakEntry = std::weak_ptr<Entry>(entry), files = std::move(files), urls, generation](auto outcome) {
            auto folder = weakEntry.lock();
            if (!outcome.succeeded() || !outcome.value() || !folder || folder->readGeneration != generation) {
                return;
            }
            const auto &answers = *outcome.value();
            std::vector<std::shared_ptr<Entry>> changed;
            for (size_t index = 0; index < files.size() && index < answers.size(); ++index) {
                auto file = files[index].lock();
                if (!file || file->file.url != urls[index]) {
                    continue;
                }
                file->file.openingType = answers[index].first;
                if (file->hasPresentation != answers[index].second) {
                    file->hasPresentation = answers[index].second;
                    changed.push_back(file);
                }
            }
            if (!changed.empty() && presentationChanged) {
                presentationChanged(folder, changed);
            }
        });
}

void FolderTree::setRoot(const Path &folder)
{
    m_root = std::make_shared<Entry>(FileItem(folder, folder.filename().string(), true));
}

void FolderTree::readChildren(const std::shared_ptr<Entry> &entry, std::function<void(const Applied &)> applied)
{
    if (!entry || !m_root) {
        return;
    }
    if (!entry->children) {
        entry->children.emplace();
    }
    const int64_t generation = ++entry->readGeneration;
    // The callback stays on the main thread: the job carries only a number for it.
    const uint64_t callback = ++m_lastCallback;
    m_callbacks.emplace(callback, std::move(applied));
    // The entries are made on the worker, off the main thread, which only merges them.
    const auto alive = m_liveness.token();
    listingPool().run(
        [alive, url = entry->file.url, order = m_sortOrder, lister = m_lister]() -> std::optional<Prepared> {
            if (!alive) {
                return std::nullopt;
            }
            if (Listing items = lister(url, order)) {
                return prepare(std::move(*items));
            }
            return std::nullopt;
        },
        {.owner = alive},
        [this, weakEntry = std::weak_ptr<Entry>(entry), weakRoot = std::weak_ptr<Entry>(m_root), url = entry->file.url,
         generation, callback](Background::Outcome<std::optional<Prepared>> outcome) {
            auto found = m_callbacks.find(callback);
            std::function<void(const Applied &)> completion;
            if (found != m_callbacks.end()) {
                completion = std::move(found->second);
                m_callbacks.erase(found);
            }
            // A lister that threw found nothing to list.
            std::optional<Prepared> listing = outcome.succeeded() ? std::move(outcome.value()) : std::nullopt;
            if (auto folder = weakEntry.lock()) {
                apply(folder, weakRoot, generation, url, std::move(listing), completion);
            }
        });
}

void FolderTree::apply(const std::shared_ptr<Entry> &entry, const std::weak_ptr<Entry> &root, int64_t generation,
                       const Path &url, std::optional<Prepared> listing,
                       const std::function<void(const Applied &)> &applied)
{
    auto rootEntry = root.lock();
    if (!rootEntry || rootEntry != m_root || entry->readGeneration != generation) {
        return;
    }
    const Path folder = standardized(url);
    for (const auto &renaming : pendingRenames) {
        if (standardized(renaming).parent_path() == folder) {
            return;
        }
    }
    if (canApply && !canApply()) {
        return;
    }
    Applied result;
    result.entry = entry;
    if (!listing) {
        result.failed = true;
        if (applied) {
            applied(result);
        }
        return;
    }
    result.previousChildren = entry->children.value_or(std::vector<std::shared_ptr<Entry>>{});
    // A first read takes the listing's entries as they are, and so the files that the job gathered.
    const bool firstRead = result.previousChildren.empty();
    result.renamed = merge(*entry, std::move(listing->entries));
    result.childrenChanged = result.previousChildren != *entry->children;
    if (applied) {
        applied(result);
    }
    checkOpenability(entry, generation, firstRead ? &*listing : nullptr);
}

std::vector<std::shared_ptr<Entry>> FolderTree::entriesOf(std::vector<FileItem> listing)
{
    std::vector<std::shared_ptr<Entry>> entries;
    entries.reserve(listing.size());
    for (auto &item : listing) {
        // A new entry: its presentation as the listing knows it, else presentable until the second pass says.
        const bool hasPresentation = item.isFolder || !item.presentabilityKnown || item.presentable;
        entries.push_back(std::make_shared<Entry>(std::move(item), hasPresentation));
    }
    return entries;
}

std::vector<std::shared_ptr<Entry>> FolderTree::merge(Entry &entry, const std::vector<FileItem> &listing)
{
    return merge(entry, entriesOf(listing));
}

std::vector<std::shared_ptr<Entry>> FolderTree::merge(Entry &entry, std::vector<std::shared_ptr<Entry>> listing)
{
    std::vector<std::shared_ptr<Entry>> renamed;
    if (!entry.children || entry.children->empty()) {
        entry.children = std::move(listing); // a first read: every entry is new
        return renamed;
    }
    std::unordered_map<std::string, std::shared_ptr<Entry>> old;
    for (const auto &child : *entry.children) {
        old.emplace(child->file.url.string(), child);
    }
    std::vector<std::shared_ptr<Entry>> children;
    children.reserve(listing.size());
    for (auto &fresh : listing) {
        FileItem &item = fresh->file;
        auto found = old.find(item.url.string());
        const bool hasPresentation =
            item.isFolder ||
            (item.presentabilityKnown ? item.presentable : found == old.end() || found->second->hasPresentation);
        if (found != old.end() && found->second->file.isFolder == item.isFolder &&
            found->second->hasPresentation == hasPresentation &&
            found->second->file.openingIsDisabled == item.openingIsDisabled) {
            if (found->second->file.name != item.name) {
                renamed.push_back(found->second);
            }
            auto openingType = found->second->file.openingType;
            const bool keepsOpeningType = !item.presentabilityKnown && !item.openingType;
            found->second->file = std::move(item);
            if (keepsOpeningType) {
                found->second->file.openingType = std::move(openingType);
            }
            children.push_back(found->second);
        } else {
            fresh->hasPresentation = hasPresentation;
            children.push_back(std::move(fresh));
        }
    }
    entry.children = std::move(children);
    return renamed;
}

void FolderTree::refreshCachedFolders(const std::set<Path> &folders,
                                      const std::function<void(const Applied &)> &applied)
{
    if (!m_root) {
        return;
    }
    for (const auto &folder : folders) {
        auto entry = cachedFolder(folder);
        if (entry && entry->children) {
            readChildren(entry, applied);
        }
    }
}

std::shared_ptr<Entry> FolderTree::cachedEntry(const Path &url) const
{
    if (!m_root || !isInside(url, m_root->file.url)) {
        return nullptr;
    }
    const auto parts = componentsOf(url);
    const size_t skip = componentsOf(m_root->file.url).size();
    std::shared_ptr<Entry> current = m_root;
    for (size_t index = skip; index < parts.size(); ++index) {
        if (!current->children) {
            return nullptr;
        }
        std::shared_ptr<Entry> next;
        for (const auto &child : *current->children) {
            if (child->file.url.filename() == parts[index]) {
                next = child;
                break;
            }
        }
        if (!next) {
            return nullptr;
        }
        current = next;
    }
    return current;
}

std::shared_ptr<Entry> FolderTree::cachedFolder(const Path &url) const
{
    auto entry = cachedEntry(url);
    return entry && entry->file.isFolder ? entry : nullptr;
}

bool FolderTree::updateCachedFile(const Path &from, const Path &to, const Path &folder, size_t *oldIndex,
                                  size_t *newIndex)
{
    auto parent = cachedFolder(folder);
    if (!parent || !parent->children) {
        return false;
    }
    auto children = *parent->children;
    auto found = std::find_if(children.begin(), children.end(), [&](const auto &child) {
        return !child->file.isFolder && child->file.url.filename() == from.filename();
    });
    if (found == children.end()) {
        return false;
    }
    std::shared_ptr<Entry> entry = *found;
    const size_t before = static_cast<size_t>(found - children.begin());
    children.erase(found);
    if (std::any_of(children.begin(), children.end(),
                    [&](const auto &child) { return child->file.url.filename() == to.filename(); })) {
        return false;
    }
    const Path url = entry->file.url.parent_path() / to.filename();
    entry->file = FileItem(url, to.filename().string(), false, entry->file.openingType,
                           AppConfiguration::isPDFOpeningDisabled(url, std::nullopt));
    auto position = std::find_if(children.begin(), children.end(),
                                 [&](const auto &child) { return entry->file.precedes(child->file, m_sortOrder); });
    const size_t after = static_cast<size_t>(position - children.begin());
    children.insert(position, entry);
    parent->children = std::move(children);
    if (oldIndex) {
        *oldIndex = before;
    }
    if (newIndex) {
        *newIndex = after;
    }
    return true;
}

// ---- FolderHistory ----

void FolderHistory::recordLeaving(const Path &current, bool wasPinned)
{
    m_items.push_back({current, wasPinned, m_nextBackIndex});
    m_nextBackIndex = m_items.size() - 1;
}

std::optional<std::optional<Path>> FolderHistory::goBack(size_t index, const std::optional<Path> &activeFile)
{
    if (index >= m_items.size()) {
        return std::nullopt;
    }
    const Item &item = m_items[index];
    m_nextBackIndex = item.previousIndex;
    const bool follows = !item.wasPinned && activeFile && standardized(activeFile->parent_path()) == item.url;
    return follows ? std::optional<Path>() : std::optional<Path>(item.url);
}

std::vector<size_t> FolderHistory::backMenuIndices(const std::optional<Path> &currentRoot) const
{
    std::set<std::string> seen;
    if (currentRoot) {
        seen.insert(currentRoot->string());
    }
    std::vector<size_t> indices;
    for (size_t index = m_items.size(); index-- > 0;) {
        if (seen.insert(m_items[index].url.string()).second) {
            indices.push_back(index);
        }
    }
    return indices;
}

void FolderHistory::mapThroughRename(const Path &from, const Path &to)
{
    for (auto &item : m_items) {
        if (auto mapped = pathAfterBrowserRename(item.url, from, to)) {
            item.url = *mapped;
        }
    }
}

// ---- Creating ----

std::string createUntitledItem(NewItem kind, const Path &folder)
{
    const std::string base = kind == NewItem::folder ? "untitled folder" : "untitled";
    for (unsigned long n = 1;; ++n) {
        std::string name = n == 1 ? base : base + " " + std::to_string(n);
        if (kind == NewItem::file) {
            name += ".txt";
        }
        const Path url = folder / name;
        int result = 0;
        if (kind == NewItem::folder) {
            result = ::mkdir(url.c_str(), 0777);
        } else {
            result = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (result >= 0) {
                ::close(result);
                result = 0;
            }
        }
        if (result == 0) {
            return name;
        }
        if (errno != EEXIST) {
            throw FileError::fromErrno(errno, url, true);
        }
    }
}

} // namespace quorvel::FolderBrowser
