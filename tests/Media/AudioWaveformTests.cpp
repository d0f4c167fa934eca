/*
 * Runs the waveform scan over generated WAVs, encoded clips and damaged files, directly through
 * AudioWaveform::scan and as a stream on a GLib main context. A scan reports one encoding and then
 * chunks of peaks, two floats per bucket with the maximum first, and runScan gathers these
 * together with any exception. Most tests then check that the chunks tile the whole waveform and
 * that the peaks match a signal whose values can be computed by hand. The later tests build sound
 * files whose chunks claim sizes they do not have, and check how much of such a file is used and
 * how much memory that costs.
 */
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Media/AudioWaveform.h"
#include "Media/FFmpeg.h"
#include "Media/MemoryIO.h"
#include "Media/SoundFileChunks.h"
#include "MediaFixtures.h"
#include "Platform/FileError.h"
#include "TemporaryFolder.h"

using namespace quorvel;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// What a scan delivered, including what arrived before it failed, so a test can check both the
// failure and the updates that preceded it.
struct ScanResult
{
    std::vector<AudioEncoding> encodings;
    std::vector<AudioWaveform::Chunk> chunks;
    std::vector<float> peaks; // all chunks joined
    std::exception_ptr failure;
    // Turns false when an encoding arrives after a chunk. It also stays true when no encoding
    // arrives, so tests check the number of encodings as well.
    bool encodingFirst = true;
};

// Turns an exception into a field of the result instead of letting it escape, which keeps the
// updates received before it available to the caller.
ScanResult runScan(std::span<const std::uint8_t> bytes, const AudioWaveform::Clock &clock = {},
                   const CancellationToken &cancellation = {})
{
    ScanResult result;
    try {
        AudioWaveform::scan(
            bytes,
            [&](AudioWaveform::Update update) {
                if (auto *encoding = std::get_if<AudioEncoding>(&update)) {
                    if (!result.chunks.empty()) {
                        result.encodingFirst = false;
                    }
                    result.encodings.push_back(*encoding);
                } else {
                    auto &chunk = std::get<AudioWaveform::Chunk>(update);
                    // The peaks have to be copied before the next line moves the chunk away.
                    result.peaks.insert(result.peaks.end(), chunk.peaks.begin(), chunk.peaks.end());
                    result.chunks.push_back(std::move(chunk));
                }
            },
            cancellation, clock);
    } catch (...) {
        result.failure = std::current_exception();
    }
    return result;
}

// The error a failed scan ended with, or an empty error when it did not fail with ours.
Error errorOf(const std::exception_ptr &failure)
{
    try {
        // Rethrowing a null exception pointer is undefined, so a scan that did not fail skips to
        // the empty error below.
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const Error &error) {
        return error;
    } catch (...) {
    }
    return Error("", 0, "");
}

bool isCorruptFile(const std::exception_ptr &failure)
{
    const Error error = errorOf(failure);
    return FileError::is(error, FileError::readCorruptFile);
}

// `declaredFrames` makes the header promise a length other than that of `samples`, which is how
// the tests imitate truncated files. Samples are interleaved when there are several channels.
std::vector<std::uint8_t> floatWav(const std::vector<float> &samples, int channels = 1,
                                   std::optional<std::uint32_t> declaredFrames = std::nullopt)
{
    return test::makeWav(samples, {.channels = channels,
                                   .sampleRate = 48000,
                                   .format = test::WavSampleFormat::float32,
                                   .declaredFrames = declaredFrames});
}

// A positive ramp: frame i holds (i + 1) / frames on every channel, so a bucket's maximum names its last frame.
std::vector<float> ramp(std::int64_t frames)
{
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        samples[static_cast<std::size_t>(i)] = float(i + 1) / float(frames);
    }
    return samples;
}

// Checks that the chunks follow one another without gap or overlap and reach exactly `total`.
// Offsets and totals count buckets, while the peaks hold two floats per bucket, hence the halving.
void expectTiling(const ScanResult &result, std::int64_t total)
{
    std::int64_t offset = 0;
    for (const auto &chunk : result.chunks) {
        EXPECT_EQ(chunk.offset, offset);
        EXPECT_EQ(chunk.total, total);
        EXPECT_EQ(chunk.peaks.size() % 2, 0u);
        offset += static_cast<std::int64_t>(chunk.peaks.size() / 2);
    }
    EXPECT_EQ(offset, total);
}

std::vector<std::size_t> chunkSizes(const ScanResult &result)
{
    std::vector<std::size_t> sizes;
    for (const auto &chunk : result.chunks) {
        sizes.push_back(chunk.peaks.size() / 2);
    }
    return sizes;
}

} // namespace

// There are as many buckets as frames up to 2048, and 2048 beyond that. The cases cover one frame
// per bucket, an even ten (20480), one frame left over (6145), and a mix of 48 and 49 (100003).
TEST(AudioWaveformTest, BucketsTileAwkwardFrameCounts)
{
    struct Case
    {
        std::int64_t frames;
        std::int64_t buckets;
    };

    for (const Case c :
         {Case{1, 1}, Case{1000, 1000}, Case{2048, 2048}, Case{6145, 2048}, Case{20480, 2048}, Case{100003, 2048}}) {
        SCOPED_TRACE(c.frames);
        const auto result = runScan(floatWav(ramp(c.frames)));
        ASSERT_FALSE(result.failure);
        ASSERT_EQ(result.encodings.size(), 1u);
        EXPECT_TRUE(result.encodingFirst);
        expectTiling(result, c.buckets);
        // The loop below indexes by the expected bucket count, so a wrong size has to end the test
        // here.
        ASSERT_EQ(result.peaks.size(), static_cast<std::size_t>(2 * c.buckets));
        for (std::int64_t b = 0; b < c.buckets; ++b) {
            // Bucket b covers the frames from ceil(b F / B) up to ceil((b + 1) F / B).
            const std::int64_t end = ((b + 1) * c.frames + c.buckets - 1) / c.buckets;
            ASSERT_FLOAT_EQ(result.peaks[2 * b], float(end) / float(c.frames)) << "bucket " << b;
            // The ramp holds no negative sample, and the minimum starts from zero rather than from
            // the first sample, so it stays 0.
            ASSERT_EQ(result.peaks[2 * b + 1], 0.0f) << "bucket " << b;
        }
    }
    // 6145 frames: the first bucket has four frames, every other one three.
    const auto result = runScan(floatWav(ramp(6145)));
    EXPECT_FLOAT_EQ(result.peaks[0], 4.0f / 6145);
    EXPECT_FLOAT_EQ(result.peaks[2], 7.0f / 6145);
}

// With 4096 frames a bucket covers two, one even and one odd, so each must show both the 0.75 and
// the -0.5 of the right channel although the left one is silent. The constant 0.25 signal shows
// the zero start: its minimum is 0, not 0.25.
TEST(AudioWaveformTest, PeaksCoverAllChannelsAndStartAtZero)
{
    const std::int64_t frames = 4096;
    std::vector<float> stereo(frames * 2);
    std::vector<float> dc(frames, 0.25f);
    for (std::int64_t i = 0; i < frames; ++i) {
        stereo[2 * i] = 0;                                // silent left
        stereo[2 * i + 1] = (i % 2 == 0) ? 0.75f : -0.5f; // loud right
    }
    const auto stereoResult = runScan(floatWav(stereo, 2));
    const auto dcResult = runScan(floatWav(dc));
    const auto silentResult = runScan(floatWav(std::vector<float>(frames, 0.0f)));
    ASSERT_FALSE(stereoResult.failure);
    ASSERT_FALSE(dcResult.failure);
    ASSERT_FALSE(silentResult.failure);
    ASSERT_EQ(stereoResult.peaks.size(), 4096u);
    for (std::size_t b = 0; b < 2048; ++b) {
        ASSERT_EQ(stereoResult.peaks[2 * b], 0.75f);
        ASSERT_EQ(stereoResult.peaks[2 * b + 1], -0.5f);
        ASSERT_EQ(dcResult.peaks[2 * b], 0.25f);
        ASSERT_EQ(dcResult.peaks[2 * b + 1], 0.0f);
        ASSERT_EQ(silentResult.peaks[2 * b], 0.0f);
        ASSERT_EQ(silentResult.peaks[2 * b + 1], 0.0f);
    }
    ASSERT_EQ(stereoResult.encodings.size(), 1u);
    const AudioEncoding &encoding = stereoResult.encodings[0];
    EXPECT_EQ(encoding.codec, "PCM");
    EXPECT_EQ(encoding.channels, 2);
    EXPECT_EQ(encoding.sampleRate, 48000);
    EXPECT_EQ(encoding.sampleBits, 32);
    EXPECT_TRUE(encoding.floatPCM);
    // For PCM the bit rate is the product of rate, channels and depth, here 3,072,000 bits per
    // second.
    EXPECT_EQ(encoding.bitRate, 48000.0 * 2 * 32);
}

// The injected clock makes the chunk sizes repeatable. A chunk needs at least 16 waiting buckets
// and, after the first one, either enough time since the last chunk or a full batch of 128.
TEST(AudioWaveformTest, EmissionFollowsTheClock)
{
    const auto wav = floatWav(ramp(20480));
    // A clock that never moves: the first chunk at 16 buckets, then batches of 128, then the rest.
    const TimePoint frozen = std::chrono::steady_clock::now();
    const auto frozenResult = runScan(wav, [&] { return frozen; });
    ASSERT_FALSE(frozenResult.failure);
    std::vector<std::size_t> expected = {16};
    for (int i = 0; i < 15; ++i) {
        expected.push_back(128);
    }
    // 16 + 15 * 128 = 1936 buckets are out by then, which leaves 112, less than a batch, for the
    // end of the scan.
    expected.push_back(2048 - 16 - 15 * 128);
    EXPECT_EQ(chunkSizes(frozenResult), expected);
    expectTiling(frozenResult, 2048);

    // A clock that moves a second on every reading: a chunk as soon as 16 buckets wait.
    TimePoint now = frozen;
    const auto fastResult = runScan(wav, [&] { return now += std::chrono::seconds(1); });
    // 128 chunks of 16 buckets make up the 2048.
    EXPECT_EQ(chunkSizes(fastResult), std::vector<std::size_t>(128, 16));

    // Just under 1/30 s between readings: after a chunk, the next waits for a second reading past the interval.
    TimePoint slow = frozen;
    const auto slowResult = runScan(wav, [&] { return slow += std::chrono::milliseconds(20); });
    expectTiling(slowResult, 2048);
    const auto sizes = chunkSizes(slowResult);
    ASSERT_GT(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 16u);
    // With 16 buckets waiting, the reading is 20 ms after the last chunk, which is too early. One
    // bucket later it is 40 ms, past the interval, so 17 go out together.
    EXPECT_EQ(sizes[1], 17u);

    // Fifteen buckets never reach the threshold: one chunk at the end.
    const auto smallResult = runScan(floatWav(ramp(15)), [&] { return frozen; });
    EXPECT_EQ(chunkSizes(smallResult), std::vector<std::size_t>{15});
}

// The header declares 100,000 frames throughout the first two scans. With 4,000 missing the scan
// completes, and with 10,000 missing it ends as a corrupt file.
TEST(AudioWaveformTest, ShortDataIsToleratedUpToTheLimit)
{
    const auto samples = test::sineTone(96000, 1, 48000);
    const auto shortByFourThousand = runScan(floatWav(samples, 1, 100000));
    ASSERT_FALSE(shortByFourThousand.failure);
    // The buckets are laid out from the declared length, so the total stays 2048 although the
    // samples end early.
    expectTiling(shortByFourThousand, 2048);
    // 96,000 of 100,000 frames fill the buckets up to 1966 (which ends at frame 96,000 exactly); the rest is zero.
    const std::size_t filled = 96000 * 2048 / 100000;
    // Subtracts the minimum of bucket 1965, the last one filled completely, from its maximum. A
    // clear range proves that the tone reaches that far.
    EXPECT_GT(shortByFourThousand.peaks[2 * (filled - 1)] - shortByFourThousand.peaks[2 * filled - 1], 0.2f);
    // Starts one bucket later than `filled` because bucket 1966 begins at frame 95,997 and so
    // still holds the last three samples.
    for (std::size_t b = filled + 1; b < 2048; ++b) {
        ASSERT_EQ(shortByFourThousand.peaks[2 * b], 0.0f);
        ASSERT_EQ(shortByFourThousand.peaks[2 * b + 1], 0.0f);
    }

    const auto shortByTenThousand = runScan(floatWav(test::sineTone(90000, 1, 48000), 1, 100000));
    EXPECT_TRUE(isCorruptFile(shortByTenThousand.failure));
    // The encoding is reported before the missing samples are noticed, so callers receive it even
    // though the scan fails.
    EXPECT_EQ(shortByTenThousand.encodings.size(), 1u);

    // 100 frames are declared and none present: the encoding still arrives, but no chunk does.
    const auto noFrames = runScan(floatWav({}, 1, 100));
    EXPECT_TRUE(isCorruptFile(noFrames.failure));
    EXPECT_EQ(noFrames.encodings.size(), 1u);
    EXPECT_TRUE(noFrames.chunks.empty());
}

TEST(AudioWaveformTest, RejectsBadChannelCountsAfterTheEncoding)
{
    // One channel above the limit. The samples are interleaved, so 65 * 100 values make 100
    // frames.
    const auto result = runScan(test::makeWav(std::vector<float>(65 * 100, 0.1f), {.channels = 65}));
    EXPECT_TRUE(isCorruptFile(result.failure));
    ASSERT_EQ(result.encodings.size(), 1u);
    EXPECT_EQ(result.encodings[0].channels, 65);
    EXPECT_TRUE(result.chunks.empty());

    // The largest count that is accepted, which fixes the limit from the other side.
    const auto sixtyFour = runScan(test::makeWav(std::vector<float>(64 * 100, 0.1f), {.channels = 64}));
    EXPECT_FALSE(sixtyFour.failure);
}

TEST(AudioWaveformTest, UnreadableBytesFailWithAStatus)
{
    std::vector<std::uint8_t> garbage(5000, 0x5A);
    const auto result = runScan(garbage);
    const Error error = errorOf(result.failure);
    // A scan that did not fail, or that failed with a foreign exception, gives an empty domain
    // through errorOf and is caught here as well.
    EXPECT_EQ(error.domain(), mediaStatusErrorDomain);
    // FFmpeg reports its errors as negative numbers, and the code is expected to keep that sign.
    EXPECT_LT(error.code(), 0);
    EXPECT_TRUE(result.encodings.empty());
}

// Every frame the decoder delivers, counted independently of the scan.
std::int64_t decodedFrames(std::span<const std::uint8_t> bytes)
{
    MemoryInput input(bytes, audioDemuxers);
    checked(avformat_find_stream_info(input.context(), nullptr), "stream info");
    const int index = checked(av_find_best_stream(input.context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), "stream");
    CodecContext decoder = openDecoder(*input.context()->streams[index]);
    Packet packet = makePacket();
    Frame frame = makeFrame();
    std::int64_t frames = 0;
    // Takes frames until the decoder reports that it needs more input or is finished. One packet
    // may yield no frame or several, so this runs after each packet sent.
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // nb_samples counts per channel, which makes the sum a number of frames whatever the
            // channel count.
            frames += frame->nb_samples;
        }
    };
    while (av_read_frame(input.context(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        // Each successful read hands over a reference to packet data, so it is released for
        // packets of other streams too.
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended. It then gives out the frames it
    // was holding back; without this the count would miss the end of the clip.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return frames;
}

// Compares the length used by the scan with a full decode. The formats state their length in
// different ways, and the second MP3 is written without the Xing header that could carry a frame
// count.
TEST(AudioWaveformTest, CountsTheFramesOfCompressedFormatsExactly)
{
    test::IsolatedEnvironment environment;

    struct Case
    {
        test::AudioClipOptions options;
        const char *codec;
        // Expected only for FLAC here; the lossy codecs have no sample depth to report.
        std::optional<int> sampleBits;
    };

    // Short clips, so that the waveform has one bucket per frame and its total is the frame count the scan used.
    // clang-format off
    const Case cases[] = {
        {{.encoder = "libmp3lame", .container = "mp3", .sampleRate = 8000, .channels = 2, .seconds = 0.15, .encoderOptions = {"abr=1", "b=32000"}}, "MP3", std::nullopt},
        {{.encoder = "libmp3lame", .container = "mp3", .sampleRate = 8000, .channels = 1, .seconds = 0.15, .encoderOptions = {"write_xing=0", "q=2"}}, "MP3", std::nullopt},
        {{.encoder = "flac", .container = "flac", .sampleRate = 8000, .channels = 2, .seconds = 0.2}, "FLAC", 16},
        {{.encoder = "libvorbis", .container = "ogg", .sampleRate = 8000, .channels = 2, .seconds = 0.2}, "Vorbis", std::nullopt},
        {{.encoder = "libopus", .container = "ogg", .sampleRate = 48000, .channels = 2, .seconds = 0.02}, "Opus", std::nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.encoder + " in " + c.options.container);
        const auto bytes = test::encodeAudio(c.options);
        const auto result = runScan(bytes);
        ASSERT_FALSE(result.failure) << errorOf(result.failure).description();
        ASSERT_EQ(result.encodings.size(), 1u);
        EXPECT_EQ(result.encodings[0].codec, c.codec);
        EXPECT_EQ(result.encodings[0].channels, c.options.channels);
        EXPECT_EQ(result.encodings[0].sampleBits, c.sampleBits);
        ASSERT_FALSE(result.chunks.empty());
        const std::int64_t frames = decodedFrames(bytes);
        // Guards the premise of the comparison below: with more than 2048 frames the total would
        // be a bucket count and would say nothing about frames.
        ASSERT_LT(frames, 2048);
        EXPECT_EQ(result.chunks[0].total, frames);
        expectTiling(result, frames);
    }
}

// Three seconds are far more than 2048 frames, so these clips show whether the scan's idea of the
// length holds over a whole file. The ADTS clip is a bare run of frames with no overall length
// stated anywhere.
TEST(AudioWaveformTest, DecodesLongCompressedFilesToTheEnd)
{
    test::IsolatedEnvironment environment;
    for (const auto &options : {
             test::AudioClipOptions{.encoder = "libmp3lame",
            .container = "mp3",
            .sampleRate = 44100,
            .seconds = 3,
            .encoderOptions = {"abr=1", "b=96000"}},
             test::AudioClipOptions{.encoder = "flac", .container = "flac", .sampleRate = 48000, .seconds = 3},
             test::AudioClipOptions{.encoder = "aac", .container = "adts", .sampleRate = 48000, .seconds = 3},
             test::AudioClipOptions{.encoder = "aac", .container = "ipod", .sampleRate = 48000, .seconds = 3},
         }) {
        SCOPED_TRACE(options.encoder);
        const auto result = runScan(test::encodeAudio(options));
        ASSERT_FALSE(result.failure) << errorOf(result.failure).description();
        expectTiling(result, 2048);
        // A bucket spans less than half a period of the tone, so its range (not its maximum) shows the tone; an
        // overestimated length would leave silent buckets at the end.
        for (std::size_t b = 64; b < 2048; ++b) {
            ASSERT_GT(result.peaks[2 * b] - result.peaks[2 * b + 1], 0.2f) << "bucket " << b;
        }
    }
}

// The token is cancelled before the scan begins, so the outcome does not depend on timing. The
// failure must be a CancellationError, and no chunk may have been delivered.
TEST(AudioWaveformTest, CancellationStopsBeforeTheNextRead)
{
    CancellationToken cancellation;
    cancellation.cancel();
    const auto result = runScan(floatWav(ramp(48000)), {}, cancellation);
    // Ends the test when there is no failure, because rethrowing a null pointer in the next line
    // would be undefined.
    ASSERT_TRUE(result.failure);
    EXPECT_THROW(std::rethrow_exception(result.failure), CancellationError);
    EXPECT_TRUE(result.chunks.empty());
}

namespace {

// Records what the stream's two callbacks received.
struct StreamRun
{
    std::vector<AudioWaveform::Update> updates;
    std::exception_ptr failure;
    // Separates a stream that ended without error from one that ran into the deadline, since
    // `failure` is null in both cases.
    bool finished = false;
};

// Drives the stream to its end on a private main context. The callbacks run inside the iterations
// below, on this thread, and write to `run` without a lock.
StreamRun runStream(std::vector<std::uint8_t> bytes)
{
    GMainContext *context = g_main_context_new();
    StreamRun run;
    {
        auto stream = AudioWaveform::updates(
            std::move(bytes),
            {.element = [&](AudioWaveform::Update update) { run.updates.push_back(std::move(update)); },
             .finished =
                 [&](std::exception_ptr failure) {
                     run.finished = true;
                     run.failure = failure;
                 }},
            {}, context);
        // A stream that never finishes ends the wait after ten seconds with `finished` false,
        // instead of hanging the test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!run.finished && std::chrono::steady_clock::now() < deadline) {
            // FALSE makes the iteration return at once when nothing is ready. The short sleep then
            // keeps the loop from spinning while still letting it check the deadline.
            if (!g_main_context_iteration(context, FALSE)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // Dispatches what was still queued when the stream went away, before the context is given up.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    return run;
}

} // namespace

TEST(AudioWaveformStreamTest, DeliversTheEncodingThenChunksThenFinishes)
{
    const auto run = runStream(floatWav(ramp(20480)));
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.failure);
    ASSERT_GE(run.updates.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<AudioEncoding>(run.updates[0]));
    std::int64_t offset = 0;
    for (std::size_t i = 1; i < run.updates.size(); ++i) {
        // std::get throws when the update is not a chunk, so a second encoding later in the stream
        // fails the test too.
        const auto &chunk = std::get<AudioWaveform::Chunk>(run.updates[i]);
        EXPECT_EQ(chunk.offset, offset);
        offset += static_cast<std::int64_t>(chunk.peaks.size() / 2);
    }
    EXPECT_EQ(offset, 2048);
}

TEST(AudioWaveformStreamTest, AFailedOpenFallsBackToTheHeaderEncoding)
{
    // An ADTS header that FFmpeg cannot decode beyond: the header still names the codec.
    std::vector<std::uint8_t> bytes = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC};
    // The header gives rate index 4, channel configuration 2 and a frame length of 8, which fits
    // in these 9 bytes. That is enough for the header reader, and the expected values below come
    // from it.
    bytes.resize(9, 0xFF);
    const auto run = runStream(bytes);
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.failure);
    // The fallback does not hide the error: the encoding is delivered and the stream still
    // finishes with the failure.
    ASSERT_EQ(run.updates.size(), 1u);
    const auto &encoding = std::get<AudioEncoding>(run.updates[0]);
    EXPECT_EQ(encoding.codec, "AAC");
    EXPECT_EQ(encoding.sampleRate, 44100);
    EXPECT_EQ(encoding.channels, 2);

    const auto garbage = runStream(std::vector<std::uint8_t>(3000, 0x11));
    // The failure is set only by the finishing callback, so this also shows that the stream
    // finished.
    ASSERT_TRUE(garbage.failure);
    EXPECT_TRUE(garbage.updates.empty());
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `length` bytes of `value`, at most 8. With length 2, 0x1234 becomes 34 12 in
// little-endian order and 12 34 in big-endian order.
void appendNumber(Bytes &bytes, std::uint64_t value, int length, bool bigEndian)
{
    for (int i = 0; i < length; ++i) {
        const int shift = 8 * (bigEndian ? length - 1 - i : i);
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A chunk: four letters, the size it states (whatever the body holds), then the body as given.
Bytes chunk(std::string_view id, std::uint64_t statedSize, Bytes body = {}, bool bigEndian = false, int sizeLength = 4)
{
    // No pad byte is added after an odd body; a caller that needs one puts it into the body
    // without counting it in the stated size.
    Bytes bytes(id.begin(), id.end());
    appendNumber(bytes, statedSize, sizeLength, bigEndian);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const auto &part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// A metadata list that claims 1.5 GB and holds a few bytes.
Bytes lyingList()
{
    // The inner claim is 256 bytes below the outer one, so the name fits the list it is in. The
    // two sizes agree with each other and conflict just with the real length, which is 23 bytes.
    return chunk("LIST", 0x60000000, joined({Bytes{'I', 'N', 'F', 'O'}, chunk("INAM", 0x5FFFFF00, {'a', 'b', 'c'})}));
}

// The canonical WAV's "fmt " chunk and its "data" chunk, apart.
std::pair<Bytes, Bytes> waveParts(const Bytes &wave)
{
    // Relies on the plain layout: 12 bytes of RIFF header, then a format chunk of 8 + 16 bytes,
    // then the data chunk from byte 36 with its own header.
    return {Bytes(wave.begin() + 12, wave.begin() + 36), Bytes(wave.begin() + 36, wave.end())};
}

Bytes riff(std::string_view kind, const Bytes &chunks)
{
    Bytes bytes(kind.begin(), kind.end());
    // The stated size covers the chunks and the four letters of "WAVE". It is true even when a
    // chunk inside lies, so the chunk sizes are what the tests exercise.
    appendNumber(bytes, chunks.size() + 4, 4, kind == "RIFX");
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E'});
    bytes.insert(bytes.end(), chunks.begin(), chunks.end());
    return bytes;
}

// The largest resident size the process has had, in bytes.
std::int64_t peakResidentBytes()
{
    rusage usage{};
    // Linux gives ru_maxrss in kilobytes, hence the factor below. The value is a high-water mark
    // that does not fall again when memory is released.
    getrusage(RUSAGE_SELF, &usage);
    return std::int64_t(usage.ru_maxrss) * 1024;
}

} // namespace

// The length is cut at the start of the first chunk that claims to reach past the end, so in the
// RIFF row with the list before the data it is 12 + 24 = 36 bytes. Sound data is the exception:
// when it runs past the end, or its size is a marker for unknown, the whole file is given.
TEST(SoundFileChunksTest, AFileIsGivenOnlyAsFarAsItsChunksFitInIt)
{
    const auto [format, data] = waveParts(test::makeWav(ramp(100), {.channels = 1}));
    const Bytes fiveBytes = {1, 2, 3, 4, 5};

    struct Case
    {
        const char *name;
        Bytes bytes;
        std::size_t expected; // SIZE_MAX: all of it
    };

    const Bytes aiffCommon = chunk("COMM", 18, Bytes(18, 0), true);
    const Bytes cafHeader = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    // Wave64 names its chunks with 16-byte identifiers and 8-byte sizes. The expected 40 is the
    // file header: one identifier, one size and the "wave" identifier.
    const Bytes w64Riff = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
    const Bytes w64Wave = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const Bytes w64List = {'l', 'i', 's', 't', 0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
    // The 32-bit size in an RF64 data chunk is all ones, and the real one, 200, is the second
    // 64-bit number here. Reading it lets the walk step over the 8 + 200 bytes of data and reach
    // the list behind them.
    const Bytes ds64 = chunk("ds64", 28, joined({Bytes(8, 0), Bytes{200, 0, 0, 0, 0, 0, 0, 0}, Bytes(12, 0)}));
    const std::vector<Case> cases{
        {"not a sound file", Bytes(100, 0x89), SIZE_MAX},
        {"a canonical WAV", riff("RIFF", joined({format, data})), SIZE_MAX},
        {"a lying list after the data", riff("RIFF", joined({format, data, lyingList()})), 12 + 24 + data.size()},
        {"a lying list before the data", riff("RIFF", joined({format, lyingList(), data})), 12 + 24},
        {"data that runs past the end", riff("RIFF", joined({format, chunk("data", 1000, fiveBytes)})), SIZE_MAX},
        {"data to the end, then anything", riff("RIFF", joined({format, chunk("data", 0, fiveBytes), lyingList()})),
         SIZE_MAX},
        {"an odd chunk and its pad byte", riff("RIFF", joined({chunk("junk", 3, {1, 2, 3, 0}), format, data})),
         SIZE_MAX},
        {"a big-endian WAV", riff("RIFX", joined({chunk("junk", 0x7FFFFFFF, {}, true), format})), 12},
        {"RF64 data sized by ds64, a lying list after",
         joined({Bytes{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'}, ds64, format,
                 chunk("data", 0xFFFFFFFF, Bytes(200, 0)), lyingList()}),
         12 + ds64.size() + 24 + 208},
        {"AIFF with a lying name before the sound",
         joined({Bytes{'F', 'O', 'R', 'M', 0, 0, 1, 0, 'A', 'I', 'F', 'F'}, aiffCommon,
                 chunk("NAME", 0x40000000, {'x'}, true), chunk("SSND", 8, Bytes(8, 0), true)}),
         12 + aiffCommon.size()},
        {"CAF with data to the end", joined({cafHeader, chunk("data", UINT64_MAX, fiveBytes, true, 8)}), SIZE_MAX},
        {"CAF with a lying chunk after its data",
         joined({cafHeader, chunk("data", 5, fiveBytes, true, 8), chunk("info", 1 << 30, {0, 0, 0, 1}, true, 8)}),
         8 + 12 + 5},
        {"Wave64 with a lying list",
         joined({w64Riff, Bytes(8, 0), w64Wave, w64List, Bytes{0, 0, 0, 0x60, 0, 0, 0, 0}, fiveBytes}), 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SIZE_MAX stands for the full length because a row cannot refer to the size of its own
        // bytes.
        EXPECT_EQ(SoundFileChunks::trustedLength(c.bytes), c.expected == SIZE_MAX ? c.bytes.size() : c.expected);
    }
}

// Places the same oversized list behind and ahead of the samples and watches the memory use of the
// process as well as the result.
TEST(AudioWaveformTest, AMetadataChunkThatClaimsMoreThanTheFileHoldsIsNotBelieved)
{
    const Bytes wave = test::makeWav(ramp(4800), {.channels = 1, .sampleRate = 48000});
    const auto [format, data] = waveParts(wave);
    const auto clean = runScan(wave);
    ASSERT_FALSE(clean.failure);
    // Taken after a clean scan, so what an ordinary scan needs is already part of the mark and
    // only further growth counts.
    const std::int64_t before = peakResidentBytes();

    // After the samples: the samples are read, and the list that would have been allocated whole is not.
    const auto after = runScan(riff("RIFF", joined({format, data, lyingList()})));
    ASSERT_FALSE(after.failure) << errorOf(after.failure).description();
    EXPECT_EQ(after.peaks, clean.peaks);
    // Before the samples: the file ends there for the decoder, which finds no sound in it.
    const auto ahead = runScan(riff("RIFF", joined({format, lyingList(), data})));
    EXPECT_TRUE(ahead.failure);
    EXPECT_TRUE(ahead.chunks.empty());

    // Allows 64 MiB of growth, far below the 1.5 GB that the list claims.
    EXPECT_LT(peakResidentBytes() - before, std::int64_t(64) << 20) << "no allocation of the size the file claims";
}

// No allocation grows with the document: files many times FFmpeg's limit for one allocation decode under it.
TEST(AudioWaveformTest, DocumentsLargerThanTheAllocationLimitStillDecode)
{
    constexpr std::size_t limit = std::size_t(1) << 20;
    // The limit applies to the whole process and stays in force until it is set again.
    limitFFmpegAllocations(limit);

    // Lifts the limit in a destructor, because a failed ASSERT returns from the test early and the
    // tests that follow would otherwise run under it.
    struct Restore
    {
        ~Restore() { limitFFmpegAllocations(); }
    } restore;

    const Bytes longWave = test::makeWav(test::sineTone(48000 * 30, 2, 48000), {.channels = 2});
    // Guards the premise: the file must be well above the limit, or a decoder that loaded it whole
    // could still pass.
    ASSERT_GT(longWave.size(), 4 * limit);
    const auto wave = runScan(longWave);
    ASSERT_FALSE(wave.failure) << errorOf(wave.failure).description();
    expectTiling(wave, 2048);

    // The movie demuxer (the one every movie goes through), with its sample tables.
    test::IsolatedEnvironment environment;
    const Bytes longMovieSound =
        test::encodeAudio({.encoder = "pcm_s16le", .container = "mov", .sampleRate = 48000, .seconds = 30});
    ASSERT_GT(longMovieSound.size(), 4 * limit);
    const auto movieSound = runScan(longMovieSound);
    ASSERT_FALSE(movieSound.failure) << errorOf(movieSound.failure).description();
    expectTiling(movieSound, 2048);
}
