/*
 * Reads structure patterns and assignment values, and finds the capture names of an expression.
 * Pattern text is read line by line: a header opens a frame, the field lines after it are
 * gathered, and the next header or the end of the text completes it, which is when its expressions
 * are compiled. A frame with a fault in its own lines is dropped as a whole while the others
 * stand. Parent names are looked up only after the last frame, because a frame may name one
 * declared further down.
 */
#include "Syntax/QuorvelEditorFile.h"

#include <algorithm>

#include "Platform/FileError.h"
#include "Platform/UTF16.h"
#include "Syntax/QuorvelEditorFilePrivate.h"
#include "Syntax/RegularExpression.h"

namespace quorvel {

using namespace definition;

namespace {

// For "string(block, tag)" group 1 is "string" and group 2 is "block, tag", still uncut. The
// parentheses are required even when nothing stands between them.
const icu::RegexPattern &headerExpression()
{
    static const auto expression = compileFixedExpression(uR"re(\A([A-Za-z][A-Za-z0-9]*)\s*\(([^()]*)\)\z)re");
    return *expression;
}

// A line's key is lower-cased before it is compared with these, so they must be lower case
// themselves; the definition may write "end-NSRegularExpression".
constexpr std::string_view beginKey = "begin-capture";
constexpr std::string_view continueKey = "continue-nsregularexpression";
constexpr std::string_view endKey = "end-nsregularexpression";

} // namespace

// Every "(?<" followed by an ASCII letter, ASCII letters and digits and ">", wherever it stands (inside a class or
// after a backslash too); look-behind groups do not count because their "(?<" is followed by "=" or "!".
std::vector<std::string> QuorvelEditorFile::captureNames(std::string_view regex)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = regex.find("(?<", at)) != std::string_view::npos) {
        size_t end = at + 3;
        if (end < regex.size() && isLetter(regex[end])) {
            ++end;
            while (end < regex.size() && (isLetter(regex[end]) || isDigit(regex[end]))) {
                ++end;
            }
            if (end < regex.size() && regex[end] == '>') {
                // In "(?<open>" at index 0, end stops at 7 on the ">", so the name is the 4 bytes
                // from index 3 and the search resumes at 8.
                names.emplace_back(regex.substr(at + 3, end - at - 3));
                at = end + 1;
                continue;
            }
        }
        // Moving on by one byte finds a group that starts inside a failed one: in "(?<(?<a>" the
        // try at 0 fails and the one at 3 gives "a".
        at += 1;
    }
    return names;
}

std::vector<QuorvelEditorFile::SyntaxPattern> QuorvelEditorFile::readSyntaxPatterns(std::string_view text,
                                                                                    std::string_view syntaxName) const
{
    const std::string syntax(syntaxName);
    std::vector<SyntaxPattern> result;

    // These four hold the frame being read. Lines only add to them; complete() judges the frame,
    // adds it to the result if it is sound, and clears them for the next.
    std::optional<std::string> frame;
    std::vector<std::string> parents;
    std::vector<std::pair<std::string, std::string>> fields;
    bool invalid = false;

    const auto complete = [&] {
        // An invalid frame has already been diagnosed, so it is dropped without a second message.
        // Before the first header there is no frame, and only the reset below takes effect.
        if (frame && !invalid) {
            std::vector<std::string> begins;
            std::vector<std::string> continuations;
            std::vector<std::string> ends;
            for (const auto &[key, value] : fields) {
                (key == beginKey ? begins : key == continueKey ? continuations : ends).push_back(value);
            }
            const std::string qualified = syntax + "." + *frame;
            // Continuations are optional, but without a begin or an end the frame could not be
            // opened or closed.
            if (begins.empty() || ends.empty()) {
                diagnose("Pattern " + qualified + " requires begin-capture and end-NSRegularExpression");
            } else if (!std::all_of(begins.begin(), begins.end(),
                                    [](const std::string &begin) { return isName(unicode(begin)); })) {
                diagnose("Invalid begin-capture in " + qualified + ": expected exact capture names");
            } else {
                SyntaxPattern pattern;
                pattern.name = *frame;
                pattern.within = parents;
                for (const std::string &begin : begins) {
                    pattern.begin.push_back(PatternToken::capture(begin));
                }
                // All expressions are compiled before the result is touched, so a faulty
                // redefinition leaves an earlier frame of the same name in place.
                try {
                    const auto compile = [&](const std::string &source, const char *role) {
                        // An empty value, as in "end-NSRegularExpression:" with nothing after it,
                        // is raised as an error here so that it takes the same path as an
                        // expression that does not compile.
                        if (source.empty()) {
                            throw Error("NSCocoaErrorDomain", FileError::readCorruptFile,
                                        FileError::defaultDescription(FileError::readCorruptFile, {}));
                        }
                        return PatternToken::regex(
                            BlockSyntax::create(qualified + "." + role, utf16(source), captureNames(source)));
                    };
                    for (const std::string &source : continuations) {
                        pattern.continuation.push_back(compile(source, "continue"));
                    }
                    for (const std::string &source : ends) {
                        pattern.end.push_back(compile(source, "end"));
                    }
                    const auto earlier = std::find_if(result.begin(), result.end(),
                                                      [&](const SyntaxPattern &kept) { return kept.name == *frame; });
                    if (earlier != result.end()) {
                        diagnose("Duplicate structure pattern: " + qualified + "; using the last value");
                        // The replacement is appended, so a redefined frame moves to the end: a,
                        // b, then a again gives b, a.
                        result.erase(earlier);
                    }
                    result.push_back(std::move(pattern));
                } catch (const Error &error) {
                    diagnose("Invalid structure pattern " + qualified + ": " + error.description());
                }
            }
        }
        frame.reset();
        parents.clear();
        fields.clear();
        invalid = false;
    };

    if (text.empty()) {
        return result;
    }
    const icu::UnicodeString empty;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> header(headerExpression().matcher(empty, status));
    const std::vector<icu::UnicodeString> lines = linesOf(unicode(text));
    for (size_t index = 0; index < lines.size(); ++index) {
        // Blank lines are counted too, so the number in a message is the line's place in the
        // pattern text, starting at 1.
        const std::string lineNumber = std::to_string(index + 1);
        const icu::UnicodeString line = trimmed(lines[index], isBlank);
        if (line.isEmpty()) {
            continue;
        }
        // Only the first colon divides key from value, so an expression may contain colons:
        // "end-NSRegularExpression: a:b" has the value "a:b".
        const int32_t colon = line.indexOf(u':');
        const icu::UnicodeString keyPart = trimmed(colon < 0 ? line : line.tempSubStringBetween(0, colon), isBlank);
        const icu::UnicodeString valuePart =
            colon < 0 ? icu::UnicodeString() : trimmed(line.tempSubStringBetween(colon + 1), isBlank);
        const std::string key = utf8(lowerCased(keyPart));
        const bool fieldKey = key == beginKey || key == continueKey || key == endKey;

        // A line without a colon is a header. So is an unknown key with an empty value, such as
        // "string():", which then fails the header expression and gets the message about the
        // colon; a known key with an empty value stays a field.
        if (colon < 0 || (valuePart.isEmpty() && !fieldKey)) {
            complete();
            // Frame and parent names are taken from the lower-cased line, so they match in any
            // letter case. Capture names in the fields keep theirs.
            const icu::UnicodeString lower = lowerCased(line);
            header->reset(lower);
            status = U_ZERO_ERROR;
            if (U_FAILURE(status) || !header->find(status) || U_FAILURE(status)) {
                diagnose("Invalid frame header in " + syntax + ", line " + lineNumber +
                         ": expected frameName(parentFrames) without a colon, including () when unrestricted");
                // No frame is open now, so the field lines that follow are each diagnosed as
                // misplaced until a header succeeds.
                invalid = true;
                continue;
            }
            frame = utf8(header->group(1, status));
            const icu::UnicodeString parentText = trimmed(header->group(2, status), isBlank);
            if (parentText.isEmpty()) {
                continue;
            }
            int32_t start = 0;
            for (;;) {
                const int32_t comma = parentText.indexOf(u',', start);
                const int32_t end = comma < 0 ? parentText.length() : comma;
                const icu::UnicodeString parent = trimmed(parentText.tempSubStringBetween(start, end), isBlank);
                // Only the first bad parent is reported. "a,,b" fails on its empty middle piece,
                // and the frame stays open so that its fields are read without further messages
                // before it is dropped.
                if (!isName(parent) && !invalid) {
                    diagnose("Invalid parent frame list in " + syntax + "." + *frame);
                    invalid = true;
                }
                parents.push_back(utf8(parent));
                if (comma < 0) {
                    break;
                }
                start = comma + 1;
            }
            continue;
        }

        if (frame && fieldKey) {
            fields.emplace_back(key, utf8(valuePart));
        } else {
            diagnose("Unknown or misplaced pattern field in " + syntax + ", line " + lineNumber + ": " + utf8(keyPart));
            // One unknown field spoils the whole frame, not just its line, so a misspelt key
            // cannot leave a half-defined pattern behind.
            invalid = true;
        }
    }
    // The last frame has no header after it to complete it.
    complete();

    // An unknown parent is only reported: the pattern stays, and so does the name in its list. A
    // parent whose own frame was dropped counts as unknown.
    for (const SyntaxPattern &pattern : result) {
        for (const std::string &parent : pattern.within) {
            const bool known = std::any_of(result.begin(), result.end(),
                                           [&](const SyntaxPattern &other) { return other.name == parent; });
            if (!known) {
                diagnose("Unknown within pattern in " + syntax + "." + pattern.name + ": " + parent);
            }
        }
    }
    return result;
}

// The order of the attempts matters: colours come before the whitespace test because they allow
// blanks around them, so " red " is a colour while " editor.syntax" is nothing. "errorBackground"
// is compared untrimmed.
std::optional<QuorvelEditorFile::SyntaxAssignment> QuorvelEditorFile::assignment(std::string_view value)
{
    const icu::UnicodeString text = unicode(value);
    if (lowerCased(text) == icu::UnicodeString(u"errorbackground")) {
        return SyntaxAssignment::errorBackground();
    }
    if (const std::optional<Color> colorValue = color(value)) {
        return SyntaxAssignment::color(*colorValue);
    }
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_isUWhiteSpace(c)) {
            return std::nullopt;
        }
        i += U16_LENGTH(c);
    }
    const int32_t dot = text.indexOf(u'.');
    // Requires one dot with text on both sides. A missing dot gives -1 and a leading one 0, so the
    // first test covers both; "a." and "a.b.c" fail the other two.
    if (dot <= 0 || dot + 1 >= text.length() || text.indexOf(u'.', dot + 1) >= 0) {
        return std::nullopt;
    }
    const icu::UnicodeString first = text.tempSubStringBetween(0, dot);
    const std::string second = utf8(lowerCased(text.tempSubStringBetween(dot + 1)));
    // "$lang.Python" becomes capture "lang" with syntax "python", and "Page.Swift" becomes editor
    // "page" with syntax "swift". The capture name keeps its letter case, as captureNames() does,
    // while editor and syntax names are lower-cased like the identifiers they refer to. A bare "$"
    // before the dot names no capture and gives none.
    if (first.charAt(0) == u'$') {
        if (first.length() == 1) {
            return std::nullopt;
        }
        return SyntaxAssignment::capturedSyntax(utf8(first.tempSubStringBetween(1)), second);
    }
    return SyntaxAssignment::syntax(utf8(lowerCased(first)), second);
}

} // namespace quorvel
