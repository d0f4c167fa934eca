/*
 * Turns the bytes of one HTML-like editor file into the members of a QuorvelEditorFile.
 * Construction runs the whole path: read decodes the bytes as UTF-8, readHead scans the head with
 * a token expression and collects meta tags and plain-text scripts into a HeadEntries, and
 * applyMetaEntries copies the general settings out of it. compileSyntax then builds one
 * NamedSyntax per collected expression from that expression and its sibling pattern, assignment
 * and indentation entries. Collecting everything first lets those siblings stand in any order in
 * the head. Bytes that are not UTF-8 throw, while duplicates, a bad font size or a bad expression
 * are diagnosed and reading goes on.
 */
#include "Syntax/QuorvelEditorFile.h"

#include <cmath>
#include <cstdlib>

#include <locale.h>

#include "Platform/AsciiCase.h"
#include "Platform/FileError.h"
#include "Platform/FileReading.h"
#include "Platform/Log.h"
#include "Platform/UTF16.h"
#include "Syntax/QuorvelEditorFilePrivate.h"
#include "Syntax/RegularExpression.h"

namespace quorvel {

using namespace definition;

namespace definition {

// Replaces the character references of an attribute value: "&" followed by "#x" (either case) and hexadecimal
// digits, "#" and decimal digits, or one of the names amp, lt, gt, quot, apos and nbsp (exact case), and ";".
// Numeric references that name no Unicode scalar value stay as written, as does everything else. One pass over
// the undecoded text, so a decoded "&" never starts another reference.
icu::UnicodeString decodeEntities(const icu::UnicodeString &value)
{
    if (value.indexOf(u'&') < 0) {
        return value;
    }
    static constexpr std::pair<std::u16string_view, char16_t> names[] = {
        {u"amp;", u'&'}, {u"lt;", u'<'}, {u"gt;", u'>'}, {u"quot;", u'"'}, {u"apos;", u'\''}, {u"nbsp;", 0xA0},
    };
    const std::u16string_view text(value.getBuffer(), static_cast<size_t>(value.length()));
    icu::UnicodeString out;
    // Everything before this index is already in the output; the text from here up to the next
    // replaced reference is copied in one piece.
    size_t copied = 0;
    size_t i = 0;
    while ((i = text.find(u'&', i)) != std::u16string_view::npos) {
        std::optional<UChar32> replacement;
        // Index just past the reference, or 0 when none was recognised; 0 can't be a real end
        // because a reference is at least one character long.
        size_t end = 0;
        const std::u16string_view rest = text.substr(i + 1);
        if (!rest.empty() && rest[0] == u'#') {
            const bool hex = rest.size() > 1 && (rest[1] == u'x' || rest[1] == u'X');
            size_t k = hex ? 2 : 1;
            uint64_t number = 0;
            bool fits = true;
            for (; k < rest.size(); ++k) {
                const char16_t c = rest[k];
                int digit = -1;
                if (c >= u'0' && c <= u'9') {
                    digit = c - u'0';
                } else if (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
                    digit = (c | 0x20) - u'a' + 10;
                }
                if (digit < 0) {
                    break;
                }
                // Once the number passes 32 bits it is no longer updated, so a long run of digits
                // can't wrap the 64-bit value round to a valid code point. The digits are still
                // consumed, so the ";" after them is found.
                if (fits) {
                    number = number * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
                    fits = number <= 0xFFFFFFFFull;
                }
            }
            // At least one digit must follow the "#" or "#x", so "&#;" and "&#x;" are not
            // references.
            const bool wellFormed = k > (hex ? 2u : 1u) && k < rest.size() && rest[k] == u';';
            if (wellFormed) {
                // For "&#65;" at index 0, the rest is "#65;" and k stops at 3, so the end is 0 + 1
                // + 3 + 1 = 5, the length of the reference.
                end = i + 1 + k + 1;
                if (fits && number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF)) {
                    replacement = static_cast<UChar32>(number);
                }
            }
        } else {
            // The names carry their ";", so "&amp" without one is left alone, and no name is the
            // beginning of another, so their order doesn't matter.
            for (const auto &[name, character] : names) {
                if (rest.substr(0, name.size()) == name) {
                    replacement = character;
                    end = i + 1 + name.size();
                    break;
                }
            }
        }
        if (replacement) {
            out.append(value, static_cast<int32_t>(copied), static_cast<int32_t>(i - copied));
            out.append(*replacement);
            copied = end;
            i = end;
        } else {
            // Nothing is written here and the copied index stays put, so the rejected text goes
            // out unchanged with the next copy. A well-formed number that is no scalar value is
            // skipped whole, anything else by its "&" alone.
            i = end > 0 ? end : i + 1;
        }
    }
    // Copies what follows the last replaced reference; if nothing was replaced this is the whole
    // value.
    out.append(value, static_cast<int32_t>(copied), value.length() - static_cast<int32_t>(copied));
    return out;
}

// Every attribute "name = value" of a start tag, left to right, as the expression
// ([A-Za-z_:][A-Za-z0-9_:.-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)) finds them: at each position either
// the longest name, blanks, "=", blanks and a value match, or the search goes on one character later.
void readAttributes(std::u16string_view tag, std::map<std::string, icu::UnicodeString> &attributes)
{
    const auto isNameStart = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':';
    };
    const auto isNameCharacter = [&](char16_t c) {
        return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
    };
    const auto isSpace = [](char16_t c) { return u_isUWhiteSpace(c) != 0; };
    const auto skipSpaces = [&](size_t i) {
        while (i < tag.size() && isSpace(tag[i])) {
            ++i;
        }
        return i;
    };
    size_t position = 0;
    while (position < tag.size()) {
        if (!isNameStart(tag[position])) {
            ++position;
            continue;
        }
        size_t i = position + 1;
        while (i < tag.size() && isNameCharacter(tag[i])) {
            ++i;
        }
        const std::u16string_view name = tag.substr(position, i - position);
        i = skipSpaces(i);
        if (i >= tag.size() || tag[i] != u'=') {
            // Retrying one character on is what gets past the tag name: in "<meta name=x>" the
            // word "meta" has no "=" after it, and so have "eta", "ta" and "a", until "name"
            // matches.
            ++position;
            continue;
        }
        i = skipSpaces(i + 1);
        size_t valueStart = i;
        size_t valueEnd = i;
        // Stays 0 until a value is accepted. An empty quoted value still counts, since its end
        // lies past the closing quote, but an unclosed quote or an empty unquoted value does not.
        size_t end = 0;
        if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
            const size_t closing = tag.find(tag[i], i + 1);
            if (closing != std::u16string_view::npos) {
                valueStart = i + 1;
                valueEnd = closing;
                end = closing + 1;
            }
        } else {
            while (valueEnd < tag.size() && !isSpace(tag[valueEnd]) && tag[valueEnd] != u'"' &&
                   tag[valueEnd] != u'\'' && tag[valueEnd] != u'=' && tag[valueEnd] != u'<' && tag[valueEnd] != u'>' &&
                   tag[valueEnd] != u'`') {
                ++valueEnd;
            }
            if (valueEnd > valueStart) {
                end = valueEnd;
            }
        }
        if (end == 0) {
            ++position;
            continue;
        }
        // A name is ASCII only.
        const std::string key = asciiLowercase(std::string(name.begin(), name.end()));
        // Assignment rather than insertion makes the last of several equal names win, and names
        // that differ only in case are equal here.
        attributes[key] =
            decodeEntities(icu::UnicodeString(tag.data() + valueStart, static_cast<int32_t>(valueEnd - valueStart)));
        // Going on after the value keeps text inside quotes from being taken for attributes: in
        // title="a name=b" no "name" is found.
        position = end;
    }
}

} // namespace definition

namespace {

// Entry keys have the form syntaxPrefix, a syntax name, then one of the suffixes. Meta tags whose
// name lacks metaPrefix are ignored altogether.
constexpr std::string_view metaPrefix = "bridged-editor-";
constexpr std::string_view syntaxPrefix = "bridged-editor-syntax-";
constexpr std::string_view regexSuffix = "-nsregularexpression";
constexpr std::string_view patternsSuffix = "-patterns";
constexpr std::string_view assignmentsSuffix = "-assignments";
constexpr std::string_view indentationSuffix = "-indentation";

// Matches the stretches of text that matter to readHead. A comment, script, style or title is
// consumed with its whole content, so a "<meta" or "</head>" inside one is never seen as a tag; an
// unclosed comment runs to the end of the text. Quoted attribute values are matched as units, so a
// ">" inside them does not end the tag. The expression is compiled once, at the first call.
const icu::RegexPattern &tokenExpression()
{
    static const auto expression = compileFixedExpression(
        uR"re(<!--[\s\S]*?(?:-->|\z)|<(script|style|title)\b(?:[^>"']|"[^"]*"|'[^']*')*>[\s\S]*?</\1\s*>|<(?:meta|head)\b(?:[^>"']|"[^"]*"|'[^']*')*>|</head\s*>)re",
        UREGEX_CASE_INSENSITIVE);
    return *expression;
}

// Anchored at the start, so it can match only the tag a token begins with and not one further on
// in a script body.
const icu::RegexPattern &startTagExpression()
{
    static const auto expression = compileFixedExpression(uR"re(^<[A-Za-z]+\b(?:[^>"']|"[^"]*"|'[^']*')*>)re");
    return *expression;
}

// A matcher for the reader's own expressions. Their loops keep one backtracking frame per repetition, so a
// long tag would overflow ICU's default 8 MB stack; the input is one file, so the stack may grow with it.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern &expression, const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression.matcher(text, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // A limit of 0 means no limit in ICU. The matcher refers to the text instead of copying it, so
    // the text must outlive the matcher.
    matcher->setStackLimit(0, status);
    return matcher;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test must come first: without it the subtraction would wrap for a short text and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The syntax name of a key "bridged-editor-syntax-" S suffix, or none.
std::optional<std::string> syntaxName(std::string_view key, std::string_view suffix)
{
    // The length test demands a non-empty name and stops prefix and suffix from sharing
    // characters. "bridged-editor-syntax-patterns" has 30 characters and passes both other tests
    // through its shared hyphen, but prefix and "-patterns" need 22 + 9 = 31, so it yields none;
    // the length computed below would otherwise wrap.
    if (!startsWith(key, syntaxPrefix) || !endsWith(key, suffix) || key.size() <= syntaxPrefix.size() + suffix.size()) {
        return std::nullopt;
    }
    return lowerCased(key.substr(syntaxPrefix.size(), key.size() - syntaxPrefix.size() - suffix.size()));
}

struct StartTag
{
    // Index in the token just past the ">" of the start tag; for a script this is where the body
    // begins.
    int32_t end = 0;
    std::map<std::string, icu::UnicodeString> attributes; // by lower-case name
};

// Finds start tags and their attributes; keeps its two matchers for every token of one file.
class StartTagReader
{
public:
    StartTagReader()
        : m_tag(matcherFor(startTagExpression(), m_empty))

    {}

    // Yields the end and the attributes of the start tag that opens the token, or none if the tag
    // can't be matched. A direct scan finds the end in the usual case, and the expression is run
    // only when that scan gives up.
    std::optional<StartTag> read(const icu::UnicodeString &token)
    {
        UErrorCode status = U_ZERO_ERROR;
        if (!m_tag) {
            return std::nullopt;
        }
        StartTag result;
        if (const std::optional<int32_t> end = knownStartTagEnd(token)) {
            result.end = *end;
        } else {
            // The matcher now refers to this token, which belongs to the caller, so it has to be
            // reset before each further use, as happens here.
            m_tag->reset(token);
            if (!m_tag->find(status) || U_FAILURE(status)) {
                return std::nullopt;
            }
            result.end = m_tag->end(status);
        }
        // Only the start tag is passed on, so text in a script body that looks like "id=..." can't
        // become an attribute.
        readAttributes(std::u16string_view(token.getBuffer(), static_cast<size_t>(result.end)), result.attributes);
        return result;
    }

private:
    // Where the start tag of a meta or script token ends, without the expression: such a token begins with "<",
    // ASCII letters and a word boundary, so the start tag is a run of unquoted characters and quoted stretches up
    // to the first unquoted ">". None when a quote is never closed (the expression does not match then either).
    static std::optional<int32_t> knownStartTagEnd(const icu::UnicodeString &token)
    {
        int32_t i = 1;
        while (i < token.length() && ((token.charAt(i) | 0x20) >= u'a' && (token.charAt(i) | 0x20) <= u'z')) {
            ++i;
        }
        while (i < token.length()) {
            const char16_t c = token.charAt(i);
            if (c == u'>') {
                return i + 1;
            }
            if (c == u'"' || c == u'\'') {
                // Jumps to the matching quote of the same kind, so a ">" between the two is passed
                // over. In <meta a="x>y"> the quotes are at 8 and 12, the scan resumes at 13,
                // finds ">" there and returns 14.
                const int32_t closing = token.indexOf(c, i + 1);
                if (closing < 0) {
                    return std::nullopt;
                }
                i = closing + 1;
            } else {
                ++i;
            }
        }
        return std::nullopt;
    }

    // Must be declared before m_tag: members are initialised in this order, and the matcher is
    // created on this string and keeps referring to it.
    const icu::UnicodeString m_empty;
    std::unique_ptr<icu::RegexMatcher> m_tag;
};

// Where the body of a script token ends: at the last "</script" in any letter case.
int32_t scriptBodyEnd(const icu::UnicodeString &token)
{
    static constexpr std::u16string_view endTag = u"</script";
    // Searching from the back finds the closing tag even if the body holds something like
    // "</scripts>", because a script token ends with its closing tag. For a token shorter than the
    // end tag the loop does not run and the length is returned.
    for (int32_t i = token.length() - static_cast<int32_t>(endTag.size()); i >= 0; --i) {
        bool same = true;
        for (size_t k = 0; k < endTag.size() && same; ++k) {
            same = asciiLowercase(token.charAt(i + static_cast<int32_t>(k))) == endTag[k];
        }
        if (same) {
            return i;
        }
    }
    return token.length();
}

// Splits a value at white space, keeping order and repeats; runs of blanks give no empty items.
// With lowerCase set, "txt  MD" gives "txt" and "md".
std::vector<std::string> items(std::string_view value, bool lowerCase)
{
    std::vector<std::string> result;
    const icu::UnicodeString text = unicode(value);
    int32_t start = -1;
    for (int32_t i = 0; i <= text.length();) {
        // The sentinel one past the end acts as a last separator, so an item that reaches the end
        // of the text is stored by the same branch as the others.
        const UChar32 c = i < text.length() ? text.char32At(i) : U_SENTINEL;
        const bool separator = c == U_SENTINEL || u_isUWhiteSpace(c);
        if (separator && start >= 0) {
            const icu::UnicodeString item = text.tempSubStringBetween(start, i);
            result.push_back(utf8(lowerCase ? lowerCased(item) : item));
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
        // Steps by whole code points, so a surrogate pair is never cut in two.
        i += c == U_SENTINEL ? 1 : U16_LENGTH(c);
    }
    return result;
}

// The whole value must read as a number the way strtod reads it in the C locale.
std::optional<double> fontSizeValue(const std::string &value)
{
    // strtod would skip leading blanks by itself, so they are refused here.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value.front()))) {
        return std::nullopt;
    }
    // Created once and kept for the life of the process. With it "12.5" reads the same whatever
    // decimal separator the user's locale has.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char *end = nullptr;
    const double number = strtod_l(value.c_str(), &end, cLocale);
    // Comparing the end refuses trailing text such as "12px". The other tests refuse "inf", "nan",
    // zero, negative numbers and values too large for a double, which strtod returns as infinity.
    if (end != value.c_str() + value.size() || !std::isfinite(number) || !(number > 0)) {
        return std::nullopt;
    }
    return number;
}

} // namespace

// The temporary result of the file read lives until the delegated constructor returns, so the view
// of its bytes stays valid throughout; read keeps its own copy in fileText.
QuorvelEditorFile::QuorvelEditorFile(const std::filesystem::path &fileURL)
    : QuorvelEditorFile(fileURL, FileReading::readRegularFile(fileURL).bytes)
{}

// The path is stored before read is called because read takes the file name from it. If read
// throws, no object comes into being.
QuorvelEditorFile::QuorvelEditorFile(std::filesystem::path url, std::string_view bytes)
    : fileURL(std::move(url))
{
    read(bytes);
}

// The entries the head declares: meta entries (and script bodies of "-patterns" keys) by lower-case key, and
// the expression of each named syntax by its lower-case name.
struct QuorvelEditorFile::HeadEntries
{
    // An expression given as a meta tag is kept here as well as in regex, while one given as a
    // script goes to regex alone.
    std::map<std::string, std::string> meta;
    std::map<std::string, std::string> regex;

    // Returns null for an absent key and a pointer to an empty string for an entry without
    // content; applyMetaEntries depends on that difference. The pointer refers into the map and
    // lasts only as long as the entry.
    const std::string *metaValue(const std::string &key) const
    {
        const auto found = meta.find(key);
        return found == meta.end() ? nullptr : &found->second;
    }
};

// Fills the object in a fixed order: the name from the file name first, so that a meta entry can
// replace it, then the settings, then the syntaxes, then the report on leftover entries. Decoding
// comes before all of it, so undecodable bytes throw before any of these members is set.
void QuorvelEditorFile::read(std::string_view bytes)
{
    const std::string fileName = fileURL.filename().string();
    const std::optional<std::u16string> decoded = utf16FromUTF8(bytes);
    if (!decoded) {
        throw FileError::withDescription(FileError::readInapplicableStringEncoding,
                                         "The file “" + fileName +
                                             "” couldn’t be opened using text encoding Unicode (UTF-8).");
    }
    fileText = std::string(bytes);
    {
        const icu::UnicodeString stem = unicode(fileName);
        // The suffix is cut off by its length in code points, without comparing it: with a suffix
        // of 5 and a file name of 12, 7 are kept. A file name shorter than the suffix gives an
        // empty name instead of a negative count.
        const int32_t keep = std::max(0, stem.countChar32() - unicode(fileSuffix).countChar32());
        name = utf8(stem.tempSubStringBetween(0, stem.moveIndex32(0, keep)));
    }

    const HeadEntries entries = readHead(*decoded, fileName);
    applyMetaEntries(entries);
    // The map is sorted, so syntaxes are compiled, and their problems reported, in order of name
    // and not of position in the file. One that fails is left out and the rest are still compiled.
    for (const auto &[syntax, regexText] : entries.regex) {
        if (std::optional<NamedSyntax> named = compileSyntax(syntax, regexText, entries)) {
            syntaxes[syntax] = std::move(*named);
        }
    }
    diagnoseOrphans(entries);
}

// Walks the tokens in order and hands each meta or script tag between "<head" and "</head" to its
// reader, which adds to the entries. Without a head the result is empty, and a matcher error ends
// the walk with what was collected so far.
QuorvelEditorFile::HeadEntries QuorvelEditorFile::readHead(const std::u16string &decoded,
                                                           const std::string &fileName) const
{
    HeadEntries entries;
    // Wraps the decoded characters without copying them, and the tokens below are views into the
    // same memory, so the decoded string must outlive all of them.
    const icu::UnicodeString text(false, decoded.data(), static_cast<int32_t>(decoded.size()));
    std::unique_ptr<icu::RegexMatcher> tokens = matcherFor(tokenExpression(), text);
    StartTagReader startTags;
    bool inHead = false;
    UErrorCode status = U_ZERO_ERROR;
    while (tokens && tokens->find(status) && U_SUCCESS(status)) {
        const int32_t tokenStart = tokens->start(status);
        const icu::UnicodeString token = text.tempSubStringBetween(tokenStart, tokens->end(status));
        // Sixteen units are more than the longest opening compared below needs, which saves
        // lowering a long script. Plain prefix tests are enough because the token expression has
        // already required a word boundary, so "<header" never gets here.
        const std::string opening = utf8(lowerCased(token.tempSubStringBetween(0, 16)));
        if (startsWith(opening, "</head")) {
            break;
        }
        if (startsWith(opening, "<head")) {
            inHead = true;
            continue;
        }
        if (!inHead || startsWith(opening, "<!--")) {
            continue;
        }
        const bool isMeta = startsWith(opening, "<meta");
        const bool isScript = startsWith(opening, "<script");
        // Drops style and title elements, which are matched only so that their content is passed
        // over.
        if (!isMeta && !isScript) {
            continue;
        }
        // The reader is shared by all tokens, but each result owns its attribute map and doesn't
        // depend on the next read.
        const std::optional<StartTag> tag = startTags.read(token);
        if (!tag) {
            continue;
        }
        if (isMeta) {
            readMetaTag(tag->attributes, fileName, entries);
        } else {
            readScriptTag(token, tag->end, tag->attributes, fileName, entries);
        }
    }
    return entries;
}

// Records one meta tag under its lower-case name if that has metaPrefix; other meta tags are
// ignored silently. A missing content attribute is stored as an empty value, and only the log
// tells the two apart.
void QuorvelEditorFile::readMetaTag(const std::map<std::string, icu::UnicodeString> &attributes,
                                    const std::string &fileName, HeadEntries &entries) const
{
    const auto nameAttribute = attributes.find("name");
    if (nameAttribute == attributes.end()) {
        return;
    }
    const std::string key = utf8(lowerCased(nameAttribute->second));
    if (!startsWith(key, metaPrefix)) {
        return;
    }
    const auto content = attributes.find("content");
    const bool hasContent = content != attributes.end();
    const std::string value = hasContent ? utf8(content->second) : std::string();
    // Checked before the assignment below, which would make the key present every time.
    if (entries.meta.contains(key)) {
        diagnose("Duplicate meta entry: " + key + "; using the last value");
    }
    entries.meta[key] = value;
    // A repeated expression key is diagnosed twice, once as a meta entry and once as a pattern.
    // The second check also catches a meta tag that follows a script for the same syntax.
    if (const auto syntax = syntaxName(key, regexSuffix)) {
        if (entries.regex.contains(*syntax)) {
            diagnose("Duplicate syntax pattern: " + *syntax + "; using the last value");
        }
        entries.regex[*syntax] = value;
    }
    Log::event("quorvelEditorMeta", [&] {
        return LogFields{{"file", fileName},
                         {"name", key},
                         {"content", value},
                         {"hasContent", hasContent ? "true" : "false"}};
    });
}

// Records the body of a script that has an id and the type text/plain, in any letter case, if the
// id names an expression or the patterns of a syntax. Assignments and indentation are not taken
// from scripts.
void QuorvelEditorFile::readScriptTag(const icu::UnicodeString &token, int32_t tagEnd,
                                      const std::map<std::string, icu::UnicodeString> &attributes,
                                      const std::string &fileName, HeadEntries &entries) const
{
    const auto type = attributes.find("type");
    const auto identifier = attributes.find("id");
    if (type == attributes.end() || identifier == attributes.end() || lowerCased(type->second) != u"text/plain") {
        return;
    }
    const std::string key = utf8(lowerCased(identifier->second));
    const auto regexSyntax = syntaxName(key, regexSuffix);
    if (!regexSyntax && !syntaxName(key, patternsSuffix)) {
        return;
    }
    // Taking the larger index keeps the range from running backwards; at worst the body is empty.
    const int32_t bodyEnd = std::max(tagEnd, scriptBodyEnd(token));
    // The body is used exactly as written, with its line breaks and blanks and without decoding
    // entities, unlike an attribute value: "&lt;" stays four characters here.
    const std::string body = utf8(token.tempSubStringBetween(tagEnd, bodyEnd));
    if (regexSyntax) {
        if (entries.regex.contains(*regexSyntax)) {
            diagnose("Duplicate syntax pattern: " + *regexSyntax + "; using the last value");
        }
        entries.regex[*regexSyntax] = body;
    } else {
        if (entries.meta.contains(key)) {
            diagnose("Duplicate meta entry: " + key + "; using the last value");
        }
        entries.meta[key] = body;
    }
    Log::event("quorvelEditorMeta", [&] { return LogFields{{"file", fileName}, {"name", key}, {"content", body}}; });
}

// An absent entry leaves its member as it was, while one that is present but empty overwrites it.
// The name is the exception: a blank one is ignored so that the name taken from the file stays.
void QuorvelEditorFile::applyMetaEntries(const HeadEntries &entries)
{
    if (const std::string *value = entries.metaValue("bridged-editor-name")) {
        const std::string trimmedName = utf8(trimmed(unicode(*value), isBlankOrNewline));
        if (!trimmedName.empty()) {
            name = trimmedName;
        }
    }
    if (const std::string *value = entries.metaValue("bridged-editor-utis")) {
        utis = items(*value, false);
    }
    if (const std::string *value = entries.metaValue("bridged-editor-extensions")) {
        // Extensions and MIME types are lowered so that their letter case in the file doesn't
        // matter; the identifiers above keep theirs.
        extensions = items(*value, true);
    }
    if (const std::string *value = entries.metaValue("bridged-editor-mime-types")) {
        mimeTypes = items(*value, true);
    }
    if (const std::string *value = entries.metaValue("bridged-editor-sidebar")) {
        sidebar = *value;
    }
    if (const std::string *value = entries.metaValue("bridged-editor-extent")) {
        extent = *value;
    }
    if (const std::string *value = entries.metaValue("bridged-editor-font")) {
        font = *value;
    }
    if (const std::string *value = entries.metaValue("bridged-editor-font-size")) {
        // An unreadable size leaves fontSize without a value and is reported; no earlier value is
        // kept.
        fontSize = fontSizeValue(*value);
        if (!fontSize) {
            diagnose("Invalid font size: " + *value);
        }
    }
}

namespace {

// The capture names an assignment may use: the syntax's own and those of every expression its patterns hold.
std::vector<std::string> knownCapturesOf(const std::vector<std::string> &captures,
                                         const std::vector<SyntaxPattern> &patterns)
{
    // Names may occur more than once, which does no harm because the callers only search the list.
    std::vector<std::string> known = captures;
    for (const SyntaxPattern &pattern : patterns) {
        for (const auto *tokenList : {&pattern.begin, &pattern.continuation, &pattern.end}) {
            for (const PatternToken &token : *tokenList) {
                if (token.kind == PatternToken::Kind::Regex && token.syntax) {
                    const auto &names = token.syntax->captureNames();
                    known.insert(known.end(), names.begin(), names.end());
                }
            }
        }
    }
    return known;
}

// Throws when the syntax refers to a frame, or a continuation or end rule to a capture nobody defines.
void checkFrameReferences(const BlockSyntax &compiled, const std::string &syntax,
                          const std::vector<SyntaxPattern> &patterns, const std::vector<std::string> &knownCaptures)
{
    // The syntax's own expression may not refer to a frame at all, so this is tested before the
    // rules are looked at.
    if (!compiled.frameReferences().empty()) {
        throw Error(std::string(BlockSyntax::errorDomain), BlockSyntax::frameErrorCode,
                    "Frame references are only allowed in continuation/end rules.");
    }
    for (const SyntaxPattern &pattern : patterns) {
        for (const auto *tokenList : {&pattern.continuation, &pattern.end}) {
            for (const PatternToken &token : *tokenList) {
                if (!token.syntax) {
                    continue;
                }
                for (const auto &reference : token.syntax->frameReferences()) {
                    // It is enough that the capture is known anywhere in the syntax, be it in the
                    // main expression or in any of its patterns.
                    if (std::find(knownCaptures.begin(), knownCaptures.end(), reference.capture) ==
                        knownCaptures.end()) {
                        throw Error(std::string(BlockSyntax::errorDomain), BlockSyntax::frameErrorCode,
                                    "Unknown frame capture " + reference.capture + " in " + syntax + ".");
                    }
                }
            }
        }
    }
}

// Reduces each pattern to what BlockSyntax takes, in the same order: from the begin rule only the
// capture names, from the continuation and end rules only the expressions. Tokens of other kinds
// are left out.
std::vector<BlockSyntax::FramePattern> framePatternsOf(const std::vector<SyntaxPattern> &patterns)
{
    std::vector<BlockSyntax::FramePattern> framePatterns;
    framePatterns.reserve(patterns.size());
    for (const SyntaxPattern &pattern : patterns) {
        BlockSyntax::FramePattern frame;
        frame.name = pattern.name;
        frame.within = pattern.within;
        for (const PatternToken &token : pattern.begin) {
            if (token.kind == PatternToken::Kind::Capture) {
                frame.beginCaptures.push_back(token.captureName);
            }
        }
        for (const PatternToken &token : pattern.continuation) {
            if (token.kind == PatternToken::Kind::Regex) {
                frame.continuation.push_back(token.syntax);
            }
        }
        for (const PatternToken &token : pattern.end) {
            if (token.kind == PatternToken::Kind::Regex) {
                frame.end.push_back(token.syntax);
            }
        }
        framePatterns.push_back(std::move(frame));
    }
    return framePatterns;
}

} // namespace

// Builds one syntax from its expression and its sibling entries, or diagnoses and returns none.
// Patterns are read first because their captures, together with the expression's own, decide which
// assignments are valid. Faults in patterns and assignments are thus reported even if the
// expression then fails to compile, but indentation is read only after it has succeeded.
std::optional<NamedSyntax> QuorvelEditorFile::compileSyntax(const std::string &syntax, const std::string &regexText,
                                                            const HeadEntries &entries) const
{
    const std::string keyStem = std::string(syntaxPrefix) + syntax;
    const std::string *patternText = entries.metaValue(keyStem + std::string(patternsSuffix));
    // A missing sibling entry counts as an empty text here and below, so an expression on its own
    // is a complete syntax.
    std::vector<SyntaxPattern> patterns = readSyntaxPatterns(patternText ? *patternText : "", syntax);

    const std::vector<std::string> captures = captureNames(regexText);
    const std::vector<std::string> knownCaptures = knownCapturesOf(captures, patterns);

    std::map<std::string, SyntaxAssignment> assignments;
    const std::string *assignmentText = entries.metaValue(keyStem + std::string(assignmentsSuffix));
    readAssignments(assignmentText ? *assignmentText : "", syntax, knownCaptures, assignments);

    // Declared outside the try block so that the handler can tell the stages apart: still null
    // means that create threw, otherwise the frame check did.
    std::shared_ptr<BlockSyntax> compiled;
    try {
        compiled = BlockSyntax::create(syntax, utf16(regexText), captures);
        checkFrameReferences(*compiled, syntax, patterns, knownCaptures);
    } catch (const Error &error) {
        // Faults found after compiling are shown with their domain and code, like any foreign error.
        const bool afterCompiling = compiled != nullptr;
        diagnose("Invalid named NSRegularExpression " + syntax + ": " +
                 (afterCompiling ? rendered(error) : error.description()));
        return std::nullopt;
    }
    // Done only after the frame check has passed, so a syntax with an unknown frame capture never
    // receives patterns.
    compiled->setFramePatterns(framePatternsOf(patterns));

    const std::string *indentationText = entries.metaValue(keyStem + std::string(indentationSuffix));
    std::vector<IndentationRule> rules = readIndentation(indentationText ? *indentationText : "", syntax);
    return NamedSyntax{std::move(compiled), std::move(assignments), std::move(patterns), std::move(rules)};
}

// Reports sibling entries whose syntax has no expression: "bridged-editor-syntax-foo-patterns"
// alone is reported for "foo". The test is against the collected expressions and not the compiled
// ones, so a syntax that failed to compile is not reported again here.
void QuorvelEditorFile::diagnoseOrphans(const HeadEntries &entries) const
{
    static constexpr std::pair<std::string_view, const char *> orphans[] = {
        {assignmentsSuffix, "Assignments have no syntax pattern: "},
        {patternsSuffix, "Structure patterns have no syntax pattern: "},
        {indentationSuffix, "Indentation has no syntax pattern: "},
    };
    for (const auto &[key, value] : entries.meta) {
        for (const auto &[suffix, message] : orphans) {
            const auto syntax = syntaxName(key, suffix);
            if (syntax && !entries.regex.contains(*syntax)) {
                diagnose(message + *syntax);
            }
        }
    }
}

// Parses comma-separated "capture: value" items into the map. A faulty item is diagnosed and
// skipped, and the others still count. The parameter syntaxName hides the function of that name
// within this method.
void QuorvelEditorFile::readAssignments(std::string_view text, std::string_view syntaxName,
                                        const std::vector<std::string> &knownCaptures,
                                        std::map<std::string, SyntaxAssignment> &assignments) const
{
    const std::string syntax(syntaxName);
    size_t start = 0;
    // The bound is inclusive so that an empty text or a trailing comma ends in one empty item,
    // which is skipped. In "a:x,b:y", of length 7, the items start at 0 and 4, then start becomes
    // 8 and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view item = text.substr(start, comma - start);
        start = comma + 1;
        // Only an item of length zero is passed over; one made of blanks has no colon and is
        // diagnosed below.
        if (item.empty()) {
            continue;
        }
        // The first colon divides the item, so a value may contain further ones.
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            const std::string capture = utf8(trimmed(unicode(item.substr(0, colon)), isBlankOrNewline));
            const std::string value = utf8(trimmed(unicode(item.substr(colon + 1)), isBlankOrNewline));
            if (!capture.empty() &&
                std::find(knownCaptures.begin(), knownCaptures.end(), capture) != knownCaptures.end()) {
                std::optional<SyntaxAssignment> assigned = assignment(value);
                if (!assigned) {
                    diagnose("Invalid syntax assignment in " + syntax + ": " + std::string(item));
                    // Leaves the item here so that it gets only this message and not the general
                    // one below as well.
                    continue;
                }
                const auto existing = assignments.find(capture);
                if (existing == assignments.end()) {
                    assignments.emplace(capture, std::move(*assigned));
                } else if (existing->second.kind() == SyntaxAssignment::Kind::FirstOf) {
                    std::vector<SyntaxAssignment> members = existing->second.members();
                    members.push_back(std::move(*assigned));
                    existing->second = SyntaxAssignment::firstOf(std::move(members));
                } else {
                    existing->second = SyntaxAssignment::firstOf({existing->second, std::move(*assigned)});
                }
                continue;
            }
        }
        // Reached by an item without a colon, with an empty capture, or with a capture that is not
        // known in exactly this spelling and letter case.
        diagnose("Invalid assignment or missing exact capture in " + syntax + ": " + std::string(item));
    }
}

} // namespace quorvel
