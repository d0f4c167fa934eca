// The definition files shipped in resources/QuorvelEditors: every one loads through the catalogue scan without a
// definition issue, every text document type finds its page, and every named syntax scans realistic code.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/Bundle.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Support/TemporaryFolder.h"
#include "Syntax/BlockScanner.h"
#include "Syntax/BlockSyntax.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel {
namespace {

// The definitions are read from the resources folder that the application's bundle reports,
// whereas the samples below come from the source tree.
const std::filesystem::path &definitionsFolder()
{
    static const std::filesystem::path folder = Bundle::resourcesFolder() / "QuorvelEditors";
    return folder;
}

const std::filesystem::path goldenFolder()
{
    // The macro has to be supplied by the build; the samples are found wherever the test is
    // started from.
    return std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "Syntax" / "golden";
}

// The shipped language pages and the sample each one is tested with.
struct Language
{
    // Compared exactly with the file name of a catalogue page and also appended to the definitions
    // folder, so spelling and case must match the file.
    const char *fileName;
    const char *sample; // in tests/Syntax/golden; empty for plain text
};

// The loading, layout, palette and scanning tests all loop over this table, so a new language
// joins them by one entry. The expected titles and the list of document types further down are
// separate and need their own entries.
const std::vector<Language> &languages()
{
    static const std::vector<Language> table{
        {"C#.quorveleditor.html", "sample.cs"},         {"C++.quorveleditor.html", "sample.cpp"},
        {"C.quorveleditor.html", "sample.c"},           {"CSS.quorveleditor.html", "sample.css"},
        {"HTML.quorveleditor.html", "sample.html"},     {"HyperTalk.quorveleditor.html", "sample.xtalk"},
        {"JSON.quorveleditor.html", "sample.json"},     {"Java.quorveleditor.html", "sample.java"},
        {"JavaScript.quorveleditor.html", "sample.js"}, {"Markdown.quorveleditor.html", "sample.md"},
        {"PlainText.quorveleditor.html", ""},           {"Python.quorveleditor.html", "sample.py"},
        {"Swift.quorveleditor.html", "sample.swift"},
    };
    return table;
}

// The catalogue is loaded once for the whole suite, and its log messages are kept for the tests to
// search. Googletest makes a new fixture object for each test, so what they share has to be
// static.
class ShippedCatalogueTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The reader has to be set before the load, since the load is what reads the pages.
        AppConfiguration::setEditorPageReader(nullptr); // the definition-file reader itself
        // The capture must exist before loading starts and ends with this function, which is why
        // the messages are copied into storage that lives until the suite is torn down.
        LogCapture capture;
        AppConfiguration::loadQuorvelEditors();
        s_messages = new std::vector<CapturedLogMessage>(capture.messages());
    }

    static void TearDownTestSuite()
    {
        delete s_messages;
        s_messages = nullptr;
    }

    // Gives the messages of one event in logged order. An event is its name alone or its name
    // followed by a space, so asking for "quorvelEditorScanFailed" does not also return a longer
    // name that starts the same way.
    static std::vector<std::string> events(std::string_view name)
    {
        std::vector<std::string> found;
        for (const auto &message : *s_messages) {
            if (message.message.starts_with(std::string(name) + " ") || message.message == name) {
                found.push_back(message.message);
            }
        }
        return found;
    }

    // Null outside the span between set-up and tear-down of the suite; events() dereferences it
    // without a check.
    static inline std::vector<CapturedLogMessage> *s_messages = nullptr;
};

TEST_F(ShippedCatalogueTest, EveryFileLoadsWithoutADefinitionIssue)
{
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // messages themselves.
    EXPECT_EQ(events("quorvelEditorDefinitionIssue"), std::vector<std::string>{});
    EXPECT_EQ(events("quorvelEditorScanFailed"), std::vector<std::string>{});
    EXPECT_EQ(events("quorvelEditorFileScanFailed"), std::vector<std::string>{});

    // The test asks only that the listed files are among the loaded ones; further pages in the
    // catalogue do not make it fail.
    std::set<std::string> loaded;
    for (const auto &page : AppConfiguration::quorvelEditorFiles()) {
        loaded.insert(page.fileName());
    }
    for (const auto &language : languages()) {
        EXPECT_TRUE(loaded.contains(language.fileName)) << language.fileName;
    }
}

TEST_F(ShippedCatalogueTest, DocumentStylesListEveryLanguageOnce)
{
    std::vector<std::string> titles;
    for (const auto &style : AppConfiguration::documentStyles()) {
        titles.push_back(style.title);
    }
    // Plain text first, C# right after C and C++, the rest in file-name order.
    const std::vector<std::string> expected{"Plain Text", "C++",       "C",    "C#",   "CSS",
                                            "HTML",       "HyperTalk", "JSON", "Java", "JavaScript",
                                            "Markdown",   "Python",    "Swift"};
    // Titles outside the expected list are dropped and the rest keep the catalogue's order. The
    // comparison then notices a missing language, a wrong order and also a duplicate, because a
    // title listed twice is copied twice.
    std::vector<std::string> ours;
    std::copy_if(titles.begin(), titles.end(), std::back_inserter(ours), [&](const std::string &title) {
        return std::find(expected.begin(), expected.end(), title) != expected.end();
    });
    EXPECT_EQ(ours, expected);
}

TEST_F(ShippedCatalogueTest, EveryTextDocumentTypeFindsItsPage)
{
    using Viewer = AppConfiguration::Viewer;

    struct Case
    {
        std::string type;
        std::optional<std::string> extension;
        const char *page;
        // What viewer() must answer, which can differ from the page: HTML and JavaScript open in a
        // preview of their own kind without a page name, though editor() still finds their page.
        // Plain text expects the default value.
        Viewer presentation;
    };

    const auto page = [](const char *fileName) { return Viewer::editor(fileName); };
    // Several types appear with more than one extension, since these must lead to the same page.
    // "HXX" is in capitals to show that the case of an extension does not matter.
    const std::vector<Case> cases{
        {UTType::plainText, "txt", "PlainText.quorveleditor.html", {}},
        {UTType::plainText, "log", "PlainText.quorveleditor.html", {}},
        {UTType::html, "html", "HTML.quorveleditor.html", {Viewer::Kind::htmlPreview, {}}},
        {UTType::html, "htm", "HTML.quorveleditor.html", {Viewer::Kind::htmlPreview, {}}},
        {UTType::javaScript, "js", "JavaScript.quorveleditor.html", {Viewer::Kind::javaScriptPreview, {}}},
        {UTType::json, "json", "JSON.quorveleditor.html", page("JSON.quorveleditor.html")},
        {AppConfiguration::cssType, "css", "CSS.quorveleditor.html", page("CSS.quorveleditor.html")},
        {UTType::cSource, "c", "C.quorveleditor.html", page("C.quorveleditor.html")},
        {UTType::cSource, "h", "C.quorveleditor.html", page("C.quorveleditor.html")},
        {UTType::cPlusPlusSource, "cpp", "C++.quorveleditor.html", page("C++.quorveleditor.html")},
        {UTType::cPlusPlusSource, "HXX", "C++.quorveleditor.html", page("C++.quorveleditor.html")},
        {AppConfiguration::cSharpType, "cs", "C#.quorveleditor.html", page("C#.quorveleditor.html")},
        {AppConfiguration::cSharpType, "csx", "C#.quorveleditor.html", page("C#.quorveleditor.html")},
        {AppConfiguration::javaType, "java", "Java.quorveleditor.html", page("Java.quorveleditor.html")},
        {UTType::pythonScript, "pyw", "Python.quorveleditor.html", page("Python.quorveleditor.html")},
        {UTType::swiftSource, "swift", "Swift.quorveleditor.html", page("Swift.quorveleditor.html")},
        {AppConfiguration::hyperTalkType, "xtalk", "HyperTalk.quorveleditor.html",
         page("HyperTalk.quorveleditor.html")},
        {AppConfiguration::markdownType, "markdown", "Markdown.quorveleditor.html",
         page("Markdown.quorveleditor.html")},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.type + " ." + entry.extension.value_or("(none)"));
        const EditorPage *byExtension = AppConfiguration::editor(entry.type, entry.extension);
        // The pointer is dereferenced on the next line, so a missing page has to end the test
        // here.
        ASSERT_NE(byExtension, nullptr);
        EXPECT_EQ(byExtension->fileName(), entry.page);
        // Without an extension the type's preferred extension or the type itself finds the same page.
        const EditorPage *byType = AppConfiguration::editor(entry.type, std::nullopt);
        ASSERT_NE(byType, nullptr);
        EXPECT_EQ(byType->fileName(), entry.page);
        // The viewer is asked for with the same type and extension as the page, so the two lookups
        // are checked against each other's answers in one entry.
        EXPECT_EQ(AppConfiguration::viewer(entry.type, entry.extension, false), entry.presentation);
    }
}

TEST_F(ShippedCatalogueTest, LanguagePagesKeepTheTextViewerTheMainView)
{
    for (const auto &language : languages()) {
        SCOPED_TRACE(language.fileName);
        const auto &pages = AppConfiguration::quorvelEditorFiles();
        const auto page = std::find_if(pages.begin(), pages.end(), [&](const EditorPage &candidate) {
            return candidate.fileName() == language.fileName;
        });
        // The iterator is dereferenced below, so a page that was not found must stop the test
        // first.
        ASSERT_NE(page, pages.end());
        // Created after the lookup so that it holds only what reading the layout logs. In the
        // comparison below, one side is made a std::string so that the characters are compared and
        // not two pointers.
        LogCapture capture;
        // Markdown shows its rendered page beside the text.
        EXPECT_EQ(AppConfiguration::splitLayout(*page).position,
                  language.fileName == std::string("Markdown.quorveleditor.html") ? SplitViewLayout::Position::right
                                                                                  : SplitViewLayout::Position::none);
        // A logged layout error fails the page even if the resulting position is the expected one.
        EXPECT_TRUE(capture.events("editorLayoutInvalid").empty());
    }
}

// Every colour the files assign is one of the shared palette (README.md in the definitions folder), so that the
// languages look alike.
TEST(ShippedDefinitionsTest, ColoursComeFromThePalette)
{
    LogCapture quiet;
    // The entries are compared as text with the descriptions of the assignments, so they have to
    // be written like those, with a hash sign and capital hex digits.
    const std::set<std::string> palette{"#24292F", "#6E7781", "#A31515", "#C24E00", "#098658",
                                        "#0451A5", "#AF00DB", "#267F99", "#795E26", "#800000",
                                        "#986801", "#0550AE", "#6639BA", "#0969DA", "#953800"};
    // Judges an assignment by its description. One that starts with a hash sign has to be a
    // palette entry as a whole; one that is neither a colour nor a list passes, as it names no
    // colour itself.
    const std::function<void(const SyntaxAssignment &, const std::string &)> check =
        [&](const SyntaxAssignment &assignment, const std::string &where) {
            const std::string description = assignment.description();
            if (description.starts_with("firstOf(")) {
                return; // its members are listed separately below
            }
            if (description.starts_with("#")) {
                EXPECT_TRUE(palette.contains(description)) << where << ": " << description;
            }
        };
    for (const auto &language : languages()) {
        // The file is read directly and not through the catalogue, so this test does not depend on
        // an earlier load.
        const QuorvelEditorFile file(definitionsFolder() / language.fileName);
        for (const auto &[syntaxName, syntax] : file.syntaxes) {
            for (const auto &[capture, assignment] : syntax.assignments) {
                // Identifies the failing assignment by page, syntax and capture.
                const std::string where = file.editorIdentifier() + "." + syntaxName + "." + capture;
                check(assignment, where);
                // Colours inside firstOf lists.
                const std::string description = assignment.description();
                // Static, so that the expression is compiled once and not again for each
                // assignment.
                static const std::regex colour("#[0-9A-F]{6}");
                // The iterators point into the description, which is why it is held in a variable:
                // a temporary would be gone before the first step. A list with two colours gives
                // two matches, and both are looked up.
                for (auto it = std::sregex_iterator(description.begin(), description.end(), colour);
                     it != std::sregex_iterator(); ++it) {
                    EXPECT_TRUE(palette.contains(it->str())) << where << ": " << it->str();
                }
            }
        }
    }
}

// Every named syntax of every language scans that language's sample (and the body syntax also every other
// sample) without a scanner error: no empty match, no runaway nesting, no time-out.
TEST(ShippedDefinitionsTest, EverySyntaxScansRealisticCode)
{
    LogCapture quiet;
    // Converted once in advance, as the scanner takes UTF-16 and the same texts are used again for
    // all the syntaxes.
    std::vector<std::u16string> samples;
    for (const auto &language : languages()) {
        // An empty name marks a page without a sample, here plain text, and there is no file to
        // read for it.
        if (*language.sample) {
            samples.push_back(utf16(test::readFile(goldenFolder() / language.sample)));
        }
    }
    for (const auto &language : languages()) {
        const QuorvelEditorFile file(definitionsFolder() / language.fileName);
        for (const auto &[syntaxName, syntax] : file.syntaxes) {
            // The code runs a syntax over all the samples, not just the one of its own language,
            // so it also meets text it was not written for.
            for (size_t index = 0; index < samples.size(); ++index) {
                // The index counts samples and not languages. Plain text has none, so the ones
                // after it move up by one: sample.py is index 10, though Python is entry 11 of the
                // table counted from 0.
                SCOPED_TRACE(file.editorIdentifier() + "." + syntaxName + " on sample " + std::to_string(index));
                // A new scanner for each text, so that no state from the previous sample is
                // carried over.
                BlockScanner scanner(syntax.syntax);
                // Replacing the empty range at 0 puts the whole sample into a scanner that has no
                // text yet. Scanner errors arrive as exceptions, so not throwing is the whole
                // check.
                EXPECT_NO_THROW(scanner.patchText({0, 0}, samples[index]));
            }
        }
    }
}

// The parts of HTML elements the body expression captures at the start of a text: a script's type only from an
// attribute named "type" (not one ending in it), element bodies and comments up to their first end, and a tag's
// attributes up to its ">" (a start tag) or "/>" (a self-closing one).
TEST(ShippedDefinitionsTest, HTMLCapturesTypesBodiesAndComments)
{
    LogCapture quiet;
    const QuorvelEditorFile file(definitionsFolder() / "HTML.quorveleditor.html");
    // The pointer from namedSyntax is used unchecked, so the HTML page must have a syntax called
    // "body".
    const auto body = file.namedSyntax("body")->syntax;

    struct Case
    {
        const char16_t *text;
        const char *part;
        // No value means that the capture took no part in the match, which is different from
        // capturing an empty text.
        std::optional<std::u16string> captured;
    };

    // The type rows probe where an attribute name starts. U+212A, the Kelvin sign, is not ASCII
    // but still belongs to the name, so the attribute is not "type". After a closing quote a new
    // name may follow without a space. In x="type=no" the word lies inside a value and is passed
    // over. The body rows show that "</scriptx>" is no end tag and that an unfinished element
    // reaches to the end of the text. "<div a/>" appears twice to show that it counts as
    // self-closing and not as a start tag.
    const std::vector<Case> cases{
        {u"<script type=\"module\">x</script>", "scriptType", u"module"},
        {u"<SCRIPT TYPE=css>x</script>", "scriptType", u"css"},
        {u"<script data-type=css>x</script>", "scriptType", std::nullopt},
        {u"<script :type=css .type=css -type=css>x</script>", "scriptType", std::nullopt},
        {u"<script \u212Atype=css>x</script>", "scriptType", std::nullopt},
        {u"<script a=\"b\"type=css>x</script>", "scriptType", u"css"},
        {u"<script a='b'type=css>x</script>", "scriptType", u"css"},
        {u"<script ;type=css>x</script>", "scriptType", u"css"},
        {u"<script /type=css>x</script>", "scriptType", u"css"},
        {u"<script =type=css>x</script>", "scriptType", u"css"},
        {u"<script x=\"type=no\" type=css>x</script>", "scriptType", u"css"},
        {u"<script>a < b </scriptx> </SCRIPT >c</script>", "scriptBody", u"a < b </scriptx> "},
        {u"<script>a <", "scriptBody", u"a <"},
        {u"<style>p{}</style\n>", "styleBody", u"p{}"},
        {u"<style>p{} <", "styleBody", u"p{} <"},
        {u"<!-- a -- b - --->c-->", "comment", u"<!-- a -- b - --->"},
        {u"<!-- a -", "comment", u"<!-- a -"},
        {u"<p class=\"a>b\" id='c>d' e=f>", "voidTagAttributes", u" class=\"a>b\" id='c>d' e=f"},
        {u"<param x>", "voidTagAttributes", u" x"},
        {u"<x-y a=\"/>\" b/c/>", "selfClosingTagAttributes", u" a=\"/>\" b/c"},
        {u"<div a=\"b\" c/d>", "startTagAttributes", u" a=\"b\" c/d"},
        {u"<div a=\"/>\">", "startTagAttributes", u" a=\"/>\""},
        {u"<div a/>", "selfClosingTagAttributes", u" a"},
        {u"<div a/>", "startTag", std::nullopt},
    };
    for (const auto &[text, part, captured] : cases) {
        const std::u16string_view view(text);
        SCOPED_TRACE(utf8(view));
        const auto match = body->firstMatch(view, {0, view.size()}, UptimeClock::now() + 60);
        // The match is dereferenced below, so a text without one must stop the test here.
        ASSERT_TRUE(match.has_value());
        // All the texts begin with the construct under test. A match further along could deliver
        // the right part from the wrong place.
        EXPECT_EQ(match->range().location, 0u);
        const auto range = match->range(part);
        // Stays without a value if the capture is absent, so both sides of the comparison can be
        // "nothing". For "<param x>" the attributes are at location 6 with length 2, which gives "
        // x", leading space included.
        std::optional<std::u16string> found;
        if (range) {
            found = std::u16string(view.substr(range->location, range->length));
        }
        EXPECT_EQ(found, captured);
    }
}

} // namespace
} // namespace quorvel
