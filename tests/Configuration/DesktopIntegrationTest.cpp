/*
 * Checks the desktop entry and the MIME declarations generated by DesktopIntegration by reading
 * them back as a desktop would, with GLib's key-file and shell parsers. The results are compared
 * with the document types table, with the shared-mime-info database of the machine running the
 * tests, and with the executable path that was passed in. Only text is generated and parsed; the
 * tests install nothing.
 */
#include "Configuration/DesktopIntegration.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/TypeRegistry.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

// A part is stored when its separator is met, so the semicolon that ends a desktop-entry list adds
// no empty part: "a;b;" gives a and b. An empty part in the middle is kept, and "a;;b" gives
// three.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

// Returns the value with the key file's own backslash escapes already undone. A key that is absent
// gives an empty string, which callers can't tell from an empty value.
std::string entryValue(const std::string &entry, const std::string &key)
{
    g_autoptr(GKeyFile) file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    g_autofree gchar *value = g_key_file_get_string(file, "Desktop Entry", key.c_str(), nullptr);
    return value ? value : "";
}

TEST(DesktopIntegration, TheEntrysMimeTypesAreThoseOfTheDocumentTypesTable)
{
    const auto entry = DesktopIntegration::desktopEntry("/usr/local/bin/quorvel");
    const auto listed = split(entryValue(entry, "MimeType"), ';');
    // Compared as sequences, so order and duplicates count as well as membership.
    EXPECT_EQ(listed, DesktopIntegration::mimeTypes());
    const std::set<std::string> types(listed.begin(), listed.end());

    const auto &registry = TypeRegistry::shared();
    for (const auto &[type, extension] : AppConfiguration::preferredFilenameExtensions()) {
        // An unregistered type falls back to an empty description, so the assertion below names it
        // instead of an empty optional being dereferenced.
        const auto mimes = registry.type(type).value_or(TypeDescription{}).mimeTypes;
        ASSERT_FALSE(mimes.empty()) << type << " has no MIME type to declare";
        for (const auto &mime : mimes) {
            // While PDF opening is off, the entry must not offer the application for PDF, so that
            // type's count has to be 0 and not 1.
            const bool refused = type == UTType::pdf && !AppConfiguration::allowsPDFOpening;
            EXPECT_EQ(types.count(mime), refused ? 0u : 1u) << type << " " << mime;
        }
    }
    // Headers open as their sources.
    EXPECT_EQ(types.count("text/x-chdr"), 1u);
    EXPECT_EQ(types.count("text/x-c++hdr"), 1u);
}

// The MIME types shared-mime-info defines on this system, with their aliases.
std::set<std::string> systemMIMETypes()
{
    std::set<std::string> types;
    // GLib ends this array with a null pointer, hence the loop condition.
    for (const gchar *const *folder = g_get_system_data_dirs(); *folder; ++folder) {
        for (const char *list : {"types", "aliases"}) {
            std::istringstream lines(test::readFile(std::filesystem::path(*folder) / "mime" / list));
            std::string line;
            while (std::getline(lines, line)) {
                // A line in types is a single name, while one in aliases is the alias, a space and
                // the real type. Cutting at the first space keeps the alias, and a line without a
                // space is kept whole.
                types.insert(line.substr(0, line.find(' ')));
            }
        }
    }
    return types;
}

TEST(DesktopIntegration, EveryListedTypeIsKnownToTheSystemOrDeclaredByQuorvel)
{
    const auto declarations = DesktopIntegration::sharedMIMEInfo();
    const auto known = systemMIMETypes();
    // Without a database, every common type would look unknown; text/plain serves as the sign that
    // one is installed.
    if (known.count("text/plain") == 0) {
        GTEST_SKIP() << "no shared-mime-info database";
    }
    for (const auto &mime : DesktopIntegration::mimeTypes()) {
        const bool declared = declarations.find("<mime-type type=\"" + mime + "\">") != std::string::npos;
        EXPECT_TRUE(known.count(mime) || declared) << mime;
    }
    // These four must be declared by the application even on a system that already knows them.
    for (const char *own : {"application/x-quorvel-checkers", "application/x-quorvel-model-editor",
                            "application/x-quorvel-hex-editor", "text/x-hypertalk"}) {
        EXPECT_NE(declarations.find(std::string("<mime-type type=\"") + own + "\">"), std::string::npos) << own;
    }
}

TEST(DesktopIntegration, ExecNamesTheExecutableWhateverItsPathHolds)
{
    for (const std::string executable : {"/usr/local/bin/quorvel", "/home/a b/.local/bin/quorvel",
                                         "/opt/it's \"$HOME\" `x` \\n/bin/quorvel", "/opt/100%/bin/quorvel"}) {
        const auto entry = DesktopIntegration::desktopEntry(executable);
        // Exec is escaped twice: as a key-file string, undone by entryValue, and as a quoted
        // command line, undone by g_shell_parse_argv below. The two arguments left are the
        // executable and %F.
        const auto exec = entryValue(entry, "Exec");
        ASSERT_TRUE(exec.ends_with(" %F")) << exec;
        gint argc = 0;
        g_auto(GStrv) argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) << exec;
        ASSERT_EQ(argc, 2) << exec;
        std::string first = argv[0];
        // "/opt/100%%/bin/quorvel" becomes "/opt/100%/bin/quorvel". The search resumes after the
        // percent sign that was kept, so four in a row become two and not one.
        for (auto at = first.find("%%"); at != std::string::npos; at = first.find("%%", at + 1)) {
            first.erase(at, 1); // a literal percent sign, as the launcher reads it
        }
        EXPECT_EQ(first, executable) << exec;
        // TryExec holds a bare path: no shell quoting and no doubled percent signs, only the key
        // file's escapes.
        EXPECT_EQ(entryValue(entry, "TryExec"), executable);
    }
}

} // namespace
} // namespace quorvel
