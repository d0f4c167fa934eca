/*
 * Calls the viewer's receiving methods one after another, then compares the captured log messages,
 * in order, with the exact expected texts, and the owner's recorded calls with the readiness
 * reports that data should cause.
 */
#include "Viewers/LoggingOnlyViewController.h"

#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "ViewerFakes.h"

namespace quorvel {
namespace {

TEST(LoggingOnlyViewControllerTest, LogsEveryCallAndReportsReadyForData)
{
    LogCapture log;
    test::RecordingDelegate owner;
    LoggingOnlyViewController viewer;
    viewer.setDelegate(&owner);
    viewer.viewerReceiveData("");
    viewer.viewerReceivePeerEdit("abc");
    viewer.viewerReceiveScroll(1.5, -2);
    viewer.viewerReceiveSelection(4, 2, true);
    viewer.viewerReceiveFocus(false);
    // Both spellings of the letter are logged as one character, though the first is two bytes and
    // one code point and the second three bytes and two code points.
    viewer.viewerReceiveRestorationValue("\xC3\xA9");  // precomposed e-acute
    viewer.viewerReceiveRestorationValue("e\xCC\x81"); // e and a combining acute
    EXPECT_EQ(viewer.viewerPrintOperation({}), nullptr);
    // One report comes from the data, even though it is empty, and one from the peer edit, which
    // is logged as received data of 3 bytes. The other calls report nothing.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"ready", "ready"}));

    std::vector<std::string> messages;
    for (const auto &message : log.messages()) {
        EXPECT_EQ(message.category, "Viewers");
        messages.push_back(message.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "LoggingOnlyViewController.viewerReceiveData bytes=0",
                            "LoggingOnlyViewController.viewerReceiveData bytes=3",
                            "LoggingOnlyViewController.viewerReceiveScroll x=1.500000 y=-2.000000",
                            "LoggingOnlyViewController.viewerReceiveSelection location=4 length=2 backwards=true",
                            "LoggingOnlyViewController.viewerReceiveFocus hasFocus=false",
                            "LoggingOnlyViewController.viewerReceiveRestorationValue characters=1",
                            "LoggingOnlyViewController.viewerReceiveRestorationValue characters=1",
                        }));

    viewer.viewerDisconnect();
    // Cleared after disconnecting, so only a report caused by the late data could appear.
    owner.clear();
    viewer.viewerReceiveData("late");
    EXPECT_TRUE(owner.calls.empty());
}

} // namespace
} // namespace quorvel
