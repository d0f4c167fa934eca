#pragma once

// Shared by the video-edit sources only: the working folder every operation runs in, and the export paths.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Media/MovieAsset.h"
#include "Media/MovieRenderer.h"
#include "Media/VideoDocumentEdit.h"

namespace quorvel::videoedit {

using Bytes = VideoDocumentEdit::Bytes;
using ByteView = VideoDocumentEdit::ByteView;
using Container = VideoDocumentEdit::Container;
using Failure = VideoDocumentEdit::Failure;
using Operation = VideoDocumentEdit::Operation;

// Validates the bytes, makes an owner-only "QuorvelVideo-<UUID>" folder in the temporary directory, writes the
// bytes there as "source.<ext>", opens them and runs the body with the asset and the folder. The folder and
// everything in it are removed when the call ends, however it ends.
void withLocalSource(ByteView bytes, Container container, const CancellationToken &cancellation,
                     const std::function<void(const MovieAsset &, const std::filesystem::path &)> &body);

// A movie file opened as every operation opens one: no external references, precise header durations.
MovieAsset localAsset(const std::filesystem::path &file);

std::filesystem::path workingFile(const std::filesystem::path &folder, std::string_view prefix, Container container);

void writeFile(const std::filesystem::path &file, ByteView bytes);
Bytes readFile(const std::filesystem::path &file);

// Renders the plan into `output` as a movie of the container, limited to maximumBytes(), and returns the file's
// bytes after they pass validate().
Bytes writeExport(const RenderPlan &plan, const std::filesystem::path &output, Container container,
                  const CancellationToken &cancellation);

// Trims to, removes or copies out the range [from, to) of the asset (seconds), written to `output`.
Bytes rangeExport(const MovieAsset &asset, const std::filesystem::path &output, Container container,
                  Operation operation, double from, double to, const CancellationToken &cancellation);

// The rectangle a video track occupies once its preferred transform is applied; noVideo when it has no finite,
// positive size.
Rect displayRect(const MovieAsset::Track &track);

struct JoinPart
{
    const MovieAsset *asset = nullptr;
    MediaTime start = 0;
    MediaTime duration = 0;
};

// Plays the parts one after another on the canvas of the first video track of `canvas`.
Bytes join(const std::vector<JoinPart> &parts, const MovieAsset &canvas, const std::filesystem::path &output,
           Container container, const CancellationToken &cancellation);

// Receives one decoded block: its presentation time, the sample rate, the channel count and interleaved signed
// 16-bit little-endian samples.
using PCMConsumer = std::function<void(MediaTime time, int rate, int channels, std::span<const std::uint8_t> block)>;

// Decodes the track over [start, end) as 16-bit PCM at its own rate and channels, block by block. Throws
// Failure::noSoundtrack for audio with other than 1 to 32 channels or 1 to 384000 samples per second, Error for a
// decoding failure, and whatever `consume` throws.
void readPCM16(const MovieAsset &asset, const MovieAsset::Track &track, MediaTime start, MediaTime end,
               const CancellationToken &cancellation, const PCMConsumer &consume);

} // namespace quorvel::videoedit
