/*
 * Drives the PDF viewer through a loader that queues each request, so a test decides when and in
 * what order loads finish and can check what the delegate hears in between. The viewer checks the
 * signature itself before it asks for a load; the completion then brings either a document or an
 * error. One test uses the viewer's own loader and turns the main loop until it answers. The last
 * tests call PDFDocument directly for page sizes, links and unreadable input.
 */
#include "Viewers/PDFViewController.h"

#include <chrono>
#include <deque>

#include <glib.h>
#include <gtest/gtest.h>

#include "Support/PDFFixtures.h"
#include "ViewerFakes.h"
#include "Viewers/PDFDocument.h"

namespace quorvel {
namespace {

const std::string unreadable = "This PDF could not be displayed.";

// Loads that finish only when the test says so, in any order.
struct ControlledLoads
{
    struct Pending
    {
        std::string data;
        PDFViewController::LoadCompletion completion;
    };

    std::deque<Pending> pending;

    // The returned function keeps a pointer to this object, so the object must outlive every
    // viewer that may still start a load. The tests declare it before the viewer for that reason.
    PDFViewController::Loader loader()
    {
        return [this](std::string data, PDFViewController::LoadCompletion completion) {
            pending.push_back({std::move(data), std::move(completion)});
        };
    }

    // Finishes the load at `index` as the real loader would.
    void finish(size_t index)
    {
        // The load leaves the queue before its completion runs, so a completion that starts
        // another load finds the queue consistent. Later entries move down by one: after
        // finish(0), the load that was at 1 is at 0.
        auto load = std::move(pending.at(index));
        pending.erase(pending.begin() + static_cast<long>(index));
        try {
            load.completion(PDFDocument::load(load.data), std::nullopt);
        } catch (const Error &error) {
            // A failed parse is answered with no document and the error, a good one with the
            // document and no error.
            load.completion(nullptr, error);
        }
    }
};

std::string withSignatureAt(size_t offset)
{
    return std::string(offset, ' ') + "%PDF-1.7\n";
}

TEST(PDFViewController, TheSignatureMustLieWithinTheFirst1024Bytes)
{
    struct Case
    {
        std::string data;
        bool accepted;
    };

    // The five bytes "%PDF-" must end within the first 1024. At offset 1019 they fill bytes 1019
    // to 1023 and are accepted, even when the data stops right there; at 1020 the last one is byte
    // 1024, one too far. "%PDF" without the hyphen is not enough.
    const Case cases[] = {
        {withSignatureAt(0), true},
        {withSignatureAt(1019), true},
        {withSignatureAt(1020), false},
        {"", false},
        {"%PDF", false},
        {std::string(4000, 'x'), false},
        {withSignatureAt(1019).substr(0, 1024), true},
    };
    for (const auto &[data, accepted] : cases) {
        EXPECT_EQ(PDFViewController::hasSignature(data), accepted) << data.size();
        ControlledLoads loads;
        PDFViewController viewer(loads.loader());
        test::RecordingDelegate delegate;
        viewer.setDelegate(&delegate);
        if (accepted) {
            EXPECT_NO_THROW(viewer.viewerReceiveData(data));
            EXPECT_EQ(loads.pending.size(), 1u);
        } else {
            // Rejection is immediate: the call itself throws, no load is queued and the delegate
            // hears nothing, so the caller learns of it only through the exception.
            try {
                viewer.viewerReceiveData(data);
                ADD_FAILURE() << "accepted " << data.size() << " bytes";
            } catch (const Error &error) {
                EXPECT_EQ(error, PDFViewController::unreadablePDF());
                EXPECT_EQ(error.description(), unreadable);
            }
            EXPECT_TRUE(loads.pending.empty());
            EXPECT_TRUE(delegate.calls.empty());
        }
    }
}

TEST(PDFViewController, AReadablePDFBecomesReadyAndADamagedOneReportsTheError)
{
    ControlledLoads loads;
    PDFViewController viewer(loads.loader());
    test::RecordingDelegate delegate;
    viewer.setDelegate(&delegate);

    viewer.viewerReceiveData(test::makePDF(3));
    EXPECT_FALSE(viewer.isReady());
    // There is nothing to print while the first load is still pending.
    EXPECT_EQ(viewer.printJob({}, "three.pdf"), nullptr);
    loads.finish(0);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"ready"});
    EXPECT_TRUE(viewer.isReady());
    ASSERT_TRUE(viewer.document());
    EXPECT_EQ(viewer.document()->pageCount(), 3);

    // The signature is there, the rest is not a PDF: the load fails, and the viewer is no longer ready.
    delegate.clear();
    // Cutting to a third drops the end of the file, where a PDF keeps its cross-reference table
    // and trailer. Overwriting every seventh byte from 20 on also damages the remaining objects
    // but spares the start, so the signature check passes and the failure comes from the load.
    auto damaged = test::makePDF(2);
    damaged.resize(damaged.size() / 3);
    for (size_t at = 20; at < damaged.size(); at += 7) {
        damaged[at] = '#';
    }
    viewer.viewerReceiveData(damaged);
    // Readiness ends as soon as new data is accepted, before the load has failed.
    EXPECT_FALSE(viewer.isReady());
    loads.finish(0);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"ready:" + unreadable});
    EXPECT_FALSE(viewer.isReady());
}

TEST(PDFViewController, OnlyTheNewestLoadReportsAndNothingReportsAfterDisconnection)
{
    ControlledLoads loads;
    PDFViewController viewer(loads.loader());
    test::RecordingDelegate delegate;
    viewer.setDelegate(&delegate);

    auto damaged = "%PDF-1.4\nnot a document";
    viewer.viewerReceiveData(damaged);
    viewer.viewerReceiveData(test::makePDF(2));
    // The second load finishes first; the first, superseded, then fails and reports nothing.
    loads.finish(1);
    loads.finish(0);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"ready"});
    EXPECT_EQ(viewer.document()->pageCount(), 2);

    // A superseded good load does not replace the newer document either.
    delegate.clear();
    viewer.viewerReceiveData(test::makePDF(4));
    viewer.viewerReceiveData(test::makePDF(5));
    // This finishes the four-page load, already superseded by the five-page one. The two-page
    // document stays until the newest load succeeds, which is then at index 0.
    loads.finish(0);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(viewer.document()->pageCount(), 2);
    loads.finish(0);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"ready"});
    EXPECT_EQ(viewer.document()->pageCount(), 5);

    delegate.clear();
    viewer.viewerReceiveData(test::makePDF(1));
    viewer.viewerDisconnect();
    loads.finish(0);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(viewer.delegate(), nullptr);

    // A load that completes after the viewer is gone is dropped.
    {
        // The viewer is destroyed at the end of this block while its completion is still queued,
        // so running that completion afterwards must not touch the viewer.
        PDFViewController gone(loads.loader());
        gone.setDelegate(&delegate);
        gone.viewerReceiveData(test::makePDF(1));
    }
    loads.finish(0);
    EXPECT_TRUE(delegate.calls.empty());
}

TEST(PDFViewController, TheRealLoaderParsesOnAWorkerAndAnswersOnTheMainLoop)
{
    PDFViewController viewer;
    test::RecordingDelegate delegate;
    viewer.setDelegate(&delegate);
    viewer.viewerReceiveData(test::makePDF(2));
    EXPECT_TRUE(delegate.calls.empty()) << "never inline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (delegate.calls.empty() && std::chrono::steady_clock::now() < deadline) {
        // Passing FALSE keeps the iteration from blocking, so the deadline is still checked when
        // no event arrives. The answer is delivered only while this loop turns.
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"ready"});
    EXPECT_NE(viewer.printJob({}, "x"), nullptr);
    viewer.viewerReceiveData(test::makePDF(1));
    EXPECT_EQ(viewer.printJob({}, "x"), nullptr) << "not while a new document loads";
}

TEST(PDFDocument, LinksIntoTheDocumentLeadToTheirPageAndNoOtherLinkLeadsAnywhere)
{
    const auto document = PDFDocument::load(test::makePDF(4));
    ASSERT_EQ(document->pageCount(), 4);
    EXPECT_EQ(document->pageSize(0), (PDFDocument::Size{612, 792}));

    auto links = document->links(0);
    ASSERT_EQ(links.size(), 2u);
    // The order in which links are returned is not relied on; sorting by left edge puts the one at
    // 36 before the one at 306.
    std::sort(links.begin(), links.end(), [](const auto &a, const auto &b) { return a.left < b.left; });
    // The link to the third page, in the top band (top-left origin).
    EXPECT_NEAR(links[0].left, 36, 0.5);
    // PDF itself measures from the bottom of the page, so on this page of height 792 the band from
    // 20 to 60 is 732 to 772 in the file's own coordinates.
    EXPECT_NEAR(links[0].top, 20, 0.5);
    EXPECT_NEAR(links[0].bottom, 60, 0.5);
    // Target pages count from zero, so 2 is the third page.
    EXPECT_EQ(links[0].targetPage, 2);
    // The web address goes nowhere.
    EXPECT_NEAR(links[1].left, 306, 0.5);
    EXPECT_EQ(links[1].targetPage, std::nullopt);
    EXPECT_TRUE(document->links(1).empty());
    // A page number beyond the document's four pages gives an empty list, not an error.
    EXPECT_TRUE(document->links(99).empty());
}

TEST(PDFDocument, WhatPopplerCannotReadOrHasNoPagesIsUnreadable)
{
    // Two inputs carry a signature but no usable pages, and the empty one has no signature at all.
    // Loading throws the same error for each and never returns a document.
    for (const std::string &data :
         {std::string("%PDF-1.7\n%%EOF\n"), std::string("%PDF-1.4\n") + std::string(500, 'x'), std::string()}) {
        try {
            PDFDocument::load(data);
            ADD_FAILURE() << "loaded " << data.size() << " bytes";
        } catch (const Error &error) {
            EXPECT_EQ(error.description(), unreadable);
        }
    }
}

} // namespace
} // namespace quorvel
