// The reader scans attributes, character references, capture names and frame references by hand; these tests
// hold each scanner to the regular expression that defines it, over many generated texts.

#include <random>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include "Platform/UTF16.h"
#include "Syntax/BlockSyntax.h"
#include "Syntax/QuorvelEditorFile.h"
#include "Syntax/QuorvelEditorFilePrivate.h"

namespace quorvel {
namespace {

// The matcher refers to `text` instead of copying it, so the caller must keep that string alive
// and unchanged while matching. Patterns stay in a static map keyed by expression, which both
// keeps them alive for their matchers and compiles each one once rather than 20000 times.
std::unique_ptr<icu::RegexMatcher> matcherFor(std::u16string_view expression, const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    static std::map<std::u16string, std::unique_ptr<icu::RegexPattern>> compiled;
    auto &pattern = compiled[std::u16string(expression)];
    if (!pattern) {
        pattern.reset(icu::RegexPattern::compile(
            icu::UnicodeString(expression.data(), static_cast<int32_t>(expression.size())), 0, where, status));
    }
    return std::unique_ptr<icu::RegexMatcher>(pattern->matcher(text, status));
}

// A text of up to `maximumPieces` pieces drawn from `pieces`.
std::u16string randomText(std::mt19937 &random, const std::vector<std::u16string> &pieces, size_t maximumPieces)
{
    std::u16string text;
    // Taking the remainder of the raw generator output, not a standard distribution, makes a fixed
    // seed give the same texts with every standard library. The count runs from 0 to
    // maximumPieces, so empty texts occur too.
    const size_t count = random() % (maximumPieces + 1);
    for (size_t i = 0; i < count; ++i) {
        text += pieces[random() % pieces.size()];
    }
    return text;
}

// Reference result for readAttributes: group 1 is the name, and groups 2 to 4 are the
// double-quoted, single-quoted and bare forms of the value. A repeated name keeps its last value,
// and Content='a b' gives content with the value a b.
std::map<std::string, std::string> attributesByExpression(const std::u16string &tag)
{
    const icu::UnicodeString text(tag.data(), static_cast<int32_t>(tag.size()));
    auto matcher =
        matcherFor(uR"re(([A-Za-z_:][A-Za-z0-9_:.-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))re", text);
    std::map<std::string, std::string> attributes;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        std::string name = definition::utf8(matcher->group(1, status));
        for (char &c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (int32_t group = 2; group <= 4; ++group) {
            // ICU reports -1 as the start of a group that took no part. Testing the start instead
            // of the text keeps an attribute whose quoted value is empty.
            if (matcher->start(group, status) >= 0) {
                attributes[name] = definition::utf8(definition::decodeEntities(matcher->group(group, status)));
                break;
            }
        }
    }
    return attributes;
}

// Reference result for decodeEntities, written without calling it. Names match in lower case only,
// so &Lt; stays as it is, while hexadecimal references take either x or X.
std::string entitiesByExpression(const std::u16string &value)
{
    const icu::UnicodeString text(value.data(), static_cast<int32_t>(value.size()));
    auto matcher = matcherFor(uR"re(&(#(?:x|X)[0-9A-Fa-f]+|#[0-9]+|amp|lt|gt|quot|apos|nbsp);)re", text);
    icu::UnicodeString out;
    int32_t copied = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        const std::string entity = definition::utf8(matcher->group(1, status));
        std::optional<UChar32> replacement;
        const std::map<std::string, UChar32> names{{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                                                   {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
        if (names.contains(entity)) {
            replacement = names.at(entity);
        } else {
            const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
            const std::string digits = entity.substr(hex ? 2 : 1);
            // stoull throws when a number does not fit, and 12 digits fit even in base 16. The
            // limit counts leading zeros as well, so a 13-digit spelling of 65 is left undecoded.
            if (digits.size() <= 12) {
                const unsigned long long number = std::stoull(digits, nullptr, hex ? 16 : 10);
                // Surrogates and numbers above 0x10FFFF are not characters, so &#xD800; and
                // &#x110000; remain in the text as written.
                if (number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF)) {
                    replacement = static_cast<UChar32>(number);
                }
            }
        }
        // A rejected reference does not move `copied`, so its text goes out unchanged with the
        // next piece. For a&#xD800;b&lt; the first append happens at &lt; and copies a&#xD800;b
        // before adding the < sign.
        if (replacement) {
            out.append(text, copied, matcher->start(status) - copied).append(*replacement);
            copied = matcher->end(status);
        }
    }
    out.append(text, copied, text.length() - copied);
    return definition::utf8(out);
}

TEST(TextScanners, AttributesMatchTheirExpression)
{
    std::mt19937 random(7);
    int withAttributes = 0;
    for (int i = 0; i < 20000; ++i) {
        // The pieces mix whole attributes with fragments that join into near misses. U+00A0 is
        // whitespace to ICU's \s, so it may stand around the equals sign and ends a bare value; é
        // may be part of a bare value but not of a name.
        const std::u16string tag =
            randomText(random, {u"name",   u"Content", u"=", u" ",          u"\t",      u"\"", u"'", u"v",
                                u">",      u"<",       u"`", u"_x:",        u"-",       u".",  u"1", u"&amp;",
                                u"\u00A0", u"é",       u"/", u"name=\"v\"", u"x='a b'", u"c=v"},
                       12);
        SCOPED_TRACE(utf8(tag));
        std::map<std::string, icu::UnicodeString> scanned;
        definition::readAttributes(tag, scanned);
        std::map<std::string, std::string> scannedText;
        for (const auto &[name, value] : scanned) {
            scannedText[name] = definition::utf8(value);
        }
        ASSERT_EQ(scannedText, attributesByExpression(tag));
        withAttributes += scanned.empty() ? 0 : 1;
    }
    // Keeps the comparison from passing on empty results alone: more than a tenth of the texts
    // must hold an attribute.
    EXPECT_GT(withAttributes, 2000);
}

TEST(TextScanners, CharacterReferencesMatchTheirExpression)
{
    std::mt19937 random(11);
    int decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::u16string value =
            randomText(random,
                       {u"&", u"#", u"x", u"X", u"41", u"D800", u"110000", u"amp", u"lt", u"Lt", u"nbsp", u";", u"a",
                        u"g", u"&amp;", u"&lt;", u"&#65;", u"&#x1F600;", u"99999999999"},
                       10);
        SCOPED_TRACE(utf8(value));
        const icu::UnicodeString text(value.data(), static_cast<int32_t>(value.size()));
        const std::string expected = entitiesByExpression(value);
        ASSERT_EQ(definition::utf8(definition::decodeEntities(text)), expected);
        // Counts the texts that decoding changes, so the check after the loop proves that
        // references were really replaced and not just passed through.
        decoded += expected == utf8(value) ? 0 : 1;
    }
    EXPECT_GT(decoded, 500);
    // A number far beyond the last code point must come back unchanged, not wrap round to some
    // valid character.
    EXPECT_EQ(definition::utf8(definition::decodeEntities(icu::UnicodeString(u"&#99999999999999999999;"))),
              "&#99999999999999999999;");
}

TEST(TextScanners, CaptureNamesAndFrameReferencesMatchTheirExpressions)
{
    std::mt19937 random(13);
    size_t found = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::u16string text =
            randomText(random,
                       {u"(?<", u">", u"a", u"1", u"B2", u"${frame.", u"}", u".length}", u".length", u"$", u"{", u"=",
                        u"(", u")", u"(?<a>", u"${frame.a}", u"${frame.B2.length}"},
                       10);
        SCOPED_TRACE(utf8(text));
        const icu::UnicodeString input(text.data(), static_cast<int32_t>(text.size()));
        UErrorCode status = U_ZERO_ERROR;

        std::vector<std::string> names;
        auto captures = matcherFor(uR"re(\(\?<([A-Za-z][A-Za-z0-9]*)>)re", input);
        while (captures->find(status)) {
            names.push_back(definition::utf8(captures->group(1, status)));
        }
        // Both sides are lists, so order and repeats count: two captures named a must be reported
        // twice.
        ASSERT_EQ(QuorvelEditorFile::captureNames(utf8(text)), names);
        found += names.size();

        std::vector<BlockSyntax::FrameReference> references;
        auto frames = matcherFor(uR"re(\$\{frame\.([A-Za-z][A-Za-z0-9]*)(\.length)?\})re", input);
        while (frames->find(status)) {
            const auto start = static_cast<size_t>(frames->start(status));
            // Ranges are a start and a length in UTF-16 units, and the last field tells whether
            // .length was present. In a${frame.B2.length} the reference starts at 1, is 18 units
            // long, and has the name B2 and true.
            references.push_back({{start, static_cast<size_t>(frames->end(status)) - start},
                                  definition::utf8(frames->group(1, status)),
                                  frames->start(2, status) >= 0});
        }
        // create() compiles the whole text as an expression, and many random texts are not valid
        // ones. The references are compared, and added to `found`, only when it succeeds.
        try {
            const auto syntax = BlockSyntax::create("t", text);
            ASSERT_EQ(syntax->frameReferences(), references);
            found += references.size();
        } catch (const Error &) {
            // Malformed references or an expression that does not compile: nothing to compare.
        }
    }
    EXPECT_GT(found, 200u);
}

} // namespace
} // namespace quorvel
