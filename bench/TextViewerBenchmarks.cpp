// The text viewer with the shipped JavaScript definition on a 20 MB, 400,000-line file: from the bytes to the
// first coloured paint, a keystroke in the middle, and resident memory; and the same viewer on minified files of
// one line. Needs a display (run under xvfb-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "App/AppDelegate.h"
#include "Documents/Document.h"
#include "Documents/DocumentController.h"
#include "Platform/Application.h"
#include "Platform/MenuBar.h"
#include "Platform/Rendering.h"
#include "Syntax/QuorvelEditorFile.h"
#include "TextEditor/SyntaxColoringTextViewController.h"
#include "TextEditor/ViewportTextView.h"
#include "TextViewerBenchSupport.h"
#include "Viewers/TextCodecs.h"

// Xlib's macros clash with other names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtkmm/box.h>

using namespace quorvel;
using namespace quorvel::bench;

namespace {

// 20 MB in over 400,000 lines.
const std::string &scriptBytes()
{
    static const std::string bytes = script(20'000'000);
    return bytes;
}

// The application's main menu and key dispatch, as the program installs them (made once).
void installApplicationMenu()
{
    static DocumentController controller;
    static Application application;
    static AppDelegate delegate(application, controller);
    static bool installed = false;
    if (!installed) {
        installed = true;
        // Registering starts the application, which installs the menu, the menu bar and the key dispatch; not as
        // the single instance, so that a running Quorvel is left alone.
        application.setDelegate(&delegate);
        auto &gtkApplication = application.gtkApplication();
        gtkApplication.set_flags(gtkApplication.get_flags() | Gio::Application::Flags::NON_UNIQUE);
        gtkApplication.register_application();
    }
}

struct Viewer
{
    // With `menuBar`, the window shows the application's menu bar above the text and every key press goes through
    // the application's key dispatch first, as in a document window.
    explicit Viewer(bool menuBar = false)
    {
        viewer.setSyntaxColoring(&javaScriptDefinition(), {javaScriptDefinition()});
        window.set_default_size(900, 1000);
        if (menuBar) {
            installApplicationMenu();
            box.append(*platform::MenuBar::makeMenuBar());
            platform::MenuBar::addKeyController(window);
        }
        box.append(viewer.view());
        window.set_child(box);
        window.present();
        for (int i = 0; i < 20; ++i) {
            pumpPending();
            g_usleep(5000);
        }
    }

    ~Viewer()
    {
        window.unset_child();
        window.hide();
        pumpPending();
    }

    SyntaxColoringTextViewController viewer;
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::Window window;
};

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double threadProcessorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// How often the system has taken the processor away from the calling thread while it could run.
long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// The highest resident size since the last resetPeakResident, in megabytes.
double peakResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What malloc has handed out and not taken back (the rest of the resident size is code, GPU buffers, fonts and
// memory malloc keeps free), in megabytes.
double heapMegabytes()
{
    const auto info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Puts the caret in the middle of the text and shows it.
Glib::RefPtr<Gtk::TextBuffer> caretInTheMiddle(Viewer &viewer)
{
    const int64_t middle = viewer.viewer.textBuffer().length() / 2;
    viewer.viewer.viewerReceiveSelection(middle, 0, false);
    viewer.viewer.revealTextOffset(middle, 0.3);
    waitForFrame(viewer.window);
    return viewer.viewer.textBuffer().buffer();
}

// Types an "x" at the caret, or takes the character before the caret away, as the keys do.
void typeOrDelete(const Glib::RefPtr<Gtk::TextBuffer> &buffer, bool insert)
{
    if (insert) {
        buffer->insert_interactive_at_cursor("x");
    } else {
        auto end = buffer->get_insert()->get_iter();
        auto start = end;
        start.backward_char();
        buffer->erase_interactive(start, end);
    }
}

// Gives the viewer the bytes and waits for its first coloured frame, with the timing running for that alone.
void receiveToFirstColouredFrame(benchmark::State &state, Viewer &viewer, const std::string &bytes)
{
    state.ResumeTiming();
    viewer.viewer.viewerReceiveData(bytes);
    viewer.viewer.flushPainting();
    waitForFrame(viewer.window);
    state.PauseTiming();
    if (!viewer.viewer.lastPaintedRange()) {
        state.SkipWithError("nothing was painted");
    }
}

void BM_OpenToFirstColouredPaint(benchmark::State &state)
{
    const auto &bytes = scriptBytes();
    const double before = residentMegabytes();
    double opened = 0;
    double wholeScan = 0;
    double scanned = 0;
    double settled = 0;
    double peak = 0;
    double heapOpened = 0;
    double heapScanned = 0;
    // The first open, as a user's: later ones start with what the viewer before them freed and the allocators keep
    // (GLib's slice allocator holds the chunks of a whole GTK buffer), and grow less or more depending on it.
    bool firstOpen = true;
    double firstOpened = 0;
    double firstScanned = 0;
    double firstLaidOut = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<Viewer>();
        resetPeakResident();
        receiveToFirstColouredFrame(state, *viewer, bytes);
        opened = residentMegabytes();
        heapOpened = heapMegabytes();
        // The rest of the file is scanned in the background after the first paint.
        const auto began = std::chrono::steady_clock::now();
        viewer->viewer.completeScan();
        wholeScan = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        scanned = residentMegabytes();
        heapScanned = heapMegabytes();
        peak = peakResidentMegabytes();
        if (firstOpen) {
            firstOpen = false;
            firstOpened = opened;
            // A second later, once the engine has given back its scanner's copy of the text on a thread of its own.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            firstScanned = residentMegabytes();
            // Then GTK lays out the window of the text its buffer holds: the text fully coloured and shown.
            pumpPending();
            firstLaidOut = residentMegabytes();
        }
        // What malloc keeps free goes back. Most of the drop from residentMBScanned is not this but the scanner's
        // copy of the text, which the engine frees on a thread of its own right after the scan: residentMBScanned
        // often comes before that. The main loop does not run: GTK's layout of every line would be measured with it.
        malloc_trim(0);
        settled = residentMegabytes();
        viewer.reset();
        state.ResumeTiming();
    }
    state.counters["residentMBScannedSettled"] = settled;
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["residentMBWithFileOpen"] = opened;
    state.counters["residentMBBefore"] = before;
    state.counters["restOfScanMs"] = wholeScan;
    state.counters["residentMBScanned"] = scanned;
    // The highest resident size from the bytes to the end of the scan.
    state.counters["residentMBPeak"] = peak;
    state.counters["heapMBWithFileOpen"] = heapOpened;
    state.counters["heapMBScanned"] = heapScanned;
    state.counters["firstOpenResidentMBWithFileOpen"] = firstOpened;
    state.counters["firstOpenResidentMBScanned"] = firstScanned;
    state.counters["firstOpenResidentMBLaidOut"] = firstLaidOut;
}

BENCHMARK(BM_OpenToFirstColouredPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

// What GTK costs after the first coloured frame: the main loop runs until nothing is pending, which is when GTK
// has laid out every line (it does so in idle steps). Reports that time, the main thread's processor time for it,
// the longest single turn of the main loop meanwhile ("longestTurnMs") and how many turns took over 16 ms, apart from
// the turn that takes over the colouring engine's scan of the whole text from its worker ("scanAdoptionTurnMs").
void BM_OpenToLaidOut(benchmark::State &state)
{
    const auto &bytes = scriptBytes();
    auto context = Glib::MainContext::get_default();
    double layout = 0;
    double processor = 0;
    double longest = 0;
    double adoption = 0;
    int slowTurns = 0;
    double laidOut = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<Viewer>();
        receiveToFirstColouredFrame(state, *viewer, bytes);
        const auto began = std::chrono::steady_clock::now();
        const double processorBefore = threadProcessorMilliseconds();
        longest = 0;
        slowTurns = 0;
        while (context->pending()) {
            const bool scanning = !viewer->viewer.coloring()->isScanComplete();
            const auto turn = std::chrono::steady_clock::now();
            context->iteration(false);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - turn).count();
            if (scanning && viewer->viewer.coloring()->isScanComplete()) {
                adoption = ms;
            } else {
                longest = std::max(longest, ms);
                slowTurns += ms > 16 ? 1 : 0;
            }
        }
        layout = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        processor = threadProcessorMilliseconds() - processorBefore;
        laidOut = residentMegabytes();
        viewer.reset();
        state.ResumeTiming();
    }
    state.counters["layoutMs"] = layout;
    state.counters["layoutProcessorMs"] = processor;
    state.counters["longestTurnMs"] = longest;
    state.counters["turnsOver16ms"] = slowTurns;
    state.counters["scanAdoptionTurnMs"] = adoption;
    // Resident memory once idle (run alone, so that no earlier benchmark's memory is counted).
    state.counters["residentMBLaidOut"] = laidOut;
}

BENCHMARK(BM_OpenToLaidOut)->Unit(benchmark::kMillisecond)->Iterations(1);

// One typed character in the middle of the file: the edit through the buffer, the engine patch, the colour runs
// of the visible range and the tags; the owner's write-back (the whole text encoded) is measured on its own.
void BM_KeystrokeInTheMiddle(benchmark::State &state)
{
    Viewer viewer;
    viewer.viewer.viewerReceiveData(scriptBytes());
    viewer.viewer.completeScan();
    viewer.viewer.flushPainting();
    waitForFrame(viewer.window);
    const auto buffer = caretInTheMiddle(viewer);
    std::vector<double> samples;
    std::vector<double> editSamples;
    std::vector<double> insertSamples;
    std::vector<double> deleteSamples;
    bool insert = true;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        typeOrDelete(buffer, insert);
        editSamples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        viewer.viewer.flushPainting();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        (insert ? insertSamples : deleteSamples).push_back(samples.back());
        insert = !insert;
        state.PauseTiming();
        pumpPending(); // the write-back and the redraw, outside the measured keystroke
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["medianMs"] = samples[samples.size() / 2];
        state.counters["p99Ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
        std::sort(editSamples.begin(), editSamples.end());
        state.counters["editMedianMs"] = editSamples[editSamples.size() / 2];
        // Typing and Backspace apart: GTK's interactive delete and insert cost very different amounts.
        std::sort(insertSamples.begin(), insertSamples.end());
        std::sort(deleteSamples.begin(), deleteSamples.end());
        state.counters["insertMedianMs"] = insertSamples[insertSamples.size() / 2];
        state.counters["deleteMedianMs"] = deleteSamples[deleteSamples.size() / 2];
    }
}

BENCHMARK(BM_KeystrokeInTheMiddle)->Unit(benchmark::kMillisecond)->Iterations(200);

// A minified file of one line, 2 or 20 MB: from the bytes to the first coloured frame, then until the background
// work (the rest of the scan, GTK's layout of the whole text) is over, with resident memory at both points.
void BM_OpenOneLine(benchmark::State &state)
{
    const std::string bytes = minifiedScript(static_cast<size_t>(state.range(0)));
    double shown = 0;
    double settled = 0;
    double settling = 0;
    double before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<Viewer>();
        // What earlier benchmarks freed goes back to the system, so that the growth below is this file's.
        malloc_trim(0);
        before = residentMegabytes();
        receiveToFirstColouredFrame(state, *viewer, bytes);
        shown = residentMegabytes();
        const auto began = std::chrono::steady_clock::now();
        pumpPending();
        settling = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        settled = residentMegabytes();
        viewer.reset();
        state.ResumeTiming();
    }
    const double megabytes = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["settlingMs"] = settling;
    state.counters["residentMBShown"] = shown;
    state.counters["residentMBSettled"] = settled;
    // Resident memory the open file added, per byte of the file.
    state.counters["bytesPerByteShown"] = (shown - before) / megabytes;
    state.counters["bytesPerByteSettled"] = (settled - before) / megabytes;
}

BENCHMARK(BM_OpenOneLine)->Arg(2'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A keystroke in the middle of 2 MB of JavaScript, of one line (oneLine:1) or of short lines (oneLine:0), timed to
// the frame that shows it: GTK lays out again the paragraph the edit changed, which for one long line can be all
// of it.
void BM_KeystrokeToFrame(benchmark::State &state)
{
    Viewer viewer;
    viewer.viewer.viewerReceiveData(state.range(0) != 0 ? minifiedScript(2'000'000) : script(2'000'000));
    viewer.viewer.completeScan();
    pumpPending();
    const auto buffer = caretInTheMiddle(viewer);
    std::vector<double> samples;
    bool insert = true;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        typeOrDelete(buffer, insert);
        viewer.viewer.flushPainting();
        waitForFrame(viewer.window);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        insert = !insert;
        state.PauseTiming();
        pumpPending();
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["toFrameMedianMs"] = samples[samples.size() / 2];
        state.counters["toFrameMaxMs"] = samples.back();
    }
}

BENCHMARK(BM_KeystrokeToFrame)->ArgName("oneLine")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

// A typed key in the middle of the file, as the user types it: a real key event from the X server through GTK (and,
// with the menu bar, through the application's key dispatch) to the painted text. Argument: 0 without the menu
// bar, 1 with it; the two medians compare what the menu costs each keystroke.
void BM_TypedKeystrokeInTheMiddle(benchmark::State &state)
{
    Viewer viewer(state.range(0) != 0);
    viewer.viewer.viewerReceiveData(scriptBytes());
    viewer.viewer.completeScan();
    viewer.viewer.flushPainting();
    waitForFrame(viewer.window);
    caretInTheMiddle(viewer);
    Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSetInputFocus(display, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(viewer.window.gobj()))),
                   RevertToParent, CurrentTime);
    viewer.viewer.textView().grab_focus();
    waitForFrame(viewer.window);
    pumpPending();
    std::vector<double> samples;
    bool insert = true;
    for (auto _ : state) {
        const uint64_t revision = viewer.viewer.textBuffer().revision();
        const KeyCode key = XKeysymToKeycode(display, insert ? XK_x : XK_BackSpace);
        const auto began = std::chrono::steady_clock::now();
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        while (viewer.viewer.textBuffer().revision() == revision) {
            g_main_context_iteration(nullptr, FALSE);
        }
        viewer.viewer.flushPainting();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        insert = !insert;
        state.PauseTiming();
        pumpPending();
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["medianMs"] = samples[samples.size() / 2];
        state.counters["p99Ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

BENCHMARK(BM_TypedKeystrokeInTheMiddle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

// The document behind the viewer, taking each edit as the document window does: encoded at once, compared with
// the bytes it holds and copied (`lazy` 0, every edit written back as bytes), or as a pending edit encoded only
// when the bytes are asked for (`lazy` 1).
class WriteBackOwner final : public ViewControllerDelegate
{
public:
    explicit WriteBackOwner(bool lazy)
        : m_lazy(lazy)
    {
        platform::DocumentBase::setAutosaveDelay(600); // no autosave within the run
        document->read(scriptBytes(), "public.javascript");
    }

    platform::UndoManager *undoManager() const override { return document->undoManager(); }

    void viewerBegin(Gtk::Widget *, bool) override {}

    void viewerSetData(const std::string &data, const std::optional<std::string> &) override
    {
        ++reports;
        if (data != document->data()) {
            document->acceptData(data);
        }
    }

    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override
    {
        if (!m_lazy) {
            viewerSetData(data->bytes(), std::nullopt);
            return;
        }
        ++reports;
        document->acceptPendingData(data);
    }

    void viewerSetScroll(double, double) override {}

    void viewerSetSelection(int64_t, int64_t, bool) override {}

    void viewerSetRestorationValue(const std::string &) override {}

    void viewerDidBecomeReady(const std::optional<Error> &) override {}

    std::shared_ptr<quorvel::Document> document = std::make_shared<quorvel::Document>();
    int64_t reports = 0;

private:
    bool m_lazy;
};

// A typed character in the middle of the file with the owner's write-back: the edit, the engine patch, the colour
// runs and the report to the document, eager (lazy:0) or lazy (lazy:1). The saved bytes at the end are checked.
void BM_KeystrokeWithWriteBack(benchmark::State &state)
{
    WriteBackOwner owner(state.range(0) != 0);
    Viewer viewer;
    viewer.viewer.setDelegate(&owner);
    viewer.viewer.viewerReceiveData(owner.document->data());
    viewer.viewer.completeScan();
    viewer.viewer.flushPainting();
    waitForFrame(viewer.window);
    const auto buffer = caretInTheMiddle(viewer);
    std::vector<double> samples;
    // Each keystroke's three steps apart, to tell which one its slow samples come from.
    std::vector<double> editSamples;
    std::vector<double> reportSamples;
    std::vector<double> paintSamples;
    // The main thread's processor time per keystroke, and the slow keystrokes during which the system took the
    // processor away from it: a keystroke slow in wall time only waited for a processor.
    std::vector<double> processorSamples;
    int slow = 0;
    int slowPreempted = 0;
    bool insert = true;
    for (auto _ : state) {
        const int64_t reports = owner.reports;
        const long switchesBefore = involuntarySwitches();
        const double processorBefore = threadProcessorMilliseconds();
        const auto began = std::chrono::steady_clock::now();
        typeOrDelete(buffer, insert);
        const auto edited = std::chrono::steady_clock::now();
        while (owner.reports == reports) {
            g_main_context_iteration(nullptr, FALSE);
        }
        const auto reported = std::chrono::steady_clock::now();
        viewer.viewer.flushPainting();
        const auto painted = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::milli>(painted - began).count());
        editSamples.push_back(std::chrono::duration<double, std::milli>(edited - began).count());
        reportSamples.push_back(std::chrono::duration<double, std::milli>(reported - edited).count());
        paintSamples.push_back(std::chrono::duration<double, std::milli>(painted - reported).count());
        processorSamples.push_back(threadProcessorMilliseconds() - processorBefore);
        if (samples.back() > 5.8) {
            ++slow;
            slowPreempted += involuntarySwitches() != switchesBefore ? 1 : 0;
        }
        insert = !insert;
        state.PauseTiming();
        pumpPending();
        state.ResumeTiming();
    }
    // What a save asks for: with the lazy write-back, the one encoding of all the typing.
    const auto saved = std::chrono::steady_clock::now();
    const std::string &bytes = owner.document->data();
    state.counters["bytesAskedForMs"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - saved).count();
    if (bytes != encodePlainText(viewer.viewer.textBuffer().text(), TextEncoding::utf8, {})) {
        state.SkipWithError("the document does not hold the typed text");
    }
    viewer.viewer.setDelegate(nullptr);
    const auto p99 = [](std::vector<double> &values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * 99 / 100)];
    };
    state.counters["editP99Ms"] = p99(editSamples);
    state.counters["reportP99Ms"] = p99(reportSamples);
    state.counters["paintP99Ms"] = p99(paintSamples);
    state.counters["processorP99Ms"] = p99(processorSamples);
    state.counters["firstKeystrokeMs"] = samples.empty() ? 0.0 : samples.front();
    state.counters["over5.8ms"] = slow;
    state.counters["over5.8msPreempted"] = slowPreempted;
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["medianMs"] = samples[samples.size() / 2];
        state.counters["p99Ms"] = p99(samples);
    }
}

BENCHMARK(BM_KeystrokeWithWriteBack)->ArgName("lazy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

// The owner's write-back of one edit: the whole text encoded as UTF-8 bytes.
void BM_WriteBackEncoding(benchmark::State &state)
{
    const auto decoded = decodePlainText(scriptBytes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodePlainText(decoded->text, decoded->encoding, decoded->marker));
    }
}

BENCHMARK(BM_WriteBackEncoding)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Windows are drawn as the program draws them on this machine: without a GPU, software GL would add its own
    // memory and frame costs to every figure.
    platform::prepareRendering();
    return runWithDisplay(argc, argv);
}
