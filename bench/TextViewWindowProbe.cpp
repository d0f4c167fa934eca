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

// ---- A window of the text between margins ----
//
// The buffer holds a window of some thousands of lines; the text view's top and bottom margins stand for the lines
// above and below it (their estimated heights), so the scroll bar spans the whole text from the first frame. What
// the user does is played through the vertical adjustment (a wheel step and a drag of the scroll bar's thumb both
// end in its value): wheel steps down through several slides of the window, a drag of the thumb to the middle and
// on to the end in large steps, and wheel steps back up. Near an edge of the window it slides (paragraphs deleted
// at one end, inserted at the other, the margins adjusted by the heights removed and added); a jump beyond it
// replaces the window. After every slide the document line at the top of the viewport and its place on screen are
// checked against the same line before it, at the first frame and once GTK is idle ("jumps" counts differences,
// printed as they come; a replacement is checked for landing on the estimated line). "longestMoveMs" is the buffer
// and margin change itself, "longestMoveToFrameMs" until the frame after it. At the end the buffer is completed
// from the middle (the text before and after the window inserted, both margins to zero, the top line put back by
// its laid-out position): "completeTopLineShift" is how far the top line moved.
//
// How a slide is made:
// - by default the window is replaced by one starting at the top line, with a top margin that puts that line where
//   it was;
// - QUORVEL_PROBE_SLIDE_BY_EDITS=1: paragraphs are deleted at one end and inserted at the other, the top margin grows
//   by the height GTK had for the deleted ones, and the top line is pinned: put back at its place in the frame
//   clock's layout phase, after GTK's own layout (with QUORVEL_PROBE_NO_SCROLL_TO_MARK=1 by setting the position
//   alone, otherwise after scrolling a mark on it to the top).
// QUORVEL_PROBE_TRACE=1 prints each pin; QUORVEL_PROBE_SHOT=<path> saves screenshots at the middle and the end.

struct MarginWindow
{
    GtkTextView *view = nullptr;
    GtkTextBuffer *buffer = nullptr;
    const std::vector<size_t> *starts = nullptr; // byte offset of every line start, and the text's end
    const std::string *text = nullptr;
    int first = 0; // the document line the buffer starts at
    int count = 0; // lines in the buffer
    double lineHeight = 0;
    double charsPerRow = 0;
    int slides = 0;
    int replacements = 0;

    int lines() const { return static_cast<int>(starts->size()) - 1; }

    // Display rows of a line, estimated from its length and the view's width.
    double rows(int line) const
    {
        const double length = static_cast<double>((*starts)[line + 1] - (*starts)[line] - 1);
        return std::max(1.0, std::ceil(length / charsPerRow));
    }

    double estimate(int from, int to) const
    {
        double height = 0;
        for (int line = from; line < to; ++line) {
            height += rows(line) * lineHeight;
        }
        return height;
    }

    int topMargin() const { return gtk_text_view_get_top_margin(view); }

    // The window's first line at or before `height` of estimated text.
    int lineAtEstimate(double height) const
    {
        double sum = 0;
        for (int line = 0; line < lines(); ++line) {
            sum += rows(line) * lineHeight;
            if (sum > height) {
                return line;
            }
        }
        return lines() - 1;
    }

    void replace(int newFirst, int newCount)
    {
        newFirst = std::clamp(newFirst, 0, std::max(0, lines() - newCount));
        newCount = std::min(newCount, lines() - newFirst);
        first = newFirst;
        count = newCount;
        const size_t from = (*starts)[first];
        const size_t to = (*starts)[first + count];
        gtk_text_buffer_set_text(buffer, text->data() + from, static_cast<int>(to - from));
        gtk_text_view_set_top_margin(view, static_cast<int>(estimate(0, first)));
        gtk_text_view_set_bottom_margin(view, static_cast<int>(estimate(first + count, lines())));
        ++replacements;
    }

    // Height GTK gives the buffer's lines [from, to).
    double laidOutHeight(int from, int to) const
    {
        GtkTextIter start;
        GtkTextIter end;
        int y0 = 0;
        int y1 = 0;
        int h = 0;
        gtk_text_buffer_get_iter_at_line(buffer, &start, from);
        gtk_text_view_get_line_yrange(view, &start, &y0, &h);
        if (to >= count) {
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_view_get_line_yrange(view, &end, &y1, &h);
            return y1 + h - y0;
        }
        gtk_text_buffer_get_iter_at_line(buffer, &end, to);
        gtk_text_view_get_line_yrange(view, &end, &y1, &h);
        return y1 - y0;
    }

    // Deletes `lines` lines at the top and adds as many at the bottom (or the reverse), keeping what is on screen.
    // GTK moves the scroll position when it lays out the changed buffer (it keeps its first visible paragraph in
    // place, and takes a change of the top margin out of the position): the line at the top is pinned, and put
    // back at the same place in the frame clock's layout phase, after GTK's own layout and before the paint.
    void slide(int by)
    {
        if (std::getenv("QUORVEL_PROBE_SLIDE_BY_EDITS")) {
            pinTopLine();
        } else {
            int bx = 0;
            int by0 = 0;
            gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_TEXT, 0, 0, &bx, &by0);
            GtkTextIter iter;
            int lineTop = 0;
            gtk_text_view_get_line_at_y(view, &iter, by0, &lineTop);
            pin.line = first + gtk_text_iter_get_line(&iter);
            pin.within = by0 - lineTop;
        }
        if (std::getenv("QUORVEL_PROBE_SLIDE_BY_EDITS")) {
            slideKeepingValue(by);
        } else {
            // The whole window replaced, starting at the top line going down (or half a window above it going
            // up); the top margin puts the new window's first line where the old one showed it, so nothing GTK has
            // not laid out lies above the visible text going down.
            const int line = pin.line;
            const int within = pin.within;
            auto *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
            const double value = gtk_adjustment_get_value(adjustment);
            const int newFirst = by > 0 ? line : std::max(0, line - count / 2);
            first = newFirst;
            const size_t from = (*starts)[first];
            const size_t to = (*starts)[std::min(lines(), first + count)];
            gtk_text_buffer_set_text(buffer, text->data() + from, static_cast<int>(to - from));
            gtk_text_view_set_top_margin(
                view, std::max(0, static_cast<int>(std::lround(value - within - estimate(newFirst, line)))));
            gtk_text_view_set_bottom_margin(view, static_cast<int>(estimate(first + count, lines())));
        }
    }

    struct Pin
    {
        int line = 0; // document line
        int within = 0;
        gulong handler = 0;
        MarginWindow *window = nullptr;
    };

    Pin pin;

    void pinTopLine()
    {
        int bx = 0;
        int by = 0;
        gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_TEXT, 0, 0, &bx, &by);
        GtkTextIter iter;
        int lineTop = 0;
        gtk_text_view_get_line_at_y(view, &iter, by, &lineTop);
        pinLine(first + gtk_text_iter_get_line(&iter), by - lineTop);
    }

    void pinLine(int line, int within)
    {
        pin.line = line;
        pin.within = within;
        pin.window = this;
        if (!std::getenv("QUORVEL_PROBE_NO_SCROLL_TO_MARK") && line >= first && line < first + count) {
            // GTK lays out the lines from the mark down and puts it at the top; the lines above it are laid out
            // later, and GTK keeps the top line in place meanwhile.
            GtkTextIter iter;
            gtk_text_buffer_get_iter_at_line(buffer, &iter, line - first);
            auto *mark = gtk_text_buffer_get_mark(buffer, "pin");
            if (!mark) {
                mark = gtk_text_buffer_create_mark(buffer, "pin", &iter, TRUE);
            }
            gtk_text_buffer_move_mark(buffer, mark, &iter);
            gtk_text_view_scroll_to_mark(view, mark, 0, TRUE, 0, 0);
        }
        if (pin.handler) {
            return;
        }
        auto *frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
        pin.handler = g_signal_connect_after(frameClock, "layout", G_CALLBACK(+[](GdkFrameClock *clock, Pin *p) {
                                                 p->window->restorePin();
                                                 g_signal_handler_disconnect(clock, p->handler);
                                                 p->handler = 0;
                                             }),
                                             &pin);
    }

    void restorePin()
    {
        if (pin.line < first || pin.line >= first + count) {
            return;
        }
        GtkTextIter iter;
        gtk_text_buffer_get_iter_at_line(buffer, &iter, pin.line - first);
        int y = 0;
        int h = 0;
        gtk_text_view_get_line_yrange(view, &iter, &y, &h);
        // The visible rectangle's top is the scroll position less the top margin.
        GdkRectangle visible;
        gtk_text_view_get_visible_rect(view, &visible);
        auto *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        const double value = gtk_adjustment_get_value(adjustment);
        const double target = value + (y + pin.within - visible.y);
        if (std::getenv("QUORVEL_PROBE_TRACE")) {
            std::fprintf(stderr, "  pin line %d: value %.0f -> %.0f\n", pin.line, value, target);
        }
        gtk_adjustment_set_value(adjustment, target);
    }

    void slideKeepingValue(int by)
    {
        GtkTextIter start;
        GtkTextIter end;
        if (by > 0) {
            by = std::min(by, lines() - (first + count));
            if (by <= 0) {
                return;
            }
            const double removed = laidOutHeight(0, by);
            gtk_text_buffer_get_iter_at_line(buffer, &start, 0);
            gtk_text_buffer_get_iter_at_line(buffer, &end, by);
            gtk_text_buffer_delete(buffer, &start, &end);
            gtk_text_view_set_top_margin(view, topMargin() + static_cast<int>(std::lround(removed)));
            const size_t from = (*starts)[first + count];
            const size_t to = (*starts)[first + count + by];
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_insert(buffer, &end, text->data() + from, static_cast<int>(to - from));
            gtk_text_view_set_bottom_margin(
                view, std::max(0, gtk_text_view_get_bottom_margin(view) -
                                      static_cast<int>(estimate(first + count, first + count + by))));
            first += by;
        } else {
            int up = std::min(-by, first);
            if (up <= 0) {
                return;
            }
            const double removed = laidOutHeight(count - up, count);
            gtk_text_buffer_get_iter_at_line(buffer, &start, count - up);
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_delete(buffer, &start, &end);
            gtk_text_view_set_bottom_margin(view, gtk_text_view_get_bottom_margin(view) +
                                                      static_cast<int>(std::lround(removed)));
            const size_t from = (*starts)[first - up];
            const size_t to = (*starts)[first];
            gtk_text_buffer_get_start_iter(buffer, &start);
            gtk_text_buffer_insert(buffer, &start, text->data() + from, static_cast<int>(to - from));
            // The inserted lines are laid out now (they are few), so the top margin shrinks by their real height.
            const double added = laidOutHeight(0, up);
            gtk_text_view_set_top_margin(view, std::max(0, topMargin() - static_cast<int>(std::lround(added))));
            first -= up;
        }
        ++slides;
    }

    static void pump()
    {
        while (g_main_context_pending(nullptr)) {
            g_main_context_iteration(nullptr, FALSE);
        }
    }

    // The document line at the top of the viewport and its distance from the viewport's top.
    std::pair<int, int> topLine() const
    {
        int bx = 0;
        int by = 0;
        gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_TEXT, 0, 0, &bx, &by);
        GtkTextIter iter;
        int lineTop = 0;
        gtk_text_view_get_line_at_y(view, &iter, by, &lineTop);
        int wx = 0;
        int wy = 0;
        gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_TEXT, 0, lineTop, &wx, &wy);
        return {first + gtk_text_iter_get_line(&iter), wy};
    }
};

void BM_TextViewMarginWindow(benchmark::State &state)
{
    static const std::string text = quorvel::bench::largeScript();
    static const std::vector<size_t> starts = [] {
        std::vector<size_t> found{0};
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            found.push_back(at + 1);
        }
        if (found.back() != text.size()) {
            found.push_back(text.size());
        }
        return found;
    }();
    constexpr int window = 3000;
    constexpr int slideLines = 500;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = threadProcessorMilliseconds();
        GtkWidget *gtkWindow = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(gtkWindow), 1200, 900);
        GtkWidget *scroll = gtk_scrolled_window_new();
        GtkWidget *view = gtk_text_view_new();
        gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
        MarginWindow win;
        win.view = GTK_TEXT_VIEW(view);
        win.buffer = gtk_text_view_get_buffer(win.view);
        win.starts = &starts;
        win.text = &text;
        gtk_text_buffer_set_enable_undo(win.buffer, FALSE);
        // Line height and character width from the view's font.
        auto *context = gtk_widget_get_pango_context(view);
        auto *metrics = pango_context_get_metrics(context, nullptr, nullptr);
        win.lineHeight = std::ceil(static_cast<double>(pango_font_metrics_get_height(metrics)) / PANGO_SCALE);
        win.charsPerRow =
            std::floor((1200.0 - 8 - 20) * PANGO_SCALE / pango_font_metrics_get_approximate_char_width(metrics));
        pango_font_metrics_unref(metrics);
        win.replace(0, window);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
        gtk_window_set_child(GTK_WINDOW(gtkWindow), scroll);
        gtk_window_present(GTK_WINDOW(gtkWindow));
        waitForFrame(gtkWindow);
        state.counters["firstFrameMs"] = since(start);
        state.counters["firstFrameProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        pumpUntilIdle();
        state.counters["laidOutMs"] = since(start);
        state.counters["laidOutProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        auto *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        state.counters["upperPx"] = gtk_adjustment_get_upper(adjustment);
        state.counters["estimatedPx"] = win.estimate(0, win.lines());
        // The real line height: the first window laid out.
        state.counters["realLineHeight"] = win.laidOutHeight(0, win.count) / win.count;
        state.counters["estimatedLineHeight"] = win.lineHeight;

        // GTK's own line height, for the estimates from here on.
        win.lineHeight = win.laidOutHeight(0, win.count) / win.count;
        int jumps = 0;
        double longest = 0;
        double longestMove = 0;
        double longestMoveFrame = 0;
        const auto settle = [&] {
            waitForFrame(gtkWindow);
            pumpUntilIdle();
        };
        // Slides or replaces the window so that it covers the viewport with room to spare.
        const auto follow = [&](bool checkSame) {
            const double value = gtk_adjustment_get_value(adjustment);
            const double page = gtk_adjustment_get_page_size(adjustment);
            const double top = win.topMargin();
            const double bottom = top + win.laidOutHeight(0, win.count);
            const auto before = win.topLine();
            if (value + page < top - 4 * page || value > bottom + 4 * page) {
                const int line = win.lineAtEstimate(value);
                const auto moveStart = std::chrono::steady_clock::now();
                win.replace(line - window / 2, window);
                longestMove = std::max(longestMove, since(moveStart));
                waitForFrame(gtkWindow);
                longestMoveFrame = std::max(longestMoveFrame, since(moveStart));
                settle();
                const auto after = win.topLine();
                if (std::abs(after.first - line) > 1) {
                    ++jumps;
                    std::fprintf(stderr, "replace: wanted line %d at top, got %d (value %.0f)\n", line, after.first,
                                 gtk_adjustment_get_value(adjustment));
                }
                return;
            }
            int by = 0;
            if (value + 2 * page > bottom) {
                by = slideLines;
            } else if (value - page < top && win.first > 0) {
                by = -slideLines;
            }
            if (by == 0) {
                return;
            }
            const auto moveStart = std::chrono::steady_clock::now();
            win.slide(by);
            longestMove = std::max(longestMove, since(moveStart));
            waitForFrame(gtkWindow);
            longestMoveFrame = std::max(longestMoveFrame, since(moveStart));
            if (checkSame && win.topLine() != before) {
                ++jumps;
                std::fprintf(stderr, "slide %d, first frame: top line %d at %d became %d at %d\n", by, before.first,
                             before.second, win.topLine().first, win.topLine().second);
            }
            settle();
            const auto after = win.topLine();
            if (checkSame && after != before) {
                ++jumps;
                std::fprintf(stderr, "slide %d: top line %d at %d became %d at %d (value %.0f -> %.0f)\n", by,
                             before.first, before.second, after.first, after.second, value,
                             gtk_adjustment_get_value(adjustment));
            }
        };
        const auto step = [&](double delta) {
            const auto stepStart = std::chrono::steady_clock::now();
            gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + delta);
            settle();
            follow(true);
            longest = std::max(longest, since(stepStart));
        };
        // Wheel steps down through several slides, then back up.
        for (int i = 0; i < 3000; ++i) {
            step(57);
        }
        const int afterWheel = win.topLine().first;
        for (int i = 0; i < 2000; ++i) {
            step(-57);
        }
        state.counters["wheelTopLine"] = afterWheel;
        state.counters["wheelValueAfterUp"] = gtk_adjustment_get_value(adjustment);
        state.counters["wheelTopLineAfterUp"] = win.topLine().first;
        state.counters["wheelLongestStepMs"] = longest;
        // A drag of the thumb to the middle, then on to the end in large steps.
        longest = 0;
        const auto dragStart = std::chrono::steady_clock::now();
        const double upper = gtk_adjustment_get_upper(adjustment);
        for (int i = 1; i <= 20; ++i) {
            const auto stepStart = std::chrono::steady_clock::now();
            gtk_adjustment_set_value(adjustment, upper / 2 * i / 20);
            settle();
            follow(false);
            longest = std::max(longest, since(stepStart));
        }
        state.counters["middleTopLine"] = win.topLine().first;
        state.counters["middleEstimatedLine"] = win.lineAtEstimate(gtk_adjustment_get_value(adjustment));
        if (const char *shot = std::getenv("QUORVEL_PROBE_SHOT")) {
            auto *paintable = gtk_widget_paintable_new(gtkWindow);
            auto *snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(gtkWindow),
                                   gtk_widget_get_height(gtkWindow));
            auto *node = gtk_snapshot_free_to_node(snapshot);
            auto *renderer = gtk_native_get_renderer(GTK_NATIVE(gtkWindow));
            auto *texture = gsk_renderer_render_texture(renderer, node, nullptr);
            gdk_texture_save_to_png(texture, (std::string(shot) + "-middle.png").c_str());
            g_object_unref(texture);
            gsk_render_node_unref(node);
            g_object_unref(paintable);
        }
        for (int i = 1; i <= 20; ++i) {
            const auto stepStart = std::chrono::steady_clock::now();
            gtk_adjustment_set_value(adjustment, upper / 2 + upper / 2 * i / 20);
            settle();
            follow(false);
            longest = std::max(longest, since(stepStart));
        }
        state.counters["dragMs"] = since(dragStart);
        state.counters["dragLongestStepMs"] = longest;
        state.counters["endTopLine"] = win.topLine().first;
        state.counters["endLastLineInBuffer"] = win.first + win.count;
        // Wheel steps up from the end through slides.
        longest = 0;
        for (int i = 0; i < 600; ++i) {
            step(-57);
        }
        state.counters["upLongestStepMs"] = longest;
        if (const char *shot = std::getenv("QUORVEL_PROBE_SHOT")) {
            auto *paintable = gtk_widget_paintable_new(gtkWindow);
            auto *snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(gtkWindow),
                                   gtk_widget_get_height(gtkWindow));
            auto *node = gtk_snapshot_free_to_node(snapshot);
            auto *renderer = gtk_native_get_renderer(GTK_NATIVE(gtkWindow));
            auto *texture = gsk_renderer_render_texture(renderer, node, nullptr);
            gdk_texture_save_to_png(texture, (std::string(shot) + "-end.png").c_str());
            g_object_unref(texture);
            gsk_render_node_unref(node);
            g_object_unref(paintable);
        }
        // Completing the buffer from the middle: the text before and after the window goes in, both margins go to
        // zero, and the line at the top is brought back to the top (GTK has not laid out what went in).
        {
            gtk_adjustment_set_value(adjustment, upper / 2);
            settle();
            follow(false);
            const auto before = win.topLine();
            const auto completeStart = std::chrono::steady_clock::now();
            GtkTextIter at;
            int bx = 0;
            int by = 0;
            gtk_text_view_window_to_buffer_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_TEXT, 0, 0, &bx, &by);
            int lineTop = 0;
            gtk_text_view_get_line_at_y(GTK_TEXT_VIEW(view), &at, by, &lineTop);
            const int within = by - lineTop;
            auto *anchor = gtk_text_buffer_create_mark(win.buffer, nullptr, &at, TRUE);
            GtkTextIter edge;
            gtk_text_buffer_get_end_iter(win.buffer, &edge);
            const size_t end = starts[win.first + win.count];
            gtk_text_buffer_insert(win.buffer, &edge, text.data() + end, static_cast<int>(text.size() - end));
            gtk_text_buffer_get_start_iter(win.buffer, &edge);
            gtk_text_buffer_insert(win.buffer, &edge, text.data(), static_cast<int>(starts[win.first]));
            gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 0);
            gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 0);
            const int firstBefore = win.first;
            win.first = 0;
            win.count = win.lines();
            gtk_text_buffer_get_iter_at_mark(win.buffer, &at, anchor);
            int y = 0;
            int h = 0;
            gtk_text_view_get_line_yrange(GTK_TEXT_VIEW(view), &at, &y, &h);
            gtk_adjustment_set_value(adjustment, y + within);
            state.counters["completeMs"] = since(completeStart);
            waitForFrame(gtkWindow);
            state.counters["completeFrameMs"] = since(completeStart);
            const auto afterFrame = win.topLine();
            for (int i = 0; i < 20; ++i) {
                waitForFrame(gtkWindow);
            }
            const auto later = win.topLine();
            std::fprintf(stderr,
                         "complete from window at %d: top %d at %d; after a frame %d at %d, 20 frames %d at %d\n",
                         firstBefore, before.first, before.second, afterFrame.first, afterFrame.second, later.first,
                         later.second);
            state.counters["completeTopLineShift"] = afterFrame.first - before.first;
            state.counters["completeLaterTopLineShift"] = later.first - before.first;
        }
        state.counters["jumps"] = jumps;
        state.counters["longestMoveMs"] = longestMove;
        state.counters["longestMoveToFrameMs"] = longestMoveFrame;
        state.counters["slides"] = win.slides;
        state.counters["replacements"] = win.replacements;
        state.counters["finalTopMarginPx"] = win.topMargin();
        state.counters["totalProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        gtk_window_destroy(GTK_WINDOW(gtkWindow));
        pumpUntilIdle();
    }
}

BENCHMARK(BM_TextViewMarginWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A window of the text with a scroll bar of its own ----
//
// The text view scrolls only the window (its scrolled window's vertical scroll bar is hidden, policy EXTERNAL); a
// scroll bar beside it spans the whole text, its position the estimated height of the lines above the window plus
// the text view's position. Sliding the window deletes and inserts paragraphs at its ends and leaves GTK to keep
// the top paragraph in place, as it does for any edit above it; a jump of the outer scroll bar beyond the window
// replaces it, starting at the line wanted. Same walk and checks as the margin probe.

struct ExternalWindow
{
    GtkTextView *view = nullptr;
    GtkTextBuffer *buffer = nullptr;
    GtkAdjustment *inner = nullptr;
    GtkAdjustment *outer = nullptr;
    const std::vector<size_t> *starts = nullptr;
    const std::string *text = nullptr;
    std::vector<double> above; // estimated height above each line
    int first = 0;
    int count = 0;
    int slides = 0;
    int replacements = 0;
    bool syncing = false;
    static constexpr int maximumSlides = 400;

    int lines() const { return static_cast<int>(starts->size()) - 1; }

    void estimate(double lineHeight, double charsPerRow)
    {
        above.assign(starts->size(), 0);
        for (int line = 0; line < lines(); ++line) {
            const double length = static_cast<double>((*starts)[line + 1] - (*starts)[line] - 1);
            above[line + 1] = above[line] + std::max(1.0, std::ceil(length / charsPerRow)) * lineHeight;
        }
    }

    int lineAt(double y) const
    {
        const auto it = std::upper_bound(above.begin(), above.end(), y);
        return std::clamp(static_cast<int>(it - above.begin()) - 1, 0, lines() - 1);
    }

    double windowHeight() const
    {
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        int y = 0;
        int h = 0;
        gtk_text_view_get_line_yrange(view, &end, &y, &h);
        return y + h;
    }

    std::string piece(int from, int to) const { return text->substr((*starts)[from], (*starts)[to] - (*starts)[from]); }

    // The window starts at the line wanted (GTK has laid out nothing above it); scrolling up slides it.
    void replace(int line, double within)
    {
        first = std::clamp(line, 0, std::max(0, lines() - count));
        const auto part = piece(first, first + count);
        syncing = true;
        gtk_text_buffer_set_text(buffer, part.data(), static_cast<int>(part.size()));
        GtkTextIter iter;
        gtk_text_buffer_get_iter_at_line(buffer, &iter, line - first);
        int y = 0;
        int h = 0;
        gtk_text_view_get_line_yrange(view, &iter, &y, &h);
        gtk_adjustment_set_value(inner, y + within);
        syncing = false;
        ++replacements;
        settling = true;
    }

    bool settling = false; // a move's layout is not over: no further slide until the next frame is painted

    void slide(int by)
    {
        GtkTextIter start;
        GtkTextIter end;
        syncing = true;
        if (by > 0) {
            by = std::min(by, lines() - (first + count));
            gtk_text_buffer_get_end_iter(buffer, &end);
            const auto part = piece(first + count, first + count + by);
            gtk_text_buffer_insert(buffer, &end, part.data(), static_cast<int>(part.size()));
            gtk_text_buffer_get_iter_at_line(buffer, &start, 0);
            gtk_text_buffer_get_iter_at_line(buffer, &end, by);
            gtk_text_buffer_delete(buffer, &start, &end);
        } else {
            by = -std::min(-by, first);
            gtk_text_buffer_get_iter_at_line(buffer, &start, count + by);
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_delete(buffer, &start, &end);
            gtk_text_buffer_get_start_iter(buffer, &start);
            const auto part = piece(first + by, first);
            gtk_text_buffer_insert(buffer, &start, part.data(), static_cast<int>(part.size()));
        }
        first += by;
        syncing = false;
        ++slides;
        settling = true;
    }

    // The inner position moved (the wheel, or GTK keeping its top paragraph in place): the outer one follows, and
    // the window slides when the visible text nears one of its ends.
    void innerChanged()
    {
        // A walk whose slides run away (each slide asking for the next) is cut short: it has shown what it shows.
        if (syncing || slides > maximumSlides) {
            return;
        }
        const double value = gtk_adjustment_get_value(inner);
        const double page = gtk_adjustment_get_page_size(inner);
        syncing = true;
        gtk_adjustment_set_value(outer, above[first] + value);
        syncing = false;
        if (settling) {
            return;
        }
        if (value + 3 * page > windowHeight() && first + count < lines()) {
            slide(count / 6);
        } else if (value < 2 * page && first > 0) {
            slide(-count / 6);
        }
    }

    // The outer scroll bar moved (a drag or a click in its trough).
    void outerChanged()
    {
        if (syncing) {
            return;
        }
        const double target = gtk_adjustment_get_value(outer);
        const double inWindow = target - above[first];
        const double page = gtk_adjustment_get_page_size(inner);
        if (inWindow >= 0 && inWindow + page <= windowHeight()) {
            gtk_adjustment_set_value(inner, inWindow);
            return;
        }
        const int line = lineAt(target);
        replace(line, target - above[line]);
    }

    std::pair<int, int> topLine() const
    {
        int bx = 0;
        int by = 0;
        gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_TEXT, 0, 0, &bx, &by);
        GtkTextIter iter;
        int lineTop = 0;
        gtk_text_view_get_line_at_y(view, &iter, by, &lineTop);
        int wx = 0;
        int wy = 0;
        gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_TEXT, 0, lineTop, &wx, &wy);
        return {first + gtk_text_iter_get_line(&iter), wy};
    }
};

void saveShot(GtkWidget *window, const std::string &path)
{
    auto *paintable = gtk_widget_paintable_new(window);
    auto *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(window), gtk_widget_get_height(window));
    auto *node = gtk_snapshot_free_to_node(snapshot);
    if (node) {
        auto *texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, nullptr);
        gdk_texture_save_to_png(texture, path.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
}

void BM_TextViewExternalScrollBar(benchmark::State &state)
{
    static const std::string text = quorvel::bench::largeScript();
    static const std::vector<size_t> starts = [] {
        std::vector<size_t> found{0};
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            found.push_back(at + 1);
        }
        if (found.back() != text.size()) {
            found.push_back(text.size());
        }
        return found;
    }();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = threadProcessorMilliseconds();
        GtkWidget *gtkWindow = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(gtkWindow), 1200, 900);
        GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        GtkWidget *scroll = gtk_scrolled_window_new();
        gtk_widget_set_hexpand(scroll, TRUE);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_EXTERNAL);
        GtkWidget *view = gtk_text_view_new();
        gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
        ExternalWindow win;
        win.view = GTK_TEXT_VIEW(view);
        win.buffer = gtk_text_view_get_buffer(win.view);
        win.starts = &starts;
        win.text = &text;
        win.count = 3000;
        gtk_text_buffer_set_enable_undo(win.buffer, FALSE);
        auto *metrics = pango_context_get_metrics(gtk_widget_get_pango_context(view), nullptr, nullptr);
        const double charWidth =
            static_cast<double>(pango_font_metrics_get_approximate_char_width(metrics)) / PANGO_SCALE;
        pango_font_metrics_unref(metrics);
        win.estimate(18.0, std::floor((1200.0 - 8 - 20) / charWidth));
        const auto part = win.piece(0, win.count);
        gtk_text_buffer_set_text(win.buffer, part.data(), static_cast<int>(part.size()));
        win.outer = gtk_adjustment_new(0, 0, win.above.back(), 57, 800, 800);
        GtkWidget *bar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, win.outer);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
        gtk_box_append(GTK_BOX(box), scroll);
        gtk_box_append(GTK_BOX(box), bar);
        gtk_window_set_child(GTK_WINDOW(gtkWindow), box);
        win.inner = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        g_signal_connect_swapped(win.inner, "value-changed", G_CALLBACK(+[](ExternalWindow *w) { w->innerChanged(); }),
                                 &win);
        g_signal_connect_swapped(win.outer, "value-changed", G_CALLBACK(+[](ExternalWindow *w) { w->outerChanged(); }),
                                 &win);
        gtk_window_present(GTK_WINDOW(gtkWindow));
        waitForFrame(gtkWindow);
        state.counters["firstFrameMs"] = since(start);
        state.counters["firstFrameProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        g_signal_connect_swapped(gtk_widget_get_frame_clock(gtkWindow), "after-paint",
                                 G_CALLBACK(+[](ExternalWindow *w) {
                                     if (w->settling) {
                                         w->settling = false;
                                         w->innerChanged();
                                     }
                                 }),
                                 &win);
        pumpUntilIdle();
        state.counters["laidOutMs"] = since(start);
        state.counters["laidOutProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        gtk_adjustment_set_page_size(win.outer, gtk_adjustment_get_page_size(win.inner));
        state.counters["realLineHeight"] = win.windowHeight() / win.count;

        int jumps = 0;
        double longestFrame = 0;
        const auto settle = [&] {
            waitForFrame(gtkWindow);
            pumpUntilIdle();
        };
        // A wheel step is a change of the inner position by the scrolled window; the top line must move by about
        // the step's height and never jump.
        const auto wheel = [&](double delta) {
            const auto before = win.topLine();
            const int slidesBefore = win.slides;
            const auto stepStart = std::chrono::steady_clock::now();
            gtk_adjustment_set_value(win.inner, gtk_adjustment_get_value(win.inner) + delta);
            waitForFrame(gtkWindow);
            longestFrame = std::max(longestFrame, since(stepStart));
            const auto after = win.topLine();
            const int moved = (after.first - before.first) * 18 + (after.second - before.second) * -1;
            if (std::abs(moved - delta) > 20) {
                ++jumps;
                std::fprintf(stderr, "wheel %+.0f (slides %d -> %d): %d at %d became %d at %d\n", delta, slidesBefore,
                             win.slides, before.first, before.second, after.first, after.second);
            }
            pumpUntilIdle();
            const auto settled = win.topLine();
            if (settled != after) {
                ++jumps;
                std::fprintf(stderr, "wheel %+.0f, settling: %d at %d became %d at %d\n", delta, after.first,
                             after.second, settled.first, settled.second);
            }
        };
        for (int i = 0; i < 3000; ++i) {
            wheel(57);
        }
        state.counters["wheelTopLine"] = win.topLine().first;
        for (int i = 0; i < 2000; ++i) {
            wheel(-57);
        }
        state.counters["wheelBackTopLine"] = win.topLine().first;
        state.counters["wheelLongestFrameMs"] = longestFrame;
        // Dragging the outer thumb to the middle, then to the end.
        longestFrame = 0;
        const double upper = gtk_adjustment_get_upper(win.outer) - gtk_adjustment_get_page_size(win.outer);
        for (int i = 1; i <= 40; ++i) {
            const auto stepStart = std::chrono::steady_clock::now();
            const double target = i <= 20 ? upper / 2 * i / 20 : upper / 2 + upper / 2 * (i - 20) / 20;
            gtk_adjustment_set_value(win.outer, target);
            waitForFrame(gtkWindow);
            longestFrame = std::max(longestFrame, since(stepStart));
            const int wanted = win.lineAt(target);
            const auto shown = win.topLine();
            if (std::abs(shown.first - wanted) > 1) {
                ++jumps;
                std::fprintf(stderr, "drag to %.0f: wanted line %d, shows %d at %d\n", target, wanted, shown.first,
                             shown.second);
            }
            pumpUntilIdle();
            if (win.topLine() != shown) {
                ++jumps;
                std::fprintf(stderr, "drag to %.0f, settling: %d at %d became %d at %d\n", target, shown.first,
                             shown.second, win.topLine().first, win.topLine().second);
            }
            if (i == 20) {
                state.counters["middleTopLine"] = shown.first;
                if (const char *shot = std::getenv("QUORVEL_PROBE_SHOT")) {
                    saveShot(gtkWindow, std::string(shot) + "-external-middle.png");
                }
            }
        }
        state.counters["dragLongestFrameMs"] = longestFrame;
        state.counters["endTopLine"] = win.topLine().first;
        // Up from the end by wheel, through slides.
        for (int i = 0; i < 1500; ++i) {
            wheel(-57);
        }
        state.counters["upTopLine"] = win.topLine().first;
        // Completing from the middle: the text before and after the window goes in; GTK keeps the top line.
        gtk_adjustment_set_value(win.outer, upper / 2);
        settle();
        const auto before = win.topLine();
        const auto completeStart = std::chrono::steady_clock::now();
        GtkTextIter edge;
        int bx = 0;
        int by = 0;
        gtk_text_view_window_to_buffer_coords(win.view, GTK_TEXT_WINDOW_TEXT, 0, 0, &bx, &by);
        int lineTop = 0;
        gtk_text_view_get_line_at_y(win.view, &edge, by, &lineTop);
        const int within = by - lineTop;
        auto *anchor = gtk_text_buffer_create_mark(win.buffer, nullptr, &edge, TRUE);
        gtk_text_buffer_get_end_iter(win.buffer, &edge);
        const size_t end = starts[win.first + win.count];
        gtk_text_buffer_insert(win.buffer, &edge, text.data() + end, static_cast<int>(text.size() - end));
        gtk_text_buffer_get_start_iter(win.buffer, &edge);
        gtk_text_buffer_insert(win.buffer, &edge, text.data(), static_cast<int>(starts[win.first]));
        const int firstBefore = win.first;
        win.first = 0;
        win.count = win.lines();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
        gtk_widget_set_visible(bar, FALSE);
        gtk_text_buffer_get_iter_at_mark(win.buffer, &edge, anchor);
        int y = 0;
        int h = 0;
        gtk_text_view_get_line_yrange(win.view, &edge, &y, &h);
        win.syncing = true;
        gtk_adjustment_set_value(win.inner, y + within);
        state.counters["completeMs"] = since(completeStart);
        waitForFrame(gtkWindow);
        const auto afterFrame = win.topLine();
        for (int i = 0; i < 20; ++i) {
            waitForFrame(gtkWindow);
        }
        const auto later = win.topLine();
        std::fprintf(stderr, "complete from window at %d: top %d at %d; after a frame %d at %d, 20 frames %d at %d\n",
                     firstBefore, before.first, before.second, afterFrame.first, afterFrame.second, later.first,
                     later.second);
        state.counters["completeTopLineShift"] = afterFrame.first - before.first;
        state.counters["completeLaterTopLineShift"] = later.first - before.first;
        state.counters["jumps"] = jumps;
        state.counters["slides"] = win.slides;
        state.counters["replacements"] = win.replacements;
        state.counters["totalProcessorMs"] = threadProcessorMilliseconds() - processorStart;
        gtk_window_destroy(GTK_WINDOW(gtkWindow));
        pumpUntilIdle();
    }
}

BENCHMARK(BM_TextViewExternalScrollBar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
