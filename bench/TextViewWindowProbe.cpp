// What GTK's text view costs on a 20 MB script of 432,000 lines depending on how much of it the view is asked to lay
// out: the whole text in its buffer (what the viewer does), a buffer holding only a window of 3,000 lines, and the
// whole text with every line outside such a window hidden by an invisible tag. For each: building the buffer, the
// first frame, the time and main-thread processor time until GTK has laid out everything (the main loop has nothing
// left to do), and what moving the window to line 200,000 costs, with the layout after it. GTK only: no viewer.
// Three more hold the whole text with the colouring engine's runs for the shipped JavaScript definition as colour
// tags, one tag per colour as the viewer makes them: on the first screens only (as the viewer paints), on every line
// before the first frame, and on every line once GTK has laid the text out ("tagMs" and "tagProcessorMs" are the
// tagging, which "laidOutProcessorMs" includes when it comes before the first frame; "relaidOutMs" and
// "relaidOutProcessorMs" are what GTK spends after tagging laid-out lines).
// Run it under Xvfb (xvfb-run -a -s "-screen 0 1600x1200x24" bench/TextViewWindowProbe).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "LargeScript.h"
#include "Platform/UTF16.h"
#include "Syntax/BlockSyntaxColoring.h"

namespace {

constexpr int windowLines = 3000;
constexpr int movedTo = 200'000;

// The byte offset of the start of a line.
size_t lineStart(const std::string &text, int line)
{
    size_t at = 0;
    for (int i = 0; i < line && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        at = at == std::string::npos ? text.size() : at + 1;
    }
    return at;
}

double threadProcessorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void waitForFrame(GtkWidget *window)
{
    bool painted = false;
    auto *clock = gtk_widget_get_frame_clock(window);
    const gulong id =
        g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool *flag) { *flag = true; }), &painted);
    gtk_widget_queue_draw(window);
    while (!painted) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_signal_handler_disconnect(clock, id);
}

void pumpUntilIdle()
{
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

enum Holding
{
    wholeText,
    windowOfLines,
    hiddenOutsideWindow,
    colouredFirstScreens,
    colouredBeforeLayout,
    colouredAfterLayout,
};

// The engine's flattened runs over the whole script with the shipped JavaScript definition, scanned once.
const std::vector<quorvel::BlockSyntaxColoring::ColorRun> &scriptRuns(const std::string &text)
{
    static const auto runs = [&] {
        const std::filesystem::path folder = std::filesystem::path(QUORVEL_SOURCE_DIR) / "resources/QuorvelEditors";
        std::vector<quorvel::QuorvelEditorFile> definitions;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().ends_with(".quorveleditor.html")) {
                definitions.emplace_back(entry.path());
            }
        }
        const quorvel::QuorvelEditorFile *script = nullptr;
        for (const auto &definition : definitions) {
            if (definition.editorIdentifier() == "javascript") {
                script = &definition;
            }
        }
        if (!script) {
            std::fprintf(stderr, "No JavaScript definition in %s\n", folder.c_str());
            std::abort();
        }
        const std::u16string wide = quorvel::utf16(text);
        quorvel::BlockSyntaxColoring engine(*script, definitions, nullptr);
        engine.replaceText(wide);
        return quorvel::BlockSyntaxColoring::flatten(engine.colorRuns({0, static_cast<int64_t>(wide.size())}), 0);
    }();
    return runs;
}

// Tags the runs that end at or before `end` (a character offset; the script is ASCII, so UTF-16 offsets are
// character offsets), from the end back, with one tag per colour and channel, as the viewer paints.
size_t applyRuns(GtkTextBuffer *buffer, const std::vector<quorvel::BlockSyntaxColoring::ColorRun> &runs, int64_t end)
{
    std::map<std::tuple<double, double, double, double, bool>, GtkTextTag *> tags;
    size_t applied = 0;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (run->range.end() > end) {
            continue;
        }
        const auto &color = run->color;
        auto &tag = tags[std::make_tuple(color.red, color.green, color.blue, color.alpha, run->isBackground)];
        if (!tag) {
            const GdkRGBA rgba{static_cast<float>(color.red), static_cast<float>(color.green),
                               static_cast<float>(color.blue), static_cast<float>(color.alpha)};
            tag = gtk_text_buffer_create_tag(buffer, nullptr, run->isBackground ? "background-rgba" : "foreground-rgba",
                                             &rgba, nullptr);
        }
        GtkTextIter from;
        GtkTextIter to;
        gtk_text_buffer_get_iter_at_offset(buffer, &from, static_cast<int>(run->range.location));
        gtk_text_buffer_get_iter_at_offset(buffer, &to, static_cast<int>(run->range.end()));
        gtk_text_buffer_apply_tag(buffer, tag, &from, &to);
        ++applied;
    }
    return applied;
}

// Hides every line outside [first, first + windowLines); `previous` is the window shown before (or -1).
void showLines(GtkTextBuffer *buffer, GtkTextTag *hidden, int first, int previous)
{
    GtkTextIter start;
    GtkTextIter end;
    if (previous < 0) {
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gtk_text_buffer_apply_tag(buffer, hidden, &start, &end);
    } else {
        gtk_text_buffer_get_iter_at_line(buffer, &start, previous);
        gtk_text_buffer_get_iter_at_line(buffer, &end, previous + windowLines);
        gtk_text_buffer_apply_tag(buffer, hidden, &start, &end);
    }
    gtk_text_buffer_get_iter_at_line(buffer, &start, first);
    gtk_text_buffer_get_iter_at_line(buffer, &end, first + windowLines);
    gtk_text_buffer_remove_tag(buffer, hidden, &start, &end);
}

void BM_TextViewHolding(benchmark::State &state)
{
    static const std::string text = quorvel::bench::largeScript();
    const auto holding = static_cast<Holding>(state.range(0));
    static const std::vector<quorvel::BlockSyntaxColoring::ColorRun> noRuns;
    const auto &runs = holding >= colouredFirstScreens ? scriptRuns(text) : noRuns;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = threadProcessorMilliseconds();
        GtkWidget *window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
        GtkWidget *scroll = gtk_scrolled_window_new();
        GtkWidget *view = gtk_text_view_new();
        gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
        GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        gtk_text_buffer_set_enable_undo(buffer, FALSE);
        GtkTextTag *hidden = gtk_text_buffer_create_tag(buffer, nullptr, "invisible", TRUE, nullptr);
        if (holding == windowOfLines) {
            gtk_text_buffer_set_text(buffer, text.data(), static_cast<int>(lineStart(text, windowLines)));
        } else {
            gtk_text_buffer_set_text(buffer, text.data(), static_cast<int>(text.size()));
        }
        if (holding == hiddenOutsideWindow) {
            showLines(buffer, hidden, 0, -1);
        }
        state.counters["bufferMs"] = since(start);
        if (holding == colouredFirstScreens || holding == colouredBeforeLayout) {
            // The viewer paints three screens around the visible text: 200 lines are more than that.
            const auto tagStart = std::chrono::steady_clock::now();
            const double tagProcessorStart = threadProcessorMilliseconds();
            const int64_t end = holding == colouredBeforeLayout ? static_cast<int64_t>(text.size())
                                                                : static_cast<int64_t>(lineStart(text, 200));
            state.counters["runs"] = static_cast<double>(applyRuns(buffer, runs, end));
            state.counters["tagMs"] = since(tagStart);
            state.counters["tagProcessorMs"] = threadProcessorMilliseconds() - tagProcessorStart;
        }
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
        gtk_window_set_child(GTK_WINDOW(window), scroll);
        gtk_window_present(GTK_WINDOW(window));
        waitForFrame(window);
        state.counters["firstFrameMs"] = since(start);
        state.counters["firstFrameProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        pumpUntilIdle();
        state.counters["laidOutMs"] = since(start);
        state.counters["laidOutProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        auto *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        state.counters["heightPx"] = gtk_adjustment_get_upper(adjustment);
        if (holding == colouredAfterLayout) {
            // Does tagging lines GTK has laid out make it lay them out again, and what does that cost?
            const auto tagStart = std::chrono::steady_clock::now();
            const double tagProcessorStart = threadProcessorMilliseconds();
            state.counters["runs"] = static_cast<double>(applyRuns(buffer, runs, static_cast<int64_t>(text.size())));
            state.counters["tagMs"] = since(tagStart);
            state.counters["tagProcessorMs"] = threadProcessorMilliseconds() - tagProcessorStart;
            const auto relayoutStart = std::chrono::steady_clock::now();
            const double relayoutProcessorStart = threadProcessorMilliseconds();
            waitForFrame(window);
            pumpUntilIdle();
            state.counters["relaidOutMs"] = since(relayoutStart);
            state.counters["relaidOutProcessorMs"] = threadProcessorMilliseconds() - relayoutProcessorStart;
        }

        // The window moves to line 200,000.
        const auto moveStart = std::chrono::steady_clock::now();
        const double moveProcessorStart = threadProcessorMilliseconds();
        if (holding == windowOfLines) {
            const size_t from = lineStart(text, movedTo);
            const size_t to = lineStart(text, movedTo + windowLines);
            gtk_text_buffer_set_text(buffer, text.data() + from, static_cast<int>(to - from));
        } else if (holding == hiddenOutsideWindow) {
            showLines(buffer, hidden, movedTo, 0);
        } else {
            GtkTextIter line;
            gtk_text_buffer_get_iter_at_line(buffer, &line, movedTo);
            gtk_text_buffer_place_cursor(buffer, &line);
            gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(view), &line, 0, TRUE, 0, 0);
        }
        state.counters["moveMs"] = since(moveStart);
        waitForFrame(window);
        state.counters["moveFrameMs"] = since(moveStart);
        pumpUntilIdle();
        state.counters["moveLaidOutMs"] = since(moveStart);
        state.counters["moveProcessorMs"] = threadProcessorMilliseconds() - moveProcessorStart;
        gtk_window_destroy(GTK_WINDOW(window));
        pumpUntilIdle();
    }
}

BENCHMARK(BM_TextViewHolding)
    ->ArgName("holding")
    ->DenseRange(0, 5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (!gtk_init_check()) {
        std::fprintf(stderr, "No display: run under xvfb-run\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
