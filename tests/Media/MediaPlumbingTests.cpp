/*
 * Checks the layers under the media code: turning FFmpeg status codes into errors, demuxing from a
 * byte vector, naming a type by its leading bytes, and streaming values from a producer to
 * handlers. The stream tests share ContextFixture, which gives each test its own GMainContext. A
 * producer publishes values, and the handlers run on the test's thread while it drives that
 * context. That is why the handlers write to plain locals, while flags set inside a producer are
 * atomic. A stream has to be gone before the locals its handlers captured.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Media/FFmpeg.h"
#include "Media/MediaStream.h"
#include "Media/MemoryIO.h"
#include "Media/TypeSniffer.h"
#include "MediaFixtures.h"
#include "Platform/FileError.h"
#include "Platform/TypeRegistry.h"
#include "Support/MainLoop.h"
#include "TemporaryFolder.h"

using namespace quorvel;

namespace {

using test::spinUntil;

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A literal with embedded zero bytes, whole.
template <std::size_t N>
std::vector<std::uint8_t> bytesOf(const char (&text)[N])
{
    // N counts the literal's closing zero byte, so N - 1 drops it and keeps the zeros inside:
    // "II*\0\x08\0\0\0" has N = 9 and gives 8 bytes. A literal matches this overload exactly and
    // so never goes through string_view, which would stop at the first zero.
    return std::vector<std::uint8_t>(text, text + N - 1);
}

struct ContextFixture : ::testing::Test
{
    GMainContext *context = g_main_context_new();

    // Runs after the test body has returned, when the stream and the locals its handlers captured
    // are already destroyed. Passing FALSE keeps an iteration from blocking, so the loop ends as
    // soon as nothing is ready.
    ~ContextFixture() override
    {
        // Let pending deliveries run (and drop their references) before the context goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }
};

} // namespace

TEST(FFmpegTest, CheckedPassesResultsAndThrowsStatusErrors)
{
    EXPECT_EQ(checked(7, "step"), 7);
    try {
        // AVERROR codes are negative while 7 is an ordinary positive result, so the sign separates
        // the two outcomes.
        checked(AVERROR_INVALIDDATA, "open input");
        FAIL() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.domain(), mediaStatusErrorDomain);
        EXPECT_EQ(error.code(), AVERROR_INVALIDDATA);
        // Looks for the step's name inside the text, which leaves the rest of the wording free to
        // change.
        EXPECT_NE(error.description().find("open input"), std::string::npos);
    }
    const Error corrupt = fileReadCorruptFileError();
    EXPECT_TRUE(FileError::is(corrupt, FileError::readCorruptFile));
    EXPECT_EQ(corrupt.description(), "The file couldn’t be opened because it isn’t in the correct format.");
}

TEST(MemoryInputTest, ReadsWhitelistedContainersFromMemory)
{
    test::IsolatedEnvironment environment;
    // 4800 frames at 48000 a second make 0.1 s of sound. The channel count is given to the samples
    // and again to the header, and the two must agree.
    const auto wav = test::makeWav(test::sineTone(4800, 2, 48000), {.channels = 2});
    MemoryInput wavInput(wav, audioDemuxers);
    ASSERT_NE(wavInput.context(), nullptr);
    EXPECT_STREQ(wavInput.context()->iformat->name, "wav");
    ASSERT_GE(avformat_find_stream_info(wavInput.context(), nullptr), 0);
    EXPECT_EQ(wavInput.context()->streams[0]->codecpar->ch_layout.nb_channels, 2);

    const auto clip = test::encodeClip({.container = "mp4", .seconds = 0.4});
    MemoryInput clipInput(clip, videoDemuxers);
    ASSERT_GE(avformat_find_stream_info(clipInput.context(), nullptr), 0);
    EXPECT_EQ(clipInput.context()->nb_streams, 2u);

    // Every packet is read through the memory callbacks, up to the end.
    Packet packet = makePacket();
    int packets = 0;
    // A negative result ends the loop for a read error as well as for the end of the data, so the
    // count below is what shows that reading really got somewhere.
    while (av_read_frame(clipInput.context(), packet.get()) >= 0) {
        ++packets;
        // The packet is reused for each read, so its reference to the data must be released before
        // the next one.
        av_packet_unref(packet.get());
    }
    EXPECT_GT(packets, 10);
}

TEST(MemoryInputTest, RefusesOtherContainersAndGarbage)
{
    test::IsolatedEnvironment environment;
    const auto clip = test::encodeClip({.container = "mov", .seconds = 0.2, .withAudio = false});
    const auto wav = test::makeWav(test::sineTone(100, 1, 8000), {.sampleRate = 8000});

    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::string_view whitelist;
    };

    const Case cases[] = {
        {"movie where only sound is allowed", clip, "wav"},
        {"sound where only movies are allowed", wav, videoDemuxers},
        {"empty", {}, audioDemuxers},
        {"text", bytesOf("hello, this is not a sound file at all"), audioDemuxers},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Opening happens in the constructor, so the refusal has to come from here, before any
            // stream information is asked for.
            MemoryInput input(c.bytes, c.whitelist);
            FAIL() << "opened";
        } catch (const Error &error) {
            EXPECT_EQ(error.domain(), mediaStatusErrorDomain);
            EXPECT_LT(error.code(), 0);
        }
    }
}

TEST(TypeSnifferTest, NamesTypesBySignature)
{
    std::vector<std::uint8_t> icon(22, 0);
    icon[2] = 1;
    icon[4] = 1;
    icon[18] = 22;
    std::vector<std::uint8_t> bitmap(30, 0);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    bitmap[14] = 40;
    // Builds 24 bytes, matching the 0x18 in the size field: size, "ftyp", major brand, four zero
    // bytes, one compatible brand and "abcd", at 4 bytes each. The explicit lengths of 4 are
    // needed because a string made from a bare literal would end at its first zero. Without a
    // second argument the major brand is repeated as the compatible one.
    const auto box = [](std::string_view major, std::string_view compatible = "") {
        std::string text = std::string("\0\0\0\x18", 4) + "ftyp" + std::string(major) + std::string("\0\0\0\0", 4) +
                           std::string(compatible.empty() ? major : compatible) + "abcd";
        return bytesOf(text);
    };

    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> type;
    };

    // Some rows guard an order of decisions. "mif1" with a compatible "heic" stays HEIF, so a
    // known major brand wins, while the unknown "zzzz" falls back to "mp42". WebP and WAV both
    // start with RIFF and differ only from byte 8 on.
    const Case cases[] = {
        {"png", bytesOf("\x89PNG\r\n\x1A\n...."), UTType::png},
        {"jpeg", bytesOf("\xFF\xD8\xFF\xE0"), UTType::jpeg},
        {"gif", bytesOf("GIF89a...."), UTType::gif},
        {"webp", bytesOf("RIFF\x10\0\0\0WEBPVP8 "), UTType::webP},
        {"wav", bytesOf("RIFF\x10\0\0\0WAVEfmt "), UTType::wav},
        {"tiff", bytesOf("II*\0\x08\0\0\0"), UTType::tiff},
        {"pdf", bytesOf("%PDF-1.7"), UTType::pdf},
        {"heic", box("heic"), UTType::heic},
        {"mif1", box("mif1", "heic"), UTType::heif},
        {"msf1", box("msf1"), heicsTypeIdentifier},
        {"avif", box("avif"), avifTypeIdentifier},
        {"mp4", box("isom"), UTType::mpeg4Movie},
        {"quicktime", box("qt  "), UTType::quickTimeMovie},
        {"unknown brand with a known compatible one", box("zzzz", "mp42"), UTType::mpeg4Movie},
        {"icon", icon, UTType::ico},
        {"bitmap", bitmap, UTType::bmp},
        {"svg", bytesOf("\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<svg xmlns=\"\"/>"), UTType::svg},
        {"plain text", bytesOf("just some words"), std::nullopt},
        {"empty", {}, std::nullopt},
        {"short png signature", bytesOf("\x89PN"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypeSniffer::sniff(c.bytes), c.type);
    }
}

using MediaStreamTest = ContextFixture;

TEST_F(MediaStreamTest, DeliversElementsInOrderOnTheContextThenFinishes)
{
    std::vector<int> received;
    std::vector<std::thread::id> threads;
    bool finished = false;
    std::exception_ptr failure;
    // Declared after the locals its handlers capture, so it is destroyed before them.
    MediaStream<int> stream(
        [](const MediaStream<int>::Publish &publish, const CancellationToken &) {
            for (int i = 0; i < 500; ++i) {
                publish(i);
            }
        },
        {.element =
             [&](int value) {
                 received.push_back(value);
                 threads.push_back(std::this_thread::get_id());
             },
         .finished =
             [&](std::exception_ptr error) {
                 finished = true;
                 failure = error;
             }},
        context);
    ASSERT_TRUE(spinUntil([&] { return finished; }, std::chrono::seconds(5), context));
    EXPECT_TRUE(stream.isFinished());
    EXPECT_FALSE(failure);
    // Stops the test on a wrong count, since the loop below indexes both vectors up to 499.
    ASSERT_EQ(received.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(received[i], i);
        ASSERT_EQ(threads[i], std::this_thread::get_id());
    }
}

TEST_F(MediaStreamTest, FinishesWithTheProducersError)
{
    std::vector<int> received;
    std::exception_ptr failure;
    MediaStream<int> stream(
        [](const MediaStream<int>::Publish &publish, const CancellationToken &) {
            publish(1);
            throw Error("Test", 3, "broken");
        },
        {.element = [&](int value) { received.push_back(value); },
         .finished = [&](std::exception_ptr error) { failure = error; }},
        context);
    // The pointer doubles as the finished flag: a finish without an error would leave it null and
    // run into the five-second limit.
    ASSERT_TRUE(spinUntil([&] { return failure != nullptr; }, std::chrono::seconds(5), context));
    EXPECT_EQ(received, std::vector<int>{1});
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), 3);
    }
}

TEST_F(MediaStreamTest, DroppingTheStreamCancelsTheProducerAndSilencesHandlers)
{
    std::atomic<bool> producerSawCancellation = false;
    std::atomic<bool> producerEnded = false;
    int elements = 0;
    bool finished = false;
    {
        MediaStream<int> stream(
            [&](const MediaStream<int>::Publish &publish, const CancellationToken &cancellation) {
                // With at least 50 microseconds per step, 100000 steps take 5 s or more, so the
                // producer is still running when the stream is dropped.
                for (int i = 0; i < 100000; ++i) {
                    if (cancellation.isCancelled()) {
                        producerSawCancellation = true;
                        break;
                    }
                    publish(i);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                // Set before the throw below, which would skip it. The cancellation error must not
                // reach the finished handler either.
                producerEnded = true;
                cancellation.throwIfCancelled();
            },
            {.element = [&](int) { ++elements; }, .finished = [&](std::exception_ptr) { finished = true; }}, context);
        ASSERT_TRUE(spinUntil([&] { return elements > 0; }, std::chrono::seconds(5), context));
    }
    // Taken after the stream's destruction, so a delivery from here on would push the count past
    // it.
    const int seen = elements;
    ASSERT_TRUE(spinUntil([&] { return producerEnded.load(); }, std::chrono::seconds(5), context));
    EXPECT_TRUE(producerSawCancellation);
    // Deliveries that were already queued are dropped too.
    for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(context, FALSE);
    }
    EXPECT_EQ(elements, seen);
    EXPECT_FALSE(finished);
}

TEST_F(MediaStreamTest, AHandlerMayDropItsOwnStream)
{
    std::optional<MediaStream<int>> stream;
    int elements = 0;
    bool finished = false;
    // Handlers is spelled out because emplace forwards its arguments and cannot deduce a type from
    // a bare braced list.
    stream.emplace(
        [](const MediaStream<int>::Publish &publish, const CancellationToken &) {
            for (int i = 0; i < 10; ++i) {
                publish(i);
            }
        },
        MediaStream<int>::Handlers{.element =
                                       [&](int) {
                                           ++elements;
                                           // Destroys the stream while its own handler is running.
                                           // The count goes up first, so the handler touches
                                           // nothing after the reset.
                                           stream.reset();
                                       },
                                   .finished = [&](std::exception_ptr) { finished = true; }},
        context);
    ASSERT_TRUE(spinUntil([&] { return elements > 0; }, std::chrono::seconds(5), context));
    // The sleeps give the producer at least 50 ms to queue its other nine values, none of which
    // may arrive.
    for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(context, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(elements, 1);
    EXPECT_FALSE(finished);
}
