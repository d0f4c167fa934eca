#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Support/PDFFixtures.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

int pixelsOfPage(int index)
{
    const auto &colour = test::pdfPageColours[static_cast<size_t>(index) % test::pdfPageColours.size()];
    return test::RunningProgram::pixelsOfColour(colour[0], colour[1], colour[2]);
}

using test::eventually;

const std::map<std::string, std::string> pdfSwitchedOn{{"QUORVEL_TEST_ALLOW_PDF_OPENING", "1"}};

// With PDF opening switched on: the document's window shows its first page, the keyboard scrolls to the last, and
// a damaged document in a second window shows why it cannot be displayed.
TEST(PDFProgram, AMultiPagePDFShowsItsPagesAndADamagedOneItsError)
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto pages = folder.write("six pages.pdf", test::makePDF(6));
    auto damagedBytes = test::makePDF(2);
    damagedBytes.resize(200);
    const auto damaged = folder.write("damaged.pdf", damagedBytes);

    test::RunningProgram program(
        {.arguments = {pages.string()}, .environment = pdfSwitchedOn, .executable = test::programWithTestSwitches()});
    ASSERT_TRUE(program.waitForWindow("six pages.pdf")) << program.exitDescription() << "\n" << program.log();
    EXPECT_TRUE(eventually([] { return pixelsOfPage(0) > 50000; })) << pixelsOfPage(0) << "\n" << program.log();
    EXPECT_EQ(pixelsOfPage(5), 0);
    test::RunningProgram::screenshotForReview("pdf-program-first-page");

    ASSERT_TRUE(program.focusWindow("six pages.pdf"));
    program.pressKey(XK_End);
    EXPECT_TRUE(eventually([] { return pixelsOfPage(5) > 50000; })) << pixelsOfPage(5) << "\n" << program.log();
    EXPECT_EQ(pixelsOfPage(0), 0);
    test::RunningProgram::screenshotForReview("pdf-program-last-page");

    test::RunningProgram second(
        {.arguments = {damaged.string()}, .environment = pdfSwitchedOn, .executable = test::programWithTestSwitches()});
    EXPECT_TRUE(program.waitForWindow("damaged.pdf")) << program.log();
    EXPECT_TRUE(program.waitForLog("PDFViewController.loadFailed error=This PDF could not be displayed."))
        << program.log();
    // The status bubble in the window's corner, in its error colours.
    EXPECT_TRUE(eventually([] { return test::RunningProgram::pixelsOfColour(255, 209, 209) > 200; }))
        << test::RunningProgram::pixelsOfColour(255, 209, 209);
    test::RunningProgram::screenshotForReview("pdf-program-damaged");
    second.waitForExit(30s);

    const auto status = program.stop(SIGTERM, 60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.exitDescription();
}

// As the program is built: PDF files are refused with the switch's message, and no window shows them.
TEST(PDFProgram, WithTheSwitchOffAPDFIsRefused)
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto pages = folder.write("refused.pdf", test::makePDF(2));
    test::RunningProgram program({.arguments = {pages.string()}});
    EXPECT_TRUE(program.waitForLog("alertShown message=PDF opening is disabled in this build of QuorvelApp."))
        << program.log();
    EXPECT_FALSE(program.waitForWindow("refused.pdf", 1s));
    EXPECT_EQ(pixelsOfPage(0), 0);
    EXPECT_EQ(program.log().find("PDFViewController"), std::string::npos) << program.log();
}

} // namespace
} // namespace quorvel
