/*
 * Runs a PDFViewController inside a real GTK window and judges it by what reaches the screen.
 * show() feeds it a generated PDF, waits for the first page and finds the inner PDFPagesView; the
 * tests then scroll, click or print. Fixture pages have known colours, so counting pixels of one
 * colour tells which page is visible. main() must set g_hasDisplay before the tests run, because
 * SetUp() skips on it.
 */
#include <chrono>
#include <functional>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include "Platform/PrintOperation.h"
#include "Support/MainLoop.h"
#include "Support/PDFFixtures.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"
#include "ViewerFakes.h"
#include "Viewers/PDFDocument.h"
#include "Viewers/PDFPagesView.h"
#include "Viewers/PDFPrintJob.h"
#include "Viewers/PDFViewController.h"
#include "X11Pointer.h"

namespace quorvel {
namespace {

using test::spinUntil;

bool g_hasDisplay = false;

int pixelsOfPage(int index)
{
    // The modulo keeps the index in range, so pages past the end of the colour table share a
    // colour with earlier ones.
    const auto &colour = test::pdfPageColours[static_cast<size_t>(index) % test::pdfPageColours.size()];
    return test::RunningProgram::pixelsOfColour(colour[0], colour[1], colour[2]);
}

PDFPagesView *pagesOf(Gtk::Widget *view)
{
    // Walks down scrolled window, viewport and pages view; null or another widget type at any
    // level gives nullptr.
    auto *scrolled = dynamic_cast<Gtk::ScrolledWindow *>(view);
    auto *viewport = scrolled ? dynamic_cast<Gtk::Viewport *>(scrolled->get_child()) : nullptr;
    return viewport ? dynamic_cast<PDFPagesView *>(viewport->get_child()) : nullptr;
}

class PDFViewerUi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_hasDisplay) {
            GTEST_SKIP() << "no display";
        }
    }

    // Shows a viewer of a fixture of `pages` pages in a window and waits until its first page is on screen.
    void show(int pages)
    {
        viewer.setDelegate(&owner);
        window.set_default_size(900, 700);
        window.set_child(*viewer.view());
        window.present();
        viewer.viewerReceiveData(test::makePDF(pages));
        pagesView = pagesOf(viewer.view());
        ASSERT_NE(pagesView, nullptr);
        // Both conditions matter: the tests later call drawnPages().front(), which needs a
        // non-empty list.
        ASSERT_TRUE(spinUntil([&] { return viewer.isReady() && !pagesView->drawnPages().empty(); }));
        EXPECT_EQ(owner.calls, std::vector<std::string>{"ready"});
        adjustment = dynamic_cast<Gtk::ScrolledWindow *>(viewer.view())->get_vadjustment();
    }

    // Members are destroyed in reverse order, so the window goes before the viewer whose widget it
    // holds.
    PDFViewController viewer;
    test::RecordingDelegate owner;
    Gtk::Window window;
    PDFPagesView *pagesView = nullptr;
    Glib::RefPtr<Gtk::Adjustment> adjustment;
};

TEST_F(PDFViewerUi, TheFirstPageIsDrawnAndLaterPagesWhenScrolledTo)
{
    show(6);
    // Polled, since the screen may lag behind drawnPages(). 50000 is about 8% of a 900 by 700
    // window (630000 pixels).
    EXPECT_TRUE(spinUntil([] { return pixelsOfPage(0) > 50000; })) << pixelsOfPage(0);
    EXPECT_EQ(pixelsOfPage(4), 0) << "the fifth page is out of sight";
    EXPECT_EQ(pagesView->drawnPages().front(), 0);

    const auto fifth = pagesView->pageFrame(4);
    ASSERT_TRUE(fifth);
    // Scrolling to the frame's y puts the top of page index 4 at the top of the viewport, so the
    // pages above it leave the screen.
    adjustment->set_value(fifth->y);
    EXPECT_TRUE(spinUntil([] { return pixelsOfPage(4) > 50000; })) << pixelsOfPage(4);
    EXPECT_EQ(pixelsOfPage(0), 0);
    EXPECT_EQ(pagesView->drawnPages().front(), 4);
    test::RunningProgram::screenshotForReview("pdf-viewer-fifth-page");
}

TEST_F(PDFViewerUi, AClickOnALinkIntoTheDocumentShowsItsPageAndAWebLinkDoesNothing)
{
    show(4);
    spinUntil([&] { return pagesView->pageFrame(0).has_value() && pagesView->get_width() > 0; });
    const auto first = pagesView->pageFrame(0);
    ASSERT_TRUE(first);
    // Widget pixels per page unit, which lets click() take page coordinates. With a frame 918 wide
    // the scale is 1.5, and pageX 440 lands 660 pixels right of the frame's left edge.
    const double scale = first->width / 612;
    int originX = 0, originY = 0;
    ASSERT_TRUE(test::x11::clientOrigin(GTK_WINDOW(window.gobj()), originX, originY));
    const auto click = [&](double pageX, double pageY) {
        double x = 0, y = 0;
        pagesView->translate_coordinates(window, first->x + pageX * scale, first->y + pageY * scale, x, y);
        // Equal start and end points turn the drag into a click. The window origin was read once,
        // so the window must not move between clicks.
        ASSERT_TRUE(test::x11::dragPointer(originX + int(x), originY + int(y), originX + int(x), originY + int(y), 1));
    };

    click(440, 40); // the web address in the right half of the top band
    // The condition is never true, so this runs the main loop for the full 300 ms and gives an
    // unwanted jump time to show.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(adjustment->get_value(), 0);

    click(170, 40); // the link to the third page in the left half
    EXPECT_TRUE(spinUntil([] { return pixelsOfPage(2) > 50000; })) << pixelsOfPage(2);
    EXPECT_GT(adjustment->get_value(), 0);
    EXPECT_EQ(pagesView->drawnPages().front(), 2);
}

TEST_F(PDFViewerUi, PrintingWritesEveryPageThroughPoppler)
{
    show(3);
    test::TemporaryFolder folder;
    const auto output = folder / "printed.pdf";
    auto job = viewer.printJob({}, "three.pdf");
    ASSERT_NE(job, nullptr);
    // The outer optional tells whether the callback has run, the inner one holds the error; an
    // empty inner value means success.
    std::optional<std::optional<Error>> result;
    job->run(output, [&](const std::optional<Error> &error) { result = error; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, std::chrono::milliseconds(20000)));
    EXPECT_FALSE(*result) << (*result ? (*result)->description() : "");
    const auto printed = PDFDocument::load(test::readFile(output));
    EXPECT_EQ(printed->pageCount(), 3);
}

TEST_F(PDFViewerUi, TheViewersPrintOperationWritesItsPagesAndNeverTheBytesAsText)
{
    // This loader drops its completion callback, so the document stays unloaded and printing has
    // to throw.
    PDFViewController loading([](std::string, PDFViewController::LoadCompletion) {});
    loading.viewerReceiveData(test::makePDF(3));
    EXPECT_THROW(loading.viewerPrintOperation({}), Error) << "not displayed yet";

    show(3);
    test::TemporaryFolder folder;
    const auto output = folder / "saved.pdf";
    auto operation = viewer.viewerPrintOperation({});
    ASSERT_NE(operation, nullptr);
    operation->jobName = "three.pdf";
    std::optional<std::optional<Error>> result;
    operation->run(output, [&](const std::optional<Error> &error) { result = error; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, std::chrono::milliseconds(20000)));
    EXPECT_FALSE(*result) << (*result ? (*result)->description() : "");
    const auto printed = PDFDocument::load(test::readFile(output));
    ASSERT_NE(printed, nullptr);
    EXPECT_EQ(printed->pageCount(), 3);
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display GTK must not be initialised through gtkmm (it would exit): every test skips instead.
    quorvel::g_hasDisplay = gtk_init_check();
    // Declared outside the if so that the application lives until the tests end. NON_UNIQUE lets
    // several runs coexist without handing over to an instance already running.
    Glib::RefPtr<Gtk::Application> application;
    if (quorvel::g_hasDisplay) {
        application = Gtk::Application::create("org.quorvel.PDFViewerUiTests", Gio::Application::Flags::NON_UNIQUE);
    }
    return RUN_ALL_TESTS();
}
