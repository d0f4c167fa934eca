// Video edits on a two-minute 1280×720 30 fps H.264+AAC movie, next to the `ffmpeg` command doing the same work
// with the same encoder settings, in the same run:
//   Trim/Quorvel vs Trim/ffmpeg: a 30-second range re-encoded (libx264 preset and CRF, AAC bit rate as ours).
//   ReplaceSoundtrack/Quorvel vs ReplaceSoundtrack/CopyAndEncode: a plain file copy of the movie plus the AAC
//   encode of the WAV.
//   Timeline/Quorvel: 8 thumbnails and the waveform.
// The input is generated once into the temporary directory (QUORVEL_BENCH_INPUT names another file to use).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "Media/MovieRenderer.h"
#include "Media/VideoDocumentEdit.h"

namespace {

using quorvel::VideoDocumentEdit;
namespace fs = std::filesystem;

fs::path workFolder()
{
    const fs::path folder = fs::temp_directory_path() / "quorvel-video-bench";
    fs::create_directories(folder);
    return folder;
}

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::vector<std::uint8_t> readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path &inputMovie()
{
    static const fs::path path = [] {
        if (const char *given = std::getenv("QUORVEL_BENCH_INPUT")) {
            return fs::path(given);
        }
        const fs::path movie = workFolder() / "input-720p30-120s.mp4";
        if (!fs::exists(movie)) {
            run("ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=30:d=120 "
                "-f lavfi -i sine=f=440:d=120:sample_rate=48000 -ac 2 "
                "-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest '" +
                movie.string() + "'");
        }
        return movie;
    }();
    return path;
}

const fs::path &inputSound()
{
    static const fs::path path = [] {
        const fs::path sound = workFolder() / "sound-48k-stereo-120s.wav";
        if (!fs::exists(sound)) {
            run("ffmpeg -v error -y -f lavfi -i sine=f=330:d=120:sample_rate=48000 -ac 2 -c:a pcm_s16le '" +
                sound.string() + "'");
        }
        return sound;
    }();
    return path;
}

// Processor time (user and system, all threads) of this process or of its finished children, in seconds.
double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reports the processor time per iteration as "cpu_s": with other work on the machine it compares better than
// wall time.
class ProcessorTime
{
public:
    ProcessorTime(benchmark::State &state, int who)
        : m_state(state)
        , m_who(who)
        , m_start(processorSeconds(who))
    {}

    ~ProcessorTime()
    {
        m_state.counters["cpu_s"] =
            benchmark::Counter((processorSeconds(m_who) - m_start) / double(m_state.iterations()));
    }

private:
    benchmark::State &m_state;
    int m_who;
    double m_start;
};

std::string audioBitRate()
{
    return std::to_string(quorvel::audioBitRatePerChannelPair);
}

void TrimQuorvel(benchmark::State &state)
{
    const auto movie = readAll(inputMovie());
    const ProcessorTime time(state, RUSAGE_SELF);
    for (auto _ : state) {
        auto result = VideoDocumentEdit::exportRange(movie, VideoDocumentEdit::Container::mp4,
                                                     VideoDocumentEdit::Operation::trim, 45, 75);
        benchmark::DoNotOptimize(result.data());
    }
}

void TrimFfmpeg(benchmark::State &state)
{
    const fs::path output = workFolder() / "ffmpeg-trim.mp4";
    const std::string command = std::string("ffmpeg -v error -y -ss 45 -i '") + inputMovie().string() +
                                "' -t 30 -c:v libx264 -preset " + quorvel::videoEncoderPreset + " -crf " +
                                quorvel::videoEncoderQuality + " -pix_fmt yuv420p -c:a aac -b:a " + audioBitRate() +
                                " -movflags +faststart '" + output.string() + "'";
    const ProcessorTime time(state, RUSAGE_CHILDREN);
    for (auto _ : state) {
        run(command);
    }
}

void ReplaceSoundtrackQuorvel(benchmark::State &state)
{
    const auto movie = readAll(inputMovie());
    const auto sound = readAll(inputSound());
    const ProcessorTime time(state, RUSAGE_SELF);
    for (auto _ : state) {
        auto result = VideoDocumentEdit::replaceSoundtrack(sound, movie, VideoDocumentEdit::Container::mp4);
        benchmark::DoNotOptimize(result.data());
    }
}

void ReplaceSoundtrackCopyAndEncode(benchmark::State &state)
{
    const fs::path copy = workFolder() / "copy.mp4";
    const fs::path encoded = workFolder() / "encoded.m4a";
    const std::string command = "ffmpeg -v error -y -i '" + inputSound().string() + "' -c:a aac -b:a " +
                                audioBitRate() + " '" + encoded.string() + "'";
    const ProcessorTime time(state, RUSAGE_CHILDREN);
    for (auto _ : state) {
        fs::copy_file(inputMovie(), copy, fs::copy_options::overwrite_existing);
        run(command);
    }
}

void TimelineQuorvel(benchmark::State &state)
{
    const auto movie = readAll(inputMovie());
    const ProcessorTime time(state, RUSAGE_SELF);
    for (auto _ : state) {
        int updates = 0;
        VideoDocumentEdit::timeline(movie, VideoDocumentEdit::Container::mp4, 8,
                                    [&](VideoDocumentEdit::TimelineUpdate) { ++updates; });
        benchmark::DoNotOptimize(updates);
    }
}

} // namespace

BENCHMARK(TrimQuorvel)->Name("Trim/Quorvel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(TrimFfmpeg)->Name("Trim/ffmpeg")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ReplaceSoundtrackQuorvel)
    ->Name("ReplaceSoundtrack/Quorvel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(ReplaceSoundtrackCopyAndEncode)
    ->Name("ReplaceSoundtrack/CopyAndEncode")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(TimelineQuorvel)->Name("Timeline/Quorvel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
