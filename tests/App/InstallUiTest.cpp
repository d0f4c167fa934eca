#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Configuration/DesktopIntegration.h"
#include "Support/PDFFixtures.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct CommandResult
{
    int status = -1;
    std::string output;
};

// Runs a shell command line of the test's own making, with its standard error joined to its output.
CommandResult run(const std::string &command)
{
    CommandResult result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    while (size_t count = fread(buffer, 1, sizeof buffer, pipe)) {
        result.output.append(buffer, count);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::filesystem::path &path)
{
    return "'" + path.string() + "'"; // the test's own temporary paths hold no quote
}

std::string entryValue(const std::string &entry, const std::string &key)
{
    const auto start = entry.find("\n" + key + "=");
    if (start == std::string::npos) {
        return "";
    }
    const auto from = start + key.size() + 2;
    return entry.substr(from, entry.find('\n', from) - from);
}

// Installs the build into a temporary prefix as `cmake --install` does for a user, checks what makes it part of
// the desktop, starts the installed program with a file (without the build tree's resources), and opens a second
// file the way a file manager does, through the installed desktop entry: the running program takes it.
TEST(Install, TheInstalledProgramFindsItsResourcesAndTakesFilesFromItsDesktopEntry)
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto prefix = folder / "prefix";
    const auto installed = run(std::string(QUORVEL_CMAKE_COMMAND) + " --install " + quoted(QUORVEL_BINARY_DIR) +
                               " --prefix " + quoted(prefix));
    ASSERT_EQ(installed.status, 0) << installed.output;

    const auto share = prefix / "share";
    const auto entryPath = share / "applications" / "org.quorvel.Quorvel.desktop";
    const auto metainfo = share / "metainfo" / "org.quorvel.Quorvel.metainfo.xml";
    for (const auto &path :
         {prefix / "bin" / "quorvel", entryPath, metainfo,
          share / "icons/hicolor/scalable/apps/org.quorvel.Quorvel.svg",
          share / "icons/hicolor/48x48/apps/org.quorvel.Quorvel.png",
          share / "icons/hicolor/256x256/apps/org.quorvel.Quorvel.png", share / "mime/packages/org.quorvel.Quorvel.xml",
          share / "quorvel/QuorvelEditors/HTML.quorveleditor.html",
          prefix / QUORVEL_MODULE_INSTALL_FOLDER / "quorvel-web-viewers.so"}) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }

    const auto entryCheck = run("desktop-file-validate " + quoted(entryPath));
    EXPECT_EQ(entryCheck.status, 0) << entryCheck.output;
    EXPECT_EQ(entryCheck.output.find("error:"), std::string::npos) << entryCheck.output;
    EXPECT_EQ(entryCheck.output.find("warning:"), std::string::npos) << entryCheck.output;
    const auto metainfoCheck = run("appstreamcli validate --no-net " + quoted(metainfo));
    EXPECT_EQ(metainfoCheck.status, 0) << metainfoCheck.output;
    // The MIME database of the prefix was rebuilt with Quorvel's own types.
    const auto globs = test::readFile(share / "mime" / "globs2");
    EXPECT_NE(globs.find("application/x-quorvel-hex-editor:*.hexeditor"), std::string::npos) << globs;

    const auto entry = test::readFile(entryPath);
    const auto executable = (prefix / "bin" / "quorvel").string();
    EXPECT_EQ(entryValue(entry, "Exec"), executable + " %F");
    std::string mimeTypes;
    for (const auto &type : DesktopIntegration::mimeTypes()) {
        mimeTypes += type + ";";
    }
    EXPECT_EQ(entryValue(entry, "MimeType"), mimeTypes);

    // The installed program, with nothing pointing it at the source tree's resources.
    const auto first = folder.write("first.txt", "one\n");
    const auto second = folder.write("second.py", "print(2)\n");
    ::unsetenv("QUORVEL_RESOURCES");
    test::RunningProgram program(
        {.arguments = {first.string()}, .environment = {{"QUORVEL_LOG_PRIVATE", "1"}}, .executable = executable});
    ASSERT_TRUE(program.waitForWindow("first.txt")) << program.exitDescription() << "\n" << program.log();
    EXPECT_TRUE(program.waitForLog("quorvelEditorScanFinished")) << program.log();
    EXPECT_NE(program.log().find("folder=" + (share / "quorvel" / "QuorvelEditors").string()), std::string::npos)
        << program.log();
    EXPECT_EQ(program.log().find("quorvelEditorScanFailed"), std::string::npos) << program.log();

    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        // As a file manager opens a file with the application: the entry's Exec line, through GIO's launcher.
        const auto launched = run("gio launch " + quoted(entryPath) + " " + quoted(second));
        EXPECT_EQ(launched.status, 0) << launched.output;
        EXPECT_TRUE(program.waitForWindow("second.py")) << program.log();
        EXPECT_TRUE(program.waitForLog("externalDocumentsPresented documents=1")) << program.log();
        // An HTML file's preview: the installed program finds its web viewer module.
        const auto page = folder.write("page.html", "<h1>installed</h1>\n");
        EXPECT_EQ(run("gio launch " + quoted(entryPath) + " " + quoted(page)).status, 0);
        EXPECT_TRUE(program.waitForWindow("page.html")) << program.log();
        EXPECT_TRUE(program.waitForLog("webViewerModuleLoaded")) << program.log();
        EXPECT_EQ(program.log().find("webViewerModuleLoadFailed"), std::string::npos) << program.log();
        EXPECT_TRUE(program.isRunning());
    }
    const auto status = program.stop(SIGTERM, 60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.exitDescription();
}

// The switches that tests turn on (PDF opening, sound and video edits) are no part of what is installed: neither
// the program nor its module holds their names, no other program is installed beside it, and the installed program
// refuses a PDF with them set.
TEST(Install, TheInstalledProgramIgnoresTheSwitchesThatOnlyTestsTurnOn)
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto prefix = folder / "prefix";
    const auto installed = run(std::string(QUORVEL_CMAKE_COMMAND) + " --install " + quoted(QUORVEL_BINARY_DIR) +
                               " --prefix " + quoted(prefix));
    ASSERT_EQ(installed.status, 0) << installed.output;

    std::vector<std::string> programs;
    for (const auto &entry : std::filesystem::directory_iterator(prefix / "bin")) {
        programs.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(programs, std::vector<std::string>{"quorvel"});
    const std::map<std::string, std::string> switchedOn{{"QUORVEL_TEST_ALLOW_PDF_OPENING", "1"},
                                                        {"QUORVEL_TEST_ALLOW_MEDIA_EDITS", "1"}};
    for (const auto &binary :
         {prefix / "bin" / "quorvel", prefix / QUORVEL_MODULE_INSTALL_FOLDER / "quorvel-web-viewers.so"}) {
        const std::string bytes = test::readFile(binary);
        ASSERT_FALSE(bytes.empty()) << binary;
        for (const auto &[name, value] : switchedOn) {
            EXPECT_EQ(bytes.find(name), std::string::npos) << binary << " reads " << name;
        }
    }

    const auto pdf = folder.write("refused.pdf", test::makePDF(1));
    ::unsetenv("QUORVEL_RESOURCES");
    test::RunningProgram program(
        {.arguments = {pdf.string()}, .environment = switchedOn, .executable = (prefix / "bin" / "quorvel").string()});
    EXPECT_TRUE(program.waitForLog("alertShown message=PDF opening is disabled in this build"))
        << program.exitDescription() << "\n"
        << test::logTail(program.log());
    EXPECT_FALSE(program.waitForWindow("refused.pdf", 1s));
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM, 60s))) << program.exitDescription();
}

} // namespace
} // namespace quorvel
