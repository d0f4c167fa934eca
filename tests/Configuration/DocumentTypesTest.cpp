/*
 * Pins down how AppConfiguration maps between document types and file name extensions, in both
 * directions. One test fixes the identifiers and the table of preferred extensions; the others run
 * rows of cases through the functions that choose an extension for saving, name an untitled
 * document and find the type assigned to a path. An absent optional in a row stands for an input
 * not given or for no answer.
 */
#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/TypeRegistry.h"

namespace quorvel {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(DocumentTypes, OwnIdentifiersAndPreferredExtensions)
{
    // The identifiers are spelled out here, so a changed constant fails the test instead of
    // changing both sides of the comparison.
    EXPECT_EQ(AppConfiguration::cSharpType, "org.quorvel.c-sharp");
    EXPECT_EQ(AppConfiguration::javaType, "org.quorvel.java-source");
    EXPECT_EQ(AppConfiguration::hyperTalkType, "org.quorvel.hypertalk");
    EXPECT_EQ(AppConfiguration::checkersType, "org.quorvel.checkers");
    EXPECT_EQ(AppConfiguration::modelEditorType, "org.quorvel.model-editor");
    EXPECT_EQ(AppConfiguration::hexEditorType, "org.quorvel.hex-editor");
    EXPECT_EQ(AppConfiguration::markdownType, "net.daringfireball.markdown");
    EXPECT_EQ(AppConfiguration::cssType, "public.css");

    const auto &table = AppConfiguration::preferredFilenameExtensions();
    EXPECT_EQ(table.size(), 20u);
    EXPECT_EQ(table.at(UTType::plainText), "txt");
    EXPECT_EQ(table.at(UTType::cPlusPlusSource), "cpp");
    EXPECT_EQ(table.at(AppConfiguration::hyperTalkType), "xtalk");
    EXPECT_EQ(table.at(UTType::quickTimeMovie), "mov");
    // Every type the editor writes is known to the type table with that extension.
    for (const auto &[type, extension] : table) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(TypeRegistry::shared().isKnown(type));
        // The round trip from type to extension and back means that no two types in the table can
        // share a preferred extension.
        EXPECT_EQ(TypeRegistry::shared().typeForExtension(extension), type);
    }
}

TEST(DocumentTypes, FileNameExtension)
{
    // An extension that suits the requested type is kept, and its spelling too if the file already
    // had that type: page.HTM gives HTM for a file that was HTML, but htm for one that was plain
    // text. One that doesn't suit is replaced, so page.txt saved as HTML gives html. README stays
    // without an extension while its type is unchanged.
    struct Case
    {
        string type;
        optional<std::filesystem::path> url;
        optional<string> existingType;
        // No value means that the name gets no extension, as for the general audio type; an
        // unknown type gets txt instead.
        optional<string> expected;
    };

    // clang-format off
    const Case cases[] = {
        {UTType::html, "/d/page.HTM", UTType::plainText, "htm"},
        {UTType::html, "/d/page.HTM", UTType::html, "HTM"},
        {UTType::html, nullopt, nullopt, "html"},
        {UTType::html, "/d/page.txt", UTType::plainText, "html"},
        {UTType::plainText, "/d/README", UTType::plainText, nullopt},
        {UTType::javaScript, "/d/a.txt", nullopt, "js"},
        {UTType::jpeg, nullopt, nullopt, "jpeg"},
        {UTType::image, nullopt, nullopt, "png"},
        {UTType::mp3, nullopt, nullopt, "mp3"},
        {UTType::audio, nullopt, nullopt, nullopt},
        {"com.example.unknown", nullopt, nullopt, "txt"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type + " " + (c.url ? c.url->string() : "-"));
        EXPECT_EQ(AppConfiguration::fileNameExtension(c.type, c.url, c.existingType), c.expected);
    }
}

TEST(DocumentTypes, UntitledDocumentName)
{
    struct Case
    {
        optional<string> type;
        string defaultName;
        string expected;
    };

    // A recognised extension on the default name is replaced, so "Untitled.txt" becomes
    // "Untitled.js". The recognition is case-sensitive: "Untitled.TXT" keeps its ending and
    // becomes "Untitled.TXT.js". Without a type, or with one that has no extension, the name comes
    // back unchanged.
    const Case cases[] = {
        {UTType::html, "Untitled", "Untitled.html"},
        {UTType::javaScript, "Untitled.txt", "Untitled.js"},
        {UTType::javaScript, "Untitled.TXT", "Untitled.TXT.js"},
        {nullopt, "Untitled 2", "Untitled 2"},
        {UTType::audio, "Untitled", "Untitled"},
        {AppConfiguration::modelEditorType, "Untitled 3.md", "Untitled 3.modeleditor"},
        {UTType::cSource, "Untitled.hexeditor", "Untitled.c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.defaultName);
        EXPECT_EQ(AppConfiguration::untitledDocumentName(c.type, c.defaultName), c.expected);
    }
}

TEST(DocumentTypes, AssignedType)
{
    struct Case
    {
        const char *path;
        // No value means that the extension alone doesn't settle the type. That holds for txt even
        // though plain text has it as its preferred extension, and for names such as ".profile"
        // and "trailing." that have no extension. Case is ignored, and a trailing slash doesn't
        // hide the extension of "dir.js/".
        optional<string> expected;
    };

    // clang-format off
    const Case cases[] = {
        {"/p/Main.CPP", UTType::cPlusPlusSource}, {"/p/util.HXX", UTType::cPlusPlusSource},
        {"/p/notes.txt", nullopt}, {"/p/clip.wav", nullopt}, {"/p/Makefile", nullopt}, {"/p/.profile", nullopt},
        {"/p/page.htm", UTType::html}, {"/p/a.qt", UTType::quickTimeMovie}, {"/p/a.pyi", UTType::pythonScript},
        {"/p/a.h", UTType::cSource}, {"/p/a.csx", AppConfiguration::cSharpType}, {"/p/a.markdown", UTType::markdown},
        {"/p/a.xtalk", AppConfiguration::hyperTalkType}, {"/p/a.hexeditor", AppConfiguration::hexEditorType},
        {"/p/archive.tar.gz", nullopt}, {"/p/dir.js/", UTType::javaScript}, {"/p/trailing.", nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AppConfiguration::assignedType(c.path), c.expected);
    }
}

} // namespace
} // namespace quorvel
