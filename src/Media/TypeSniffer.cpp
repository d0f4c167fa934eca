/*
 * Compares the leading bytes with known signatures in a fixed order and returns at the first
 * match. Distinctive signatures mostly come first, while the icon, bitmap and SVG checks, which
 * must weigh several fields or search text, come late. Files with an "ftyp" box are handed to a
 * brand lookup whose answer is final, even when it is empty. Each check tests the length before it
 * reads, so short or empty input falls through to no result.
 */
#include "Media/TypeSniffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "Platform/ByteOrder.h"
#include "Platform/TypeRegistry.h"

namespace quorvel {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text)
{
    return bytes.size() >= offset + text.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

// ISO base media files (HEIF, AVIF, MP4, QuickTime) name their flavour in the "ftyp" box: the major brand
// first, then compatible brands.
std::optional<std::string> sniffFileTypeBox(std::span<const std::uint8_t> bytes)
{
    // Needs at least 16 bytes, which sniff checks before calling.
    const std::uint32_t boxSize = readBigEndian32(bytes.data());
    // The box's stated size bounds the brand scan, so 24 admits the brands at 16 and 20. A size
    // below 16 becomes 16, which leaves only the major brand. The input length and 4096 cap
    // whatever the file claims.
    std::size_t end = std::min<std::size_t>(bytes.size(), boxSize < 16 ? 16 : boxSize);
    end = std::min<std::size_t>(end, 4096);
    const auto brandAt = [&](std::size_t offset) {
        return std::string_view(reinterpret_cast<const char *>(bytes.data()) + offset, 4);
    };

    const auto classify = [](std::string_view brand) -> const char * {
        // Brands are compared as exactly four characters, so the trailing spaces matter.
        static constexpr std::array<std::pair<std::string_view, const char *>, 24> brands = {{
            {"heic", UTType::heic},        {"heix", UTType::heic},        {"heim", UTType::heic},
            {"heis", UTType::heic},        {"mif1", UTType::heif},        {"mif2", UTType::heif},
            {"msf1", heicsTypeIdentifier}, {"hevc", heicsTypeIdentifier}, {"hevx", heicsTypeIdentifier},
            {"avif", avifTypeIdentifier},  {"avis", avifTypeIdentifier},  {"qt  ", UTType::quickTimeMovie},
            {"M4A ", UTType::mpeg4Audio},  {"M4B ", UTType::mpeg4Audio},  {"isom", UTType::mpeg4Movie},
            {"iso2", UTType::mpeg4Movie},  {"iso4", UTType::mpeg4Movie},  {"iso5", UTType::mpeg4Movie},
            {"iso6", UTType::mpeg4Movie},  {"mp41", UTType::mpeg4Movie},  {"mp42", UTType::mpeg4Movie},
            {"M4V ", UTType::mpeg4Movie},  {"avc1", UTType::mpeg4Movie},  {"dash", UTType::mpeg4Movie},
        }};
        for (const auto &[name, type] : brands) {
            if (name == brand) {
                return type;
            }
        }
        return nullptr;
    };

    // The major brand wins when it is known: "mif1" gives HEIF even if "heic" follows among the
    // compatible brands.
    if (const char *type = classify(brandAt(8))) {
        return std::string(type);
    }
    // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. The first known
    // brand in file order decides, not the order of the table.
    for (std::size_t offset = 16; offset + 4 <= end; offset += 4) {
        if (const char *type = classify(brandAt(offset))) {
            return std::string(type);
        }
    }
    return std::nullopt;
}

bool looksLikeIcon(std::span<const std::uint8_t> bytes)
{
    // 22 bytes are the 6-byte header plus one 16-byte directory entry, enough for every read
    // below.
    if (bytes.size() < 22 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0) {
        return false;
    }
    const unsigned count = readLittleEndian16(bytes.data() + 4);
    // The first directory entry: reserved byte 0, at most one colour plane, and image data after the directory.
    const std::uint32_t offset = readLittleEndian32(bytes.data() + 18);
    // Image data cannot begin inside the directory: with two entries the offset must be at least 6
    // + 32 = 38.
    return count > 0 && bytes[9] == 0 && bytes[10] <= 1 && bytes[11] == 0 && offset >= 6 + 16 * count;
}

// Two letters are too weak a signature alone, so the size of the second header, at byte 14, must
// also be a known one. The 26 bytes cover the 14-byte file header and the smallest, 12-byte one.
bool looksLikeBitmap(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 26 || !startsWith(bytes, 0, "BM")) {
        return false;
    }
    const std::uint32_t headerSize = readLittleEndian32(bytes.data() + 14);
    return headerSize == 12 || headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
           headerSize == 108 || headerSize == 124;
}

bool looksLikeSVG(std::span<const std::uint8_t> bytes)
{
    // Only the first 4096 bytes are searched, so an "<svg" after a longer prologue is not found.
    std::string_view text(reinterpret_cast<const char *>(bytes.data()), std::min<std::size_t>(bytes.size(), 4096));
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return false;
    }
    text.remove_prefix(first);
    if (text.starts_with("<svg")) {
        return true;
    }
    // An XML declaration or a comment can open other documents too, so the element itself must
    // also appear.
    return (text.starts_with("<?xml") || text.starts_with("<!--") || text.starts_with("<!DOCTYPE svg")) &&
           text.find("<svg") != std::string_view::npos;
}

} // namespace

std::optional<std::string> TypeSniffer::sniff(std::span<const std::uint8_t> bytes)
{
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n")) {
        return UTType::png;
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return UTType::jpeg;
    }
    if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) {
        return UTType::gif;
    }
    // RIFF is a shared container; the form name at byte 8 separates WebP from WAVE.
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) {
        return UTType::webP;
    }
    if ((startsWith(bytes, 0, "RIFF") || startsWith(bytes, 0, "RF64")) && startsWith(bytes, 8, "WAVE")) {
        return UTType::wav;
    }
    if (startsWith(bytes, 0, "FORM") && (startsWith(bytes, 8, "AIFF") || startsWith(bytes, 8, "AIFC"))) {
        return UTType::aiff;
    }
    // The explicit length keeps the zero byte in the signature. Built from the bare literal,
    // "MM\0*" would shrink to "MM" and match far too much.
    if (startsWith(bytes, 0, std::string_view("II*\0", 4)) || startsWith(bytes, 0, std::string_view("MM\0*", 4))) {
        return UTType::tiff;
    }
    if (startsWith(bytes, 0, "%PDF-")) {
        return UTType::pdf;
    }
    if (bytes.size() >= 16 && startsWith(bytes, 4, "ftyp")) {
        return sniffFileTypeBox(bytes);
    }
    // QuickTime files may lack an "ftyp" box and open directly with one of these atoms, whose name
    // follows a 4-byte size.
    if (bytes.size() >= 8 &&
        (startsWith(bytes, 4, "moov") || startsWith(bytes, 4, "mdat") || startsWith(bytes, 4, "wide"))) {
        return UTType::quickTimeMovie;
    }
    if (looksLikeIcon(bytes)) {
        return UTType::ico;
    }
    if (looksLikeBitmap(bytes)) {
        return UTType::bmp;
    }
    if (startsWith(bytes, 0, "ID3")) {
        return UTType::mp3;
    }
    if (looksLikeSVG(bytes)) {
        return UTType::svg;
    }
    return std::nullopt;
}

} // namespace quorvel
