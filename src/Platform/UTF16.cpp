#include "Platform/UTF16.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Platform/Background.h"
#include "Platform/LargeStorage.h"

namespace quorvel {

namespace {

// Decodes one well-formed sequence at `i`; returns its length, or 0 when the bytes there are ill-formed.
size_t decodeOne(std::string_view bytes, size_t i, char32_t &c)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (i + length > bytes.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    return length;
}

std::optional<std::u16string> decode(std::string_view bytes, bool strict)
{
    std::u16string out;
    // Room to grow: an editor takes a decoded file's text as it is, and a text that fills its storage exactly is
    // copied whole into a new one at the first typed character (a 100 ms stall at 20 MB).
    reserveForFilling(out, bytes.size() + bytes.size() / 64);
    // Decoded into a small buffer that is appended whenever it is nearly full, so the text's storage is written
    // once and never filled beforehand. A byte gives at most one code unit (a four-byte sequence makes two, a
    // replaced byte one), so the bytes taken for one buffer, plus the last sequence's three, always fit.
    char16_t piece[8192];
    constexpr size_t pieceRoom = std::size(piece) - 4;
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        char16_t *unit = piece;
        const size_t end = std::min(size, i + pieceRoom);
        while (i < end) {
            // Runs of ASCII eight bytes at a time, then byte by byte.
            while (i + 8 <= end) {
                uint64_t block = 0;
                std::memcpy(&block, in + i, sizeof block);
                if ((block & 0x8080808080808080ULL) != 0) {
                    break;
                }
                for (size_t k = 0; k < 8; ++k) {
                    unit[k] = in[i + k];
                }
                unit += 8;
                i += 8;
            }
            while (i < end && in[i] < 0x80) {
                *unit++ = in[i++];
            }
            if (i >= end) {
                break;
            }
            char32_t c = 0;
            const size_t length = decodeOne(bytes, i, c);
            if (length == 0) {
                if (strict) {
                    return std::nullopt;
                }
                *unit++ = u'\uFFFD';
                ++i;
                continue;
            }
            if (c < 0x10000) {
                *unit++ = static_cast<char16_t>(c);
            } else {
                c -= 0x10000;
                *unit++ = static_cast<char16_t>(0xD800 + (c >> 10));
                *unit++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            }
            i += length;
        }
        out.append(piece, static_cast<size_t>(unit - piece));
    }
    return out;
}

} // namespace

std::optional<std::u16string> utf16FromUTF8(std::string_view bytes)
{
    return decode(bytes, true);
}

bool isUTF8(std::string_view bytes)
{
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        // Eight bytes at a time while they are ASCII.
        uint64_t block = 0;
        if (i + 8 <= size) {
            std::memcpy(&block, bytes.data() + i, sizeof block);
            if ((block & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        char32_t c = 0;
        const size_t length = decodeOne(bytes, i, c);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::u16string utf16(std::string_view utf8)
{
    return *decode(utf8, false);
}

std::string utf8(std::u16string_view text)
{
    // Encoded through a small buffer appended in blocks: this runs on every edit of a document, whose text may be
    // tens of megabytes, and byte-by-byte appends cost more than the encoding itself.
    std::string out;
    out.reserve(text.size());
    char buffer[16384];
    size_t used = 0;
    const auto put = [&](unsigned value) { buffer[used++] = static_cast<char>(value); };
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        if (used > sizeof buffer - 8) {
            out.append(buffer, used);
            used = 0;
        }
        // Source code is mostly ASCII: eight units at a time while they are.
        uint64_t low = 0;
        uint64_t high = 0;
        if (i + 8 <= size) {
            std::memcpy(&low, text.data() + i, sizeof low);
            std::memcpy(&high, text.data() + i + 4, sizeof high);
        }
        if (i + 8 <= size && ((low | high) & 0xFF80FF80FF80FF80ULL) == 0) {
            for (size_t k = 0; k < 8; ++k) {
                buffer[used + k] = static_cast<char>(text[i + k]);
            }
            used += 8;
            i += 7;
            continue;
        }
        char32_t c = text[i];
        if (c < 0x80) {
            put(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    out.append(buffer, used);
    return out;
}

std::u16string_view lineEnding(std::u16string_view text)
{
    const size_t found = text.find_first_of(u"\r\n");
    if (found == std::u16string_view::npos || text[found] == u'\n') {
        return u"\n";
    }
    return found + 1 < text.size() && text[found + 1] == u'\n' ? u"\r\n" : u"\r";
}

std::u16string_view leadingCharacters(std::u16string_view text, size_t count)
{
    if (text.size() <= count) {
        return text; // every character takes at least one unit
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        return text.substr(0, count);
    }
    const icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
    characters->setText(unicode);
    int32_t end = characters->first();
    for (size_t counted = 0; counted < count; ++counted) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) {
            return text;
        }
        end = next;
    }
    return text.substr(0, static_cast<size_t>(end));
}

size_t characterCount(std::u16string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        return text.size();
    }
    const icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
    characters->setText(unicode);
    size_t count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

bool sameUnits(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

void releaseInBackground(std::u16string text)
{
    if (text.capacity() < (1u << 20)) {
        return;
    }
    Background::run([released = std::move(text)]() mutable { std::u16string().swap(released); });
}

} // namespace quorvel
