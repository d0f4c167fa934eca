/*
 * Checks how log fields become one line of text, which channel and type each call uses, and how
 * private arguments are hidden. The event tests open a LogCapture before they log, then read the
 * captured messages in call order. The bundle identifier and the QUORVEL_LOG_PRIVATE variable are
 * process-wide, so the tests that change them put them back or clear them before they end.
 */
#include "Platform/Log.h"

#include <gtest/gtest.h>

#include "Platform/Bundle.h"

namespace quorvel {
namespace {

TEST(LogFormat, SortsWholePairTextsAndJoins)
{
    struct Case
    {
        LogFields fields;
        std::string expected;
    };

    // clang-format off
    const Case cases[] = {
        {{}, ""},
        {{{"b", "2"}, {"a", "1"}}, "a=1, b=2"},
        {{{"tab", "x"}, {"tab2", "y"}}, "tab2=y, tab=x"},           // '2' sorts before '='
        {{{"area", "1"}, {"Zone", "2"}}, "Zone=2, area=1"},          // upper case first
        {{{"a", "1, b=2"}}, "a=1, b=2"},                              // values are not escaped
        {{{"k", "-"}, {"empty", ""}}, "empty=, k=-"},
        // compared in NFC: a decomposed "éz" sorts after "été", not before it as its raw bytes would
        {{{"\xC3\xA9t\xC3\xA9", "1"}, {"e\xCC\x81z", "2"}}, "\xC3\xA9t\xC3\xA9=1, e\xCC\x81z=2"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // Normalization serves the comparison alone: the decomposed key is still printed with its
        // own bytes. After the shared é, 't' sorts before 'z'; as raw bytes 'e' (0x65) would come
        // before 0xC3.
        EXPECT_EQ(Log::format(c.fields), c.expected);
    }
}

TEST(Log, EventWritesNameBlankAndFieldsOnTheRegularChannel)
{
    LogCapture capture;
    Log::event("tabLayout", LogFields{{"phase", "restore.afterRegroup"}, {"key", "-"}, {"main", "-"}, {"targets", ""}});
    Log::event("bare");
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, "tabLayout key=-, main=-, phase=restore.afterRegroup, targets=");
    EXPECT_EQ(messages[0].type, LogType::Default);
    EXPECT_EQ(messages[0].category, "Lifecycle");
    EXPECT_EQ(messages[0].subsystem, "org.quorvel.Quorvel");
    // The blank after the name is written even when there are no fields, so the line ends in a
    // space.
    EXPECT_EQ(messages[1].message, "bare ");
}

TEST(Log, ProducerRunsOncePerCall)
{
    LogCapture capture;
    int calls = 0;
    Log::error("somethingFailed", [&] {
        ++calls;
        return LogFields{{"error", "boom"}};
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].type, LogType::Error);
}

TEST(Log, SyntaxEventRoutesOnlyTheExactIssueNameToErrors)
{
    LogCapture capture;
    Log::syntaxEvent("syntaxDefinitionIssue", {{"editor", "c"}, {"message", "m"}});
    Log::syntaxEvent("SyntaxDefinitionIssue", {});
    Log::syntaxEvent("syntaxScan", {});
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].type, LogType::Error);
    EXPECT_EQ(messages[0].message, "syntaxDefinitionIssue editor=c, message=m");
    EXPECT_EQ(messages[1].type, LogType::Default);
    EXPECT_EQ(messages[2].type, LogType::Default);
}

TEST(AppLogging, FallsBackToQuorvelAppWithoutBundleIdentifier)
{
    Bundle::setIdentifierForTesting(std::nullopt);
    auto logger = AppLogging::regular("Viewers");
    Bundle::setIdentifierForTesting(std::string(""));
    auto empty = AppLogging::errors("Viewers");
    // Put back before the checks. The first logger still reports "QuorvelApp" afterwards, so the
    // subsystem is fixed when a logger is made.
    Bundle::setIdentifierForTesting(std::string(Bundle::applicationID));
    EXPECT_EQ(logger.subsystem(), "QuorvelApp");
    EXPECT_EQ(logger.category(), "Viewers");
    EXPECT_EQ(empty.subsystem(), ""); // a present identifier is used even when empty
    EXPECT_FALSE(Logger::disabled().isEnabled(LogType::Default));
}

TEST(Logger, PrivateValuesAreRedactedUnlessAskedFor)
{
    // Cleared first, so a value inherited from the shell cannot change the first result.
    unsetenv("QUORVEL_LOG_PRIVATE");
    const std::vector<LogArgument> arguments{std::string("page text"), 42, std::string("file.txt"), 0.5};
    const char *format = "viewerEvent text=%{private}s n=%{public}d file=%{public}s ratio=%{public}.2f";
    EXPECT_EQ(Logger::render(format, arguments), "viewerEvent text=<private> n=42 file=file.txt ratio=0.50");
    setenv("QUORVEL_LOG_PRIVATE", "1", 1);
    EXPECT_EQ(Logger::render(format, arguments), "viewerEvent text=page text n=42 file=file.txt ratio=0.50");
    unsetenv("QUORVEL_LOG_PRIVATE");
    // A string without a privacy mark is hidden, a number is shown, and %% takes no argument.
    EXPECT_EQ(Logger::render("%s and %d%%", {std::string("secret"), 3}), "<private> and 3%");
}

} // namespace
} // namespace quorvel
