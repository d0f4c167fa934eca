// The preview sandbox's costs: rewriting the head of a large page (with its parser-blocking script scan) at the
// start of every preview load, one safe file read, and serving many small files through the handler with its
// background reads and main-loop hand-backs (no web view: the handler's own share of a page load).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "Platform/Logger.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewSchemeTask.h"

namespace {

using quorvel::PreviewFilePermissions;
namespace fs = std::filesystem;

// A page of `bytes` UTF-16 units that looks like a real one: a head with styles and scripts, then a body of
// nested markup with attributes, comments, inline scripts and a few external scripts.
std::u16string makePage(std::size_t bytes)
{
    // By HTML's rules vendor.js blocks the parser while the deferred app.js does not, so the head
    // holds both kinds of script.
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Benchmark page</title>\n<link rel=\"stylesheet\" href=\"css/site.css\">\n"
                       "<script src=\"js/vendor.js\"></script>\n<script defer src=\"js/app.js\"></script>\n"
                       "<style>body { font: 14px sans-serif; } .card > p { margin: 0 }</style>\n</head>\n<body>\n";
    int block = 0;
    // `bytes` must be at least 64, because the subtraction is unsigned and would wrap to a huge
    // limit. The margin leaves room for the closing tags when the last block ends close to the
    // limit.
    while (page.size() < bytes - 64) {
        // The quoted title holds a > that does not end the tag, so a scanner has to follow the
        // quotes.
        page += "<div class=\"card\" data-index=\"" + std::to_string(block) +
                "\" title='a > b'>\n"
                "  <!-- card " +
                std::to_string(block) +
                " -->\n"
                "  <h2 id=\"h" +
                std::to_string(block) +
                "\">Heading</h2>\n"
                "  <p>Some <em>text</em> with <a href=\"page" +
                std::to_string(block) +
                ".html\">a link</a>.</p>\n"
                "  <img src=\"img/" +
                std::to_string(block) +
                ".png\" alt=\"\">\n"
                "</div>\n";
        // Blocks 0, 20, 40 and so on get an inline script, whose < and > are operators and not
        // markup.
        if (block % 20 == 0) {
            page += "<script>window.items = (window.items || 0) + 1; if (a < b && c > d) { run(); }</script>\n";
        }
        // Blocks 0, 50, 100 and so on get an external script, so the number of scripts grows with
        // the page. Block 100 gets both kinds.
        if (block % 50 == 0) {
            page += "<script src=\"js/part" + std::to_string(block) + ".js\"></script>\n";
        }
        ++block;
    }
    page += "</body></html>\n";
    // Makes the length exact: a page that overran is cut, even in the middle of a tag, and a
    // shorter one is padded with spaces.
    page.resize(bytes, ' ');
    // Widens byte by byte, which is correct UTF-16 only while the page is pure ASCII.
    return std::u16string(page.begin(), page.end());
}

// The argument is the page's length in units of 1024: 64 gives 65,536 UTF-16 units. One handler
// begins a new run on the same page in each iteration, so building the page is not timed.
void headRewrite(benchmark::State &state)
{
    const auto page = makePage(static_cast<std::size_t>(state.range(0)) * 1024);
    auto handler = PreviewFilePermissions::create(PreviewFilePermissions::Policy::preview, true);
    quorvel::LogCapture quiet;
    for (auto _ : state) {
        auto rewritten = handler->beginRun(fs::path("/home/user/site/index.html"), page);
        benchmark::DoNotOptimize(rewritten.data());
    }
    // Read after the loop, so it describes the last run; the runs all get the same page.
    state.counters["scripts"] = static_cast<double>(handler->parserScripts().size());
    // A UTF-16 unit is two bytes, so the 64 argument counts 131,072 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size() * 2));
}

// A temporary site for the two file benchmarks: 0.txt to 199.txt in site/many, created by the
// constructor and removed with the whole folder by the destructor. Both benchmarks build it before
// their timed loop.
struct Fixture
{
    Fixture()
    {
        // mkdtemp() writes the final name into this array, so it has to be writable and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quorvel-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "site" / "many");
        // CountingTask::respond() checks for this length, so the two must change together.
        const std::string content(4096, 'x');
        for (int i = 0; i < 200; ++i) {
            std::ofstream(root / "site" / "many" / (std::to_string(i) + ".txt"), std::ios::binary) << content;
        }
    }

    ~Fixture() { fs::remove_all(root); }

    fs::path root;
};

void readSmallFile(benchmark::State &state)
{
    Fixture fixture;
    const fs::path site = fixture.root / "site";
    // The file lies one level below the folder, so the request is for the subfolders scope, and
    // `approved` lists that same scope. The inputs are built once, leaving only the read in the
    // loop.
    const PreviewFilePermissions::ReadInputs inputs{.url = site / "many" / "7.txt",
                                                    .folder = site,
                                                    .requestedScope = PreviewFilePermissions::Scope::subfolders,
                                                    .approved = {PreviewFilePermissions::Scope::subfolders},
                                                    .stopped = {},
                                                    .fileApproved = false,
                                                    .approvedTarget = {},
                                                    .policy = PreviewFilePermissions::Policy::preview};
    for (auto _ : state) {
        auto result = PreviewFilePermissions::readFile(inputs);
        benchmark::DoNotOptimize(result);
    }
}

// Adds each outcome to a counter owned by the benchmark: 1 for a body of the right length, 1000
// for a wrong length or a failure. The weight keeps failures from passing as successes in a sum of
// 200. The counter has to outlive the answers, and nothing guards it, so they must arrive on the
// thread that reads it.
class CountingTask final : public quorvel::PreviewSchemeTask
{
public:
    CountingTask(std::string url, int &answered)
        : m_url(std::move(url))
        , m_answered(answered)
    {}

    std::optional<std::string> url() const override { return m_url; }

    std::optional<std::string> httpMethod() const override { return "GET"; }

    void respond(const quorvel::PreviewSchemeResponse &, std::vector<std::uint8_t> body) override
    {
        m_answered += body.size() == 4096 ? 1 : 1000;
    }

    void fail(const quorvel::Error &) override { m_answered += 1000; }

private:
    std::string m_url;
    int &m_answered;
};

// 200 requests of 4 KB files, all admitted at once (in batches under the live-request limit), read four at a time
// on background threads and answered on the main loop.
void serveTwoHundredFiles(benchmark::State &state)
{
    Fixture fixture;
    auto handler = PreviewFilePermissions::create(PreviewFilePermissions::Policy::preview, true);
    // The requested files lie in many/, below the folder of index.html, so the subfolders scope is
    // granted before the first run.
    handler->restoreDecisions({.grants = {PreviewFilePermissions::Scope::subfolders}, .stopped = {}, .files = {}});
    quorvel::LogCapture quiet;
    for (auto _ : state) {
        handler->beginRun(fixture.root / "site" / "index.html", u"");
        // Asked for again after each beginRun(), so the addresses belong to the current run.
        const std::string base = handler->baseURL();
        int answered = 0;
        // Declared after `answered`, so the tasks held here are released before the counter they
        // refer to.
        std::vector<std::shared_ptr<CountingTask>> tasks;
        for (int i = 0; i < 200; ++i) {
            tasks.push_back(std::make_shared<CountingTask>(base + "many/" + std::to_string(i) + ".txt", answered));
            handler->startTask(tasks.back());
            // Runs the main loop until fewer than 100 requests are live before starting another.
            // TRUE makes each turn wait for an event instead of spinning.
            while (handler->liveRequestCount() >= 100) {
                g_main_context_iteration(nullptr, TRUE);
            }
        }
        // Every request has been started by now; this waits for the remaining answers.
        while (answered < 200) {
            g_main_context_iteration(nullptr, TRUE);
        }
        // Only 200 correct answers give exactly 200. With 199 of them and one failure the sum
        // would be 1199.
        if (answered != 200) {
            state.SkipWithError("a request failed");
        }
        quiet.clear();
    }
}

} // namespace

// The arguments are in KB, so the two sizes show how the cost grows with the page.
BENCHMARK(headRewrite)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(readSmallFile)->Unit(benchmark::kMicrosecond);
// Wall time includes the waits for the background reads, which the main thread's processor time
// would leave out.
BENCHMARK(serveTwoHundredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
