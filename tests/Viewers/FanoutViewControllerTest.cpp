#include "Viewers/FanoutViewController.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "ViewerFakes.h"

namespace quorvel {
namespace {

using test::RecordingDelegate;
using test::RecordingViewer;
using Strings = std::vector<std::string>;

class FanoutTest : public ::testing::Test
{
protected:
    void SetUp() override { fanout.setDelegate(&owner); }

    // Adds a child and keeps its endpoint, as the split does.
    std::shared_ptr<ViewControllerDelegate> add(const std::shared_ptr<RecordingViewer> &viewer, const std::string &id)
    {
        auto endpoint = fanout.addViewer(viewer, id);
        viewer->setDelegate(endpoint.get());
        return endpoint;
    }

    RecordingDelegate owner;
    FanoutViewController fanout;
    std::shared_ptr<RecordingViewer> main = std::make_shared<RecordingViewer>();
    std::shared_ptr<RecordingViewer> sidebar = std::make_shared<RecordingViewer>();
};

TEST_F(FanoutTest, ChildrenBeginWithDataPositionSelectionAndFocusAndReportReadyTogether)
{
    fanout.viewerReceiveData("doc");
    EXPECT_EQ(owner.calls, Strings{"ready"}); // no children: ready at once
    owner.clear();

    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    EXPECT_EQ(fanout.focusedViewerID(), "main");
    fanout.viewerReceiveSelection(3, 2, true);
    fanout.viewerReceiveFocus(true);
    EXPECT_TRUE(main->calls.empty()); // nothing before its begin

    mainEndpoint->viewerBegin(nullptr);
    EXPECT_EQ(main->calls, (Strings{"data:doc", "restore:", "scroll:0,0", "selection:3,2,back", "focus:true"}));
    sidebarEndpoint->viewerBegin(nullptr);
    EXPECT_EQ(sidebar->calls, (Strings{"data:doc", "restore:", "scroll:0,0", "selection:3,2,back", "focus:false"}));
    EXPECT_TRUE(owner.calls.empty());

    main->delegate()->viewerDidBecomeReady(std::nullopt);
    EXPECT_TRUE(owner.calls.empty());
    sidebar->delegate()->viewerDidBecomeReady(Error("test", 1, "page failed"));
    EXPECT_EQ(owner.calls, Strings{"ready:page failed"});
    EXPECT_TRUE(fanout.viewerIsReady("main"));
    EXPECT_FALSE(fanout.viewerIsReady("sidebar"));
}

TEST_F(FanoutTest, DeliveryFailuresReachEveryChildAndReportTheFirstError)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    mainEndpoint->viewerBegin(nullptr);
    sidebarEndpoint->viewerBegin(nullptr);
    sidebar->clear();
    owner.clear();
    main->failData = Error("test", 1, "main failed");
    sidebar->failData = Error("test", 2, "sidebar failed");
    try {
        fanout.viewerReceiveData("doc");
        FAIL() << "expected the first failure";
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), "main failed");
    }
    EXPECT_EQ(sidebar->calls, Strings{"data:doc"});
    // Failed deliveries count as ready with their error; the report carries the first in list order.
    EXPECT_EQ(owner.calls, Strings{"ready:main failed"});
}

// A child's edit reaches the owner unencoded; a peer that begins gets the bytes, and one already there the
// pending edit (a viewer that shows it at once makes the bytes then), encoded once for all.
TEST_F(FanoutTest, AnEditStaysUnencodedUntilAPeerNeedsItsBytes)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    fanout.viewerReceiveData("A");
    mainEndpoint->viewerBegin(nullptr);
    owner.clear();
    std::string text = "AB";
    int encoded = 0;
    const auto pending = [&] {
        return std::make_shared<PendingViewerData>(
            [&] {
                ++encoded;
                return text;
            },
            static_cast<int64_t>(text.size()));
    };

    main->delegate()->viewerSetPendingData(pending());
    EXPECT_EQ(owner.calls, Strings{"pending:2"});
    EXPECT_EQ(encoded, 0);
    sidebarEndpoint->viewerBegin(nullptr);
    EXPECT_EQ(sidebar->calls.front(), "data:AB");
    EXPECT_EQ(encoded, 1);
    EXPECT_EQ(owner.pending->bytes(), "AB");
    EXPECT_EQ(encoded, 1);

    owner.clear();
    sidebar->clear();
    text = "ABC";
    main->delegate()->viewerSetPendingData(pending());
    EXPECT_EQ(owner.calls, Strings{"pending:3"});
    EXPECT_EQ(sidebar->calls, Strings{"peer:ABC"});
    EXPECT_EQ(fanout.data(), "ABC");
    EXPECT_EQ(encoded, 2);
}

// A child that can make the bytes it was given again: the fan-out keeps that instead of its copy only once a
// comparison on idle turns found exactly the bytes still held, and the owner hears of it either way (it checks its
// own bytes). Nothing is delivered, and a child beginning later gets the bytes made then.
TEST_F(FanoutTest, AChildThatCanMakeTheBytesAgainHoldsThemOnlyWhenTheyAreTheSame)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    fanout.viewerReceiveData("doc");
    mainEndpoint->viewerBegin(nullptr);
    owner.clear();
    main->clear();
    std::string text = "other";
    int made = 0;
    for (const auto *different : {"other", "dog"}) {
        text = different;
        owner.clear();
        main->delegate()->viewerCanReproduceData(test::reproductionOf(text, &made));
        EXPECT_EQ(owner.calls, Strings{"reproducible:" + std::to_string(text.size())});
        test::spinUntilIdle();
        EXPECT_EQ(fanout.data(), "doc") << "a different text never replaces the bytes";
        EXPECT_EQ(made, 0);
    }

    // Bytes replaced while they are compared are kept, even by the same bytes.
    text = "doc";
    main->delegate()->viewerCanReproduceData(test::reproductionOf(text, &made));
    fanout.viewerReceiveData("doc");
    test::spinUntilIdle();
    EXPECT_EQ(fanout.data(), "doc");
    EXPECT_EQ(made, 0);

    owner.clear();
    main->clear();
    main->delegate()->viewerCanReproduceData(test::reproductionOf(text, &made));
    EXPECT_EQ(owner.calls, Strings{"reproducible:3"});
    test::spinUntilIdle();
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(made, 0);
    sidebarEndpoint->viewerBegin(nullptr);
    EXPECT_EQ(sidebar->calls.front(), "data:doc");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(fanout.data(), "doc");
}

// Bytes handed over shared are held and delivered as they are, never copied: every child reads the owner's very
// bytes. An edit, new bytes or a child that makes the bytes again replace what the fan-out holds and leave the
// owner's bytes untouched.
TEST_F(FanoutTest, SharedBytesAreDeliveredInPlaceAndNeverChanged)
{
    struct AddressViewer : test::RecordingViewer
    {
        std::vector<const char *> received;

        void viewerReceiveData(const std::string &data) override
        {
            received.push_back(data.data());
            RecordingViewer::viewerReceiveData(data);
        }
    };

    const auto first = std::make_shared<AddressViewer>();
    const auto second = std::make_shared<AddressViewer>();
    auto firstEndpoint = fanout.addViewer(first, "main");
    first->setDelegate(firstEndpoint.get());
    auto secondEndpoint = fanout.addViewer(second, "sidebar");
    second->setDelegate(secondEndpoint.get());

    const std::string original("doc\r\n\0caf\xC3\xA9", 11);
    const auto bytes = std::make_shared<const std::string>(original);
    fanout.viewerReceiveSharedData(bytes);
    EXPECT_EQ(bytes.use_count(), 2) << "held, not copied";
    firstEndpoint->viewerBegin(nullptr);
    secondEndpoint->viewerBegin(nullptr);
    EXPECT_EQ(first->received, std::vector<const char *>{bytes->data()});
    EXPECT_EQ(second->received, std::vector<const char *>{bytes->data()});
    EXPECT_EQ(first->calls.front(), "data:" + original);
    EXPECT_EQ(fanout.dataLength(), original.size());

    // A child that makes the same bytes again holds them in the fan-out's place; the owner's stay as they were.
    std::string text = original;
    int made = 0;
    first->delegate()->viewerCanReproduceData(test::reproductionOf(text, &made));
    test::spinUntilIdle();
    EXPECT_EQ(bytes.use_count(), 1);
    EXPECT_EQ(*bytes, original);
    EXPECT_EQ(fanout.data(), original);

    // A child's edit reaches its peer and the owner as new bytes; the shared ones are never written.
    fanout.viewerReceiveSharedData(bytes);
    second->clear();
    first->delegate()->viewerSetData("edited", std::nullopt);
    EXPECT_EQ(second->calls, Strings{"peer:edited"});
    EXPECT_EQ(*bytes, original);
    EXPECT_EQ(bytes.use_count(), 1);
    EXPECT_EQ(fanout.data(), "edited");

    // Bytes given by reference are the fan-out's own copy.
    std::string given = "given";
    fanout.viewerReceiveData(given);
    given = "changed";
    EXPECT_EQ(fanout.data(), "given");
}

// After a save, every child that has begun hears of it; the text viewer among them may offer its text again.
TEST_F(FanoutTest, ASaveReachesEveryChildThatHasBegun)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    fanout.viewerReceiveData("doc");
    mainEndpoint->viewerBegin(nullptr);
    main->clear();
    sidebar->clear();
    fanout.viewerDataWasSaved();
    EXPECT_EQ(main->calls, Strings{"saved"});
    EXPECT_TRUE(sidebar->calls.empty());
}

TEST_F(FanoutTest, EditsReachTheOwnerFirstThenThePeers)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    fanout.viewerReceiveData("A");
    mainEndpoint->viewerBegin(nullptr);
    sidebarEndpoint->viewerBegin(nullptr);
    main->clear();
    sidebar->clear();
    owner.clear();

    sidebar->delegate()->viewerSetData("A", std::string("Crop"));
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_TRUE(main->calls.empty());

    sidebar->delegate()->viewerSetData("B", std::string("Crop"));
    EXPECT_EQ(owner.calls, Strings{"setData:B:Crop"});
    EXPECT_EQ(main->calls, Strings{"peer:B"});
    EXPECT_TRUE(sidebar->calls.empty());
    EXPECT_EQ(fanout.data(), "B");

    // A peer that fails is logged and reported through readiness; the edit still reached the owner.
    LogCapture log;
    main->failData = Error("test", 3, "cannot show");
    sidebar->delegate()->viewerDidBecomeReady(std::nullopt);
    owner.clear();
    sidebar->delegate()->viewerSetData("C", std::nullopt);
    EXPECT_EQ(owner.calls, (Strings{"setData:C", "ready:cannot show"}));
    EXPECT_TRUE(log.contains("fanoutDeliveryFailed id=main error=cannot show"));
}

TEST_F(FanoutTest, EchoesDuringADeliveryAreDroppedUnlessReentrantChangesAreAllowed)
{
    struct Case
    {
        bool allowReentrant;
        Strings ownerCalls;
    };

    const Case cases[] = {
        {false, Strings{"ready"}},
        {true, Strings{"setData:echo", "setSelection:1,1",
                       R"(setRestoration:{"main":{"restorationValue":"","x":0.0,"y":5.0}})",
                       R"(setRestoration:{"main":{"restorationValue":"r","x":0.0,"y":5.0}})", "ready"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.allowReentrant);
        RecordingDelegate caseOwner;
        FanoutViewController caseFanout;
        caseFanout.setDelegate(&caseOwner);
        auto child = std::make_shared<RecordingViewer>();
        auto endpoint = caseFanout.addViewer(child, "main");
        child->setDelegate(endpoint.get());
        endpoint->viewerBegin(nullptr, c.allowReentrant);
        child->onData = [&] {
            child->delegate()->viewerSetData("echo", std::nullopt);
            child->delegate()->viewerSetSelection(1, 1, false);
            child->delegate()->viewerSetScroll(0, 5);
            child->delegate()->viewerSetRestorationValue("r");
            child->delegate()->viewerDidBecomeReady(std::nullopt); // readiness has no echo guard
        };
        caseFanout.viewerReceiveData("doc");
        // The scroll report of a focused child reaches the owner only outside the echo guard.
        std::erase_if(caseOwner.calls, [](const std::string &call) { return call.starts_with("setScroll"); });
        EXPECT_EQ(caseOwner.calls, c.ownerCalls);
    }

    // The same report after the delivery has returned is accepted.
    auto endpoint = add(main, "main");
    endpoint->viewerBegin(nullptr);
    fanout.viewerReceiveData("doc");
    owner.clear();
    main->delegate()->viewerSetData("typed", std::nullopt);
    EXPECT_EQ(owner.calls.front(), "setData:typed");
}

TEST_F(FanoutTest, ScrollAndRestorationValuesArePerChild)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    mainEndpoint->viewerBegin(nullptr);
    sidebarEndpoint->viewerBegin(nullptr);
    owner.clear();

    sidebar->delegate()->viewerSetScroll(10, 20); // not focused: stored and reported, not forwarded
    EXPECT_EQ(owner.calls, Strings{R"(setRestoration:{"sidebar":{"restorationValue":"","x":10.0,"y":20.0}})"});
    owner.clear();
    main->delegate()->viewerSetScroll(1, 2);
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[0], "setScroll:1,2");
    owner.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    main->delegate()->viewerSetScroll(1, 2);
    main->delegate()->viewerSetScroll(nan, 2);
    main->delegate()->viewerSetScroll(std::numeric_limits<double>::infinity(), 2);
    EXPECT_TRUE(owner.calls.empty());
    fanout.viewerReceiveScroll(nan, 0); // never stored, so every later report can still be written
    sidebar->delegate()->viewerSetRestorationValue("page");
    EXPECT_EQ(owner.calls, Strings{R"(setRestoration:{"main":{"restorationValue":"","x":1.0,"y":2.0},)"
                                   R"("sidebar":{"restorationValue":"page","x":10.0,"y":20.0}})"});

    // The owner's scroll goes to the focused child only.
    main->clear();
    sidebar->clear();
    fanout.viewerReceiveScroll(7, 8);
    EXPECT_EQ(main->calls, Strings{"scroll:7,8"});
    EXPECT_TRUE(sidebar->calls.empty());
}

TEST_F(FanoutTest, RestorationValuesAreReadWhollyOrNotAtAll)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    mainEndpoint->viewerBegin(nullptr);
    sidebarEndpoint->viewerBegin(nullptr);
    fanout.receiveRestorationValue(
        R"({"main":{"x":1,"y":2,"restorationValue":"m","extra":true},"gone":{"x":0,"y":0,"restorationValue":""}})",
        false);
    ASSERT_EQ(fanout.positions().size(), 2u);
    EXPECT_EQ(fanout.positions().at("main"), (FanoutViewController::Position{1, 2, "m"}));

    const char *malformed[] = {
        "",
        "not json",
        "[]",
        R"({"main":5})",
        R"({"main":{"x":1,"y":2}})",
        R"({"main":{"x":"1","y":2,"restorationValue":""}})",
        R"({"main":{"x":1,"y":2,"restorationValue":3}})",
        R"({"main":{"x":1e999,"y":2,"restorationValue":""}})",
    };
    const std::string deep = R"({"main":{"x":1,"y":2,"restorationValue":"","extra":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}}";
    std::vector<std::string> values(std::begin(malformed), std::end(malformed));
    values.push_back(deep);
    for (const auto &value : values) {
        SCOPED_TRACE(value.substr(0, 80));
        main->clear();
        fanout.viewerReceiveRestorationValue(value);
        EXPECT_EQ(fanout.positions().size(), 2u);
        EXPECT_TRUE(main->calls.empty());
    }

    main->clear();
    sidebar->clear();
    fanout.viewerReceiveRestorationValue("{}");
    EXPECT_TRUE(fanout.positions().empty());
    EXPECT_EQ(main->calls, (Strings{"restore:", "scroll:0,0"}));
    EXPECT_EQ(sidebar->calls, (Strings{"restore:", "scroll:0,0"}));

    // Round trip of what the fan-out writes.
    const std::map<std::string, FanoutViewController::Position> positions{{"main", {1.5, -2, "{\"a\":1}"}},
                                                                          {"sidebar", {0, 3, ""}}};
    EXPECT_EQ(FanoutViewController::decodePositions(*FanoutViewController::encodePositions(positions)), positions);
}

TEST_F(FanoutTest, DeferredPaneScrollsWaitForTheRestoreCall)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    mainEndpoint->viewerBegin(nullptr);
    sidebarEndpoint->viewerBegin(nullptr);
    fanout.receiveRestorationValue(
        R"({"main":{"x":1,"y":2,"restorationValue":""},"sidebar":{"x":3,"y":4,"restorationValue":"s"}})", true);
    owner.clear();
    main->delegate()->viewerSetScroll(50, 50); // still laying out: dropped
    EXPECT_TRUE(owner.calls.empty());
    main->clear();
    sidebar->clear();
    fanout.restorePaneScrolls(9, 9);
    EXPECT_EQ(main->calls, Strings{"scroll:1,2"});
    EXPECT_EQ(sidebar->calls, Strings{"scroll:3,4"});
    main->clear();
    fanout.restorePaneScrolls(9, 9);
    EXPECT_EQ(main->calls, Strings{"scroll:9,9"});
}

TEST_F(FanoutTest, FocusFollowsTheFocusedIdentifierAndRemovalAndDisconnectDetach)
{
    auto mainEndpoint = add(main, "main");
    auto sidebarEndpoint = add(sidebar, "sidebar");
    mainEndpoint->viewerBegin(nullptr);
    sidebarEndpoint->viewerBegin(nullptr);
    fanout.viewerReceiveFocus(true);
    main->clear();
    sidebar->clear();
    fanout.setFocusedViewerID(std::string("sidebar"));
    EXPECT_EQ(main->calls, Strings{"focus:false"});
    EXPECT_EQ(sidebar->calls, Strings{"focus:true"});
    fanout.rememberFocusedViewer(*main);
    EXPECT_EQ(fanout.focusedViewerID(), "main");
    EXPECT_EQ(main->calls.size(), 1u); // remembering sends nothing

    sidebar->textUndo = true;
    EXPECT_TRUE(fanout.usesNativeTextUndo());
    fanout.removeViewer(*main);
    EXPECT_EQ(fanout.focusedViewerID(), "sidebar");
    EXPECT_EQ(sidebar->calls.back(), "focus:true");
    EXPECT_TRUE(std::find(main->calls.begin(), main->calls.end(), "disconnect") == main->calls.end());
    owner.clear();
    main->delegate()->viewerSetData("late", std::nullopt);
    main->delegate()->viewerDidBecomeReady(std::nullopt);
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(mainEndpoint->undoManager(), nullptr);

    fanout.viewerDisconnect();
    EXPECT_EQ(sidebar->calls.back(), "disconnect");
    sidebar->delegate()->viewerSetData("late", std::nullopt);
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(fanout.viewerCount(), 0u);
    fanout.removeViewer(*sidebar);
    EXPECT_FALSE(fanout.focusedViewerID() == std::nullopt); // disconnect keeps the focused identifier
}

TEST_F(FanoutTest, PrintingAsksChildrenInOrder)
{
    add(main, "main");
    add(sidebar, "sidebar");
    EXPECT_EQ(fanout.viewerPrintOperation({}), nullptr);
    sidebar->printOperation =
        std::shared_ptr<PrintOperation>(reinterpret_cast<PrintOperation *>(1), [](PrintOperation *) {});
    EXPECT_EQ(fanout.viewerPrintOperation({}), sidebar->printOperation);
}

TEST(FanoutDeathTest, DuplicateViewerOrIdentifierStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto viewer = std::make_shared<RecordingViewer>();
    EXPECT_DEATH(
        {
            FanoutViewController fanout;
            fanout.addViewer(viewer, "main");
            fanout.addViewer(std::make_shared<RecordingViewer>(), "main");
        },
        "Viewer and ID must be unique");
    EXPECT_DEATH(
        {
            FanoutViewController fanout;
            fanout.addViewer(viewer, "main");
            fanout.addViewer(viewer, "sidebar");
        },
        "Viewer and ID must be unique");
}

} // namespace
} // namespace quorvel
