/*
 * Writes a loaded definition to the log: one event for the file, then for each syntax one event
 * followed by one for each of its structure patterns. The helpers turn values into unambiguous
 * text, with absent values as "nil", whole numbers with a decimal point and pattern tokens as
 * quoted literals. The syntax names are ordered once, and that order serves both the summary and
 * the events after it. The definition itself is only read.
 */
#include "Syntax/QuorvelEditorFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>

#include "Platform/Log.h"
#include "Syntax/QuorvelEditorFilePrivate.h"

namespace quorvel {

using namespace definition;

namespace {

// The separator goes before each item but the first, so an empty list gives empty text, and empty
// items still show: "a", "" and "b" joined by a comma give "a,,b".
std::string joined(const std::vector<std::string> &items, std::string_view separator)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

// Keeps an absent value apart from a present but empty one, which gives empty text.
std::string optionalText(const std::optional<std::string> &value)
{
    return value ? *value : "nil";
}

// The shortest text that reads back as the same double, whole numbers with ".0".
std::string numberText(double value)
{
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and needs no error check. It writes no terminator, so the text is built up to the
    // returned end pointer.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The "n" catches "inf" and "nan", which must not get a decimal part. So 12 becomes "12.0",
    // while 0.5, 1e+30 and inf stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// A string literal: quoted, with backslash escapes for quotes, backslashes and control characters.
std::string literal(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if ((c >= 0 && c < 0x20) || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u{%02X}", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Each declaration is escaped before joining, so a comma or quote inside one cannot be taken for
// the end of an item. No tokens give "[]".
std::string listForm(const std::vector<QuorvelEditorFile::PatternToken> &tokens)
{
    std::vector<std::string> items;
    for (const auto &token : tokens) {
        items.push_back(literal(token.declaration()));
    }
    return "[" + joined(items, ", ") + "]";
}

// An "e" followed by a combining acute accent counts once. If ICU gives no iterator, code points
// are counted instead, and the same text counts as two.
size_t userPerceivedCharacters(const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return static_cast<size_t>(text.countChar32());
    }
    characters->setText(text);
    size_t count = 0;
    // Each call moves to the next boundary, and the end of the text is one, so the moves equal the
    // characters. Empty text gives DONE at once and a count of 0.
    for (int32_t position = characters->next(); position != icu::BreakIterator::DONE; position = characters->next()) {
        ++count;
    }
    return count;
}

// Syntax names in the order of the code points of their composed forms.
std::vector<std::string> orderedSyntaxNames(const std::map<std::string, NamedSyntax> &syntaxes)
{
    // The map orders names by their bytes as spelled, which puts an "é" written as "e" plus accent
    // before "z" but a composed one after it. Sorting by composed form brings both spellings
    // together. If normalizing fails, the name itself serves as the key.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto &[name, syntax] : syntaxes) {
        std::string composed = name;
        if (U_SUCCESS(status)) {
            UErrorCode normalizing = U_ZERO_ERROR;
            const icu::UnicodeString normalized = nfc->normalize(unicode(name), normalizing);
            if (U_SUCCESS(normalizing)) {
                composed = utf8(normalized);
            }
        }
        keyed.emplace_back(std::move(composed), name);
    }
    // UTF-8 byte order is code point order, so plain string comparison suffices. Names with equal
    // composed forms keep the order of the map.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto &[composed, name] : keyed) {
        // The original spelling is returned, not the sort key, because the caller looks the
        // syntaxes up in the map by it.
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

void QuorvelEditorFile::logDefinition() const
{
    const std::string fileName = fileURL.filename().string();
    const std::vector<std::string> names = orderedSyntaxNames(syntaxes);

    // The functions passed to the log refer to locals of this method, so they must run before
    // those locals go out of scope.
    Log::event("quorvelEditorDefinition", [&] {
        return LogFields{
            {"file", fileName},
            {"name", name},
            {"fileTextUTF8Bytes", std::to_string(fileText.size())},
            {"utis", joined(utis, " ")},
            {"extensions", joined(extensions, " ")},
            {"mimeTypes", joined(mimeTypes, " ")},
            {"sidebar", optionalText(sidebar)},
            {"extent", optionalText(extent)},
            {"font", optionalText(font)},
            {"fontSize", fontSize ? numberText(*fontSize) : "nil"},
            {"syntaxes", joined(names, " ")},
        };
    });

    const std::string editor = editorIdentifier();
    for (const std::string &syntaxName : names) {
        const NamedSyntax &named = syntaxes.at(syntaxName);
        Log::event("quorvelEditorNamedSyntax", [&] {
            std::vector<std::string> assignmentItems;
            for (const auto &[capture, assigned] : named.assignments) {
                assignmentItems.push_back(capture + ": " + assigned.description());
            }
            // A syntax without a compiled expression is logged with 0 characters and no captures
            // instead of being dereferenced. This count is in user-perceived characters, whereas
            // the file size above is in bytes.
            const size_t characters = named.syntax ? userPerceivedCharacters(named.syntax->pattern().pattern()) : 0;
            return LogFields{
                {"file", fileName},
                {"editor", editor},
                {"syntax", syntaxName},
                {"patternCharacters", std::to_string(characters)},
                {"captures", named.syntax ? joined(named.syntax->captureNames(), " ") : ""},
                {"assignments", joined(assignmentItems, ", ")},
                {"structurePatterns", std::to_string(named.patterns.size())},
            };
        });
        for (const SyntaxPattern &pattern : named.patterns) {
            Log::event("quorvelEditorSyntaxPattern", [&] {
                return LogFields{
                    {"file", fileName},
                    {"syntax", syntaxName},
                    {"name", pattern.name},
                    {"within", pattern.within.empty() ? "unrestricted" : joined(pattern.within, ", ")},
                    {"begin", listForm(pattern.begin)},
                    {"continue", listForm(pattern.continuation)},
                    {"end", listForm(pattern.end)},
                };
            });
        }
    }
}

} // namespace quorvel
