/*
 * Cuts, joins and re-exports movies held in memory by way of files in a short-lived working
 * folder. withLocalSource() turns the bytes into an opened asset, and exportRange(), cut() and
 * paste() do their work inside its body. rangeExport() and join() describe the output as a
 * RenderPlan whose segments point back into the source assets; writeExport() renders that plan and
 * reads the finished file into memory. The segments hold raw asset pointers, so the assets have to
 * stay alive until the render returns. Results are handed out as bytes because the folder is gone
 * once the body ends.
 */
#include "Media/VideoDocumentEdit.h"

#include <cmath>
#include <string_view>
#include <tuple>

#include "Media/VideoDocumentEditPrivate.h"
#include "Platform/FileReading.h"
#include "Platform/Paths.h"
#include "Platform/TemporaryFolder.h"

namespace quorvel {

namespace videoedit {

namespace {

// A half-open stretch of media time, [start, end), on the timeline of one asset. Two ranges that
// touch at a point therefore share nothing.
struct TimeRange
{
    MediaTime start = 0;
    MediaTime end = 0;

    MediaTime duration() const { return end - start; }
};

TimeRange intersection(TimeRange a, TimeRange b)
{
    TimeRange result{std::max(a.start, b.start), std::min(a.end, b.end)};
    // Disjoint ranges would give an end before the start. Raising the end makes them empty
    // instead: [0, 4) and [6, 10) give [6, 6), so callers need only test for a duration above 0.
    result.end = std::max(result.start, result.end);
    return result;
}

} // namespace

void writeFile(const std::filesystem::path &file, ByteView bytes)
{
    // The working folder is ours alone and goes away with the operation: no need to wait for the disk.
    Paths::writeFileAtomically(file, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), 0600,
                               Paths::Durability::unsynced);
}

Bytes readFile(const std::filesystem::path &file)
{
    const std::string bytes = FileReading::readRegularFile(file).bytes;
    return Bytes(bytes.begin(), bytes.end());
}

std::filesystem::path workingFile(const std::filesystem::path &folder, std::string_view prefix, Container container)
{
    return folder / (std::string(prefix) + "." + std::string(VideoDocumentEdit::rawValue(container)));
}

MovieAsset localAsset(const std::filesystem::path &file)
{
    return MovieAsset::open(file);
}

// The asset is declared after the folder, so it is destroyed first and the folder is removed after
// it. The body must not keep the asset or a path beyond its own return.
void withLocalSource(ByteView bytes, Container container, const CancellationToken &cancellation,
                     const std::function<void(const MovieAsset &, const std::filesystem::path &)> &body)
{
    // Validation and the cancellation check come before the folder is made, so rejected bytes
    // never reach the disk.
    VideoDocumentEdit::validate(bytes);
    cancellation.throwIfCancelled();
    const TemporaryFolder folder = TemporaryFolder::withUuidName("QuorvelVideo-");
    const std::filesystem::path source = workingFile(folder.path(), "source", container);
    writeFile(source, bytes);
    const MovieAsset asset = localAsset(source);
    body(asset, folder.path());
}

Bytes writeExport(const RenderPlan &plan, const std::filesystem::path &output, Container container,
                  const CancellationToken &cancellation)
{
    renderMovie(
        plan, output,
        RenderSettings{.muxer = VideoDocumentEdit::fileType(container), .sizeLimit = VideoDocumentEdit::maximumBytes()},
        cancellation);
    Bytes bytes = readFile(output);
    VideoDocumentEdit::validate(bytes);
    return bytes;
}

// Both operations share one path: the selection is turned into a list of ranges to keep, and these
// are laid end to end. Removing 4 to 6 from a 10 second movie keeps [0, 4) and [6, 10), which play
// as 8 seconds; any other operation keeps just the selection.
Bytes rangeExport(const MovieAsset &asset, const std::filesystem::path &output, Container container,
                  Operation operation, double from, double to, const CancellationToken &cancellation)
{
    const MediaTime duration = asset.duration();
    const double durationSeconds = seconds(duration);
    // The negated comparisons also reject NaN. The end may overshoot the duration by up to 0.1
    // seconds, which absorbs rounding in the caller's figure; it is clamped to the duration below.
    if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || !(to > from) || !std::isfinite(durationSeconds) ||
        !(from < durationSeconds) || !(to <= durationSeconds + 0.1)) {
        throw Failure(Failure::invalidRange);
    }
    const MediaTime start = mediaTime(from);
    const MediaTime end = std::min(duration, mediaTime(to));
    const TimeRange selection{start, end};

    std::vector<TimeRange> ranges;
    if (operation == Operation::remove) {
        // A selection touching the start or the end leaves an empty range on that side, which is
        // dropped. Removing the whole movie leaves no range at all and ends in invalidRange.
        for (TimeRange range : {TimeRange{0, start}, TimeRange{end, duration}}) {
            if (range.duration() > 0) {
                ranges.push_back(range);
            }
        }
    } else {
        ranges.push_back(selection);
    }
    // The selection is tested again after conversion, since two different times in seconds can
    // round to the same MediaTime.
    if (ranges.empty() || selection.duration() <= 0) {
        throw Failure(Failure::invalidRange);
    }

    RenderPlan plan;
    bool insertedVideo = false;
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        for (const MovieAsset::Track &source : asset.tracks(type)) {
            RenderTrack track;
            track.type = type;
            track.preferredTransform = source.preferredTransform;
            // Position in the output where the current range begins. It advances by the full
            // length of the range even when the track has no media there, which keeps all tracks
            // in step.
            MediaTime cursor = 0;
            for (const TimeRange &range : ranges) {
                // A track may begin late or end early, so just its overlap with the range is
                // taken, and the gap before it is kept. With kept ranges [0, 4) and [6, 10), a
                // track starting at 7 gives [7, 10) placed at 4 + (7 - 6) = 5.
                const TimeRange inserted = intersection(range, TimeRange{source.start, source.end});
                if (inserted.duration() > 0) {
                    track.segments.push_back(RenderSegment{.asset = &asset,
                                                           .streamIndex = source.streamIndex,
                                                           .sourceStart = inserted.start,
                                                           .sourceEnd = inserted.end,
                                                           .outputStart = cursor + (inserted.start - range.start),
                                                           .preferredTransform = source.preferredTransform});
                    insertedVideo = insertedVideo || type == AVMEDIA_TYPE_VIDEO;
                }
                cursor += range.duration();
            }
            // The track is added even if no range touched it, so a plan can hold a track without
            // segments.
            plan.tracks.push_back(std::move(track));
        }
    }
    // Sound alone does not make a valid result: at least one video segment must have been placed.
    if (!insertedVideo) {
        throw Failure(Failure::noVideo);
    }
    return writeExport(plan, output, container, cancellation);
}

Rect displayRect(const MovieAsset::Track &track)
{
    const Rect rect = transformedRect(track.width, track.height, track.preferredTransform);
    if (!std::isfinite(rect.width) || !std::isfinite(rect.height) || !(rect.width > 0) || !(rect.height > 0)) {
        throw Failure(Failure::noVideo);
    }
    return rect;
}

// The first video track of the canvas sets the picture size and the frame rate for the whole
// result, whatever the parts' own sizes are. Parts are placed by a running cursor, and just the
// first video track of each is used.
Bytes join(const std::vector<JoinPart> &parts, const MovieAsset &canvas, const std::filesystem::path &output,
           Container container, const CancellationToken &cancellation)
{
    const auto canvasTracks = canvas.tracks(AVMEDIA_TYPE_VIDEO);
    if (canvasTracks.empty()) {
        throw Failure(Failure::noVideo);
    }
    const Rect canvasRect = displayRect(canvasTracks.front());
    VideoComposition composition;
    std::tie(composition.renderWidth, composition.renderHeight) = renderSize(canvasRect);
    const double frameRate = canvasTracks.front().nominalFrameRate;
    // A rate of 25 gives a frame of 0.04 seconds. A missing, negative or non-finite rate falls
    // back to 30 frames per second.
    composition.frameDuration = mediaTime(std::isfinite(frameRate) && frameRate > 0 ? 1.0 / frameRate : 1.0 / 30.0);
    // A very high rate can round to a duration of 0, which would leave the composition without a
    // frame step.
    if (composition.frameDuration <= 0) {
        composition.frameDuration = mediaTimescale / 30;
    }

    RenderPlan plan;
    plan.composition = composition;
    RenderTrack video;
    video.type = AVMEDIA_TYPE_VIDEO;
    // The parts' sound plays one after another in one track: each part contributes its first audio track that
    // has media in the part's range.
    RenderTrack audio;
    audio.type = AVMEDIA_TYPE_AUDIO;
    MediaTime cursor = 0;
    for (const JoinPart &part : parts) {
        cancellation.throwIfCancelled();
        const auto videoTracks = part.asset->tracks(AVMEDIA_TYPE_VIDEO);
        if (videoTracks.empty()) {
            throw Failure(Failure::noVideo);
        }
        const MovieAsset::Track &source = videoTracks.front();
        const TimeRange partRange{part.start, part.start + part.duration};
        const TimeRange shown = intersection(partRange, TimeRange{source.start, source.end});
        if (shown.duration() > 0) {
            // Called for its exception alone: a track without a usable size stops the join here,
            // before anything is rendered.
            displayRect(source);
            video.segments.push_back(RenderSegment{.asset = part.asset,
                                                   .streamIndex = source.streamIndex,
                                                   .sourceStart = shown.start,
                                                   .sourceEnd = shown.end,
                                                   .outputStart = cursor + (shown.start - partRange.start),
                                                   .preferredTransform = source.preferredTransform});
        }
        for (const MovieAsset::Track &sound : part.asset->tracks(AVMEDIA_TYPE_AUDIO)) {
            const TimeRange heard = intersection(partRange, TimeRange{sound.start, sound.end});
            if (heard.duration() > 0) {
                audio.segments.push_back(RenderSegment{.asset = part.asset,
                                                       .streamIndex = sound.streamIndex,
                                                       .sourceStart = heard.start,
                                                       .sourceEnd = heard.end,
                                                       .outputStart = cursor + (heard.start - partRange.start),
                                                       .preferredTransform = {}});
                break;
            }
        }
        // Advances by the part's nominal length, not by what was found in its tracks, so a short
        // video or sound track does not pull the next part forward.
        cursor += part.duration;
    }
    if (video.segments.empty()) {
        throw Failure(Failure::noVideo);
    }
    // Frames are rendered for the whole of every part, black where a part's video ends early.
    plan.composition->duration = cursor;
    plan.tracks.push_back(std::move(video));
    plan.tracks.push_back(std::move(audio));
    return writeExport(plan, output, container, cancellation);
}

} // namespace videoedit

using namespace videoedit;

VideoDocumentEdit::Bytes VideoDocumentEdit::exportRange(ByteView bytes, Container container, Operation operation,
                                                        double from, double to, const CancellationToken &cancellation)
{
    Bytes result;
    withLocalSource(bytes, container, cancellation, [&](const MovieAsset &asset, const std::filesystem::path &folder) {
        result = rangeExport(asset, workingFile(folder, "selection", container), container, operation, from, to,
                             cancellation);
    });
    return result;
}

// Produces the clip and the rest as two separate exports from the same opened asset. If the second
// one throws, the clip is lost with it, so a caller gets both or neither.
VideoDocumentEdit::CutResult VideoDocumentEdit::cut(ByteView bytes, Container container, double from, double to,
                                                    const CancellationToken &cancellation)
{
    CutResult result;
    withLocalSource(bytes, container, cancellation, [&](const MovieAsset &asset, const std::filesystem::path &folder) {
        const double duration = seconds(asset.duration());
        // Selecting the whole movie, within 2 milliseconds at the end, returns the input bytes
        // unchanged and leaves `remaining` as it was constructed. Without this case the remove
        // pass would have no range to keep and would throw.
        if (from == 0 && std::abs(to - duration) < 0.002) {
            result.clip.assign(bytes.begin(), bytes.end());
            return;
        }
        result.clip = rangeExport(asset, workingFile(folder, "cut", container), container, Operation::copy, from, to,
                                  cancellation);
        result.remaining = rangeExport(asset, workingFile(folder, "remaining", container), container, Operation::remove,
                                       from, to, cancellation);
    });
    return result;
}

// Splits the document at the insertion point and plays the clip between the halves. Inserting a 3
// second clip at 4 into a 10 second document joins [0, 4), the clip and [4, 10) into 13 seconds.
// An empty document is allowed and makes the clip the whole movie.
VideoDocumentEdit::PasteResult VideoDocumentEdit::paste(ByteView clip, Container clipContainer, ByteView document,
                                                        Container documentContainer, double at,
                                                        const CancellationToken &cancellation)
{
    PasteResult result;
    withLocalSource(
        clip, clipContainer, cancellation, [&](const MovieAsset &clipAsset, const std::filesystem::path &folder) {
            const MediaTime clipDuration = clipAsset.duration();
            if (clipDuration <= 0) {
                throw Failure(Failure::noVideo);
            }
            const std::filesystem::path output = workingFile(folder, "joined", documentContainer);
            if (!document.empty()) {
                // The document gets a working folder of its own, nested inside the clip's, so both
                // assets are open during the join. The joined movie is written to the clip's
                // folder.
                withLocalSource(document, documentContainer, cancellation,
                                [&](const MovieAsset &documentAsset, const std::filesystem::path &) {
                                    const MediaTime documentDuration = documentAsset.duration();
                                    if (!std::isfinite(at) || at < 0 || !(at <= seconds(documentDuration) + 0.1)) {
                                        throw Failure(Failure::invalidRange);
                                    }
                                    // `at` may lie up to 0.1 seconds past the end and is pulled
                                    // back to it. At 10.05 in a 10 second document the insertion
                                    // is 10, and result.at reports that clamped time instead of
                                    // the requested one.
                                    const MediaTime insertion = std::min(documentDuration, mediaTime(at));
                                    std::vector<JoinPart> parts;
                                    for (JoinPart part :
                                         {JoinPart{&documentAsset, 0, insertion}, JoinPart{&clipAsset, 0, clipDuration},
                                          JoinPart{&documentAsset, insertion, documentDuration - insertion}}) {
                                        // Inserting at the very start or end makes one half of the
                                        // document empty; it is left out.
                                        if (part.duration > 0) {
                                            parts.push_back(part);
                                        }
                                    }
                                    result.movie = join(parts, documentAsset, output, documentContainer, cancellation);
                                    result.at = seconds(insertion);
                                    result.duration = seconds(clipDuration);
                                });
                return;
            }
            // An empty document has no other position than 0.
            if (at != 0) {
                throw Failure(Failure::noVideo);
            }
            if (clipAsset.tracks(AVMEDIA_TYPE_VIDEO).empty()) {
                throw Failure(Failure::noVideo);
            }
            // With equal containers the clip's bytes can serve as the movie as they are. Otherwise
            // the whole clip is exported once more into the document's container.
            if (clipContainer == documentContainer) {
                result.movie.assign(clip.begin(), clip.end());
            } else {
                result.movie = rangeExport(clipAsset, output, documentContainer, Operation::copy, 0,
                                           seconds(clipDuration), cancellation);
            }
            result.at = 0;
            result.duration = seconds(clipDuration);
        });
    return result;
}

} // namespace quorvel
