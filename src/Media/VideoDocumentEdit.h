#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Media/AudioEncoding.h"
#include "Platform/CancellationToken.h"

namespace quorvel {

// The back end of the video editor page: static operations on the bytes of an MP4 or QuickTime document. Every
// operation takes the document as bytes, returns new bytes or values, keeps nothing between calls and logs
// nothing. Each runs synchronously on the calling (worker) thread; the bridge hands results to the main thread.
class VideoDocumentEdit
{
public:
    VideoDocumentEdit() = delete;

    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    // Limits -------------------------------------------------------------------------------------------------

    // The largest document any video operation accepts: physical memory in 32 MiB units, clamped to 64…512,
    // in MiB. Computed once per process.
    static std::int64_t maximumBytes();
    // The same rule for a given amount of physical memory.
    static std::int64_t maximumBytesForMemory(std::uint64_t physicalMemoryBytes);
    // The largest WAV clip (header included) a soundtrack copy produces or a soundtrack replacement accepts.
    static constexpr std::int64_t soundtrackClipboardLimit = 64 * 1048576;

    // Model --------------------------------------------------------------------------------------------------

    enum class Container : std::uint8_t
    {
        mp4,
        mov,
    };

    static std::optional<Container> containerFromRawValue(std::string_view rawValue);
    static std::string_view rawValue(Container container);
    // The muxer that writes this container.
    static std::string_view fileType(Container container);
    static std::string_view contentType(Container container);
    static std::string_view mimeType(Container container);

    enum class Operation : std::uint8_t
    {
        trim,
        remove,
        copy,
        cut,
        paste,
        copySoundtrack,
    };

    static std::optional<Operation> operationFromRawValue(std::string_view rawValue);
    static std::string_view rawValue(Operation operation);
    static std::string_view undoName(Operation operation);

    // The failures a user is told about, with their fixed texts.
    class Failure : public std::exception
    {
    public:
        enum Case : std::uint8_t
        {
            tooLarge,
            notSelfContained,
            noVideo,
            noClipboardVideo,
            noSoundtrack,
            soundtrackTooLarge,
            invalidRange,
            exportFailed,
        };

        explicit Failure(Case value);

        Case value() const { return m_case; }

        const std::string &errorDescription() const { return m_description; }

        const char *what() const noexcept override { return m_description.c_str(); }

        bool operator==(const Failure &other) const { return m_case == other.m_case; }

        bool operator==(Case other) const { return m_case == other; }

    private:
        Case m_case;
        std::string m_description;
    };

    // Validation ---------------------------------------------------------------------------------------------

    // Accepts a document only when it is at most maximumBytes() long and its box structure shows a movie with
    // at least one track whose media lies in the file itself. Throws Failure::tooLarge or
    // Failure::notSelfContained, nothing else. Reads box headers only, in place.
    static void validate(ByteView bytes);

    // Timeline -----------------------------------------------------------------------------------------------

    struct TimelineUpdate
    {
        // One entry per enabled audio track; absent where its format cannot be described.
        struct Soundtrack
        {
            std::vector<std::optional<AudioEncoding>> encodings;
        };

        // Base64 JPEG thumbnails in time order; an empty string where one could not be made.
        struct Filmstrip
        {
            std::vector<std::string> thumbnails;
        };

        // 1024 peaks from 0 to 1.
        struct Waveform
        {
            std::vector<double> peaks;
        };

        struct WaveformUnavailable
        {
        };

        std::variant<Soundtrack, Filmstrip, Waveform, WaveformUnavailable> value;
    };

    // The number of thumbnails a request for `requested` gets (8 to 32), and the time tolerance of each, in
    // seconds, for a video of the given duration.
    static int filmstripCount(int requested);
    static double thumbnailTolerance(double durationSeconds, int count);

    // Publishes the soundtrack list, the filmstrip and, when the video has enabled audio, its waveform (or that
    // the waveform failed), in that order. `publish` runs on the calling thread and must not throw.
    static void timeline(ByteView bytes, Container container, int thumbnailCount,
                         const std::function<void(TimelineUpdate)> &publish,
                         const CancellationToken &cancellation = CancellationToken());

    // Edits --------------------------------------------------------------------------------------------------
    // Each throws Failure for what the user must be told, CancellationError, or Error for a file or FFmpeg
    // failure. The document is never changed; nothing is left on disk.

    // The movie kept to [from, to) (trim, copy, cut's clip), or without it (remove), times in seconds.
    static Bytes exportRange(ByteView bytes, Container container, Operation operation, double from, double to,
                             const CancellationToken &cancellation = CancellationToken());

    struct CutResult
    {
        Bytes remaining;
        Bytes clip;
    };

    static CutResult cut(ByteView bytes, Container container, double from, double to,
                         const CancellationToken &cancellation = CancellationToken());

    struct PasteResult
    {
        Bytes movie;
        double at = 0;       // where the clip starts in the movie, in seconds
        double duration = 0; // the clip's duration, in seconds
    };

    // Inserts the clip at `at` seconds; the result has the document's frame size and rate. An empty document
    // takes the clip as it is (re-encoded into the document's container when they differ).
    static PasteResult paste(ByteView clip, Container clipContainer, ByteView document, Container documentContainer,
                             double at, const CancellationToken &cancellation = CancellationToken());

    // The 44-byte header of a 16-bit PCM WAV file with `bytes` bytes of samples.
    static Bytes waveHeader(std::int64_t bytes, int rate, int channels);

    // The audio of [from, to) seconds as a 16-bit PCM WAV file at the soundtrack's own rate and channels.
    static Bytes copySoundtrack(ByteView bytes, Container container, double from, double to,
                                const CancellationToken &cancellation = CancellationToken());

    // The movie with its video passed through and the WAV soundtrack as its only sound, from time zero and
    // cut to the video's length.
    static Bytes replaceSoundtrack(ByteView soundtrack, ByteView movie, Container container,
                                   const CancellationToken &cancellation = CancellationToken());
};

} // namespace quorvel
