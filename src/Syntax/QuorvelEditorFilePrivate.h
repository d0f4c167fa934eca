#pragma once

// Text helpers shared by the definition-file reader's sources.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/Error.h"

namespace quorvel::definition {

inline icu::UnicodeString unicode(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

inline std::string utf8(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Blanks and line breaks: the separators (Zs, Zl, Zp), tab, line feed, vertical tab, form feed, carriage
// return and next line.
inline bool isBlankOrNewline(UChar32 c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 ||
           (U_GET_GC_MASK(c) & (U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

// Blanks within a line: the space separators (Zs) and tab.
inline bool isBlank(UChar32 c)
{
    return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

// Characters that end a line of a pattern or indentation text.
inline bool isNewline(UChar32 c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <typename Predicate>
icu::UnicodeString trimmed(const icu::UnicodeString &text, Predicate isTrimmed)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!isTrimmed(c)) {
            break;
        }
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const UChar32 c = text.char32At(end - 1);
        if (!isTrimmed(c)) {
            break;
        }
        end -= U16_LENGTH(c);
    }
    return icu::UnicodeString(text.getBuffer() + start, end - start); // a copy: `text` may be a temporary
}

// Full Unicode lower-casing (root locale).
std::string lowerCased(std::string_view utf8Text);
icu::UnicodeString lowerCased(const icu::UnicodeString &text);

// Lines cut at every newline character; each newline ends one line.
std::vector<icu::UnicodeString> linesOf(const icu::UnicodeString &text);

// The whole text is an ASCII letter followed by ASCII letters and digits.
bool isName(const icu::UnicodeString &text);

// Decodes the character references of an attribute value ("&amp;", "&#x41;", …).
icu::UnicodeString decodeEntities(const icu::UnicodeString &value);

// The attributes of a start tag by lower-case name, values decoded; a later attribute replaces an earlier one.
void readAttributes(std::u16string_view tag, std::map<std::string, icu::UnicodeString> &attributes);

// An error as the log shows errors of a foreign domain: `Error Domain=D Code=N "description"`.
std::string rendered(const Error &error);

} // namespace quorvel::definition
