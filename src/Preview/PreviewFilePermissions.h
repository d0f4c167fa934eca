#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/CancellationToken.h"
#include "Platform/Error.h"
#include "Platform/Logger.h"
#include "Platform/Uuid.h"

namespace quorvel {

class PreviewSchemeTask;
class PreviewReadRunner;

// The gatekeeper between a page shown in a web viewer and the user's local files. The page reaches local files only
// through the "quorvel-resource" scheme; every request of that scheme comes here (through PreviewSchemeRouter) and
// is answered only when the user's decisions allow the file. Each web viewer owns one object for its whole life.
//
// A *run* is one page load: `beginRun` gives the page a base URL under a fresh random host, and the scheme's URLs
// under that host name files relative to the document's folder. The user's decisions (`Decisions`) outlive runs
// and are stored in the viewer's restoration state.
//
// Threads: everything here runs on the main thread, except the file read (`readFile`), which runs on a background
// thread, receives everything by value and never touches an object. Its outcome comes back to the main thread,
// where a request that ended meanwhile ignores it.
class PreviewFilePermissions : public std::enable_shared_from_this<PreviewFilePermissions>
{
public:
    // Which kind of page the object serves.
    enum class Policy : std::uint8_t
    {
        preview,      // the live preview of an HTML or JavaScript document
        rasterImages, // an editor page: raster images from the document's folder and its subfolders only
    };

    // The three places a local file can be, relative to the document's folder.
    enum class Scope : std::uint8_t
    {
        folder,     // directly in the folder
        subfolders, // in any folder below it
        parent,     // below the folder's parent, outside the two above
    };
    using Scopes = std::set<Scope>;

    // The user's decisions for one document: the only state that outlives a run and the viewer.
    struct Decisions
    {
        struct File
        {
            Uuid id;
            bool allowed = false;
            // The file the decided file leads to through a symbolic link, when the decision covered that target.
            std::optional<std::string> targetPath;
            // True when the file was allowed while its scope was stopped: the allowance holds although the scope
            // stays stopped.
            std::optional<bool> allowedWhileStopped;

            bool operator==(const File &) const = default;
        };

        Scopes grants;
        Scopes stopped;
        std::map<std::string, File> files; // keyed by the file's absolute path

        bool operator==(const Decisions &) const = default;

        // The stored form: {"grants": [...], "stopped": [...], "files": {path: {"id", "allowed", ...}}}. Reading is
        // strict: a missing key, a wrong JSON type, an unknown scope or a malformed UUID gives no record.
        nlohmann::json toJSON() const;
        static std::optional<Decisions> fromJSON(const nlohmann::json &json);
    };

    // One row of the permission list: a request of this run, or a stored per-file decision.
    struct FileRequest
    {
        enum class State : std::uint8_t
        {
            loading,    // live and not blocked: queued or being read
            waiting,    // live, blocked until the user grants a scope or allows the file
            loaded,     // ended with the file served
            remembered, // no request this run; a stored decision allows the file
            denied,     // no request this run; a stored decision denies the file
            failed,     // ended because the read failed
            canceled,   // ended because the page stopped it or it was rejected
        };

        Uuid id;
        std::int64_t order = 0; // arrival order of the request; 0 for stored decisions
        std::string title;
        std::filesystem::path file;
        std::optional<std::filesystem::path> target;
        Scope scope = Scope::folder;
        State state = State::waiting;
        bool canRevoke = false; // `loading` only: a per-file approval is what lets it through
        std::optional<std::string> requestURL;

        bool operator==(const FileRequest &) const = default;
    };

    // What the page is waiting for, shown in the viewer's status.
    struct Prompt
    {
        std::string message;
        std::optional<std::int64_t> sourceLine;

        bool operator==(const Prompt &) const = default;
    };

    struct ParserScript
    {
        std::string name;
        std::int64_t line = 0;

        bool operator==(const ParserScript &) const = default;
    };

    // The outcome of a file read: the file leads through a symbolic link to `file`, which needs `scope`...
    struct Requires
    {
        Scope scope;
        std::filesystem::path file;
    };

    // ...or the file's bytes, their MIME type and the scope where the file really is.
    struct Data
    {
        std::vector<std::uint8_t> bytes;
        std::string mimeType;
        Scope scope;
    };

    using ReadResult = std::variant<Requires, Data>;

    // Everything a read needs, taken by value when it starts.
    struct ReadInputs
    {
        std::filesystem::path url; // the local file the scheme URL maps to
        std::filesystem::path folder;
        Scope requestedScope = Scope::folder;
        Scopes approved;
        Scopes stopped;
        bool fileApproved = false;
        std::optional<std::filesystem::path> approvedTarget;
        Policy policy = Policy::preview;
    };

    // Where a read stands after the real locations are known and the grants are checked, before anything is opened.
    struct ResolvedRead
    {
        std::filesystem::path realFile;
        Scope scope;
    };

    static constexpr std::string_view scheme = "quorvel-resource";
    static constexpr std::uint64_t byteLimit = 33554432; // 32 MiB: the largest file a read serves
    static constexpr std::size_t concurrentReadLimit = 4;
    static constexpr std::size_t liveRequestLimit = 128;
    static constexpr std::size_t finishedRowLimit = 512;
    static constexpr std::string_view parentMarker = "_quorvel_folder";
    static const std::set<std::string> &rasterMIMETypes();

    static std::string_view rawValue(Policy policy);
    static std::optional<Policy> policyFromRawValue(std::string_view text);
    static std::string_view rawValue(Scope scope);
    static std::optional<Scope> scopeFromRawValue(std::string_view text);
    // The scope's name in the permission rows ("in folder", "in subfolders", "in parent folders").
    static std::string_view location(Scope scope);

    // Makes the object of one web viewer. Shared ownership: reads in flight hold it weakly.
    static std::shared_ptr<PreviewFilePermissions> create(Policy policy, bool allowsSameFolderByDefault);

    PreviewFilePermissions(const PreviewFilePermissions &) = delete;
    PreviewFilePermissions &operator=(const PreviewFilePermissions &) = delete;
    ~PreviewFilePermissions();

    Policy policy() const { return m_policy; }

    bool allowsSameFolderByDefault() const { return m_allowsSameFolderByDefault; }

    // Called after any change of the request list, the rows or the prompt, and after `decisions` changed. Set by the
    // owning viewer right after construction; called on the main thread once each change is complete.
    std::function<void()> didChangePermissions;
    std::function<void()> didChangeDecisions;

    // --- Scopes and decisions ---

    // The scopes the policy uses: all three for previews, folder and subfolders for editor pages.
    Scopes scopes() const;
    // The scopes in force now: the granted ones, plus the folder when same-folder files are allowed by default,
    // minus the stopped ones.
    Scopes grants() const;

    const Scopes &stoppedScopes() const { return m_decisions.stopped; }

    const Decisions &decisions() const { return m_decisions; }

    // The scope of `file` relative to the document's `folder` and the folder's parent (or `parentFolder` when
    // given), comparing whole path components only; absent when the file is outside all three. A folder directly
    // below the root has no parent scope: it would reach the whole disk.
    static std::optional<Scope> scope(const std::filesystem::path &file, const std::filesystem::path &folder,
                                      const std::optional<std::filesystem::path> &parentFolder = std::nullopt);

    // --- Runs ---

    // Starts a run for the page of `documentURL`: forgets the previous run's requests (keeping the decisions), and
    // returns the HTML with a base element (previews) or an image-base meta element (editor pages) inserted at the
    // start of its head. A page that has its own base element, or no document file, is returned unchanged and gets
    // no run, so nothing is served to it.
    std::u16string beginRun(const std::optional<std::filesystem::path> &documentURL, std::u16string_view html);

    // The same run in three steps, so that a large page is prepared away from the main thread: `planRun` (main
    // thread) draws the run's host and its element; the plan's `insertion` (any thread) finds where the element
    // goes in the UTF-8 page, or absent when the page gets no run; `commitRun` (main thread) then starts the run.
    struct RunPlan
    {
        std::optional<std::filesystem::path> folder; // absent: no document file, so no run
        std::string host;
        std::string element; // the base (previews) or image-base (editor pages) element

        std::optional<std::size_t> insertion(std::string_view html) const;
    };

    RunPlan planRun(const std::optional<std::filesystem::path> &documentURL) const;
    // `inserted`: the plan's element went into `html` (the UTF-8 page as it was before).
    void commitRun(const RunPlan &plan, bool inserted, std::string_view html);
    // Ends the current run: live requests are dropped without an answer, and the decisions too unless preserved.
    void reset(bool preservingDecisions = false);

    const std::optional<std::string> &host() const { return m_host; }

    const std::optional<std::filesystem::path> &folder() const { return m_folder; }

    // The run's base URL ("quorvel-resource://<host>/" and one parent marker per folder level), or empty.
    std::string baseURL() const;

    // The page's classic parser-blocking scripts that load local files, keyed by their absolute scheme URL.
    const std::map<std::string, ParserScript> &parserScripts() const { return m_parserScripts; }

    // The local file a scheme URL names in the current run; absent for anything else (another host or scheme, a
    // user, password or port, a malformed escape, NUL or backslash, a folder, dot segments, misplaced or too many
    // parent markers). Touches no file.
    std::optional<std::filesystem::path> candidate(std::string_view url) const;

    // --- Requests, rows and prompts ---

    std::vector<FileRequest> fileRequests() const;
    bool hasFileRequests() const;
    std::optional<Prompt> nextPrompt() const;

    std::size_t liveRequestCount() const { return m_requests.size(); }

    // --- The user's decisions ---

    // Installs saved decisions (no callback, no request touched).
    void restoreDecisions(const Decisions &decisions);
    // Each returns the request URLs an editor page must ask for again (always empty for previews).
    std::vector<std::string> grant(Scope scope);
    std::vector<std::string> grantAll();
    void stop(const Scopes &scopes);
    std::optional<std::string> setFileApproval(const FileRequest &row, bool allowed);
    bool canLoadNow(const FileRequest &row) const;

    // --- The scheme's task callbacks ---

    // A new request of the scheme: refused at once, read, or kept waiting for the user.
    void startTask(const std::shared_ptr<PreviewSchemeTask> &task);
    // The web view no longer wants the answer; the task is not touched again.
    void stopTask(const PreviewSchemeTask &task);

    // Where reads run (a background thread per read by default); tests hold reads in a runner of their own.
    void setReadRunner(std::shared_ptr<PreviewReadRunner> runner);

    // --- The read (any thread) ---

    // Reads the file a request maps to without trusting its path: resolves where it really is, classifies that
    // place again, then opens it by walking from the root with descriptors that refuse symbolic links, and only
    // when it is a regular file of at most `byteLimit` bytes. Throws a file Error (or CancellationError).
    static ReadResult readFile(const ReadInputs &inputs, const CancellationToken &cancellation = {});
    // The two halves of `readFile`: what to open (or a `Requires` outcome), then the opening and reading.
    static std::variant<Requires, ResolvedRead> resolveRead(const ReadInputs &inputs);
    static Data readResolved(const ResolvedRead &resolved, const ReadInputs &inputs,
                             const CancellationToken &cancellation = {});
    // The MIME type served for a file of this name under the preview policy.
    static std::string previewMIMEType(const std::filesystem::path &requestedFile);

    static const Logger &logger();
    static const Logger &errorLogger();

private:
    struct Target
    {
        Scope scope;
        std::filesystem::path file;
    };

    // A live request, keyed in `m_requests` by the identity of its task.
    struct Request
    {
        Uuid id = Uuid::random();
        std::int64_t order = 0;
        std::shared_ptr<PreviewSchemeTask> task;
        std::string url;
        std::filesystem::path file;
        Scope scope = Scope::folder;
        std::optional<Target> target;
        bool fileApproved = false;
        std::optional<std::filesystem::path> approvedTarget;
        bool allowedWhileStopped = false;
        std::optional<CancellationToken> read; // present while the file is being read
        std::uint64_t readNumber = 0;          // which read: an outcome of an earlier one is ignored

        std::optional<Scope> blockedScope(const Scopes &grants) const;
    };

    using TaskKey = const PreviewSchemeTask *;

    PreviewFilePermissions(Policy policy, bool allowsSameFolderByDefault);

    // Runs.
    void findParserScripts(std::u16string_view html, const std::string &baseURL);

    // Rows.
    bool canRevoke(const Request &request) const;
    FileRequest row(const Request &request, FileRequest::State state) const;
    FileRequest makeRow(const Uuid &id, std::int64_t order, const std::filesystem::path &file,
                        const std::optional<std::filesystem::path> &target, Scope scope, FileRequest::State state,
                        const std::optional<std::string> &requestURL) const;
    void remember(const Request &request, FileRequest::State state);

    // Decisions.
    std::vector<std::string> approveWaitingImages(const Scopes &scopes);
    std::optional<Scope> scopeInRun(const std::filesystem::path &file) const;

    // Reads.
    void drainApprovedRequests();
    // Ends a live request: takes it out of the table, stops its read and keeps its row in `state`.
    std::optional<Request> end(TaskKey key, FileRequest::State state);
    void reject(TaskKey key);
    void startReading(TaskKey key);
    void completeRead(TaskKey key, std::uint64_t readNumber, std::variant<ReadResult, Error> outcome);
    void notifyPermissions() const;
    void notifyDecisions() const;

    const Policy m_policy;
    const bool m_allowsSameFolderByDefault;
    std::optional<std::string> m_host;
    std::optional<std::filesystem::path> m_folder;
    Decisions m_decisions;
    std::map<TaskKey, Request> m_requests;
    std::vector<FileRequest> m_finishedFiles;
    std::int64_t m_nextRequestOrder = 0;
    std::map<std::string, ParserScript> m_parserScripts;
    std::uint64_t m_lastReadNumber = 0;
    std::shared_ptr<PreviewReadRunner> m_readRunner;
};

// Runs reads away from the main thread and hands each outcome back to the main thread.
class PreviewReadRunner
{
public:
    using Outcome = std::variant<PreviewFilePermissions::ReadResult, Error>;

    virtual ~PreviewReadRunner() = default;
    // Calls `read` on another thread, then `completion` with its outcome on a later turn of the main loop.
    virtual void run(std::function<Outcome()> read, std::function<void(Outcome)> completion) = 0;
};

} // namespace quorvel
