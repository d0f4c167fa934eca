#include "Media/VideoDocumentEdit.h"

#include "Media/VideoDocumentEditPrivate.h"

namespace quorvel {

using namespace videoedit;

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
            track.segments.push_back(RenderSegment{.asset = &asset,
                                                   .streamIndex = source.streamIndex,
                                                   .sourceStart = source.start,
                                                   .sourceEnd = source.end,
                                                   .outputStart = source.start,
                                                   .preferredTransform = {}});
            plan.tracks.push_back(std::move(track));
            videoEnd = std::max(videoEnd, source.end);
        }
        if (videoEnd <= 0) {
            throw Failure(Failure::noVideo);
        }

        const std::filesystem::path wavFile = folder / "soundtrack.wav";
        writeFile(wavFile, soundtrack);
        const MovieAsset sound = MovieAsset::openSound(wavFile);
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
        renderMovie(conversion, m4aFile, RenderSettings{.muxer = "ipod"}, cancellation);

        const MovieAsset encoded = localAsset(m4aFile);
        const auto encodedTracks = encoded.tracks(AVMEDIA_TYPE_AUDIO);
        if (encodedTracks.empty()) {
            throw Failure(Failure::noSoundtrack);
        }
        const MovieAsset::Track &audio = encodedTracks.front();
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

} // namespace quorvel
