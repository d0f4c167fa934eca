// The "quorvel-resource" scheme's request handling apart from WebKit: requests of any URL and method, the user's
// decisions (stored ones read back strictly, grants, stops, per-file approvals), stops and new runs, in any
// order, over a real folder tree with symbolic links that lead out of it, a pipe and a file outside every scope.
// Reads run for real on this thread, when the input says.
//
// The first byte picks the policy and whether same-folder files are allowed by default; then one operation a
// line: "G" and the rest of a URL after the run's base ("H" after the base of the folder above, "U" a whole URL,
// "P" a POST after the base) starts a request; "R" finishes the oldest read; "A" and a digit grants a scope ("*" all);
// "X" and digits stop scopes; "Y" or "N" and a digit allows or denies the file of that row; "C" and a digit stops that
// request; "J" and JSON restores stored decisions; "Z" ends the run, "B" begins a new one.
//
// Whatever happens, a request is answered at most once and never after it was stopped, nothing outside the
// parent folder is ever served (nor, to an editor page, anything but a raster image from its folder or below),
// and the served headers describe the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "Platform/Logger.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewSchemeTask.h"

namespace {

using namespace quorvel;
using Permissions = PreviewFilePermissions;

[[noreturn]] void fault()
{
    std::abort();
}

class CheckingTask final : public PreviewSchemeTask
{
public:
    CheckingTask(std::string url, std::string method)
        : m_url(std::move(url))
        , m_method(std::move(method))
    {}

    std::optional<std::string> url() const override { return m_url; }

    std::optional<std::string> httpMethod() const override { return m_method; }

    void respond(const PreviewSchemeResponse &response, std::vector<std::uint8_t> body) override
    {
        answered();
        const std::string_view text(reinterpret_cast<const char *>(body.data()), body.size());
        if (text.find("OUTSIDE") != std::string_view::npos ||
            (rasterOnly && (text.find("PARENT") != std::string_view::npos ||
                            !Permissions::rasterMIMETypes().contains(response.mimeType)))) {
            fault();
        }
        bool typed = false;
        bool sized = false;
        for (const auto &[name, value] : response.headers) {
            if (name == "Content-Type") {
                typed = value == response.mimeType;
            } else if (name == "Content-Length") {
                sized = value == std::to_string(body.size());
            }
        }
        if (!typed || !sized || response.url != m_url) {
            fault();
        }
    }

    void fail(const Error &) override { answered(); }

    bool stopped = false;
    bool rasterOnly = false;

private:
    void answered()
    {
        if (m_answered || stopped) {
            fault();
        }
        m_answered = true;
    }

    std::string m_url;
    std::string m_method;
    bool m_answered = false;
};

// Reads wait here until the input finishes them.
class HeldReads final : public PreviewReadRunner
{
public:
    void run(std::function<Outcome()> read, std::function<void(Outcome)> completion) override
    {
        m_pending.push_back({std::move(read), std::move(completion)});
    }

    bool finishNext()
    {
        if (m_pending.empty()) {
            return false;
        }
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next.second(next.first());
        return true;
    }

private:
    std::deque<std::pair<std::function<Outcome()>, std::function<void(Outcome)>>> m_pending;
};

struct Tree
{
    std::filesystem::path document; // parent/site/index.html
};

void write(const std::filesystem::path &file, std::string_view text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// root/{outside.txt, parent/{p.css, p.png, site/{index.html, x.css, x.png, a.txt, fifo.css, links…, img/{…}}}}
const Tree &tree()
{
    static const Tree made = [] {
        const auto root = fuzz::workFolder() / "tree";
        const auto parent = root / "parent";
        const auto site = parent / "site";
        std::filesystem::create_directories(site / "img" / "deep");
        // A PNG signature, so that content checks take the files for images.
        const std::string png("\x89PNG\r\n\x1a\n", 8);
        write(root / "outside.txt", "OUTSIDE");
        write(root / "outside.png", png + "OUTSIDE");
        write(parent / "p.css", "PARENT");
        write(parent / "p.png", png + "PARENT");
        write(site / "index.html", "<p>SITE</p>");
        write(site / "x.css", "SITE");
        write(site / "x.png", png + "SITE");
        write(site / "a.txt", "SITE");
        write(site / "img" / "y.png", png + "SUB");
        write(site / "img" / "deep" / "z.gif", "GIF89aSUB");
        ::mkfifo((site / "fifo.css").c_str(), 0600);
        ::mkfifo((site / "fifo.png").c_str(), 0600);
        std::error_code ignored;
        std::filesystem::create_symlink("../../outside.txt", site / "out.css", ignored);
        std::filesystem::create_symlink("../../outside.png", site / "out.png", ignored);
        std::filesystem::create_symlink(root / "outside.png", site / "absolute.png", ignored);
        std::filesystem::create_symlink("../p.png", site / "up.png", ignored);
        std::filesystem::create_symlink("../x.png", site / "img" / "back.png", ignored);
        std::filesystem::create_symlink("loop.png", site / "loop.png", ignored);
        std::filesystem::create_directory_symlink("../..", site / "top", ignored);
        std::filesystem::create_directory_symlink("../img", site / "img" / "again", ignored);
        return Tree{site / "index.html"};
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const Tree &files = tree();
    const LogCapture quiet; // the handler's log is not what is fuzzed
    const auto policy = (data[0] & 1) ? Permissions::Policy::rasterImages : Permissions::Policy::preview;
    auto handler = Permissions::create(policy, (data[0] & 2) != 0);
    auto reads = std::make_shared<HeldReads>();
    handler->setReadRunner(reads);
    handler->beginRun(files.document, u"<p>page</p>");

    std::vector<std::shared_ptr<CheckingTask>> tasks;
    const auto scopeOf = [](char digit) { return static_cast<Permissions::Scope>((digit - '0') % 3); };
    const auto indexOf = [](std::string_view line) { return line.size() > 1 ? std::size_t(line[1] - '0') : 0; };
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        const std::string rest(line.substr(1));
        switch (line[0]) {
            case 'G':
            case 'H':
            case 'U':
            case 'P': {
                std::string base = handler->baseURL();
                const std::string marker = std::string(Permissions::parentMarker) + "/";
                if (line[0] == 'H' && base.ends_with(marker)) {
                    base.erase(base.size() - marker.size());
                }
                auto task = std::make_shared<CheckingTask>(line[0] == 'U' ? rest : base + rest,
                                                           line[0] == 'P' ? "POST" : "GET");
                task->rasterOnly = policy == Permissions::Policy::rasterImages;
                tasks.push_back(task);
                handler->startTask(task);
                break;
            }
            case 'R':
                reads->finishNext();
                break;
            case 'A':
                if (line.size() > 1) {
                    (void)handler->grant(scopeOf(line[1]));
                }
                break;
            case '*':
                (void)handler->grantAll();
                break;
            case 'X': {
                Permissions::Scopes scopes;
                for (const char digit : rest) {
                    scopes.insert(scopeOf(digit));
                }
                handler->stop(scopes);
                break;
            }
            case 'Y':
            case 'N': {
                const auto rows = handler->fileRequests();
                if (!rows.empty()) {
                    const auto &row = rows[indexOf(line) % rows.size()];
                    (void)handler->canLoadNow(row);
                    (void)handler->setFileApproval(row, line[0] == 'Y');
                }
                break;
            }
            case 'C':
                if (!tasks.empty()) {
                    auto &task = *tasks[indexOf(line) % tasks.size()];
                    handler->stopTask(task);
                    task.stopped = true;
                }
                break;
            case 'J': {
                const auto json = nlohmann::json::parse(rest, nullptr, false);
                if (const auto decisions =
                        json.is_discarded() ? std::nullopt : Permissions::Decisions::fromJSON(json)) {
                    // What is read back is what was stored.
                    if (Permissions::Decisions::fromJSON(decisions->toJSON()) != decisions) {
                        fault();
                    }
                    handler->restoreDecisions(*decisions);
                }
                break;
            }
            case 'Z':
                handler->reset(line.size() > 1);
                break;
            case 'B':
                handler->beginRun(files.document, u"<p>page</p>");
                break;
            default:
                break;
        }
        if (handler->liveRequestCount() > Permissions::liveRequestLimit) {
            fault();
        }
        (void)handler->nextPrompt();
    }
    while (reads->finishNext()) {
    }
    if (handler->fileRequests().size() > Permissions::finishedRowLimit + Permissions::liveRequestLimit) {
        fault();
    }
    const auto stored = handler->decisions().toJSON();
    if (Permissions::Decisions::fromJSON(stored) != handler->decisions()) {
        fault();
    }
    return 0;
}
