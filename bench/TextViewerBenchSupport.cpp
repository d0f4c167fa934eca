/*
 * Supplies the viewer benchmarks with generated JavaScript, the shipped definition, main loop
 * helpers and a shared main body. A benchmark builds its text first, shows a window, and then
 * alternates between draining pending events and waiting for a painted frame. All of this relies
 * on runWithDisplay() having initialised GTK before any benchmark runs.
 */
#include "TextViewerBenchSupport.h"

#include <algorithm>
#include <cstdio>

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

namespace quorvel::bench {

// Repeats eight lines that form one function, opened at remainder 0 and closed at remainder 7. It
// stops after the line that reaches `bytes`, so the last function may stay open.
std::string script(size_t bytes)
{
    std::string text;
    text.reserve(bytes + 256);
    for (int i = 0; text.size() < bytes; ++i) {
        switch (i % 8) {
            case 0:
                text += "function handler" + std::to_string(i) + "(event, options) {\n";
                break;
            case 1:
                text += "    // keep the previous value for the comparison\n";
                break;
            case 2:
                text += "    const label = \"item \" + options.name + ' #' + String(" + std::to_string(i) + ");\n";
                break;
            case 3:
                text += "    if (event.value > 42) { return label; }\n";
                break;
            case 4:
                text += "    /* a block comment on one line */\n";
                break;
            case 5:
                // The indentation benchmarks search for the end of this statement to place the
                // caret, so changing it here means changing their marker.
                text += "    let total = options.values.length * 1.5;\n";
                break;
            case 6:
                text += "    return label + (event.flag ? ' yes' : ' no');\n";
                break;
            default:
                text += "}\n";
        }
    }
    return text;
}

// Starts from twice the size because indentation, newlines and comment lines are dropped.
std::string minifiedScript(size_t bytes)
{
    const std::string lines = script(2 * bytes);
    std::string text;
    text.reserve(bytes + 256);
    for (size_t start = 0; start < lines.size() && text.size() < bytes;) {
        const size_t end = std::min(lines.find('\n', start), lines.size());
        const size_t first = std::min(lines.find_first_not_of(' ', start), end);
        // Once lines are joined, a "//" comment would swallow all the code after it, so those
        // lines are left out; block comments can stay.
        if (lines.compare(first, 2, "//") != 0) {
            text.append(lines, first, end - first);
        }
        start = end + 1;
    }
    return text;
}

const QuorvelEditorFile &javaScriptDefinition()
{
    static const QuorvelEditorFile file(std::string(QUORVEL_SOURCE_DIR) +
                                        "/resources/QuorvelEditors/JavaScript.quorveleditor.html");
    return file;
}

// Returns as soon as nothing is ready, without waiting for a frame that is due later.
void pumpPending()
{
    auto context = Glib::MainContext::get_default();
    while (context->pending()) {
        context->iteration(false);
    }
}

// The window must already be shown, since the frame clock comes from its realised widget. Queuing
// a draw ensures there is a frame to wait for.
void waitForFrame(Gtk::Window &window)
{
    bool painted = false;
    auto *clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    const gulong id =
        g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool *flag) { *flag = true; }), &painted);
    gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
    auto context = Glib::MainContext::get_default();
    while (!painted) {
        context->iteration(true);
    }
    // The handler holds a pointer to the local flag, so it must be disconnected before this
    // function returns.
    g_signal_handler_disconnect(clock, id);
}

int runWithDisplay(int argc, char **argv)
{
    if (!gtk_init_check()) {
        std::fprintf(stderr, "No display: run under xvfb-run\n");
        return 1;
    }
    // Without a Gtk::Application, the gtkmm wrappers have to be set up by hand before the first
    // widget is made.
    Gtk::init_gtkmm_internals();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace quorvel::bench
