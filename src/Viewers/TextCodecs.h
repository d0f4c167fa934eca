#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Bytes travel as std::string (a byte container); texts as UTF-16.
enum class TextEncoding : uint8_t
{
    utf8,
    utf16LittleEndian,
    utf16BigEndian,
    utf32LittleEndian,
    utf32BigEndian,
};

struct DecodedPlainText
{
    std::u16string text;   // without the byte-order mark
    TextEncoding encoding; // what the payload was decoded with
    std::string marker;    // the byte-order mark that was stripped, or empty

    bool operator==(const DecodedPlainText &) const = default;
};

// The UTF-8 bytes of a text, with no byte-order mark. An unpaired surrogate is written as U+FFFD.
std::string fromUTF8(std::u16string_view text);

// Strict UTF-8 decoding; absent for any ill-formed sequence.
std::optional<std::u16string> toUTF8(std::string_view bytes);

// Decodes a text document: a byte-order mark (UTF-32 LE, UTF-32 BE, UTF-16 LE, UTF-16 BE, UTF-8, tried in that
// order) picks the encoding and is stripped; data without a mark must be UTF-8. A mark whose payload does not
// decode gives absent; no other encoding is tried.
std::optional<DecodedPlainText> decodePlainText(std::string_view bytes);

// The inverse of decodePlainText for lossless texts: the marker followed by the text in the encoding.
std::string encodePlainText(std::u16string_view text, TextEncoding encoding, std::string_view marker);

// Whether encodePlainText(text, encoding, marker) gives exactly `bytes`, found without making the whole encoding.
bool encodesTo(std::u16string_view text, TextEncoding encoding, std::string_view marker, std::string_view bytes);

// The same question answered over as many calls as the caller likes, a 64 K piece of the text at a time, so that
// no call has to go through a large text. Every call must be given the same text; `bytes` must outlive the
// comparison.
class EncodingComparison
{
public:
    using Clock = std::chrono::steady_clock;

    EncodingComparison(std::string_view bytes, TextEncoding encoding, std::string_view marker);

    // Compares at least one more piece, and further pieces until `until` has passed; the answer once it is known
    // (false from the first piece that differs).
    std::optional<bool> compare(std::u16string_view text, Clock::time_point until = Clock::time_point::max());

    // The characters of the text compared so far.
    size_t compared() const { return m_compared; }

private:
    std::string_view m_bytes; // what is left to compare
    TextEncoding m_encoding;
    size_t m_compared = 0;
    std::optional<bool> m_answer;
};

// The number of bytes encodePlainText gives for the text without a marker, counted without encoding.
int64_t encodedLength(std::u16string_view text, TextEncoding encoding);

// Standard Base64 (RFC 4648 section 4) on one line, "=" filled.
std::string toBase64(std::string_view bytes);
// The same, appended to `out`.
void appendBase64(std::string &out, std::string_view bytes);

// The inside of a JSON string holding `utf8` (valid UTF-8), appended to `out`, as nlohmann::json writes it: quotes,
// reverse solidi and control characters escaped, everything else as it is. A document's text goes into the scripts
// that deliver it this way: the library's serialiser takes several times as long over a large text.
void appendJSONStringContents(std::string &out, std::string_view utf8);

// Strict standard Base64: any character outside the alphabet (blanks and line breaks included), a missing or
// misplaced "=" fill, or non-zero bits under the fill give absent.
std::optional<std::string> fromBase64(std::string_view text);

} // namespace quorvel
