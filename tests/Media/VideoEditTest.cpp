/*
 * Runs the video editing operations end to end on small encoded clips and measures what comes
 * back. Source movies are encoded or remuxed in memory and passed to an operation, and the bytes
 * it returns are read again by factsOf, whose durations, track counts and sizes are compared with
 * expected numbers. failureOf turns a thrown Failure into a value that can be compared. The
 * standard and silent clips are encoded once and shared by reference, so a test that alters bytes
 * works on a copy. After each test the fixture requires the temporary directory to be empty.
 */
#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Media/VideoDocumentEdit.h"
#include "Media/VideoFixtures.h"
#include "Platform/Error.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using namespace quorvel::test;
using Edit = VideoDocumentEdit;
using Failure = Edit::Failure;
using Container = Edit::Container;
using Operation = Edit::Operation;

constexpr int framesPerSecond = 25;
constexpr double oneFrame = 1.0 / framesPerSecond;

// The standard clip lasts 2.006 s (its sound); its video ends at 1.96 s, where the last frame starts.
constexpr double clipDuration = 2.006;
// A clip of 2 s at 25 frames a second has 50 frames, and the last of them starts at 49 / 25 =
// 1.96.
constexpr double clipVideoEnd = 1.96;

// Encoding waits for the first call, which comes from inside a test and so after the fixture is
// set up; a namespace-scope constant would be built before it. Initialization of a local static is
// thread-safe, which matters where two threads ask for the clip.
const MovieBytes &standardClip()
{
    static const MovieBytes clip = encodeClip(VideoClipOptions{.container = "mp4",
                                                               .width = 96,
                                                               .height = 64,
                                                               .framesPerSecond = framesPerSecond,
                                                               .seconds = 2.0});
    return clip;
}

const MovieBytes &silentClip()
{
    static const MovieBytes clip = encodeClip(VideoClipOptions{.container = "mp4",
                                                               .width = 96,
                                                               .height = 64,
                                                               .framesPerSecond = framesPerSecond,
                                                               .seconds = 1.0,
                                                               .withAudio = false});
    return clip;
}

std::vector<float> tone(double seconds, int channels, int rate)
{
    // The product is cut to whole sample frames: 0.5 s at 48000 gives 24000, and 0 s gives no
    // samples at all.
    return sineTone(std::int64_t(seconds * rate), channels, rate);
}

MovieBytes wav(double seconds, int channels = 2, int rate = 48000)
{
    // Channels and rate go both to the samples and to the header. If they differed, the file would
    // play for another length than asked.
    return makeWav(tone(seconds, channels, rate), WavOptions{.channels = channels, .sampleRate = rate});
}

// An empty result means that the body threw nothing. Exceptions other than Failure are not caught
// here and fail the test, so a cancellation or a platform error cannot pass for an editing
// failure.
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

class VideoEditTest : public ::testing::Test
{
protected:
    // Every operation leaves the temporary directory as it found it.
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so m_environment still exists
        // when the directory is listed.
        for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(std::getenv("TMPDIR")))) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }

    // The movie validates and lasts the expected time (its video the expected video time) within one frame.
    static void expectValidMovie(const MovieBytes &movie, double expectedDuration,
                                 std::optional<double> expectedVideo = std::nullopt)
    {
        EXPECT_NO_THROW(Edit::validate(movie));
        const MovieFacts facts = factsOf(movie);
        // The tolerance is 0.04 + 0.001 = 0.041 s, one frame plus a little for rounding.
        EXPECT_NEAR(facts.duration, expectedDuration, oneFrame + 1e-3);
        for (double end : facts.videoEnds) {
            EXPECT_NEAR(end, expectedVideo.value_or(expectedDuration), oneFrame + 1e-3);
        }
    }

    // Made anew for each test, before its body runs.
    IsolatedEnvironment m_environment;
};

TEST_F(VideoEditTest, TrimCopyAndRemoveKeepTheRightRanges)
{
    struct Case
    {
        const char *name;
        Operation operation;
        double from, to;
        double expected;
        double expectedVideo;
    };

    // The expected values below are built from these two constants, so the test stops here if the
    // encoder gives other lengths.
    ASSERT_NEAR(factsOf(standardClip()).duration, clipDuration, 1e-3);
    ASSERT_NEAR(factsOf(standardClip()).videoEnds.at(0), clipVideoEnd, 1e-3);
    const double D = clipDuration, V = clipVideoEnd;
    // The end at D + 0.09 is accepted and pulled back to D, leaving 2.006 - 1.0 = 1.006 s of sound
    // and 0.96 s of video. Removing 1.2 to 2.0 stops short of the end of the sound, so 0.006 s
    // survives and the result lasts 1.206 s, with its video ending at 1.2.
    const Case cases[] = {
        {"trim middle", Operation::trim, 0.5, 1.3, 0.8, 0.8},
        {"copy middle", Operation::copy, 0.5, 1.3, 0.8, 0.8},
        {"trim to an end just past the movie", Operation::trim, 1.0, D + 0.09, D - 1.0, V - 1.0},
        {"remove middle", Operation::remove, 0.5, 1.3, D - 0.8, V - 0.8},
        {"remove from the start", Operation::remove, 0, 0.6, D - 0.6, V - 0.6},
        {"remove to the end", Operation::remove, 1.2, 2.0, 1.2 + (D - 2.0), 1.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MovieBytes result = Edit::exportRange(standardClip(), Container::mp4, c.operation, c.from, c.to);
        expectValidMovie(result, c.expected, c.expectedVideo);
        const MovieFacts facts = factsOf(result);
        EXPECT_EQ(facts.videoTracks, 1);
        EXPECT_EQ(facts.audioTracks, 1);
        EXPECT_EQ(facts.width, 96);
        EXPECT_EQ(facts.height, 64);
        ASSERT_EQ(facts.audioEnds.size(), 1u);
        EXPECT_NEAR(facts.audioEnds[0], c.expected, 0.03);
    }
}

TEST_F(VideoEditTest, RefusesInvalidRanges)
{
    struct Case
    {
        const char *name;
        Operation operation;
        double from, to;
    };

    // Ordered comparisons with NaN are false, so a plain check for a reversed range would let it
    // through. The start at the end has an end within the 0.1 s allowance; once that is pulled
    // back to 2.006 nothing is left between them. An end 0.11 s past the movie is beyond the
    // allowance. Removing everything would leave no movie to return.
    const Case cases[] = {
        {"start not finite", Operation::trim, NAN, 1},
        {"end not finite", Operation::trim, 0, INFINITY},
        {"negative start", Operation::trim, -1, 1},
        {"empty", Operation::trim, 1, 1},
        {"reversed", Operation::copy, 1.5, 1},
        {"start at the end", Operation::trim, clipDuration, clipDuration + 0.05},
        {"end more than 0.1 s past", Operation::trim, 0, clipDuration + 0.11},
        {"remove everything", Operation::remove, 0, clipDuration},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { Edit::exportRange(standardClip(), Container::mp4, c.operation, c.from, c.to); }),
                  Failure::invalidRange);
    }
    // The range is well formed here, so the refusal comes from the three bytes that are no movie.
    EXPECT_EQ(failureOf([&] {
                  Edit::exportRange(MovieBytes{1, 2, 3}, Container::mp4, Operation::trim, 0, 1);
              }),
              Failure::notSelfContained);
}

TEST_F(VideoEditTest, KeepsTheDisplayTransformAndContainer)
{
    const MovieBytes rotated = encodeClip(VideoClipOptions{.container = "mov",
                                                           .width = 96,
                                                           .height = 64,
                                                           .framesPerSecond = framesPerSecond,
                                                           .seconds = 1.0,
                                                           .rotationDegrees = 90});
    const MovieBytes result = Edit::exportRange(rotated, Container::mov, Operation::trim, 0.2, 0.8);
    expectValidMovie(result, 0.6);
    EXPECT_EQ(factsOf(result).transform, factsOf(rotated).transform);
    // Without this, the comparison above would also pass if the rotation were missing from both
    // movies.
    EXPECT_FALSE(factsOf(result).transform == AffineTransform{});
    // A QuickTime movie comes back as one.
    EXPECT_EQ(std::string(result.begin() + 4, result.begin() + 8), "ftyp");
    // A box starts with a 4-byte size and a 4-byte type, so the major brand of ftyp lies in bytes
    // 8 to 11. The QuickTime brand is padded with two spaces.
    EXPECT_EQ(std::string(result.begin() + 8, result.begin() + 12), "qt  ");
}

TEST_F(VideoEditTest, AudioOnlyOrUncoveredSelectionsHaveNoVideo)
{
    // The last value of each input is its start in the new movie in seconds; the late sound
    // further down uses 1.0.
    const MovieBytes audioOnly = remux({RemuxInput{standardClip(), AVMEDIA_TYPE_AUDIO, 0}});
    EXPECT_EQ(failureOf([&] { Edit::exportRange(audioOnly, Container::mp4, Operation::trim, 0, 1); }),
              Failure::noVideo);

    // Video for the first second only, sound for two: the second second holds no video.
    const MovieBytes shortVideo =
        remux({RemuxInput{silentClip(), AVMEDIA_TYPE_VIDEO, 0}, RemuxInput{standardClip(), AVMEDIA_TYPE_AUDIO, 0}});
    // The range lies inside the movie, whose sound runs on to about 2 s, so it is not invalid. It
    // just meets no video, which ended near 1 s.
    EXPECT_EQ(failureOf([&] { Edit::exportRange(shortVideo, Container::mp4, Operation::trim, 1.2, 1.8); }),
              Failure::noVideo);
}

TEST_F(VideoEditTest, LateAudioKeepsItsPlace)
{
    // Sound starts one second into a two-second video.
    const MovieBytes late =
        remux({RemuxInput{standardClip(), AVMEDIA_TYPE_VIDEO, 0},
               RemuxInput{encodeAudio(AudioClipOptions{.container = "mp4", .seconds = 1.0}), AVMEDIA_TYPE_AUDIO, 1.0}});
    const MovieFacts source = factsOf(late);
    ASSERT_EQ(source.audioStarts.size(), 1u);
    ASSERT_NEAR(source.audioStarts[0], 1.0, 0.05);

    const MovieBytes result = Edit::exportRange(late, Container::mp4, Operation::trim, 0.5, 1.9);
    expectValidMovie(result, 1.4);
    const MovieFacts facts = factsOf(result);
    ASSERT_EQ(facts.audioEnds.size(), 1u);
    // The sound starts 0.5 s into the result and lasts 0.9 s, ending at 1.4. Had the gap before it
    // been dropped, it would end near 0.9.
    EXPECT_NEAR(facts.audioEnds[0], 1.4, 0.05);
}

TEST_F(VideoEditTest, ReplacesTheSoundtrack)
{
    struct Case
    {
        const char *name;
        double wavSeconds;
        double expectedAudioEnd;
    };

    // The cut falls at the end of the video, 1.96, and not at the clip's full 2.006 s, which came
    // from the old sound. A shorter sound is neither repeated nor padded.
    const Case cases[] = {
        {"longer sound is cut at the video's end", 3.0, clipVideoEnd},
        {"shorter sound ends early", 0.7, 0.7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Mono at 44100 here, unlike the helper's stereo at 48000, so the new sound need not come
        // in that form.
        const MovieBytes result = Edit::replaceSoundtrack(wav(c.wavSeconds, 1, 44100), standardClip(), Container::mp4);
        EXPECT_NO_THROW(Edit::validate(result));
        const MovieFacts facts = factsOf(result);
        EXPECT_EQ(facts.videoTracks, 1);
        // One track means that the new sound took the place of the old one instead of joining it.
        ASSERT_EQ(facts.audioTracks, 1);
        EXPECT_NEAR(facts.videoEnds[0], clipVideoEnd, 1e-3);
        EXPECT_NEAR(facts.audioEnds[0], c.expectedAudioEnd, 0.03);
    }
}

TEST_F(VideoEditTest, SoundtrackReplacementFailures)
{
    // One byte over the limit, with a movie that is not valid either. Getting the soundtrack
    // failure shows that the size is checked before the movie is.
    MovieBytes tooLarge(std::size_t(Edit::soundtrackClipboardLimit) + 1, 0);
    EXPECT_EQ(failureOf([&] {
                  Edit::replaceSoundtrack(tooLarge, MovieBytes{1, 2}, Container::mp4);
              }),
              Failure::soundtrackTooLarge);
    // Exactly the limit is accepted: a long WAV padded with zero samples.
    MovieBytes atLimit = wav(0.5);
    const std::size_t padding = std::size_t(Edit::soundtrackClipboardLimit) - atLimit.size();
    atLimit.resize(std::size_t(Edit::soundtrackClipboardLimit), 0);
    // The header takes 44 bytes, so the data size becomes 67108864 - 44 = 67108820. The RIFF size
    // leaves out its own first 8 bytes and is 36 more, 67108856. Both must be rewritten after the
    // resize, or the header would still describe the half second the file began with.
    const std::uint32_t dataSize = std::uint32_t(atLimit.size() - 44), riffSize = dataSize + 36;
    for (int i = 0; i < 4; ++i) {
        // WAV sizes are little-endian: i = 0 stores the lowest byte, at offset 4 for the RIFF size
        // and 40 for the data size.
        atLimit[4 + i] = std::uint8_t(riffSize >> (8 * i));
        atLimit[40 + i] = std::uint8_t(dataSize >> (8 * i));
    }
    ASSERT_GT(padding, 0u);
    EXPECT_NO_THROW(Edit::replaceSoundtrack(atLimit, standardClip(), Container::mp4));

    // A WAV of zero seconds has a header but no samples, and counts as having no sound.
    EXPECT_EQ(failureOf([&] { Edit::replaceSoundtrack(wav(0), standardClip(), Container::mp4); }),
              Failure::noSoundtrack);
    EXPECT_EQ(failureOf([&] {
                  Edit::replaceSoundtrack(wav(1), MovieBytes{0, 0, 0, 8}, Container::mp4);
              }),
              Failure::notSelfContained);
    const MovieBytes audioOnly = remux({RemuxInput{standardClip(), AVMEDIA_TYPE_AUDIO, 0}});
    EXPECT_EQ(failureOf([&] { Edit::replaceSoundtrack(wav(1), audioOnly, Container::mp4); }), Failure::noVideo);
}

TEST_F(VideoEditTest, CutsOutARange)
{
    const MovieBytes &clip = standardClip();
    // An end within 1.5 ms on either side of the duration still means the whole movie. The clip
    // then equals the source byte for byte and nothing remains, where removing the same range
    // through exportRange is refused.
    for (double end : {clipDuration, clipDuration + 0.0015, clipDuration - 0.0015}) {
        SCOPED_TRACE(end);
        const auto whole = Edit::cut(clip, Container::mp4, 0, end);
        EXPECT_TRUE(whole.remaining.empty());
        EXPECT_EQ(whole.clip, clip);
    }

    // The two halves add up to the source: 0.8 s cut out and 2.006 - 0.8 = 1.206 s kept, with the
    // kept video ending at 1.16.
    const auto middle = Edit::cut(clip, Container::mp4, 0.5, 1.3);
    expectValidMovie(middle.clip, 0.8);
    expectValidMovie(middle.remaining, clipDuration - 0.8, clipVideoEnd - 0.8);

    const auto tail = Edit::cut(clip, Container::mp4, 1.0, clipDuration);
    expectValidMovie(tail.remaining, 1.0);

    // Two milliseconds or more past the end is no longer the whole movie, and then nothing remains.
    EXPECT_EQ(failureOf([&] { Edit::cut(clip, Container::mp4, 0, clipDuration + 0.05); }), Failure::invalidRange);
    EXPECT_EQ(failureOf([&] { Edit::cut(clip, Container::mp4, 0.5, 0.5); }), Failure::invalidRange);
}

TEST_F(VideoEditTest, PastesAClipAtATime)
{
    const MovieBytes &document = standardClip();
    const MovieBytes clip = encodeClip(VideoClipOptions{.container = "mov",
                                                        .width = 96,
                                                        .height = 64,
                                                        .framesPerSecond = framesPerSecond,
                                                        .seconds = 0.6});
    // Measured instead of taken as 0.6, since the sound can run a little past the asked length, as
    // it does in the standard clip.
    const double clipLength = factsOf(clip).duration;

    struct Case
    {
        const char *name;
        double at;
        double expectedAt;
    };

    // A time slightly past the end is moved back to it: 2.086 becomes 2.006, and the result
    // reports the time really used. At 0.2 s past, checked after the loop, the paste is refused.
    const Case cases[] = {
        {"at the start", 0, 0},
        {"in the middle", 1.0, 1.0},
        {"at the end", clipDuration, clipDuration},
        {"just past the end", clipDuration + 0.08, clipDuration},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Edit::paste(clip, Container::mov, document, Container::mp4, c.at);
        EXPECT_NEAR(result.at, c.expectedAt, 1e-4);
        EXPECT_NEAR(result.duration, clipLength, 1e-4);
        // The paste adds time and overwrites nothing, so the lengths sum up. The clip is a MOV and
        // the document an MP4.
        expectValidMovie(result.movie, clipDuration + clipLength);
        const MovieFacts facts = factsOf(result.movie);
        EXPECT_EQ(facts.width, 96);
        EXPECT_EQ(facts.height, 64);
        EXPECT_EQ(facts.audioTracks, 1);
        EXPECT_NEAR(facts.frameRate, framesPerSecond, 0.5);
    }
    EXPECT_EQ(failureOf([&] { Edit::paste(clip, Container::mov, document, Container::mp4, clipDuration + 0.2); }),
              Failure::invalidRange);
    EXPECT_EQ(failureOf([&] { Edit::paste(clip, Container::mov, document, Container::mp4, -0.1); }),
              Failure::invalidRange);
    const MovieBytes soundOnly = remux({RemuxInput{standardClip(), AVMEDIA_TYPE_AUDIO, 0}});
    EXPECT_EQ(failureOf([&] { Edit::paste(soundOnly, Container::mp4, document, Container::mp4, 0); }),
              Failure::noVideo);
    EXPECT_EQ(failureOf([&] { Edit::paste(MovieBytes{1}, Container::mp4, document, Container::mp4, 0); }),
              Failure::notSelfContained);
}

TEST_F(VideoEditTest, PastesIntoAnEmptyDocument)
{
    const MovieBytes &clip = standardClip();
    // With no document and the same container the clip itself becomes the document, byte for byte.
    const auto same = Edit::paste(clip, Container::mp4, {}, Container::mp4, 0);
    EXPECT_EQ(same.movie, clip);
    EXPECT_EQ(same.at, 0);
    EXPECT_NEAR(same.duration, clipDuration, 1e-4);

    // Another container makes the bytes differ, so the length and the brand are checked instead.
    const auto converted = Edit::paste(clip, Container::mp4, {}, Container::mov, 0);
    expectValidMovie(converted.movie, clipDuration, clipVideoEnd);
    EXPECT_EQ(std::string(converted.movie.begin() + 8, converted.movie.begin() + 12), "qt  ");

    // An empty document has no video to place the clip in at 1.5 s, and the failure is noVideo,
    // not invalidRange.
    EXPECT_EQ(failureOf([&] { Edit::paste(clip, Container::mp4, {}, Container::mp4, 1.5); }), Failure::noVideo);
    const MovieBytes soundOnly = remux({RemuxInput{standardClip(), AVMEDIA_TYPE_AUDIO, 0}});
    EXPECT_EQ(failureOf([&] { Edit::paste(soundOnly, Container::mp4, {}, Container::mp4, 0); }), Failure::noVideo);
}

TEST_F(VideoEditTest, JoinFitsEveryPartIntoTheDocumentsFrame)
{
    // A 4:3 clip in a 16:9 movie is scaled to the movie's height and centred between black bars.
    const MovieBytes wide = encodeClip(VideoClipOptions{.container = "mp4",
                                                        .width = 128,
                                                        .height = 72,
                                                        .framesPerSecond = framesPerSecond,
                                                        .seconds = 0.8});
    const MovieBytes narrow = encodeClip(VideoClipOptions{.container = "mp4",
                                                          .width = 64,
                                                          .height = 48,
                                                          .framesPerSecond = 30,
                                                          .seconds = 0.8,
                                                          .withAudio = false});
    const auto joined = Edit::paste(narrow, Container::mp4, wide, Container::mp4, 0.4);
    const MovieFacts facts = factsOf(joined.movie);
    EXPECT_EQ(facts.width, 128);
    EXPECT_EQ(facts.height, 72);
    // The pasted clip has 30 frames a second, but the joined movie keeps the document's 25.
    EXPECT_NEAR(facts.frameRate, framesPerSecond, 0.5);
    // The clip occupies 0.4 to 1.2 s of the joined movie, so 0.7 s is well inside it.
    const double inClip = joined.at + 0.3;
    // The 64 by 48 picture is scaled by 72 / 48 = 1.5 to 96 by 72, leaving a bar of 16 pixels,
    // 12.5 percent of the width, on each side. The sampled strips are 10 percent wide and so lie
    // fully within the bars. Black has luma 16 in limited-range video.
    EXPECT_NEAR(meanLuma(joined.movie, inClip, 0, 0, 0.1, 1), 16, 3);
    EXPECT_NEAR(meanLuma(joined.movie, inClip, 0.9, 0, 0.1, 1), 16, 3);
    EXPECT_GT(meanLuma(joined.movie, inClip, 0.3, 0.2, 0.4, 0.6), 30);
    // At 0.1 s the document's own picture is showing, and it fills the strip that is black during
    // the clip.
    EXPECT_GT(meanLuma(joined.movie, 0.1, 0, 0, 0.1, 1), 30);

    // Sound of another rate and layout joins the document's sound.
    const MovieBytes mono = encodeClip(VideoClipOptions{.container = "mp4",
                                                        .width = 64,
                                                        .height = 48,
                                                        .framesPerSecond = 30,
                                                        .seconds = 0.5,
                                                        .sampleRate = 44100,
                                                        .channels = 1});
    const auto mixed = Edit::paste(mono, Container::mp4, wide, Container::mp4, 0.2);
    const MovieFacts mixedFacts = factsOf(mixed.movie);
    ASSERT_EQ(mixedFacts.audioTracks, 1);
    // The mono sound at 44100 must be converted to fit the one track; the end at the sum of both
    // lengths shows that neither part was lost or stretched.
    EXPECT_NEAR(mixedFacts.audioEnds[0], factsOf(wide).duration + factsOf(mono).duration, 0.05);
    expectValidMovie(mixed.movie, factsOf(wide).duration + factsOf(mono).duration);

    // A movie shown turned by a quarter makes an upright canvas with its sides swapped.
    const MovieBytes turned = encodeClip(VideoClipOptions{.container = "mov",
                                                          .width = 96,
                                                          .height = 64,
                                                          .framesPerSecond = framesPerSecond,
                                                          .seconds = 0.8,
                                                          .rotationDegrees = 90});
    const auto upright = Edit::paste(narrow, Container::mp4, turned, Container::mov, 0.8);
    const MovieFacts turnedFacts = factsOf(upright.movie);
    EXPECT_EQ(turnedFacts.width, 64);
    EXPECT_EQ(turnedFacts.height, 96);
    // The turn is drawn into the pictures, so the transform has to be the identity; keeping the
    // old one would turn the movie twice.
    EXPECT_EQ(turnedFacts.transform, AffineTransform{});
    expectValidMovie(upright.movie, factsOf(turned).duration + factsOf(narrow).duration);
}

TEST_F(VideoEditTest, EachOperationHasItsOwnWorkingFolderAndRemovesIt)
{
    MovieBytes first, second;
    // Runs at the same time as the export below, so a working folder shared by both would let one
    // disturb the other's files.
    std::thread other([&] { second = Edit::exportRange(standardClip(), Container::mp4, Operation::copy, 0, 0.5); });
    first = Edit::exportRange(standardClip(), Container::mp4, Operation::copy, 0.5, 1.0);
    // The join must come before second is read, as the other thread writes to it.
    other.join();
    expectValidMovie(first, 0.5);
    expectValidMovie(second, 0.5);

    CancellationToken cancelled;
    // Cancelled before the calls start, so each operation has to notice the token itself and throw
    // CancellationError, a type that failureOf would not catch.
    cancelled.cancel();
    EXPECT_THROW(Edit::exportRange(standardClip(), Container::mp4, Operation::trim, 0, 1, cancelled),
                 CancellationError);
    EXPECT_THROW(Edit::replaceSoundtrack(wav(1), standardClip(), Container::mp4, cancelled), CancellationError);
    // The folder is gone after a failure inside the operation too (checked on tear-down).
    EXPECT_EQ(failureOf([&] { Edit::exportRange(standardClip(), Container::mp4, Operation::trim, 0, 9); }),
              Failure::invalidRange);
}

// Damaged media (box structure intact or not) fails with an error, never with a crash.
TEST_F(VideoEditTest, SurvivesDamagedMovies)
{
    std::uint32_t seed = 12345;
    // A fixed seed gives the same damage on each run, so a failing round can be repeated. The
    // unsigned arithmetic wraps modulo 2^32 by design, and the shift drops the low 8 bits, which
    // repeat with short periods in such a generator.
    const auto random = [&](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    const MovieBytes &clip = standardClip();
    int accepted = 0;
    for (int round = 0; round < 24; ++round) {
        MovieBytes damaged = clip;
        const int changes = 1 + int(random(8));
        for (int i = 0; i < changes; ++i) {
            // The right side of an assignment is evaluated first, so the new byte is drawn before
            // its position. Splitting the line in the other order would change the damage in all
            // later steps.
            damaged[random(std::uint32_t(damaged.size()))] = std::uint8_t(random(256));
        }
        SCOPED_TRACE(round);
        // The first operation that throws ends the round. Failure and Error are both acceptable
        // answers to damaged input; another exception type would escape and fail the test.
        try {
            Edit::timeline(damaged, Container::mp4, 8, [](Edit::TimelineUpdate) {});
            Edit::exportRange(damaged, Container::mp4, Operation::trim, 0.2, 0.6);
            Edit::copySoundtrack(damaged, Container::mp4, 0.2, 0.6);
            // Reached only when all three operations went through.
            ++accepted;
        } catch (const Failure &) {
        } catch (const Error &) {
        }
    }
    EXPECT_GT(accepted, 0); // most damage to the media data still decodes
}

} // namespace
} // namespace quorvel
