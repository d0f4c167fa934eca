/*
 * Replaces the sound of a movie and copies a stretch of its sound out as a WAV file in memory.
 * replaceSoundtrack() first encodes the given sound to a temporary file and then combines that
 * with the movie's video, taking both in copy mode. copySoundtrack() goes the other way: it
 * receives decoded blocks from readPCM16() and places them by time behind a header from
 * waveHeader(). Both are bound by soundtrackClipboardLimit.
 */
#include "Media/VideoDocumentEdit.h"

#include <cmath>
#include <cstring>

#include "Media/VideoDocumentEditPrivate.h"

namespace quorvel {

using namespace videoedit;

// The movie's own audio tracks are not carried over: the plan holds its video tracks and the new
// sound, nothing else. The size is checked before any file is written.
VideoDocumentEdit::Bytes VideoDocumentEdit::replaceSoundtrack(ByteView soundtrack, ByteView movie, Container container,
                                                              const CancellationToken &cancellation)
{
    if (std::int64_t(soundtrack.size()) > soundtrackClipboardLimit) {
        throw Failure(Failure::soundtrackTooLarge);
    }
    Bytes result;
    withLocalSource(movie, container, cancellation, [&](const MovieAsset &asset, const std::filesystem::path &folder) {
        RenderPlan plan;
        MediaTime videoEnd = 0;
        for (const MovieAsset::Track &source : asset.tracks(AVMEDIA_TYPE_VIDEO)) {
            if (source.duration() <= 0) {
                continue;
            }
            RenderTrack track;
            track.type = AVMEDIA_TYPE_VIDEO;
            track.mode = RenderTrack::Mode::copy;
            track.preferredTransform = source.preferredTransform;
            // Output time equals source time here, so a video track that starts late still starts
            // late in the result.
            track.segments.push_back(RenderSegment{.asset = &asset,
                                                   .streamIndex = source.streamIndex,
                                                   .sourceStart = source.start,
                                                   .sourceEnd = source.end,
                                                   .outputStart = source.start,
                                                   .preferredTransform = {}});
            plan.tracks.push_back(std::move(track));
            videoEnd = std::max(videoEnd, source.end);
        }
        // Also covers a movie without video tracks, where videoEnd is still 0.
        if (videoEnd <= 0) {
            throw Failure(Failure::noVideo);
        }

        const std::filesystem::path wavFile = folder / "soundtrack.wav";
        writeFile(wavFile, soundtrack);
        const MovieAsset sound = MovieAsset::openSound(wavFile);
        // The sound is cut at the end of the last video track but never stretched: with 10 seconds
        // of video, 14 seconds of sound become 10, and 6 seconds stay 6.
        const MediaTime length = std::min(videoEnd, sound.duration());
        const auto soundTracks = sound.tracks(AVMEDIA_TYPE_AUDIO);
        if (length <= 0 || soundTracks.empty()) {
            throw Failure(Failure::noSoundtrack);
        }

        RenderPlan conversion;
        RenderTrack converted;
        converted.type = AVMEDIA_TYPE_AUDIO;
        converted.segments.push_back(RenderSegment{.asset = &sound,
                                                   .streamIndex = soundTracks.front().streamIndex,
                                                   .sourceStart = 0,
                                                   .sourceEnd = length,
                                                   .outputStart = 0,
                                                   .preferredTransform = {}});
        conversion.tracks.push_back(std::move(converted));
        const std::filesystem::path m4aFile = folder / "soundtrack.m4a";
        // The sound is encoded in a pass of its own, so the final export can take the finished
        // audio in copy mode next to the copied video.
        renderMovie(conversion, m4aFile, RenderSettings{.muxer = "ipod"}, cancellation);

        const MovieAsset encoded = localAsset(m4aFile);
        const auto encodedTracks = encoded.tracks(AVMEDIA_TYPE_AUDIO);
        if (encodedTracks.empty()) {
            throw Failure(Failure::noSoundtrack);
        }
        const MovieAsset::Track &audio = encodedTracks.front();
        // The encoded track may come out longer than what was put in, so it is trimmed to the
        // intended length again.
        const MediaTime kept = std::min(audio.duration(), length);
        if (kept <= 0) {
            throw Failure(Failure::noSoundtrack);
        }
        RenderTrack track;
        track.type = AVMEDIA_TYPE_AUDIO;
        track.mode = RenderTrack::Mode::copy;
        track.segments.push_back(RenderSegment{.asset = &encoded,
                                               .streamIndex = audio.streamIndex,
                                               .sourceStart = audio.start,
                                               .sourceEnd = audio.start + kept,
                                               .outputStart = 0,
                                               .preferredTransform = {}});
        plan.tracks.push_back(std::move(track));
        result = writeExport(plan, workingFile(folder, "result", container), container, cancellation);
    });
    return result;
}

// Builds the 44 byte header of a 16-bit PCM WAV file for a payload of `bytes`. Sizes are narrowed
// to 32 bits, so the payload plus 36 has to fit in that.
VideoDocumentEdit::Bytes VideoDocumentEdit::waveHeader(std::int64_t bytes, int rate, int channels)
{
    Bytes header;
    header.reserve(44);
    // Takes four characters and leaves out the literal's terminating zero.
    const auto tag = [&](const char(&text)[5]) { header.insert(header.end(), text, text + 4); };
    // Writes the low byte first, whatever the host order: 44100 is 0xAC44 and comes out as 44 AC
    // 00 00.
    const auto number = [&](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            header.push_back(std::uint8_t(value >> (8 * i)));
        }
    };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is the payload plus 44 - 8.
    number(std::uint32_t(bytes + 36), 4);
    tag("WAVE");
    tag("fmt ");
    number(16, 4);
    number(1, 2);
    number(std::uint32_t(channels), 2);
    number(std::uint32_t(rate), 4);
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    number(std::uint32_t(rate * channels * 2), 4);
    number(std::uint32_t(channels * 2), 2);
    number(16, 2);
    tag("data");
    number(std::uint32_t(bytes), 4);
    return header;
}

// The result spans the whole selection even if the sound covers just part of it. The buffer starts
// as zeros, which are silence in signed 16-bit samples, and the blocks are copied over it at their
// own times.
VideoDocumentEdit::Bytes VideoDocumentEdit::copySoundtrack(ByteView bytes, Container container, double from, double to,
                                                           const CancellationToken &cancellation)
{
    if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || !(from < to)) {
        throw Failure(Failure::invalidRange);
    }
    Bytes output;
    withLocalSource(bytes, container, cancellation, [&](const MovieAsset &asset, const std::filesystem::path &) {
        const MediaTime duration = asset.duration();
        const auto soundtracks = asset.tracks(AVMEDIA_TYPE_AUDIO);
        if (soundtracks.empty()) {
            throw Failure(Failure::noSoundtrack);
        }
        const MovieAsset::Track &track = soundtracks.front();
        const MediaTime selectionStart = mediaTime(from);
        const MediaTime selectionEnd = std::min(duration, mediaTime(to));
        // Also catches a selection that starts past the end of the movie or collapses when rounded
        // to MediaTime.
        if (selectionStart < 0 || !(selectionStart < selectionEnd)) {
            throw Failure(Failure::invalidRange);
        }
        const MediaTime readStart = std::max(selectionStart, track.start);
        const MediaTime readEnd = std::min(selectionEnd, track.end);
        if (readEnd - readStart <= 0) {
            throw Failure(Failure::noSoundtrack);
        }
        const double selectionSeconds = seconds(selectionEnd - selectionStart);
        bool written = false;
        readPCM16(asset, track, readStart, readEnd, cancellation,
                  [&](MediaTime time, int rate, int channels, std::span<const std::uint8_t> block) {
                      const std::int64_t bytesPerFrame = std::int64_t(channels) * 2;
                      // 1.5 seconds at 44100 Hz are 66150 frames; in stereo, at 4 bytes each, the
                      // payload is 264600 bytes.
                      const double frames = std::round(selectionSeconds * rate);
                      // A selection that holds no whole frame is not a valid part of the video, not a large one.
                      if (!(frames > 0)) {
                          throw Failure(Failure::invalidRange);
                      }
                      // The limit includes the header. Testing it while the count is still a
                      // double keeps the conversion and the allocation below within bounds.
                      if (frames > double((soundtrackClipboardLimit - 44) / bytesPerFrame)) {
                          throw Failure(Failure::soundtrackTooLarge);
                      }
                      const std::int64_t payload = bytesPerFrame * std::int64_t(frames);
                      // The rate and channel count are known from the first decoded block on, so
                      // the buffer is made here and not before decoding.
                      if (output.empty()) {
                          output = waveHeader(payload, rate, channels);
                          output.resize(std::size_t(payload + 44), 0);
                      }
                      // A later block whose format leads to another payload size cannot share the
                      // buffer already laid out.
                      if (std::int64_t(output.size()) != payload + 44) {
                          throw Failure(Failure::noSoundtrack);
                      }
                      const double offset = seconds(time - selectionStart) * rate;
                      // Drops a block with an absurd time before its offset is turned into an
                      // integer.
                      if (!std::isfinite(offset) || std::abs(offset) > frames + double(soundtrackClipboardLimit)) {
                          return;
                      }
                      const std::int64_t byteOffset = bytesPerFrame * std::int64_t(std::round(offset));
                      // A block may begin before the selection, and its leading samples are then
                      // skipped: 0.01 seconds early at 48000 Hz mono is offset -480, so 960 bytes.
                      // One that begins later leaves silence in front of it.
                      const std::int64_t skip = std::max<std::int64_t>(0, -byteOffset);
                      const std::int64_t destination = std::max<std::int64_t>(0, byteOffset);
                      const std::int64_t amount =
                          std::min<std::int64_t>(std::int64_t(block.size()) - skip, payload - destination);
                      if (amount <= 0) {
                          return;
                      }
                      std::memcpy(output.data() + 44 + destination, block.data() + skip, std::size_t(amount));
                      written = true;
                  });
        // A buffer that no block reached would be pure silence, so it is reported as a missing
        // soundtrack.
        if (!written) {
            throw Failure(Failure::noSoundtrack);
        }
    });
    return output;
}

} // namespace quorvel
