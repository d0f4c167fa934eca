// Waveform scanning against FFmpeg's own decoder, and image crops of a large JPEG and a 50-frame GIF.
//
//   build-*/bench/MediaBenchmarks --benchmark_filter=Waveform
//
// The waveform of a 10-minute 48 kHz stereo WAV should take at most 1.25 times as long as
// `ffmpeg -i x.wav -f null -` on the same file, which BM_FFmpegDecodeToNull runs in the same process run.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>
#include <vips/vips8>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "Media/AudioWaveform.h"
#include "Media/ImageDocumentCrop.h"

// Times the waveform scanner beside an ffmpeg child process, and the cropper on a generated JPEG
// and GIF. The inputs are function-local statics built on first use, and the benchmarks ask for
// them before their timed loops. The WAV exists twice, as bytes in memory for the scanner and as a
// temporary file for ffmpeg, which is handed this environment. main() has to start libvips before
// a benchmark runs, because the picture generators use it, and deletes the temporary file
// afterwards.
extern char **environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int sampleRate = 48000;
constexpr int channels = 2;
// The first factor is 64-bit so that the products built on this count stay 64-bit: 10 * 60 * 48000
// = 28,800,000 frames.
constexpr std::int64_t frames = std::int64_t(10) * 60 * sampleRate;

// Appends the low `size` bytes of the value, least significant first, as WAV stores its numbers.
// 48000 is 0xBB80, so four bytes of it are 80 BB 00 00. `size` may be at most 4, the width of the
// value.
void put(Bytes &out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Ten minutes of a tone with noise, as 16-bit PCM.
const Bytes &longWav()
{
    static const Bytes wav = [] {
        Bytes out;
        // 28,800,000 frames * 2 channels * 2 bytes = 115,200,000, which fits the 32-bit size
        // fields of the header.
        const std::uint32_t dataSize = static_cast<std::uint32_t>(frames * channels * 2);
        out.reserve(44 + dataSize);
        out.insert(out.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus
        // the samples.
        put(out, 36 + dataSize, 4);
        out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        // The format chunk is 16 bytes long: PCM tag, channels, sample rate, bytes per second
        // (192,000), bytes per frame (4) and bits per sample.
        put(out, 16, 4);
        put(out, 1, 2);
        put(out, channels, 2);
        put(out, sampleRate, 4);
        put(out, sampleRate * channels * 2, 4);
        put(out, channels * 2, 2);
        put(out, 16, 2);
        out.insert(out.end(), {'d', 'a', 't', 'a'});
        put(out, dataSize, 4);
        // The fixed seed gives the same samples in every run.
        std::minstd_rand random(7);
        for (std::int64_t i = 0; i < frames; ++i) {
            const double tone = 0.4 * std::sin(2 * std::numbers::pi * 440 * double(i) / sampleRate);
            for (int c = 0; c < channels; ++c) {
                // The remainder is unsigned, so it becomes a double before 1000 is subtracted;
                // otherwise the lower half would wrap. The noise spans -0.05 to 0.05, and with the
                // 0.4 tone the peak is about 14,745, well inside 16 bits.
                const double noise = (double(random() % 2001) - 1000) / 20000.0;
                put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint((tone + noise) * 32767))), 2);
            }
        }
        return out;
    }();
    return wav;
}

const std::filesystem::path &longWavFile()
{
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / "quorvel-bench-10min.wav";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone gets the path.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(longWav().data()), static_cast<std::streamsize>(longWav().size()));
        return file;
    }();
    return path;
}

void BM_WaveformScan(benchmark::State &state)
{
    const Bytes &wav = longWav();
    for (auto _ : state) {
        std::size_t pairs = 0;
        // `pairs` is read straight after the call, so this relies on the updates arriving before
        // scan() returns. Other kinds of update are ignored.
        quorvel::AudioWaveform::scan(
            wav,
            [&](quorvel::AudioWaveform::Update update) {
                if (auto *chunk = std::get_if<quorvel::AudioWaveform::Chunk>(&update)) {
                    pairs += chunk->peaks.size() / 2;
                }
            },
            quorvel::CancellationToken());
        benchmark::DoNotOptimize(pairs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wav.size()));
}

// FFmpeg's command-line decoder on the same file, decoding to nothing.
void BM_FFmpegDecodeToNull(benchmark::State &state)
{
    // Writes the file before timing starts, and keeps the string alive for the pointer in
    // `arguments`.
    const std::string input = longWavFile().string();
    for (auto _ : state) {
        const char *arguments[] = {"ffmpeg",      "-v", "quiet", "-nostdin", "-i",
                                   input.c_str(), "-f", "null",  "-",        nullptr};
        pid_t child = 0;
        if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, const_cast<char *const *>(arguments), environ) != 0) {
            state.SkipWithError("ffmpeg could not be started");
            return;
        }
        int status = 0;
        // Blocks until the child ends, so an iteration spans the whole decode including process
        // start, and reaps the child.
        waitpid(child, &status, 0);
        // The exit status means something only after a normal exit, hence the order of the two
        // tests.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    // Counts the same bytes as BM_WaveformScan, so the two throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(longWav().size()));
}

// Takes over the caller's reference: the bytes are copied first, then the blob is released and
// must not be used again.
Bytes blobBytes(VipsBlob *blob)
{
    const auto *area = VIPS_AREA(blob);
    Bytes bytes(static_cast<const std::uint8_t *>(area->data),
                static_cast<const std::uint8_t *>(area->data) + area->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// A photograph-like 4000 x 3000 JPEG: smooth gradients with noise.
const Bytes &largeJpeg()
{
    static const Bytes jpeg = [] {
        // Band 0 of this image holds each pixel's x and band 1 its y, which the gradients scale; x
        // * 0.06 reaches about 240 at the right edge.
        vips::VImage x = vips::VImage::xyz(4000, 3000);
        vips::VImage picture = (x[0] * 0.06).bandjoin({x[1] * 0.08, (x[0] + x[1]) * 0.03}) +
                               vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 12));
        // libvips works lazily, so the pixels are computed during this save; only the encoded
        // bytes are kept.
        return blobBytes(picture.cast(VIPS_FORMAT_UCHAR).jpegsave_buffer(vips::VImage::option()->set("Q", 90)));
    }();
    return jpeg;
}

// 50 frames of 480 x 360, each a different gradient.
const Bytes &animatedGif()
{
    static const Bytes gif = [] {
        std::vector<vips::VImage> frames;
        const vips::VImage x = vips::VImage::xyz(480, 360);
        for (int i = 0; i < 50; ++i) {
            // The modulo keeps values within 0 to 255 as the frames shift: at x = 255, frame 1
            // gives (255 + 5) % 256 = 4.
            frames.push_back(
                ((x[0] + i * 5) % 256).bandjoin({(x[1] + i * 3) % 256, (x[0] + x[1]) % 256}).cast(VIPS_FORMAT_UCHAR));
        }
        // Stacks the frames in one column, 480 x 18,000.
        vips::VImage all = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1));
        // Tells the saver where to cut the column: 18,000 / 360 = 50 frames. The delay list needs
        // one entry per frame.
        all.set(VIPS_META_PAGE_HEIGHT, 360);
        all.set("delay", std::vector<int>(50, 40));
        all.set("loop", 0);
        return blobBytes(all.gifsave_buffer());
    }();
    return gif;
}

void BM_CropJPEG4000x3000(benchmark::State &state)
{
    const Bytes &jpeg = largeJpeg();
    for (auto _ : state) {
        // 4000 x 3000 repeats the size largeJpeg() generates; change them together.
        auto out = quorvel::ImageDocumentCrop::crop(jpeg, {500, 400, 3000, 2000}, {4000, 3000}, "public.jpeg");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_CropGIF50Frames(benchmark::State &state)
{
    const Bytes &gif = animatedGif();
    for (auto _ : state) {
        auto out = quorvel::ImageDocumentCrop::crop(gif, {40, 30, 320, 240}, {480, 360}, "com.compuserve.gif");
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_WaveformScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
// Wall time is needed here, since the child's work does not count as this process's processor
// time.
BENCHMARK(BM_FFmpegDecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CropJPEG4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CropGIF50Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

int main(int argc, char **argv)
{
    if (VIPS_INIT(argv[0]) != 0) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removing a file that is not there is no error, so a filtered run that never wrote it ends
    // normally. The name must match longWavFile().
    std::filesystem::remove(std::filesystem::temp_directory_path() / "quorvel-bench-10min.wav");
    return 0;
}
