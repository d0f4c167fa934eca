/*
 * Converts text between UTF-16 in memory and the bytes of documents, and writes Base64 and JSON
 * string contents. Decoding picks an encoding from the leading byte-order mark and hands the rest
 * to a strict decoder; the mark and encoding it returns are what encodePlainText needs to write
 * the same bytes again. EncodingComparison runs that encoder piece by piece against existing
 * bytes, keeping its place between calls. The decoders answer with an absent value on bad input,
 * whereas the encoders have no failure result and replace what UTF-8 and UTF-32 cannot carry.
 */
#include "Viewers/TextCodecs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "Platform/LargeStorage.h"
#include "Platform/UTF16.h"

namespace quorvel {

// Has to follow encodePlainText's treatment of surrogates, or the count and the bytes written
// drift apart. In UTF-8, "a", U+00E9 and U+20AC take 1 + 2 + 3 = 6 bytes. A surrogate pair is one
// character of 4 bytes in both UTF-8 and UTF-32, while in UTF-16 each unit is 2 bytes whether
// paired or not.
int64_t encodedLength(std::u16string_view text, TextEncoding encoding)
{
    if (encoding == TextEncoding::utf16LittleEndian || encoding == TextEncoding::utf16BigEndian) {
        return static_cast<int64_t>(text.size()) * 2;
    }
    int64_t bytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool pair =
            c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            ++i;
            bytes += 4;
        } else if (encoding != TextEncoding::utf8) {
            bytes += 4;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3; // an unpaired surrogate is written as U+FFFD
        }
    }
    return bytes;
}

namespace {

struct ByteOrderMark
{
    std::string_view bytes;
    TextEncoding encoding;
};

// The order matters: FF FE also begins FF FE 00 00, so the UTF-32 mark has to be tried before the
// UTF-16 one, or UTF-32 data would be taken for UTF-16 text starting with U+0000. The explicit
// lengths keep the zero bytes, at which a view made from the bare literal would end.
constexpr std::array<ByteOrderMark, 5> byteOrderMarks{{
    {std::string_view("\xFF\xFE\x00\x00", 4), TextEncoding::utf32LittleEndian},
    {std::string_view("\x00\x00\xFE\xFF", 4), TextEncoding::utf32BigEndian},
    {std::string_view("\xFF\xFE", 2), TextEncoding::utf16LittleEndian},
    {std::string_view("\xFE\xFF", 2), TextEncoding::utf16BigEndian},
    {std::string_view("\xEF\xBB\xBF", 3), TextEncoding::utf8},
}};

// Reads from the most significant byte down, whichever end that is: the little-endian bytes 41 00
// are taken as 00, then 41, giving 0x0041. The cast to unsigned char keeps bytes from 0x80 up from
// being sign-extended into the higher bits. The caller makes sure that `width` bytes are there.
uint32_t unit(std::string_view bytes, size_t at, size_t width, bool bigEndian)
{
    uint32_t value = 0;
    for (size_t k = 0; k < width; ++k) {
        const auto b = static_cast<unsigned char>(bytes[at + (bigEndian ? k : width - 1 - k)]);
        value = (value << 8) | b;
    }
    return value;
}

// UTF-16 payloads must be whole code units with every surrogate paired, so that writing back gives the bytes read.
// Decoded into a small buffer appended whenever it is full, so the text's storage is written once and never filled
// beforehand.
std::optional<std::u16string> decodeUTF16(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const size_t count = bytes.size() / 2;
    std::u16string out;
    reserveForFilling(out, count);
    const auto at = [&](size_t index) { return static_cast<char16_t>(unit(bytes, index * 2, 2, bigEndian)); };
    const auto isLead = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto isTrail = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    char16_t piece[8192];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = at(i);
        if (isTrail(c)) {
            return std::nullopt; // a trail surrogate without its lead
        }
        piece[used++] = c;
        if (isLead(c)) {
            if (i + 1 >= count || !isTrail(at(i + 1))) {
                return std::nullopt;
            }
            piece[used++] = at(++i);
        }
        // Appending at 8191 units rather than 8192 leaves room for a pair: each turn starts with
        // at most 8190 units in the buffer and adds one or two. It also means that a pair is not
        // split between two appends.
        if (used >= std::size(piece) - 1) {
            out.append(piece, used);
            used = 0;
        }
    }
    out.append(piece, used);
    return out;
}

// Surrogate values and anything above U+10FFFF are refused, as they are not characters and could
// not be written back as the same bytes. The reservation of one unit per four bytes is exact up to
// U+FFFF; characters beyond take two units, and the string grows for them.
std::optional<std::u16string> decodeUTF32(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 4 != 0) {
        return std::nullopt;
    }
    std::u16string out;
    out.reserve(bytes.size() / 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t c = unit(bytes, i, 4, bigEndian);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // The 20 bits left after the subtraction are split into two halves of 10. U+1F600
            // becomes 0xF600, whose halves 0x3D and 0x200 give the pair D83D DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::optional<std::u16string> decode(std::string_view payload, TextEncoding encoding)
{
    switch (encoding) {
        case TextEncoding::utf8:
            return toUTF8(payload);
        case TextEncoding::utf16LittleEndian:
            return decodeUTF16(payload, false);
        case TextEncoding::utf16BigEndian:
            return decodeUTF16(payload, true);
        case TextEncoding::utf32LittleEndian:
            return decodeUTF32(payload, false);
        case TextEncoding::utf32BigEndian:
            return decodeUTF32(payload, true);
    }
    return std::nullopt;
}

// The inverse of unit(): 0x0041 in two bytes is written as 00 41 when big-endian and as 41 00
// otherwise.
void appendUnit(std::string &out, uint32_t value, size_t width, bool bigEndian)
{
    for (size_t k = 0; k < width; ++k) {
        const size_t shift = 8 * (bigEndian ? width - 1 - k : k);
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The result is -1 for "=" too, which is how fromBase64 refuses a fill sign anywhere but in the
// places it has counted at the end.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::string fromUTF8(std::u16string_view text)
{
    return utf8(text);
}

std::optional<std::u16string> toUTF8(std::string_view bytes)
{
    return utf16FromUTF8(bytes);
}

std::optional<DecodedPlainText> decodePlainText(std::string_view bytes)
{
    // The first mark that matches decides, and a failed payload ends the search instead of falling
    // through to UTF-8. Data holding nothing but FF FE is an empty UTF-16 text whose mark is still
    // reported.
    for (const auto &mark : byteOrderMarks) {
        if (bytes.starts_with(mark.bytes)) {
            auto text = decode(bytes.substr(mark.bytes.size()), mark.encoding);
            if (!text) {
                return std::nullopt;
            }
            return DecodedPlainText{std::move(*text), mark.encoding, std::string(mark.bytes)};
        }
    }
    auto text = toUTF8(bytes);
    if (!text) {
        return std::nullopt;
    }
    return DecodedPlainText{std::move(*text), TextEncoding::utf8, {}};
}

std::string encodePlainText(std::u16string_view text, TextEncoding encoding, std::string_view marker)
{
    if (encoding == TextEncoding::utf8 && marker.empty()) {
        return fromUTF8(text); // the common case, without a second copy of the bytes
    }
    std::string out(marker);
    switch (encoding) {
        case TextEncoding::utf8:
            out += fromUTF8(text);
            break;
        case TextEncoding::utf16LittleEndian:
        case TextEncoding::utf16BigEndian: {
            const bool bigEndian = encoding == TextEncoding::utf16BigEndian;
            out.reserve(out.size() + text.size() * 2);
            // Units are copied as they stand, so an unpaired surrogate survives here, unlike in
            // the UTF-8 and UTF-32 output. decodePlainText would refuse to read such bytes back.
            for (char16_t c : text) {
                appendUnit(out, c, 2, bigEndian);
            }
            break;
        }
        case TextEncoding::utf32LittleEndian:
        case TextEncoding::utf32BigEndian: {
            const bool bigEndian = encoding == TextEncoding::utf32BigEndian;
            for (size_t i = 0; i < text.size(); ++i) {
                uint32_t c = text[i];
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                    text[i + 1] <= 0xDFFF) {
                    // Joins the two 10-bit halves again: D83D DE00 gives 0x10000 + 0xF400 + 0x200
                    // = U+1F600. The extra step of `i` keeps the trail unit from being written a
                    // second time as U+FFFD.
                    c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                    ++i;
                } else if (c >= 0xD800 && c <= 0xDFFF) {
                    c = 0xFFFD;
                }
                appendUnit(out, c, 4, bigEndian);
            }
            break;
        }
    }
    return out;
}

// The dereference relies on the default deadline: with no time limit, compare does not return
// before it has an answer.
bool encodesTo(std::u16string_view text, TextEncoding encoding, std::string_view marker, std::string_view bytes)
{
    return *EncodingComparison(bytes, encoding, marker).compare(text);
}

// The mark is checked and dropped here once, so compare encodes its pieces without one. An empty
// marker matches any bytes and removes nothing; a missing mark settles the answer as false before
// any text is encoded.
EncodingComparison::EncodingComparison(std::string_view bytes, TextEncoding encoding, std::string_view marker)
    : m_bytes(bytes)
    , m_encoding(encoding)
{
    if (m_bytes.starts_with(marker)) {
        m_bytes.remove_prefix(marker.size());
    } else {
        m_answer = false;
    }
}

std::optional<bool> EncodingComparison::compare(std::u16string_view text, Clock::time_point until)
{
    // Encoded a piece at a time by encodePlainText itself, so the answer cannot differ from what it makes. A piece
    // never ends between the two halves of a surrogate pair, which it would write as two replacement characters.
    constexpr size_t piece = size_t(1) << 16;
    while (!m_answer) {
        // The text is used up, so the answer is true if no bytes are left over. A position beyond
        // the end means that a shorter text was passed than before, and that counts as a
        // difference.
        if (m_compared >= text.size()) {
            m_answer = m_compared == text.size() && m_bytes.empty();
            break;
        }
        const auto rest = text.substr(m_compared);
        size_t length = std::min(piece, rest.size());
        // A lead surrogate at the cut is left for the next piece, which then holds 65536 units
        // from there while this one has 65535. At the very end of the text there is nothing to
        // wait for, so a lead there stays in the piece.
        if (length < rest.size() && rest[length - 1] >= 0xD800 && rest[length - 1] <= 0xDBFF) {
            --length;
        }
        const std::string encoded = encodePlainText(rest.substr(0, length), m_encoding, {});
        if (!m_bytes.starts_with(encoded)) {
            m_answer = false;
            break;
        }
        m_bytes.remove_prefix(encoded.size());
        m_compared += length;
        // The deadline is looked at after a piece, so each unsettled call makes progress even when
        // `until` has already passed. Once the text is finished the clock is ignored and the loop
        // turns once more to settle the answer.
        if (m_compared < text.size() && Clock::now() >= until) {
            break;
        }
    }
    return m_answer;
}

namespace {

// Every pair of Base64 digits by the 12 bits they encode: one look-up writes two digits.
const std::array<std::array<char, 2>, 4096> &base64Pairs()
{
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // across threads. Entry 65 is 1 * 64 + 1 and so holds "BB".
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> made{};
        for (std::size_t index = 0; index < made.size(); ++index) {
            made[index] = {base64Alphabet[index >> 6], base64Alphabet[index & 63]};
        }
        return made;
    }();
    return pairs;
}

} // namespace

void appendJSONStringContents(std::string &out, std::string_view utf8)
{
    static constexpr std::array<bool, 256> escaped = [] {
        std::array<bool, 256> made{};
        for (unsigned c = 0; c < 0x20; ++c) {
            made[c] = true;
        }
        made['"'] = true;
        made['\\'] = true;
        return made;
    }();
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + utf8.size() + utf8.size() / 16);
    size_t run = 0; // the start of the characters not yet appended, which need no escape
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (!escaped[c]) {
            continue;
        }
        // Copies the plain characters before the escaped one in a single append. For a"b this
        // appends a, then the escaped quote, and the last append after the loop adds b.
        out.append(utf8.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(code, sizeof code);
            }
        }
    }
    out.append(utf8.data() + run, utf8.size() - run);
}

// Grows `out` once to its final length and writes in place: 4 bytes need (4 + 2) / 3 * 4 = 8
// characters. `bytes` must not point into `out`, because the resize may move that storage.
void appendBase64(std::string &out, std::string_view bytes)
{
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char *write = out.data() + start;
    const auto *read = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto &pairs = base64Pairs();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, looked up as two halves of 12. "Man" is 0x4D616E; 0x4D6 gives
        // "TW" and 0x16E gives "Fu".
        const uint32_t v = (uint32_t(read[i]) << 16) | (uint32_t(read[i + 1]) << 8) | uint32_t(read[i + 2]);
        std::memcpy(write, pairs[v >> 12].data(), 2);
        std::memcpy(write + 2, pairs[v & 0xFFF].data(), 2);
        write += 4;
    }
    const size_t rest = bytes.size() - i;
    // One or two bytes remain, and the bits they lack stay zero, as fromBase64 demands. A single
    // "M" is 0x4D0000 and becomes "TQ==".
    if (rest > 0) {
        uint32_t v = uint32_t(read[i]) << 16;
        if (rest == 2) {
            v |= uint32_t(read[i + 1]) << 8;
        }
        write[0] = base64Alphabet[(v >> 18) & 63];
        write[1] = base64Alphabet[(v >> 12) & 63];
        write[2] = rest == 2 ? base64Alphabet[(v >> 6) & 63] : '=';
        write[3] = '=';
    }
}

std::string toBase64(std::string_view bytes)
{
    std::string out;
    appendBase64(out, bytes);
    return out;
}

std::optional<std::string> fromBase64(std::string_view text)
{
    // Every text the editor writes is filled to a multiple of four; unfilled input is refused.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // At most two fill signs are counted. A third one is left among the digits and is refused
    // there.
    size_t fill = 0;
    if (!text.empty() && text.back() == '=') {
        fill = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Fill places shift in zeros so that the real digits end up in their usual bits.
            // "TQ==" gives 0x4D0000 and is accepted; "TR==" gives 0x4D1000, with a bit set under
            // the fill, and is refused.
            if (last && k >= 4 - fill) {
                v <<= 6;
                continue;
            }
            const int value = base64Value(c);
            if (value < 0) {
                return std::nullopt;
            }
            v = (v << 6) | static_cast<uint32_t>(value);
        }
        // The bits under the fill must be zero, so that one byte sequence has exactly one Base64 text.
        if (last && ((fill == 2 && (v & 0xFFFF) != 0) || (fill == 1 && (v & 0xFF) != 0))) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        // A last group with two fill signs yields one byte, and one with a single sign yields two.
        if (!(last && fill == 2)) {
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        if (!(last && fill >= 1)) {
            out.push_back(static_cast<char>(v & 0xFF));
        }
    }
    return out;
}

} // namespace quorvel
