/*
 * Provides the text helpers for reading syntax definitions and the lookups of an editor file.
 * Names go through the same lower-casing for the file's identifier and for finding a syntax, so
 * letter case does not matter in either.
 */
#include "Syntax/QuorvelEditorFile.h"

#include <unicode/locid.h>

#include "Platform/Log.h"
#include "Syntax/BlockSyntax.h"
#include "Syntax/QuorvelEditorFilePrivate.h"

namespace quorvel {

namespace definition {

std::string lowerCased(std::string_view utf8Text)
{
    return utf8(lowerCased(unicode(utf8Text)));
}

icu::UnicodeString lowerCased(const icu::UnicodeString &text)
{
    icu::UnicodeString lower(text);
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless letter and lookups would miss.
    lower.toLower(icu::Locale::getRoot());
    return lower;
}

std::vector<icu::UnicodeString> linesOf(const icu::UnicodeString &text)
{
    std::vector<icu::UnicodeString> lines;
    int32_t start = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (isNewline(text.charAt(i))) {
            lines.emplace_back(text.getBuffer() + start, i - start);
            start = i + 1;
        }
    }
    // The rest after the last newline is a line too, so empty text gives one empty line, and so
    // does the end of text that closes with a newline.
    lines.emplace_back(text.getBuffer() + start, text.length() - start);
    return lines;
}

bool isName(const icu::UnicodeString &text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool digit = c >= u'0' && c <= u'9';
        // Digits are allowed from the second place on: "h2" is a name, "2h" is not.
        if (!(letter || (digit && i > 0))) {
            return false;
        }
    }
    return true;
}

std::string rendered(const Error &error)
{
    return "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" + error.description() +
           "\"";
}

} // namespace definition

std::string QuorvelEditorFile::editorIdentifier() const
{
    // Drops as many characters as the suffix has: only files whose names end in the suffix (in any case) are
    // read, so this is the stem.
    const icu::UnicodeString fileName = definition::unicode(fileURL.filename().string());
    const icu::UnicodeString suffix = definition::unicode(fileSuffix);
    // Counts code points, not UTF-16 units; moveIndex32 turns the count back into an index. The
    // lower bound of 0 covers a name shorter than the suffix.
    const int32_t keep = std::max(0, fileName.countChar32() - suffix.countChar32());
    const int32_t end = fileName.moveIndex32(0, keep);
    return definition::utf8(definition::lowerCased(fileName.tempSubStringBetween(0, end)));
}

const QuorvelEditorFile::NamedSyntax *QuorvelEditorFile::namedSyntax(std::string_view syntaxName) const
{
    const auto found = syntaxes.find(definition::lowerCased(syntaxName));
    // Points into the map, so it must not be used after the entry is removed.
    return found == syntaxes.end() ? nullptr : &found->second;
}

void QuorvelEditorFile::prepareSearches() const
{
    for (const auto &[name, named] : syntaxes) {
        // An entry may have no syntax object, and is then passed over.
        if (named.syntax) {
            named.syntax->prepareSearches();
        }
    }
}

void QuorvelEditorFile::diagnose(const std::string &message) const
{
    Log::error("quorvelEditorDefinitionIssue", [&] {
        return LogFields{{"file", fileURL.filename().string()}, {"message", message}};
    });
}

} // namespace quorvel
