/*
 * Decides where a local file lies relative to a document's folder, which of those places are open,
 * and how file reads leave the main thread and come back. Paths are split into components and
 * compared name by name, which gives a scope; grants() then combines the stored grants, the
 * same-folder default and the stops into the scopes in force. Policies and scopes also convert to
 * text and back, and unknown text gives no value. A new object starts with the thread-based
 * runner, which setReadRunner can replace, and destroying the object cancels the reads still
 * running.
 */
#include "Preview/PreviewFilePermissions.h"

#include <array>
#include <cassert>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Background.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Preview/PreviewFilePermissionsPrivate.h"

namespace quorvel {

namespace previewsandbox {

// Repeated and trailing slashes add nothing: "/a//b/" gives "/", "a", "b", and an empty path gives
// an empty list. "." and ".." are kept as ordinary names, since nothing is resolved here.
std::vector<std::string> pathComponents(const std::filesystem::path &path)
{
    const std::string &text = path.native();
    std::vector<std::string> components;
    if (text.starts_with('/')) {
        components.emplace_back("/");
    }
    std::size_t start = 0;
    // The bound includes text.size() because a trailing slash puts `start` there; that last pass
    // finds an empty name, adds nothing and ends the loop.
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string::npos ? text.size() : slash;
        if (end > start) {
            components.emplace_back(text.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return components;
}

// A "/" component restarts the text at the root, and the check for a trailing slash keeps the root
// from being doubled: "/", "tmp", "a" becomes "/tmp/a".
std::filesystem::path pathFromComponents(const std::vector<std::string> &components)
{
    std::string text;
    for (const auto &component : components) {
        if (component == "/") {
            text.clear();
            text.push_back('/');
            continue;
        }
        if (!text.empty() && !text.ends_with('/')) {
            text.push_back('/');
        }
        text += component;
    }
    return text;
}

// The size is compared first because std::equal reads as many components as the prefix has. Whole
// names must match, so "/a/bc" is not below "/a/b"; an empty prefix matches everything.
bool startsWith(const std::vector<std::string> &components, const std::vector<std::string> &prefix)
{
    return components.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), components.begin());
}

} // namespace previewsandbox

using namespace previewsandbox;

namespace {

// The default runner: each read on a thread of its own at a lower priority (at most `concurrentReadLimit` run at
// once, by the scheduler's count); the outcome comes back through the main context, where the completion checks
// that its request still waits.
class ThreadReadRunner final : public PreviewReadRunner
{
public:
    void run(std::function<Outcome()> read, std::function<void(Outcome)> completion) override
    {
        // On Linux, setpriority with a thread's own id changes that thread alone, so the main
        // thread keeps its priority.
        Background::run(
            [read = std::move(read)] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
                return read();
            },
            {},
            [completion = std::move(completion)](Background::Outcome<Outcome> outcome) {
                // The read turns every failure into an outcome of its own; anything else that escaped it is one
                // more failed read.
                std::optional<Outcome> ended;
                try {
                    ended = std::move(outcome.value());
                } catch (const std::exception &exception) {
                    ended = FileError::withDescription(FileError::readUnknown, exception.what());
                }
                // Both the normal path and the handler fill `ended`, so a failed read still
                // reaches the completion and its request is not left hanging.
                completion(std::move(*ended));
            });
    }
};

} // namespace

const std::set<std::string> &PreviewFilePermissions::rasterMIMETypes()
{
    static const std::set<std::string> types = {"image/png", "image/jpeg", "image/gif",  "image/webp", "image/avif",
                                                "image/bmp", "image/tiff", "image/heic", "image/heif"};
    return types;
}

std::string_view PreviewFilePermissions::rawValue(Policy policy)
{
    return policy == Policy::preview ? "preview" : "rasterImages";
}

std::optional<PreviewFilePermissions::Policy> PreviewFilePermissions::policyFromRawValue(std::string_view text)
{
    if (text == "preview") {
        return Policy::preview;
    }
    if (text == "rasterImages") {
        return Policy::rasterImages;
    }
    return std::nullopt;
}

// The switch names each scope; the return after it serves only a value outside the enumeration.
std::string_view PreviewFilePermissions::rawValue(Scope scope)
{
    switch (scope) {
        case Scope::folder:
            return "folder";
        case Scope::subfolders:
            return "subfolders";
        case Scope::parent:
            return "parent";
    }
    return "folder";
}

// Matching goes through rawValue, so the two directions cannot disagree. A new scope must also
// join this list, or its text would be read as unknown.
std::optional<PreviewFilePermissions::Scope> PreviewFilePermissions::scopeFromRawValue(std::string_view text)
{
    for (Scope scope : {Scope::folder, Scope::subfolders, Scope::parent}) {
        if (rawValue(scope) == text) {
            return scope;
        }
    }
    return std::nullopt;
}

std::string_view PreviewFilePermissions::location(Scope scope)
{
    switch (scope) {
        case Scope::folder:
            return "in folder";
        case Scope::subfolders:
            return "in subfolders";
        case Scope::parent:
            return "in parent folders";
    }
    return "in folder";
}

const Logger &PreviewFilePermissions::logger()
{
    static const Logger logger = AppLogging::regular("PreviewPermissions");
    return logger;
}

const Logger &PreviewFilePermissions::errorLogger()
{
    static const Logger logger = AppLogging::errors("PreviewPermissions");
    return logger;
}

// The constructor is private, so std::make_shared could not call it; hence the plain `new`.
std::shared_ptr<PreviewFilePermissions> PreviewFilePermissions::create(Policy policy, bool allowsSameFolderByDefault)
{
    return std::shared_ptr<PreviewFilePermissions>(new PreviewFilePermissions(policy, allowsSameFolderByDefault));
}

PreviewFilePermissions::PreviewFilePermissions(Policy policy, bool allowsSameFolderByDefault)
    : m_policy(policy)
    , m_allowsSameFolderByDefault(allowsSameFolderByDefault)
    , m_readRunner(std::make_shared<ThreadReadRunner>())
{}

PreviewFilePermissions::~PreviewFilePermissions()
{
    // Reads in flight stop at their next check; their outcomes find no object and are dropped.
    for (auto &[key, request] : m_requests) {
        if (request.read) {
            request.read->cancel();
        }
    }
}

// The runner must not be null, which builds with assertions check. The object shares its ownership
// and releases the previous one.
void PreviewFilePermissions::setReadRunner(std::shared_ptr<PreviewReadRunner> runner)
{
    assert(runner);
    m_readRunner = std::move(runner);
}

PreviewFilePermissions::Scopes PreviewFilePermissions::scopes() const
{
    if (m_policy == Policy::rasterImages) {
        return {Scope::folder, Scope::subfolders};
    }
    return {Scope::folder, Scope::subfolders, Scope::parent};
}

// Stops are taken away last, so they win over both a grant and the default. With subfolders
// granted, the folder allowed by default and the folder stopped, the result is subfolders alone.
// The work is done on a copy, so the default never enters the stored decisions.
PreviewFilePermissions::Scopes PreviewFilePermissions::grants() const
{
    Scopes granted = m_decisions.grants;
    if (m_allowsSameFolderByDefault) {
        granted.insert(Scope::folder);
    }
    for (Scope scope : m_decisions.stopped) {
        granted.erase(scope);
    }
    return granted;
}

// Works on the text of the paths and touches no file. For the folder "/home/u/doc",
// "/home/u/doc/a.png" is in the folder, "/home/u/doc/img/a.png" in subfolders, "/home/u/b.png" in
// the parent scope, and "/etc/x" in none.
std::optional<PreviewFilePermissions::Scope>
PreviewFilePermissions::scope(const std::filesystem::path &file, const std::filesystem::path &folder,
                              const std::optional<std::filesystem::path> &parentFolder)
{
    auto held = pathComponents(file);
    // Only the containing folder is compared, so the file name goes; an empty list must be left
    // alone because pop_back on it is undefined.
    if (!held.empty()) {
        held.pop_back();
    }
    const auto folderComponents = pathComponents(folder);
    if (held == folderComponents) {
        return Scope::folder;
    }
    // The equal case has returned already, so a match here means strictly below the folder.
    if (startsWith(held, folderComponents)) {
        return Scope::subfolders;
    }
    std::vector<std::string> parent;
    if (parentFolder) {
        parent = pathComponents(*parentFolder);
    } else {
        parent = folderComponents;
        if (!parent.empty()) {
            parent.pop_back();
        }
    }
    // The root alone is no parent scope: for a folder directly below it (a page in /tmp) "parent folders" would
    // be the whole disk.
    const bool parentIsRootOrNothing = parent.empty() || (parent.size() == 1 && parent.front() == "/");
    // Tested last because the parent also contains the folder itself; what remains is the parent's
    // own files and those in sibling folders.
    if (!parentIsRootOrNothing && startsWith(held, parent)) {
        return Scope::parent;
    }
    return std::nullopt;
}

// The callback is optional, and calling an empty std::function would throw.
void PreviewFilePermissions::notifyPermissions() const
{
    if (didChangePermissions) {
        didChangePermissions();
    }
}

void PreviewFilePermissions::notifyDecisions() const
{
    if (didChangeDecisions) {
        didChangeDecisions();
    }
}

} // namespace quorvel
