/*
 * Supplies the video editor's size limit, its names for containers and operations, its failure
 * texts and the check a document must pass. The limit is derived from physical memory and serves
 * both validation and the message that reports it. Validation tests the length first, then walks
 * the box tree from the top level down to each track's data references. Structural problems found
 * on the way are raised as one internal exception and leave as a single user-facing failure.
 */
#include "Media/VideoDocumentEdit.h"

#include <algorithm>

#include <unistd.h>

#include "Media/MovieBoxes.h"
#include "Platform/TypeRegistry.h"

namespace quorvel {

namespace {

constexpr std::int64_t mebibyte = 1048576;

// Returns 0 when the system cannot tell, which the clamp below turns into the smallest limit. Both
// factors are widened first so the product is computed in 64 bits.
std::uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

} // namespace

std::int64_t VideoDocumentEdit::maximumBytesForMemory(std::uint64_t physicalMemoryBytes)
{
    // Shifting by 25 divides by 32 MiB, and each unit allows 1 MiB of document. 8 GiB gives 256
    // units and so 256 MiB; 1 GiB gives 32, raised to 64; 32 GiB gives 1024, lowered to 512.
    const auto units = std::int64_t(physicalMemoryBytes >> 25);
    return std::max<std::int64_t>(64, std::min<std::int64_t>(512, units)) * mebibyte;
}

std::int64_t VideoDocumentEdit::maximumBytes()
{
    // A static local is initialised once, even when several threads arrive together.
    static const std::int64_t value = maximumBytesForMemory(physicalMemory());
    return value;
}

// The match is exact and case-sensitive; any other text gives nullopt.
std::optional<VideoDocumentEdit::Container> VideoDocumentEdit::containerFromRawValue(std::string_view rawValue)
{
    if (rawValue == "mp4") {
        return Container::mp4;
    }
    if (rawValue == "mov") {
        return Container::mov;
    }
    return std::nullopt;
}

std::string_view VideoDocumentEdit::rawValue(Container container)
{
    return container == Container::mp4 ? "mp4" : "mov";
}

std::string_view VideoDocumentEdit::fileType(Container container)
{
    return container == Container::mp4 ? "mp4" : "mov";
}

std::string_view VideoDocumentEdit::contentType(Container container)
{
    return container == Container::mp4 ? UTType::mpeg4Movie : UTType::quickTimeMovie;
}

std::string_view VideoDocumentEdit::mimeType(Container container)
{
    return container == Container::mp4 ? "video/mp4" : "video/quicktime";
}

namespace {

struct OperationRow
{
    VideoDocumentEdit::Operation operation;
    std::string_view rawValue;
    std::string_view undoName;
};

// Rows must stand in the order of the Operation enumerators, because rowFor uses the enumerator's
// value as the index.
constexpr OperationRow operationRows[] = {
    {VideoDocumentEdit::Operation::trim, "trim", "Crop Video"},
    {VideoDocumentEdit::Operation::remove, "remove", "Remove Video Section"},
    {VideoDocumentEdit::Operation::copy, "copy", ""},
    {VideoDocumentEdit::Operation::cut, "cut", "Cut Video"},
    {VideoDocumentEdit::Operation::paste, "paste", "Paste Video"},
    {VideoDocumentEdit::Operation::copySoundtrack, "copySoundtrack", ""},
};

// The index is not checked: a new enumerator without a row at its position would read the wrong
// row or run past the table.
const OperationRow &rowFor(VideoDocumentEdit::Operation operation)
{
    return operationRows[static_cast<std::size_t>(operation)];
}

} // namespace

// Searches by text, so unlike rowFor it does not depend on the order of the rows.
std::optional<VideoDocumentEdit::Operation> VideoDocumentEdit::operationFromRawValue(std::string_view rawValue)
{
    for (const OperationRow &row : operationRows) {
        if (row.rawValue == rawValue) {
            return row.operation;
        }
    }
    return std::nullopt;
}

std::string_view VideoDocumentEdit::rawValue(Operation operation)
{
    return rowFor(operation).rawValue;
}

std::string_view VideoDocumentEdit::undoName(Operation operation)
{
    return rowFor(operation).undoName;
}

namespace {

std::string failureText(VideoDocumentEdit::Failure::Case value)
{
    using F = VideoDocumentEdit::Failure;
    // There is no default, so a compiler can warn when a new case lacks a text. A value outside
    // the enumeration gets an empty string.
    switch (value) {
        case F::tooLarge:
            // The limit is a whole number of MiB, so the division loses nothing.
            return "The video editor supports files up to " +
                   std::to_string(VideoDocumentEdit::maximumBytes() / mebibyte) + " MiB on this computer.";
        case F::notSelfContained:
            return "Open a self-contained MP4 or MOV. External movie references aren\u2019t allowed.";
        case F::noVideo:
            return "This selection contains no video.";
        case F::noClipboardVideo:
            return "There\u2019s no MP4 or MOV clip on the clipboard.";
        case F::noSoundtrack:
            return "There\u2019s no usable audio in the selected range.";
        case F::soundtrackTooLarge:
            return "The soundtrack is too large to copy. Select a shorter range.";
        case F::invalidRange:
            return "Select a valid part of the video.";
        case F::exportFailed:
            return "Couldn\u2019t export this video selection. The original is unchanged.";
    }
    return {};
}

} // namespace

// The text is built here and stored, so what() can hand out a pointer without allocating or
// throwing. That pointer lives as long as the exception.
VideoDocumentEdit::Failure::Failure(Case value)
    : m_case(value)
    , m_description(failureText(value))
{}

void VideoDocumentEdit::validate(ByteView bytes)
{
    // Comes before any parsing, so an oversized document costs no box walk.
    if (std::int64_t(bytes.size()) > maximumBytes()) {
        throw Failure(Failure::tooLarge);
    }
    try {
        MovieBoxes walker(bytes);
        const auto top = walker.boxes(0, bytes.size());
        // An "mdat" box with an empty body does not count as media.
        const bool hasMedia =
            std::any_of(top.begin(), top.end(), [](const auto &box) { return box.is("mdat") && box.bodySize() > 0; });
        if (!hasMedia) {
            throw MovieBoxes::Malformed();
        }
        const auto moov = MovieBoxes::one("moov", top);
        const auto movieChildren = walker.children(moov);
        std::vector<MovieBoxes::Box> tracks;
        for (const auto &child : movieChildren) {
            if (child.is("trak")) {
                tracks.push_back(child);
            }
        }
        if (tracks.empty()) {
            throw MovieBoxes::Malformed();
        }
        // In QuickTime, "rmra" refers to movies stored elsewhere and "cmov" holds a compressed
        // movie header, whose tracks this walk could not inspect.
        for (const auto &child : movieChildren) {
            if (child.is("rmra") || child.is("cmov")) {
                throw MovieBoxes::Malformed();
            }
        }
        // Every track must pass, not just the video ones. Whether there is video at all is not
        // tested here.
        for (const auto &track : tracks) {
            const auto mdia = MovieBoxes::one("mdia", walker.children(track));
            const auto minf = MovieBoxes::one("minf", walker.children(mdia));
            const auto dinf = MovieBoxes::one("dinf", walker.children(minf));
            const auto dref = MovieBoxes::one("dref", walker.children(dinf));
            // The body starts with a word of version and flags, then the entry count. The size
            // test comes first so that both words lie inside the box.
            if (dref.bodySize() < 8 || walker.word(dref.bodyBegin) != 0) {
                throw MovieBoxes::Malformed();
            }
            const auto entries = walker.boxes(dref.bodyBegin + 8, dref.bodyEnd);
            // The entries found after those 8 bytes must agree with the stated count: a count of 2
            // with a single entry is refused, and so is an empty list.
            if (entries.empty() || entries.size() != walker.word(dref.bodyBegin + 4)) {
                throw MovieBoxes::Malformed();
            }
            for (const auto &entry : entries) {
                // Only "this file" references: version 0 with the self-reference flag and no location.
                if (!(entry.is("url ") || entry.is("alis")) || entry.bodySize() != 4 ||
                    walker.word(entry.bodyBegin) != 1) {
                    throw MovieBoxes::Malformed();
                }
            }
        }
    } catch (const MovieBoxes::Malformed &) {
        throw Failure(Failure::notSelfContained);
    }
}

} // namespace quorvel
