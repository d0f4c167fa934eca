/*
 * Exercises the timeline and soundtrack copying of VideoDocumentEdit on small movies built in
 * memory. Clips are encoded once, then remuxed with generated sound or patched at box level to
 * reach the special cases. The timeline publishes its updates through a callback in a fixed order:
 * soundtrack, filmstrip, then a waveform result if there is enabled sound. The tests therefore
 * read updates by position and check the count first. Expected failures are compared by their
 * case, and after each test the temporary directory must be empty.
 */
#include <cmath>
#include <cstring>

#include <glib.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "Media/MovieBoxes.h"
#include "Media/VideoDocumentEdit.h"
#include "Media/VideoFixtures.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using namespace quorvel::test;
using Edit = VideoDocumentEdit;
using Failure = Edit::Failure;
using Container = Edit::Container;
using Update = Edit::TimelineUpdate;

// Encoded on first use and shared by the tests, so a test that alters the bytes has to work on a
// copy. At 25 frames per second, two seconds make 50 pictures.
const MovieBytes &clipWithSound()
{
    static const MovieBytes clip = encodeClip(
        VideoClipOptions{.container = "mp4", .width = 96, .height = 64, .framesPerSecond = 25, .seconds = 2.0});
    return clip;
}

const MovieBytes &clipWithoutSound()
{
    static const MovieBytes clip = encodeClip(VideoClipOptions{.container = "mp4",
                                                               .width = 96,
                                                               .height = 64,
                                                               .framesPerSecond = 25,
                                                               .seconds = 1.0,
                                                               .withAudio = false});
    return clip;
}

// A 16-bit WAV of `seconds` at `rate` whose samples are `value` from `from` to `to` seconds and silent elsewhere.
MovieBytes pcm(double seconds, int rate, int channels, double from, double to, std::int16_t value)
{
    // The product is truncated to whole frames: 0.5 s at 8000 gives 4000. The header needs the
    // size of the data in bytes, at two bytes per sample, before any sample is written.
    const auto frames = std::int64_t(seconds * rate);
    MovieBytes bytes = Edit::waveHeader(frames * channels * 2, rate, channels);
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const double time = double(frame) / rate;
        // The end is exclusive. With a range of 0 to 0.5 s at 8000, frame 3999 carries the value
        // and frame 4000 is silent.
        const std::int16_t sample = time >= from && time < to ? value : 0;
        for (int channel = 0; channel < channels; ++channel) {
            // WAV samples are little-endian, so the low byte goes first.
            bytes.push_back(std::uint8_t(sample & 0xFF));
            bytes.push_back(std::uint8_t((sample >> 8) & 0xFF));
        }
    }
    return bytes;
}

// Keeps the updates in publishing order. If the timeline throws, the collected updates are lost,
// so tests that count updates before a failure pass their own callback.
std::vector<Update> timelineOf(const MovieBytes &movie, int thumbnails = 8, Container container = Container::mp4)
{
    std::vector<Update> updates;
    Edit::timeline(movie, container, thumbnails, [&](Update update) { updates.push_back(std::move(update)); });
    return updates;
}

// Checks for the JPEG start marker before decoding. An image that can't be loaded gives 0 by 0,
// which then fails the caller's size comparison.
std::pair<int, int> jpegSize(const std::string &base64)
{
    gsize length = 0;
    guchar *bytes = g_base64_decode(base64.c_str(), &length);
    EXPECT_GE(length, 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    VipsImage *image = vips_image_new_from_buffer(bytes, length, "", nullptr);
    std::pair<int, int> size{0, 0};
    if (image) {
        size = {vips_image_get_width(image), vips_image_get_height(image)};
        g_object_unref(image);
    }
    // The image reads from this buffer without copying it, so the buffer is freed after the image
    // is released.
    g_free(bytes);
    return size;
}

// Gives nothing when the body completes. Exceptions other than Failure pass through and fail the
// test, so a broken fixture isn't mistaken for an expected failure.
template <typename Body>
std::optional<Failure::Case> failureOf(Body &&body)
{
    try {
        body();
        return std::nullopt;
    } catch (const Failure &failure) {
        return failure.value();
    }
}

class VideoTimelineTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the isolated environment is still in
        // place when its temporary directory is listed.
        for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(std::getenv("TMPDIR")))) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }

    IsolatedEnvironment m_environment;
};

TEST_F(VideoTimelineTest, ThumbnailCountAndTolerance)
{
    // Requests are clamped to the range 8 to 32, including zero and negative ones.
    const std::pair<int, int> counts[] = {{0, 8}, {1, 8}, {8, 8}, {20, 20}, {100, 32}, {-5, 8}};
    for (const auto &[requested, expected] : counts) {
        SCOPED_TRACE(requested);
        EXPECT_EQ(Edit::filmstripCount(requested), expected);
    }
    // Both values fit a quarter of the thumbnail spacing with a ceiling of 0.12 s. Ten seconds
    // over 8 would give 0.3125 and is capped, while 0.8 over 8 gives 0.025.
    EXPECT_DOUBLE_EQ(Edit::thumbnailTolerance(10, 8), 0.12);
    EXPECT_NEAR(Edit::thumbnailTolerance(0.8, 8), 0.025, 1.0 / 1200);
}

TEST_F(VideoTimelineTest, PublishesSoundtrackFilmstripAndWaveform)
{
    const auto updates = timelineOf(clipWithSound(), 20);
    ASSERT_EQ(updates.size(), 3u);

    const auto &soundtrack = std::get<Update::Soundtrack>(updates[0].value);
    ASSERT_EQ(soundtrack.encodings.size(), 1u);
    ASSERT_TRUE(soundtrack.encodings[0].has_value());
    EXPECT_EQ(soundtrack.encodings[0]->sampleRate, 48000);
    EXPECT_EQ(soundtrack.encodings[0]->channels, 2);

    const auto &filmstrip = std::get<Update::Filmstrip>(updates[1].value);
    ASSERT_EQ(filmstrip.thumbnails.size(), 20u);
    for (const auto &thumbnail : filmstrip.thumbnails) {
        ASSERT_FALSE(thumbnail.empty());
        // The clip already fits the 160 by 90 box, so it keeps its size and isn't enlarged.
        EXPECT_EQ(jpegSize(thumbnail), std::make_pair(96, 64));
    }
    // The gradient moves, so thumbnails at different times differ.
    EXPECT_NE(filmstrip.thumbnails.front(), filmstrip.thumbnails.back());

    const auto &waveform = std::get<Update::Waveform>(updates[2].value);
    // The peaks divide the whole duration into 1024 buckets, so index 512 lies in the middle of
    // the clip. The wide tolerance there leaves room for lossy sound coding.
    ASSERT_EQ(waveform.peaks.size(), 1024u);
    for (double peak : waveform.peaks) {
        ASSERT_GE(peak, 0);
        ASSERT_LE(peak, 1);
    }
    // A tone of half amplitude throughout.
    EXPECT_NEAR(waveform.peaks[512], 0.5, 0.1);
}

TEST_F(VideoTimelineTest, ThumbnailsAreUprightAndFitTheBox)
{
    const MovieBytes turned = encodeClip(VideoClipOptions{.container = "mov",
                                                          .width = 96,
                                                          .height = 64,
                                                          .framesPerSecond = 25,
                                                          .seconds = 1.0,
                                                          .withAudio = false,
                                                          .rotationDegrees = 90});
    const auto updates = timelineOf(turned, 8, Container::mov);
    // Without sound there are two updates: a soundtrack with no encodings and the filmstrip. No
    // waveform update follows, not even an unavailable one.
    ASSERT_EQ(updates.size(), 2u);
    const auto &filmstrip = std::get<Update::Filmstrip>(updates[1].value);
    ASSERT_EQ(filmstrip.thumbnails.size(), 8u);
    // Shown as 64 by 96, fitted into 160 by 90.
    EXPECT_EQ(jpegSize(filmstrip.thumbnails[3]), std::make_pair(60, 90));

    const MovieBytes large = encodeClip(VideoClipOptions{.container = "mp4",
                                                         .width = 320,
                                                         .height = 240,
                                                         .framesPerSecond = 25,
                                                         .seconds = 0.5,
                                                         .withAudio = false});
    const auto largeUpdates = timelineOf(large);
    // The tighter side decides the scale: 90/240 is 0.375 against 160/320 at 0.5, so 320 by 240
    // becomes 120 by 90.
    EXPECT_EQ(jpegSize(std::get<Update::Filmstrip>(largeUpdates[1].value).thumbnails[0]), std::make_pair(120, 90));
}

TEST_F(VideoTimelineTest, SilentOrDisabledSoundHasNoWaveform)
{
    // A missing sound track and a disabled one must look the same to the caller. Track 1 of the
    // clip is its sound, after the video at 0.
    for (const auto &movie : {clipWithoutSound(), withTrackEnabled(clipWithSound(), 1, false)}) {
        const auto updates = timelineOf(movie);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_TRUE(std::get<Update::Soundtrack>(updates[0].value).encodings.empty());
        EXPECT_EQ(std::get<Update::Filmstrip>(updates[1].value).thumbnails.size(), 8u);
    }
    // These bytes form a single well-formed but empty box of 8 bytes. With no movie header in it,
    // the document is refused as a whole.
    EXPECT_EQ(failureOf([] { timelineOf(MovieBytes{0, 0, 0, 8, 'm', 'd', 'a', 't'}); }), Failure::notSelfContained);
}

// The publish callback runs while the operation's working folder exists: it is private to the user and holds the
// document as "source.<ext>".
TEST_F(VideoTimelineTest, WorksInAnOwnerOnlyFolder)
{
    std::vector<std::filesystem::path> seen;
    Edit::timeline(clipWithoutSound(), Container::mp4, 8, [&](Update) {
        for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(std::getenv("TMPDIR")))) {
            seen.push_back(entry.path());
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.rfind("QuorvelVideo-", 0), 0u) << name;
            EXPECT_EQ(name.size(), std::string("QuorvelVideo-").size() + 36) << name;
            // The whole name is upper-cased and its 13-character prefix put back. Equality then
            // means that the 36 characters after the prefix contain no lower-case letters.
            EXPECT_EQ(name, [&] {
                std::string upper = name;
                for (char &c : upper) {
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                }
                return upper.replace(0, 13, "QuorvelVideo-");
            }());
            // The comparison is exact, so any permission for group or others fails it.
            EXPECT_EQ(std::filesystem::status(entry.path()).permissions(), std::filesystem::perms::owner_all);
            EXPECT_TRUE(std::filesystem::exists(entry.path() / "source.mp4"));
        }
    });
    EXPECT_EQ(seen.size(), 2u); // one folder, seen at each of the two updates
    if (seen.size() == 2) {
        EXPECT_EQ(seen[0], seen[1]);
    }
}

TEST_F(VideoTimelineTest, CancellationStopsThePublishing)
{
    CancellationToken token;
    int published = 0;
    EXPECT_THROW(Edit::timeline(
                     clipWithSound(), Container::mp4, 8,
                     [&](Update) {
                         ++published;
                         // Cancelling from inside the first callback lets the soundtrack update
                         // through, and the filmstrip must not follow. The count of 1 checks that
                         // the work stops between updates and not merely at the end.
                         token.cancel();
                     },
                     token),
                 CancellationError);
    EXPECT_EQ(published, 1);
}

// Sound with more channels than the waveform reads fails there, not the timeline; copying it fails too.
TEST_F(VideoTimelineTest, UnreadableSoundMakesTheWaveformUnavailable)
{
    // The sound has 33 channels. The track still counts in the soundtrack update, and the
    // filmstrip still arrives before the waveform is reported unavailable.
    const MovieBytes movie = remux({RemuxInput{clipWithoutSound(), AVMEDIA_TYPE_VIDEO, 0},
                                    RemuxInput{pcm(0.5, 8000, 33, 0, 0.5, 100), AVMEDIA_TYPE_AUDIO, 0}},
                                   "mov");
    const auto updates = timelineOf(movie, 8, Container::mov);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(std::get<Update::Soundtrack>(updates[0].value).encodings.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Update::WaveformUnavailable>(updates[2].value));
    // The range lies within the one-second video, so the failure comes from the sound and not from
    // the range.
    EXPECT_EQ(failureOf([&] { Edit::copySoundtrack(movie, Container::mov, 0, 0.5); }), Failure::noSoundtrack);
}

TEST_F(VideoTimelineTest, AMovieWithoutDurationHasNoVideo)
{
    MovieBytes movie = clipWithSound();
    MovieBoxes walker(movie);
    const auto moov = MovieBoxes::one("moov", walker.boxes(0, movie.size()));
    const auto mvhd = MovieBoxes::one("mvhd", walker.children(moov));
    ASSERT_EQ(movie[mvhd.bodyBegin], 0); // version 0: a 32-bit duration at byte 16
    // Zeroing the four bytes in place keeps all box sizes and offsets valid. The movie stays
    // readable, and just the duration in its movie header is gone.
    std::fill_n(movie.begin() + std::ptrdiff_t(mvhd.bodyBegin + 16), 4, 0);
    // The counter lives outside the call so that it survives the exception. It shows that the
    // duration is checked before anything is published.
    int published = 0;
    EXPECT_EQ(failureOf([&] { Edit::timeline(movie, Container::mp4, 8, [&](Update) { ++published; }); }),
              Failure::noVideo);
    EXPECT_EQ(published, 0);
}

TEST_F(VideoTimelineTest, WaveformTakesTheLouderTrackPerBucket)
{
    // Full-scale negative samples in the first half of one track, a quarter of full scale in the second half of
    // the other.
    // The muxer enables only the first track of a kind; the second is enabled by hand.
    const MovieBytes movie =
        withTrackEnabled(remux({RemuxInput{clipWithoutSound(), AVMEDIA_TYPE_VIDEO, 0},
                                RemuxInput{pcm(1.0, 8000, 1, 0, 0.5, -32768), AVMEDIA_TYPE_AUDIO, 0},
                                RemuxInput{pcm(1.0, 8000, 2, 0.5, 1.0, 8192), AVMEDIA_TYPE_AUDIO, 0}},
                               "mov"),
                         2, true);
    const auto updates = timelineOf(movie, 8, Container::mov);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(std::get<Update::Soundtrack>(updates[0].value).encodings.size(), 2u);
    const auto &peaks = std::get<Update::Waveform>(updates[2].value).peaks;
    ASSERT_EQ(peaks.size(), 1024u);
    // Bucket 512 of 1024 falls at 0.5 s, so 10 and 400 lie in the loud half and 600 and 1000 in
    // the quiet one. The value -32768 must count as exactly 1.0, although its magnitude doesn't
    // fit in 16 bits; 8192/32768 is 0.25. The silence of the other track must not lower either
    // peak.
    EXPECT_DOUBLE_EQ(peaks[10], 1.0);
    EXPECT_DOUBLE_EQ(peaks[400], 1.0);
    EXPECT_DOUBLE_EQ(peaks[600], 0.25);
    EXPECT_DOUBLE_EQ(peaks[1000], 0.25);
}

TEST_F(VideoTimelineTest, CopiesTheSoundtrackOfARangeAsWav)
{
    const MovieBytes wav = Edit::copySoundtrack(clipWithSound(), Container::mp4, 0.25, 1.25);
    const std::uint32_t rate = 48000;
    // One second of 16-bit stereo is 48000 frames of 4 bytes, after a header of 44 bytes.
    ASSERT_EQ(wav.size(), 44 + 4 * rate);
    const MovieBytes header = Edit::waveHeader(4 * rate, rate, 2);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
    // Assembles a little-endian 32-bit value byte by byte, independent of alignment and of the
    // machine's byte order.
    const auto word = [&](std::size_t at) {
        return std::uint32_t(wav[at]) | std::uint32_t(wav[at + 1]) << 8 | std::uint32_t(wav[at + 2]) << 16 |
               std::uint32_t(wav[at + 3]) << 24;
    };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file, so it is 44 - 8 = 36 plus the data.
    EXPECT_EQ(word(4), 36 + 4 * rate);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(word(16), 16u);
    EXPECT_EQ(word(24), rate);
    EXPECT_EQ(word(28), 4 * rate);
    // A frame takes 4 bytes, two channels of two bytes each. The next field checked is the bits
    // per sample.
    EXPECT_EQ(wav[32], 4);
    EXPECT_EQ(wav[34], 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(word(40), 4 * rate);

    // The copied samples are exactly the track's: full scale in the first half second, silence after.
    const MovieBytes pcmMovie = remux({RemuxInput{clipWithoutSound(), AVMEDIA_TYPE_VIDEO, 0},
                                       RemuxInput{pcm(1.0, 8000, 1, 0, 0.5, -32768), AVMEDIA_TYPE_AUDIO, 0}},
                                      "mov");
    const MovieBytes exact = Edit::copySoundtrack(pcmMovie, Container::mov, 0.25, 0.75);
    ASSERT_EQ(exact.size(), 44u + 2 * 4000);
    const auto sample = [&](std::size_t frame) {
        // The bytes are combined as an int and then narrowed, which brings back the sign: 0x8000
        // becomes -32768.
        return std::int16_t(exact[44 + 2 * frame] | exact[45 + 2 * frame] << 8);
    };
    EXPECT_EQ(sample(0), -32768);
    EXPECT_EQ(sample(1999), -32768);
    // Frame 2000 of the copy is at 0.25 + 2000/8000 = 0.5 s, where the loud part ends. The cut
    // must therefore be exact to the frame.
    EXPECT_EQ(sample(2000), 0);
    EXPECT_EQ(sample(3999), 0);
}

TEST_F(VideoTimelineTest, SoundtrackCopyFillsWhereTheTrackIsSilent)
{
    // The sound starts one second into the video: copying 0.5 to 1.5 gives half a second of silence first.
    const MovieBytes late = remux({RemuxInput{clipWithSound(), AVMEDIA_TYPE_VIDEO, 0},
                                   RemuxInput{pcm(1.0, 8000, 1, 0, 1.0, 1000), AVMEDIA_TYPE_AUDIO, 1.0}},
                                  "mov");
    const MovieBytes wav = Edit::copySoundtrack(late, Container::mov, 0.5, 1.5);
    ASSERT_EQ(wav.size(), 44u + 2 * 8000);
    const auto sample = [&](std::size_t frame) { return std::int16_t(wav[44 + 2 * frame] | wav[45 + 2 * frame] << 8); };
    EXPECT_EQ(sample(0), 0);
    // Silence should end at frame 4000. The checks stay ten frames away on both sides, so a slight
    // shift of the track's start is tolerated.
    EXPECT_EQ(sample(3990), 0);
    EXPECT_EQ(sample(4010), 1000);
    EXPECT_EQ(sample(7999), 1000);

    // A range that ends before the sound begins is refused instead of giving a file of pure
    // silence.
    EXPECT_EQ(failureOf([&] { Edit::copySoundtrack(late, Container::mov, 0, 0.5); }), Failure::noSoundtrack);
}

TEST_F(VideoTimelineTest, SoundtrackCopyFailures)
{
    struct Case
    {
        const char *name;
        MovieBytes movie;
        double from, to;
        Failure::Case expected;
    };

    // The first and last cases use the same bad bytes. An empty range is reported before the bytes
    // are looked at, while a usable range gets as far as opening the movie. The clip with sound
    // lasts about two seconds, so a start at 3 lies beyond it.
    const Case cases[] = {
        {"empty range, even for bad bytes", MovieBytes{1, 2, 3}, 2, 2, Failure::invalidRange},
        {"negative start", clipWithSound(), -1, 1, Failure::invalidRange},
        {"start not finite", clipWithSound(), NAN, 1, Failure::invalidRange},
        {"start after the video", clipWithSound(), 3, 4, Failure::invalidRange},
        {"no sound", clipWithoutSound(), 0, 1, Failure::noSoundtrack},
        {"bad bytes", MovieBytes{1, 2, 3}, 0, 1, Failure::notSelfContained},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { Edit::copySoundtrack(c.movie, Container::mp4, c.from, c.to); }), c.expected);
    }
    // 1/60000 s at 8000 frames per second rounds to no frame at all.
    const MovieBytes slow = remux({RemuxInput{clipWithoutSound(), AVMEDIA_TYPE_VIDEO, 0},
                                   RemuxInput{pcm(1.0, 8000, 1, 0, 1, 100), AVMEDIA_TYPE_AUDIO, 0}},
                                  "mov");
    // The range is positive and inside the video, yet 8000/60000 is about 0.13 of a frame. The
    // check must therefore also be made on the rounded frame count.
    EXPECT_EQ(failureOf([&] { Edit::copySoundtrack(slow, Container::mov, 0.5, 0.5 + 1.0 / 60000); }),
              Failure::invalidRange);
    // An end past the video is pulled back to its end.
    const MovieBytes clamped = Edit::copySoundtrack(clipWithSound(), Container::mp4, 1.5, 9);
    // Removing the header and dividing by 4 bytes per frame and 48000 frames per second gives
    // seconds. The expected 0.506 puts the movie's end near 2.006 s, slightly past the nominal
    // 2.0.
    EXPECT_NEAR(double(clamped.size() - 44) / 4 / 48000, 0.506, 0.002);
}

} // namespace
} // namespace quorvel
