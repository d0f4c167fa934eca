/*
 * Exercises how the head of a definition file becomes a QuorvelEditorFile: plain fields come from
 * meta entries, named syntaxes from meta entries and plain-text script blocks. Faults inside a
 * definition are expected as logged issues while the rest of the file is still read, whereas a
 * file that cannot be read or decoded throws. Tests that look at diagnostics create a
 * DefinitionIssues before the file, since it must be in place while the reader runs. Its
 * messages() holds the issues, and its capture() also exposes ordinary events such as
 * quorvelEditorMeta.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Error.h"
#include "Support/TemporaryFolder.h"
#include "Syntax/QuorvelEditorFile.h"
#include "SyntaxTestSupport.h"

namespace quorvel {
namespace {

using test::DefinitionIssues;
using test::definitionWithHead;
using test::meta;
using ::testing::ElementsAre;

TEST(DefinitionReader, ReadsAFileAndFailsOnlyForUnreadableOrNonUTF8Bytes)
{
    test::TemporaryFolder folder;
    const auto path = folder.write("HexEditor.quorveleditor.html",
                                   "<head><meta name=\"bridged-editor-extensions\" content=\"hex\"></head>");
    const QuorvelEditorFile file(path);
    EXPECT_EQ(file.fileURL, path);
    EXPECT_EQ(file.name, "HexEditor");
    EXPECT_EQ(file.editorIdentifier(), "hexeditor");
    EXPECT_THAT(file.extensions, ElementsAre("hex"));

    // Collecting starts after the good file has been read, because its meta entry logs an event
    // that would make the final emptiness check fail.
    DefinitionIssues issues;
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text
    // cannot be decoded.
    const auto invalid = folder.write("Bad.quorveleditor.html", "<head>\xC3\x28</head>");
    EXPECT_THROW(QuorvelEditorFile{invalid}, Error);
    EXPECT_THROW(QuorvelEditorFile(folder / "Missing.quorveleditor.html"), Error);
    // A folder exists but has no readable text, so it must fail like a missing file. For these
    // failures the exception is the whole report: nothing is logged besides.
    EXPECT_THROW(QuorvelEditorFile(folder.path()), Error);
    EXPECT_TRUE(issues.capture().messages().empty());
}

TEST(DefinitionReader, FileWithoutDefinitionsHasDefaults)
{
    // The second text has a well-formed entry in the body instead of the head, so it must give the
    // same defaults as an empty file. The upper-case suffix shows that it is stripped from the
    // name without regard to case.
    for (const std::string text : {"", "<html><body><meta name=\"bridged-editor-name\" content=\"X\"></body></html>"}) {
        SCOPED_TRACE(text);
        const QuorvelEditorFile file("/r/Plain.QUORVELEDITOR.HTML", text);
        EXPECT_EQ(file.fileText, text);
        EXPECT_EQ(file.name, "Plain");
        EXPECT_EQ(file.editorIdentifier(), "plain");
        EXPECT_TRUE(file.utis.empty() && file.extensions.empty() && file.mimeTypes.empty());
        EXPECT_FALSE(file.sidebar || file.extent || file.font || file.fontSize);
        EXPECT_TRUE(file.syntaxes.empty());
        // Looking up a syntax that does not exist gives null rather than an error, so callers have
        // to test the result.
        EXPECT_EQ(file.namedSyntax("Body"), nullptr);
    }
}

// Each case tries to set the name from a different place. A result of T means that the entry was
// ignored or blank, because T is the name taken from the file name. The cases also fix that a head
// without a closing tag runs on to the end of the text, that a closing tag inside a comment or
// script does not end it, and that a closing tag before the opening one leaves no head at all.
TEST(DefinitionReader, OnlyTheHeadAreaCounts)
{
    struct Case
    {
        const char *text;
        const char *expectedName;
    };

    // clang-format off
    const Case cases[] = {
        {R"(<meta name="bridged-editor-name" content="Before"><head></head>)", "T"},
        {R"(<head></head><meta name="bridged-editor-name" content="After">)", "T"},
        {R"(<head><!-- </head> --><meta name="bridged-editor-name" content="Comment">)", "Comment"},
        {R"(<head><script>var s = "</head>";</script><meta name="bridged-editor-name" content="Script">)", "Script"},
        {R"(</head><head><meta name="bridged-editor-name" content="Ended">)", "T"},
        {R"(<head><!-- <meta name="bridged-editor-name" content="Hidden"> -->)", "T"},
        {R"(<head><header><meta name="bridged-editor-name" content="Header"></header>)", "Header"},
        {R"(<head><meta name="bridged-editor-name" content="Unclosed"><!-- never closed </head>)", "Unclosed"},
        {R"(<HEAD><META NAME="Bridged-Editor-Name" CONTENT="  Upper
  "></HEAD>)", "Upper"},
        {R"(<head><meta name="bridged-editor-name" content="   ">)", "T"},
        {R"(<head><meta content='x>y' name=bridged-editor-name>)", "x>y"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuorvelEditorFile("/r/T.quorveleditor.html", c.text).name, c.expectedName);
    }
}

TEST(DefinitionReader, ReadsTypeListsAndHints)
{
    DefinitionIssues issues;
    // The extensions mix blanks, a newline written as a character reference, a real newline and a
    // non-breaking space. All of them must separate entries, which requires references to be
    // decoded before the list is split.
    const auto file = definitionWithHead(
        meta("bridged-editor-utis", "com.Example.Hex  public.data") +
        meta("bridged-editor-extensions", "HEX  Bin&#10;\n  DAT&nbsp;raw") +
        meta("bridged-editor-mime-types", " Application/Octet-Stream ") + meta("bridged-editor-sidebar", " right ") +
        meta("bridged-editor-extent", "30%") + meta("bridged-editor-font", "Mono") +
        meta("bridged-editor-font-size", "12.5") + meta("bridged-editor-unknown", "kept"));
    // Type identifiers keep their case, while extensions and mime types are lower-cased. The
    // sidebar text is stored with its blanks, unlike a name, which is trimmed.
    EXPECT_THAT(file.utis, ElementsAre("com.Example.Hex", "public.data"));
    EXPECT_THAT(file.extensions, ElementsAre("hex", "bin", "dat", "raw"));
    EXPECT_THAT(file.mimeTypes, ElementsAre("application/octet-stream"));
    EXPECT_EQ(file.sidebar, " right ");
    EXPECT_EQ(file.extent, "30%");
    EXPECT_EQ(file.font, "Mono");
    EXPECT_EQ(file.fontSize, 12.5);
    EXPECT_TRUE(issues.messages().empty());
    const auto events = issues.capture().events("quorvelEditorMeta");
    // Eight entries give eight events, so the unknown entry is logged too, although it sets no
    // field and raises no issue.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].message,
              "quorvelEditorMeta content=com.Example.Hex  public.data, file=Test.quorveleditor.html, "
              "hasContent=true, name=bridged-editor-utis");
}

TEST(DefinitionReader, MetaWithoutContentStoresEmptyText)
{
    DefinitionIssues issues;
    const auto file = definitionWithHead("<meta name=\"bridged-editor-font\">");
    // A missing content attribute stores an empty string, not an absent value, so the font counts
    // as set. Only hasContent=false in the event tells it apart from content that is present but
    // empty.
    EXPECT_EQ(file.font, "");
    EXPECT_TRUE(issues.capture().contains("quorvelEditorMeta content=, file=Test.quorveleditor.html, "
                                          "hasContent=false, name=bridged-editor-font"));
}

// References that do not name a valid character stay as written: D800 is a surrogate, 110000 lies
// just past the last code point 10FFFF, and 4294967296 is 2 to the power 32, which would wrap to 0
// in 32 bits. Decoding runs once, so an escaped ampersand followed by lt; stays a reference
// instead of becoming an angle bracket. Named references are case-sensitive and need their
// semicolon.
TEST(DefinitionReader, DecodesCharacterReferencesInAttributeValues)
{
    struct Case
    {
        const char *value;
        const char *expected;
    };

    // clang-format off
    const Case cases[] = {
        {"&#x41;&#X41;&#65;", "AAA"},
        {"&#xD800;&#x110000;&#4294967296;", "&#xD800;&#x110000;&#4294967296;"},
        {"&amp;lt;", "&lt;"},
        {"&AMP;&Lt;&lt", "&AMP;&Lt;&lt"},
        {"&quot;&apos;&gt;&nbsp;", "\"'>\u00A0"},
        {"&#x1F600;", "\U0001F600"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(definitionWithHead("<meta name='bridged-editor-font' content='" + std::string(c.value) + "'>").font,
                  c.expected);
    }
}

TEST(DefinitionReader, IgnoresScriptsAndMetasThatCarryNoDefinitions)
{
    DefinitionIssues issues;
    // In order, these fail on the script type, a type with a parameter, a missing id, a suffix
    // that scripts do not support, a blank before the meta name, and an empty syntax name. They
    // must be passed over silently: if the assignments script were accepted, for instance, it
    // would be reported as having no syntax pattern.
    const auto file = definitionWithHead(
        R"(<script type="text/javascript" id="bridged-editor-syntax-a-nsregularexpression">x</script>
<script type="text/plain; charset=utf-8" id="bridged-editor-syntax-b-nsregularexpression">x</script>
<script type="text/plain">x</script>
<script type="text/plain" id="bridged-editor-syntax-c-assignments">x</script>
<meta name=" bridged-editor-syntax-d-nsregularexpression" content="x">
<meta name="bridged-editor-syntax--nsregularexpression" content="x">
<style>meta { }</style><title>bridged-editor</title>)");
    EXPECT_TRUE(file.syntaxes.empty());
    EXPECT_TRUE(issues.messages().empty());
}

TEST(DefinitionReader, ScriptBlocksCarryExpressionsAndPatternsVerbatim)
{
    DefinitionIssues issues;
    // The meta entry and the script block define the same syntax, because names are compared
    // without regard to case. The later one replaces the earlier one, so the capture a disappears
    // and begin-capture can refer to word.
    const auto file = definitionWithHead(
        meta("bridged-editor-syntax-Body-nsregularexpression", "(?<a>a)") +
        R"(<SCRIPT Type="TEXT/PLAIN" id="bridged-editor-syntax-BODY-nsregularexpression">(?<word>&amp;\w+)
</Script >
<script type="text/plain" id="bridged-editor-syntax-body-patterns">
  block()
  begin-capture: word
  end-NSRegularExpression: </end>
</script>)");
    EXPECT_THAT(issues.messages(), ElementsAre("Duplicate syntax pattern: body; using the last value"));
    const auto *body = file.namedSyntax("Body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(file.namedSyntax("BODY"), body);
    // Script text is not decoded: the ampersand reference stays as typed, and so does the newline
    // before the closing tag. Anything that moves that tag changes the expression.
    EXPECT_EQ(body->syntax->sourcePattern(), u"(?<word>&amp;\\w+)\n");
    EXPECT_THAT(body->syntax->captureNames(), ElementsAre("word"));
    ASSERT_EQ(body->patterns.size(), 1u);
    // A closing tag of another name inside the block is ordinary text and must not end the script.
    EXPECT_EQ(body->patterns[0].end[0].declaration(), "</end>");
    ASSERT_EQ(body->syntax->framePatterns().size(), 1u);
    EXPECT_THAT(body->syntax->framePatterns()[0].beginCaptures, ElementsAre("word"));
}

TEST(DefinitionReader, DiagnosesFontSizesAndDuplicates)
{
    // Zero, negative, infinite and not-a-number values are refused, as are surrounding blanks and
    // 1e999, which exceeds the range of a double. The message repeats the value unchanged, so for
    // empty content it ends right after the colon and blank.
    for (const std::string value : {"0", "-1", "inf", "nan", "abc", " 12", "12 ", "1e999", ""}) {
        SCOPED_TRACE(value);
        // A new collector for each value keeps the messages of earlier values out of the
        // one-element check.
        DefinitionIssues issues;
        const auto file = definitionWithHead(meta("bridged-editor-font-size", value));
        EXPECT_FALSE(file.fontSize);
        EXPECT_THAT(issues.messages(), ElementsAre("Invalid font size: " + value));
    }
    EXPECT_EQ(definitionWithHead(meta("bridged-editor-font-size", "14")).fontSize, 14.0);
    // Hexadecimal floating-point text is accepted: 0x1p3 is 1 times 2 to the power 3, which is 8.
    EXPECT_EQ(definitionWithHead(meta("bridged-editor-font-size", "0x1p3")).fontSize, 8.0);

    DefinitionIssues issues;
    // Meta names are matched without regard to case, so both entries address the same field. The
    // last value wins and the duplicate is reported under the lower-case name.
    const auto file = definitionWithHead(meta("bridged-editor-name", "A") + meta("Bridged-Editor-Name", "B"));
    EXPECT_EQ(file.name, "B");
    EXPECT_THAT(issues.messages(), ElementsAre("Duplicate meta entry: bridged-editor-name; using the last value"));
}

TEST(DefinitionReader, BuildsACompleteNamedSyntax)
{
    DefinitionIssues issues;
    // Uses every kind of syntax entry in one definition: expression, assignments, patterns and
    // indentation. The quotes in the expression are written as references because the meta helper
    // puts the content between double quotes.
    const auto file = definitionWithHead(
        meta("bridged-editor-syntax-body-nsregularexpression",
             "(?<comment>//.*)|(?<open>/\\*)|(?<str>&quot;[^&quot;]*&quot;)|(?<fence>`{3,})(?<lang>\\w*)") +
        meta("bridged-editor-syntax-body-assignments",
             "comment: gray, str: #A31515, lang: errorBackground, fence: $lang.body, fence: this.code, close: red") +
        R"(<script type="text/plain" id="bridged-editor-syntax-body-patterns">
comment()
begin-capture: open
end-NSRegularExpression: (?<close>\*/)
code(comment)
begin-capture: fence
continue-NSRegularExpression: ^ {0,3}${frame.fence}x
end-NSRegularExpression: ^${frame.fence}{${frame.fence.length}}$
</script>)" +
        meta("bridged-editor-syntax-body-indentation",
             "open(+0,+1;push:Brace)-NSRegularExpression: \\{\nclose(-1,-1;pop:brace)-NSRegularExpression: \\}"));
    EXPECT_TRUE(issues.messages().empty()) << testing::PrintToString(issues.messages());
    const auto *body = file.namedSyntax("body");
    ASSERT_NE(body, nullptr);
    // These are the captures of the main expression alone. close is missing because it belongs to
    // the end expression of a pattern, yet it may still be assigned a colour.
    EXPECT_THAT(body->syntax->captureNames(), ElementsAre("comment", "open", "str", "fence", "lang"));
    EXPECT_EQ(body->assignments.at("comment").description(), "#808080");
    EXPECT_EQ(body->assignments.at("str").description(), "#A31515");
    EXPECT_EQ(body->assignments.at("lang").kind(), SyntaxAssignment::Kind::ErrorBackground);
    // The two assignments to fence are kept as alternatives in their written order, so swapping
    // them in the definition changes which one comes first.
    EXPECT_EQ(body->assignments.at("fence").description(), "firstOf([$lang.body, this.code])");
    EXPECT_EQ(body->assignments.at("close").description(), "#FF0000"); // known through the end expression
    ASSERT_EQ(body->patterns.size(), 2u);
    const auto &frames = body->syntax->framePatterns();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].name, "code");
    EXPECT_THAT(frames[1].within, ElementsAre("comment"));
    ASSERT_EQ(frames[1].continuation.size(), 1u);
    EXPECT_EQ(frames[1].end[0]->name(), "body.code.end");
    // Binding replaces the text reference with the captured text, escaped character by character,
    // and the length reference with its length. Three backticks therefore give three escaped
    // backticks followed by {3}.
    EXPECT_EQ(frames[1].end[0]->bound({{"fence", u"```"}})->sourcePattern(), u"^\\`\\`\\`{3}$");
    ASSERT_EQ(body->indentation.size(), 2u);
    // The rule was written with push:Brace. Context names are lower-cased on reading, so that the
    // pop:brace of the other rule refers to the same context.
    EXPECT_EQ(body->indentation[0].context[0], IndentationContext::push("brace"));
}

TEST(DefinitionReader, DropsSyntaxesWhoseExpressionsAreFaulty)
{
    DefinitionIssues issues;
    // Each syntax but ok has a fault in an expression: zeta uses a frame reference in its main
    // expression, beta refers to an unknown capture, alpha does not compile and gamma has a
    // malformed reference. orphan has the accompanying entries but no expression.
    const auto file = definitionWithHead(
        meta("bridged-editor-syntax-zeta-nsregularexpression", "(?<a>a)${frame.a}") +
        meta("bridged-editor-syntax-zeta-assignments", "b: red") +
        meta("bridged-editor-syntax-zeta-indentation", "not a rule") +
        meta("bridged-editor-syntax-beta-nsregularexpression", "(?<a>a)") +
        meta("bridged-editor-syntax-beta-patterns", "f()\nbegin-capture: a\nend-nsregularexpression: ${frame.zz}") +
        meta("bridged-editor-syntax-alpha-nsregularexpression", "(unclosed") +
        meta("bridged-editor-syntax-gamma-nsregularexpression", "${frame.1}") +
        meta("bridged-editor-syntax-orphan-indentation", "x") + meta("bridged-editor-syntax-orphan-patterns", "x") +
        meta("bridged-editor-syntax-orphan-assignments", "x") +
        meta("bridged-editor-syntax-ok-nsregularexpression", "ok"));
    // One faulty expression drops its own syntax and leaves the others, so ok survives although
    // four syntaxes around it fail.
    EXPECT_EQ(file.syntaxes.size(), 1u);
    EXPECT_NE(file.namedSyntax("ok"), nullptr);
    const auto messages = issues.messages();
    // Messages follow the syntax names, alpha to zeta, not the order of declaration, and entries
    // without an expression come last. Zeta contributes two, its assignment before its expression.
    // Its malformed indentation adds none, so the total is one each for alpha, beta and gamma, two
    // for zeta and three for orphan.
    ASSERT_EQ(messages.size(), 8u) << testing::PrintToString(messages);
    EXPECT_THAT(messages[0], ::testing::StartsWith("Invalid named NSRegularExpression alpha: The regular expression"));
    EXPECT_EQ(messages[1], "Invalid named NSRegularExpression beta: Error Domain=BlockScanner Code=5 "
                           "\"Unknown frame capture zz in beta.\"");
    EXPECT_EQ(messages[2], "Invalid named NSRegularExpression gamma: Malformed frame reference in gamma.");
    EXPECT_EQ(messages[3], "Invalid assignment or missing exact capture in zeta: b: red");
    EXPECT_EQ(messages[4], "Invalid named NSRegularExpression zeta: Error Domain=BlockScanner Code=5 "
                           "\"Frame references are only allowed in continuation/end rules.\"");
    EXPECT_EQ(messages[5], "Assignments have no syntax pattern: orphan");
    EXPECT_EQ(messages[6], "Indentation has no syntax pattern: orphan");
    EXPECT_EQ(messages[7], "Structure patterns have no syntax pattern: orphan");
}

TEST(DefinitionReader, EditorIdentifierAndNameComeFromTheFileName)
{
    const auto plain = definitionWithHead("", "HexEditor.quorveleditor.html");
    EXPECT_EQ(plain.name, "HexEditor");
    EXPECT_EQ(plain.editorIdentifier(), "hexeditor");
    const auto named = definitionWithHead(meta("bridged-editor-name", "Hex Editor"), "HexEditor.QuorvelEditor.HTML");
    EXPECT_EQ(named.name, "Hex Editor");
    // The identifier ignores the name entry and depends on the file name alone, so changing the
    // displayed name leaves it as it was.
    EXPECT_EQ(named.editorIdentifier(), "hexeditor");
    // Lower-casing has to go beyond ASCII, or the accented capital would survive in the
    // identifier.
    EXPECT_EQ(definitionWithHead("", "Été.quorveleditor.html").editorIdentifier(), "été");
}

} // namespace
} // namespace quorvel
