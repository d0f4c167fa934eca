#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Strict UTF-8 → UTF-16 (RFC 3629: no overlong forms, surrogates or values past U+10FFFF); absent on any fault.
std::optional<std::u16string> utf16FromUTF8(std::string_view bytes);

// Whether utf16FromUTF8 accepts `bytes`, found without decoding them.
bool isUTF8(std::string_view bytes);

// UTF-8 → UTF-16 for texts we made ourselves or only show: ill-formed sequences become U+FFFD.
std::u16string utf16(std::string_view utf8);

// UTF-16 → UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text);

// The line break a new line of `text` gets: the text's first CR LF, CR or LF, or LF when it has none.
std::u16string_view lineEnding(std::u16string_view text);

// The first `count` user-perceived characters (grapheme clusters) of `text`: the whole text when it has no more.
std::u16string_view leadingCharacters(std::u16string_view text, size_t count);

// The number of user-perceived characters (grapheme clusters) of `text`.
size_t characterCount(std::u16string_view text);

// Whether two texts hold the same code units: the same answer as ==, several times faster on long texts (==
// compares char16_t units one at a time).
bool sameUnits(std::u16string_view a, std::u16string_view b);

// Frees a text's storage; a large one on a thread of its own, since giving tens of megabytes back to the system
// takes milliseconds that the main loop cannot spare.
void releaseInBackground(std::u16string text);

} // namespace quorvel
