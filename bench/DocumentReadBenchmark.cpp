// Opening a large file through the document controller's read path: the opening-type decision (extension,
// content type, byte probe) and the read into a document, without a window or viewer.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Configuration/AppConfiguration.h"
#include "Documents/Document.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/Logger.h"

namespace {

// Answers the two questions the base controller asks while opening, a file's type and the document
// object to fill, so the benchmark can run the open path with no window.
class BenchmarkDocumentController : public quorvel::platform::DocumentControllerBase
{
public:
    std::string typeForContentsOfURL(const std::filesystem::path &url) const override
    {
        return quorvel::AppConfiguration::openingType(url, true);
    }

    std::shared_ptr<quorvel::platform::DocumentBase> makeDocumentInstance(const std::string &) override
    {
        return std::make_shared<quorvel::Document>();
    }
};

std::filesystem::path makeFile(size_t bytes)
{
    // mkdtemp replaces the X's in place, so this must be a writable array; the path copies the
    // name before the array goes.
    char pattern[] = "/tmp/quorvel-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto path = folder / "large.txt";
    std::ofstream out(path, std::ios::binary);
    const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789 times.\n";
    // Only whole 63-byte lines are written, so the file can run up to 62 bytes over: 50 MiB
    // (52,428,800) becomes 832,204 lines, 52,428,852 bytes.
    for (size_t written = 0; written < bytes; written += line.size()) {
        out << line;
    }
    // The stream's destructor flushes and closes the file on return, before it is opened for
    // reading.
    return path;
}

void openLargeTextFile(benchmark::State &state)
{
    const auto path = makeFile(static_cast<size_t>(state.range(0)) << 20);
    quorvel::LogCapture quiet; // keeps the per-open events off the terminal
    BenchmarkDocumentController controller;
    for (auto _ : state) {
        auto opened = controller.openDocumentWithContentsOfURL(path, false);
        benchmark::DoNotOptimize(opened.document->fileType());
        // Dropping the document and clearing the log are timed along with the open.
        controller.removeDocument(*opened.document);
        quiet.clear();
    }
    std::filesystem::remove_all(path.parent_path());
    // Counts the requested size, without the last line's overrun.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) << 20));
}

} // namespace

BENCHMARK(openLargeTextFile)->Arg(50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
