/*
 * Tests what the catalogue of definition files leads to: which files a scan keeps, which document
 * styles they offer and which viewer a type and extension get, and, apart from the catalogue, how
 * a page's layout hints are read. The fixture points the scan at a temporary folder and installs a
 * simple key=value reader, so the catalogue tests don't depend on the real definition format. The
 * catalogue is global and changes only on loading, so each change to the files has to be followed
 * by loadQuorvelEditors. The layout tests build an EditorPage directly and need no scan.
 */
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Support/TemporaryFolder.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {
namespace {

using AppConfiguration::Viewer;

// A stand-in reader for the scan: "key=value" lines (utis, extensions, mime, name, sidebar, extent), strict UTF-8.
EditorPage readTestPage(const std::filesystem::path &path)
{
    const std::string bytes = test::readFile(path);
    // Throwing is how a reader reports a bad file: the scan logs the failure, leaves the file out
    // and goes on with the next.
    if (!toUTF8(bytes)) {
        throw Error("test", 1, "not UTF-8");
    }
    EditorPage page;
    page.fileURL = path;
    // Serves as the name until a name line, if there is one, replaces it.
    page.name = page.editorIdentifier();
    std::istringstream lines(bytes);
    std::string line;
    // "html,js" gives two items and an empty value gives none.
    auto split = [](const std::string &list) {
        std::vector<std::string> items;
        std::istringstream stream(list);
        std::string item;
        while (std::getline(stream, item, ',')) {
            items.push_back(item);
        }
        return items;
    };
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        // The line is cut at its first equals sign, so a value may hold others. Without one, the
        // whole line is the key and the value is empty.
        const auto key = line.substr(0, eq);
        const auto value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "utis") {
            page.utis = split(value);
        } else if (key == "extensions") {
            page.extensions = split(value);
        } else if (key == "mime") {
            page.mimeTypes = split(value);
        } else if (key == "name") {
            page.name = value;
        } else if (key == "syntaxes") {
            page.syntaxCount = std::stoul(value);
            // An invented ratio that lets the logged totals of syntaxes and assignments be told
            // apart.
            page.syntaxAssignmentCount = 2 * page.syntaxCount;
        }
    }
    return page;
}

// Gives each test a resources folder of its own and the simple reader. Nothing is loaded in
// advance: a test writes its pages and then starts the scan itself.
class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QUORVEL_RESOURCES", resources.path().c_str(), 1);
        AppConfiguration::setEditorPageReader(readTestPage);
    }

    void TearDown() override
    {
        ::unsetenv("QUORVEL_RESOURCES");
        std::filesystem::remove_all(resources / "QuorvelEditors");
        AppConfiguration::loadQuorvelEditors(); // leave an empty catalogue behind
        // Comes after the reload, which still uses the test reader. If it stayed set, later tests
        // in the same process would read real definition files with it.
        AppConfiguration::setEditorPageReader(nullptr);
    }

    // Only writes the file; the catalogue doesn't see it before the next load.
    void page(const std::string &name, const std::string &contents)
    {
        resources.write("QuorvelEditors/" + name, contents);
    }

    // As a member it is created before SetUp and removed after TearDown, so the folder exists
    // throughout both.
    test::TemporaryFolder resources;
};

TEST_F(CatalogueTest, ScanKeepsReadableDefinitionFilesInNameOrder)
{
    page("Sound.quorveleditor.html", "utis=com.microsoft.waveform-audio\nsyntaxes=1");
    // The file name suffix is matched without regard to case, and this file comes before Sound
    // although it was written later.
    page("HexEditor.QUORVELEDITOR.HTML", "utis=public.data\nsyntaxes=2");
    page("notes.html", "");
    page(".Hidden.quorveleditor.html", "");
    page("Broken.quorveleditor.html", "utis=x\n\xFF");
    // A folder with a matching name must be passed over quietly: the one failure expected below is
    // that of the broken file.
    std::filesystem::create_directories(resources / "QuorvelEditors" / "Folder.quorveleditor.html");
    LogCapture log;
    AppConfiguration::loadQuorvelEditors();
    const auto &pages = AppConfiguration::quorvelEditorFiles();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].fileName(), "HexEditor.QUORVELEDITOR.HTML");
    EXPECT_EQ(pages[1].fileName(), "Sound.quorveleditor.html");
    EXPECT_FALSE(AppConfiguration::hasHexEditor()); // the name comparison is exact
    EXPECT_EQ(log.events("quorvelEditorFileScanFailed").size(), 1u);
    // The two loaded pages have 1 and 2 syntaxes, which makes 3, and the reader's doubling makes 6
    // assignments.
    EXPECT_TRUE(log.contains("quorvelEditorScanFinished compiledSyntaxes=3, files=4, loaded=2, syntaxAssignments=6"));
}

TEST_F(CatalogueTest, MissingFolderLogsAndLeavesTheCatalogueEmpty)
{
    LogCapture log;
    // No page was written, so the QuorvelEditors folder doesn't exist. The scan must report this
    // as a failure and not as a finished scan of zero files.
    AppConfiguration::loadQuorvelEditors();
    EXPECT_TRUE(AppConfiguration::quorvelEditorFiles().empty());
    EXPECT_EQ(log.events("quorvelEditorScanFailed").size(), 1u);
    EXPECT_TRUE(log.events("quorvelEditorScanFinished").empty());
}

TEST_F(CatalogueTest, DocumentStylesPutPlainTextFirstAndCSharpAfterC)
{
    page("a.quorveleditor.html", "utis=" + AppConfiguration::cSharpType + "\nname=C#");
    page("b.quorveleditor.html", "utis=public.c-source\nname=C");
    page("c.quorveleditor.html", "utis=PUBLIC.C-SOURCE\nname=Dup");
    page("d.quorveleditor.html", "utis=public.c-plus-plus-source\nname=C++");
    page("e.quorveleditor.html", "utis=org.example.x\nname=X");
    page("f.quorveleditor.html", "name=None");
    AppConfiguration::loadQuorvelEditors();
    // No page covers plain text, so a built-in entry leads the list. The second page for C differs
    // only in case and is dropped as a duplicate, and the page without types gives no style. C#
    // follows C and C++ although its file comes first by name.
    const std::vector<AppConfiguration::DocumentStyle> expected{{"Plain Text", UTType::plainText},
                                                                {"C", UTType::cSource},
                                                                {"C++", UTType::cPlusPlusSource},
                                                                {"C#", AppConfiguration::cSharpType},
                                                                {"X", "org.example.x"}};
    EXPECT_EQ(AppConfiguration::documentStyles(), expected);

    // Once a page covers plain text, its name replaces the built-in one, still in first place.
    page("g.quorveleditor.html", "utis=public.plain-text\nname=Text");
    AppConfiguration::loadQuorvelEditors();
    EXPECT_EQ(AppConfiguration::documentStyles().front(), (AppConfiguration::DocumentStyle{"Text", UTType::plainText}));
}

TEST_F(CatalogueTest, PresentationDecisions)
{
    // The pages overlap on purpose. Markdown and Zimage both list md, and the first by name has to
    // win; Web and PlainText cover types that must get a built-in viewer all the same; Sound can
    // be matched by its MIME type alone.
    page("HexEditor.quorveleditor.html", "utis=" + AppConfiguration::hexEditorType + "\nextensions=hexeditor");
    page("Markdown.quorveleditor.html", "utis=NET.DARINGFIREBALL.MARKDOWN\nextensions=md");
    page("PlainText.quorveleditor.html", "utis=public.plain-text\nextensions=txt");
    page("Web.quorveleditor.html", "utis=public.html\nextensions=html,js");
    page("Sound.quorveleditor.html", "mime=audio/vnd.wave");
    page("Zimage.quorveleditor.html", "extensions=md,png");
    AppConfiguration::loadQuorvelEditors();

    struct Case
    {
        std::string type;
        std::optional<std::string> extension;
        Viewer expected;
    };

    // HTML and JavaScript get their previews although Web lists both. The extension can outweigh
    // the type: plain text named MD opens in the Markdown page, whatever the case. An empty
    // extension leaves the choice to the type. JPEG has no page and falls back to the hex editor,
    // while a wholly unknown type falls back to the text viewer.
    const Case cases[] = {
        {UTType::html, "html", {Viewer::Kind::htmlPreview, {}}},
        {UTType::javaScript, std::nullopt, {Viewer::Kind::javaScriptPreview, {}}},
        {UTType::pdf, "pdf", {Viewer::Kind::unavailable, {}}},
        {UTType::plainText, "txt", {Viewer::Kind::text, {}}},
        {UTType::plainText, "MD", Viewer::editor("Markdown.quorveleditor.html")},
        {AppConfiguration::markdownType, "", Viewer::editor("Markdown.quorveleditor.html")},
        {UTType::data, std::nullopt, Viewer::editor(AppConfiguration::hexEditorFilename)},
        {UTType::data, "bin", Viewer::editor(AppConfiguration::hexEditorFilename)},
        // Bytes that are not text in a file named as text: the text viewer alone, never the plain-text page.
        {UTType::data, "txt", {Viewer::Kind::text, {}}},
        {UTType::png, "png", Viewer::editor("Zimage.quorveleditor.html")},
        {UTType::jpeg, "jpg", Viewer::editor(AppConfiguration::hexEditorFilename)},
        {"org.example.unknown", std::nullopt, {Viewer::Kind::text, {}}},
        // The sound page needs the shared media page, which is not loaded.
        {UTType::wav, "wav", {Viewer::Kind::unavailable, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type + " " + c.extension.value_or("(none)"));
        EXPECT_EQ(AppConfiguration::viewer(c.type, c.extension, false), c.expected);
    }

    LogCapture log;
    // Leaves out the last argument, so the decision is logged; the returned viewer doesn't matter
    // here. The log must name the sound page as the match even though the outcome is unavailable.
    AppConfiguration::viewer(UTType::wav, std::nullopt);
    EXPECT_TRUE(log.contains("editorPresentationChosen extension=(type default), matchedEditor=sound, "
                             "presentation=unavailable, type=com.microsoft.waveform-audio"));
    EXPECT_EQ(Viewer::editor("Sound.quorveleditor.html").description(), "editor(\"Sound.quorveleditor.html\")");

    // Adds the shared media page, after which the same sound file gets its page instead of being
    // unavailable.
    page("Video.quorveleditor.html", "utis=public.mpeg-4");
    AppConfiguration::loadQuorvelEditors();
    EXPECT_EQ(AppConfiguration::viewer(UTType::wav, "wav", false), Viewer::editor("Sound.quorveleditor.html"));
    EXPECT_TRUE(AppConfiguration::canPresentFile("a.bin", UTType::data));
    // Deleting the file has no effect until the reload. Without the hex editor, data can't be
    // shown at all, while text still can, since its viewer doesn't depend on that page.
    std::filesystem::remove(resources / "QuorvelEditors" / "HexEditor.quorveleditor.html");
    AppConfiguration::loadQuorvelEditors();
    EXPECT_FALSE(AppConfiguration::canPresentFile("a.bin", UTType::data));
    EXPECT_FALSE(AppConfiguration::canPresentFile("a.pdf", UTType::pdf));
    EXPECT_TRUE(AppConfiguration::canPresentFile("a.txt", UTType::plainText));
}

TEST(SplitLayoutHintsTest, HintsAreJudgedIndependently)
{
    using Position = SplitViewLayout::Position;
    // The four values are the position, the extent in pixels, the extent in percent, and whether
    // the percentage is the one that applies.
    EXPECT_EQ(AppConfiguration::htmlPreviewLayout(), (SplitViewLayout{Position::bottom, 250, 50, true}));

    struct Case
    {
        std::optional<std::string> sidebar;
        std::optional<std::string> extent;
        SplitViewLayout expected;
        size_t errors;
    };

    // A bad hint falls back to its own default, logs one event and leaves the other hint alone:
    // "middle" with "400" still gives 400 pixels, and "full" with "150%" is still full. Zero is
    // accepted in both units. Negative or non-finite numbers, more than 100 percent, a lone
    // percent sign and stray spaces are refused.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {Position::none, 250, 50, true}, 0},
        {"Left", "30%", {Position::left, 250, 30, true}, 0},
        {"right", "400", {Position::right, 400, 50, false}, 0},
        {"top", "0", {Position::top, 0, 50, false}, 0},
        {"top", "0%", {Position::top, 250, 0, true}, 0},
        {"middle", "400", {Position::none, 400, 50, false}, 1},
        {"full", "150%", {Position::full, 250, 50, true}, 1},
        {std::nullopt, "-5", {Position::none, 250, 50, true}, 1},
        {std::nullopt, "inf", {Position::none, 250, 50, true}, 1},
        {std::nullopt, "nan", {Position::none, 250, 50, true}, 1},
        {std::nullopt, "abc", {Position::none, 250, 50, true}, 1},
        {std::nullopt, "%", {Position::none, 250, 50, true}, 1},
        {std::nullopt, " 40", {Position::none, 250, 50, true}, 1},
        {std::nullopt, "40 %", {Position::none, 250, 50, true}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sidebar.value_or("-") + " " + c.extent.value_or("-"));
        EditorPage page;
        page.name = "Page";
        page.sidebar = c.sidebar;
        page.extent = c.extent;
        LogCapture log;
        EXPECT_EQ(AppConfiguration::splitLayout(page), c.expected);
        EXPECT_EQ(log.events("editorLayoutInvalid").size(), c.errors);
    }
}

// Definition files are the same everywhere: "33.5%" reads as a number under a locale whose decimal separator is
// a comma, as the application runs once GTK has set the user's locale.
TEST(SplitLayoutHintsTest, NumbersReadTheSameUnderAnyLocale)
{
    test::TemporaryFolder locales;
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // The exit status alone doesn't settle it, as localedef can report a failure after mere
    // warnings and still write the locale. The test is skipped only if there is no output either.
    if (std::system(build.c_str()) != 0 && !std::filesystem::exists(locales / "de_DE.UTF-8")) {
        GTEST_SKIP() << "localedef cannot build a German locale here";
    }
    const char *previousPath = std::getenv("LOCPATH");
    // Copied because the setenv call below may invalidate the pointer returned by getenv.
    const std::optional<std::string> savedPath = previousPath ? std::optional<std::string>(previousPath) : std::nullopt;
    // With a null argument setlocale only reports the current locale. Its result is copied because
    // a later call may overwrite it.
    const std::string savedLocale = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    // The C library looks at LOCPATH while loading the locale, so the variable can be put back
    // straight afterwards.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (savedPath) {
        ::setenv("LOCPATH", savedPath->c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
    // Checked only once LOCPATH is restored, so a failure leaves the environment as it was; a
    // failed setlocale leaves the locale unchanged as well.
    ASSERT_TRUE(german);

    using Position = SplitViewLayout::Position;
    EditorPage page;
    page.name = "Page";
    page.sidebar = "left";
    // Under this locale a parser such as strtod would stop at the point, reading 33 and leaving
    // ".5%" behind.
    page.extent = "33.5%";
    const auto percentage = AppConfiguration::splitLayout(page);
    page.extent = "120.5";
    const auto pixels = AppConfiguration::splitLayout(page);

    // Restored before the comparisons, so the German locale covers no more than the two calls
    // under test.
    std::setlocale(LC_NUMERIC, savedLocale.c_str());
    EXPECT_EQ(percentage, (SplitViewLayout{Position::left, 250, 33.5, true}));
    EXPECT_EQ(pixels, (SplitViewLayout{Position::left, 120.5, 50, false}));
}

} // namespace
} // namespace quorvel
