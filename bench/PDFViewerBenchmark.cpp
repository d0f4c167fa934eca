// From opening a PDF of 100 text pages to its first page on screen: the viewer gets the document's bytes (as the
// window hands them over when the file opens), poppler parses them on a worker, and the view draws the first
// page; the time runs until the frame with that page has been painted. Run it under Xvfb
// (xvfb-run -a bench/PDFViewerBenchmark).

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include "Viewers/PDFPagesView.h"
#include "Viewers/PDFViewController.h"

namespace {

using namespace quorvel;

// `pages` US-letter pages, each with a heading, 50 lines of body text and a few shapes.
std::string textPDF(int pages)
{
    std::string bytes;
    cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(
        +[](void *closure, const unsigned char *data, unsigned int length) {
            static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, 612, 792);
    cairo_t *cairo = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        cairo_set_source_rgb(cairo, 0.1, 0.1, 0.1);
        cairo_select_font_face(cairo, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cairo, 20);
        cairo_move_to(cairo, 54, 72);
        cairo_show_text(cairo, ("Chapter " + std::to_string(page + 1)).c_str());
        cairo_select_font_face(cairo, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cairo, 10);
        for (int line = 0; line < 50; ++line) {
            cairo_move_to(cairo, 54, 100 + line * 12.5);
            cairo_show_text(cairo, "The quick brown fox jumps over the lazy dog, and the five boxing wizards jump "
                                   "quickly; pack my box with five dozen liquor jugs.");
        }
        cairo_set_source_rgb(cairo, 0.2, 0.4, 0.8);
        cairo_arc(cairo, 540, 740, 24, 0, 6.283);
        cairo_fill(cairo);
        cairo_show_page(cairo);
    }
    cairo_destroy(cairo);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

PDFPagesView *pagesOf(Gtk::Widget *view)
{
    auto *scrolled = dynamic_cast<Gtk::ScrolledWindow *>(view);
    auto *viewport = scrolled ? dynamic_cast<Gtk::Viewport *>(scrolled->get_child()) : nullptr;
    return viewport ? dynamic_cast<PDFPagesView *>(viewport->get_child()) : nullptr;
}

void BM_OpenToFirstPageOnScreen(benchmark::State &state)
{
    const std::string document = textPDF(static_cast<int>(state.range(0)));
    Gtk::Window window;
    window.set_default_size(900, 1000);
    window.present();
    auto context = Glib::MainContext::get_default();
    for (auto _ : state) {
        PDFViewController viewer;
        window.set_child(*viewer.view());
        PDFPagesView *pages = pagesOf(viewer.view());

        struct Progress
        {
            bool drawn = false;   // a snapshot drew the first page
            bool painted = false; // and a frame with it was painted
        } progress;

        pages->pagesDrawn = [&] { progress.drawn = progress.drawn || pages->drawnPages().front() == 0; };
        auto *clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
        auto afterPaint = +[](Progress *shared) { shared->painted = shared->painted || shared->drawn; };
        const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(afterPaint), &progress);
        const auto start = std::chrono::steady_clock::now();
        viewer.viewerReceiveData(document);
        while (!progress.painted) {
            context->iteration(true);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        g_signal_handler_disconnect(clock, id);
        pages->pagesDrawn = nullptr;
        window.unset_child();
        while (context->pending()) {
            context->iteration(false);
        }
    }
    state.counters["bytes"] = static_cast<double>(document.size());
}

BENCHMARK(BM_OpenToFirstPageOnScreen)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    if (!gtk_init_check()) {
        std::fprintf(stderr, "No display: run under xvfb-run\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
