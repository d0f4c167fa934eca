// A 100 KB HTML file in a document window, as the program shows it: the source with its live preview below. From
// the open to the page painted on the screen, a keystroke in the source while the preview is shown, and the resident
// memory of this process and of the web content process. Needs a display (run under xvfb-run -a).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include "App/TextViewerHooks.h"
#include "App/WebViewerHooks.h"
#include "App/WebViewerModule.h"
#include "Documents/DocumentContentView.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/DialogPresenters.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"
#include "Preview/LocalHTMLViewController.h"
#include "ProcessMemory.h"
#include "TextEditor/SyntaxColoringTextViewController.h"
#include "TextViewerBenchSupport.h"

// Xlib's macros clash with other names: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

using namespace quorvel;
using namespace quorvel::bench;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// About `size` bytes of HTML: a styled page of paragraphs and lists, with a little script.
std::string page(size_t size = 100'000)
{
    std::string text = "<!doctype html>\n<html><head><title>Bench</title>\n<style>\n"
                       "body { background: rgb(20, 160, 90); font: 15px sans-serif; }\n</style></head><body>\n";
    for (int i = 0; text.size() < size; ++i) {
        text += "<h2>Section " + std::to_string(i) + "</h2>\n<p class=\"item\">Paragraph " + std::to_string(i) +
                " with <em>emphasis</em>, <a href=\"#s" + std::to_string(i) +
                "\">a link</a> and some text.</p>\n"
                "<ul><li>one</li><li>two</li><li>three</li></ul>\n";
    }
    text += "<script>document.title = 'Bench ' + document.querySelectorAll('p').length;</script>\n</body></html>\n";
    return text;
}

// The processes named `prefix`… whose parent chain reaches this process.
std::vector<pid_t> descendantsNamed(const std::string &prefix)
{
    const auto parentOf = [](pid_t pid) -> pid_t {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        pid_t parent = 0;
        char state = 0;
        if (close != std::string::npos) {
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        }
        return parent;
    };
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (!command.starts_with(prefix)) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        for (pid_t parent = parentOf(pid); parent > 1; parent = parentOf(parent)) {
            if (parent == ::getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

class Session
{
public:
    Session()
    {
        char folderTemplate[] = "/tmp/quorvel-webbench-XXXXXX";
        m_folder = mkdtemp(folderTemplate);
        DocumentContentView::install();
        m_controller = std::make_unique<DocumentController>();
    }

    ~Session()
    {
        m_controller.reset();
        for (int i = 0; i < 20; ++i) {
            pumpPending();
            g_usleep(5000);
        }
        DocumentWindowContent::setMaker(nullptr);
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    std::shared_ptr<DocumentWindowController> open(const std::string &bytes)
    {
        const fs::path path = m_folder / ("page" + std::to_string(++m_files) + ".html");
        std::ofstream(path, std::ios::binary) << bytes;
        auto document = m_controller->openDocumentWithContentsOfURL(path, true).document;
        if (!document) {
            return nullptr;
        }
        for (const auto &candidate : document->windowControllers()) {
            if (auto window = std::dynamic_pointer_cast<DocumentWindowController>(candidate)) {
                return window;
            }
        }
        return nullptr;
    }

private:
    fs::path m_folder;
    std::unique_ptr<DocumentController> m_controller;
    int m_files = 0;
};

// The screen pixel at the centre of the preview, once its window is mapped.
class PreviewPixel
{
public:
    explicit PreviewPixel(Gtk::Widget &webView)
        : m_display(XOpenDisplay(nullptr))
    {
        GtkWidget *widget = GTK_WIDGET(webView.gobj());
        GtkNative *native = gtk_widget_get_native(widget);
        GdkSurface *surface = native ? gtk_native_get_surface(native) : nullptr;
        double x = 0, y = 0, shiftX = 0, shiftY = 0;
        if (!m_display || !surface ||
            !gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), gtk_widget_get_width(widget) / 2.0,
                                              gtk_widget_get_height(widget) / 2.0, &x, &y)) {
            return;
        }
        gtk_native_get_surface_transform(native, &shiftX, &shiftY);
        ::Window child;
        m_valid = XTranslateCoordinates(m_display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(m_display),
                                        static_cast<int>(x + shiftX), static_cast<int>(y + shiftY), &m_x, &m_y, &child);
    }

    ~PreviewPixel()
    {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }

    bool valid() const { return m_valid; }

    bool is(unsigned long rgb) const
    {
        XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), m_x, m_y, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            return false;
        }
        const bool same = (XGetPixel(image, 0, 0) & 0xFFFFFF) == rgb;
        XDestroyImage(image);
        return same;
    }

private:
    Display *m_display;
    bool m_valid = false;
    int m_x = 0, m_y = 0;
};

constexpr unsigned long pageColour = (20ul << 16) | (160ul << 8) | 90ul;

// Runs the main loop until `done` holds or `seconds` pass; false on time-out.
template <typename Done>
bool spinUntil(Done done, double seconds = 20)
{
    const auto began = Clock::now();
    auto context = Glib::MainContext::get_default();
    while (!done()) {
        if (milliseconds(began) > seconds * 1000) {
            return false;
        }
        if (!context->iteration(false)) {
            g_usleep(1000);
        }
    }
    return true;
}

LocalHTMLViewController *previewOf(DocumentWindowController &window)
{
    return dynamic_cast<LocalHTMLViewController *>(window.webPreview());
}

void BM_OpenHTMLToPagePainted(benchmark::State &state)
{
    const std::string bytes = page(static_cast<size_t>(state.range(0)) * 1000);
    Session session;
    double toReady = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        auto window = session.open(bytes);
        LocalHTMLViewController *preview = window ? previewOf(*window) : nullptr;
        if (!preview) {
            state.SkipWithError("no preview");
            return;
        }
        if (!spinUntil([&] { return preview->pageIsReady(); })) {
            state.SkipWithError("the page never loaded");
            return;
        }
        toReady = milliseconds(began);
        PreviewPixel pixel(*preview->webView());
        if (!pixel.valid() || !spinUntil([&] { return pixel.is(pageColour); })) {
            state.SkipWithError("the page was never painted");
            return;
        }
        state.SetIterationTime(milliseconds(began) / 1000.0);
        state.PauseTiming();
        window->window().close();
        spinUntil([] { return false; }, 0.3);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["toPageLoadedMs"] = toReady;
}

// 100 KB, and 1 KB for the part that does not depend on the page (the web content process starting).
BENCHMARK(BM_OpenHTMLToPagePainted)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One typed character in the middle of the source while the preview is shown: the edit, the colouring of the
// visible range, and the hand-over to the preview and the document. The page reloads a second later, outside.
void BM_KeystrokeWithThePreviewShown(benchmark::State &state)
{
    Session session;
    auto window = session.open(page());
    LocalHTMLViewController *preview = window ? previewOf(*window) : nullptr;
    auto *source = window ? dynamic_cast<SyntaxColoringTextViewController *>(window->source().get()) : nullptr;
    if (!preview || !source || !spinUntil([&] { return preview->pageIsReady(); })) {
        state.SkipWithError("no preview");
        return;
    }
    spinUntil([] { return false; }, 0.5);
    const double processMB = residentMegabytes(::getpid());
    double webMB = 0;
    for (const pid_t pid : descendantsNamed("WebKitWebProces")) {
        webMB += residentMegabytes(pid);
    }
    double networkMB = 0;
    for (const pid_t pid : descendantsNamed("WebKitNetworkPr")) {
        networkMB += residentMegabytes(pid);
    }

    const int64_t middle = source->textBuffer().length() / 2;
    source->viewerReceiveSelection(middle, 0, false);
    auto buffer = source->textBuffer().buffer();
    std::vector<double> samples;
    int reloads = 0;
    bool insert = true;
    for (auto _ : state) {
        const auto began = Clock::now();
        if (insert) {
            buffer->insert_interactive_at_cursor("x");
        } else {
            auto end = buffer->get_insert()->get_iter();
            auto start = end;
            start.backward_char();
            buffer->erase_interactive(start, end);
        }
        source->flushPainting();
        pumpPending(); // what the edit queued: the fan-out to the preview, the write-back, the redraw
        samples.push_back(milliseconds(began));
        insert = !insert;
        state.PauseTiming();
        if (samples.size() % 50 == 0) {
            // A pause in the typing: the page reloads.
            const auto navigation = preview->navigation();
            spinUntil([&] { return preview->navigation() != navigation && preview->pageIsReady(); }, 5);
            reloads += preview->navigation() != navigation;
        }
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["medianMs"] = samples[samples.size() / 2];
        state.counters["p99Ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
    state.counters["reloadsAfterPauses"] = reloads;
    state.counters["residentMBProcess"] = processMB;
    state.counters["residentMBWebProcess"] = webMB;
    state.counters["residentMBNetworkProcess"] = networkMB;
}

BENCHMARK(BM_KeystrokeWithThePreviewShown)->Unit(benchmark::kMillisecond)->Iterations(200);

// The main thread's CPU time while a finished preview sits idle for 10 s: the 0.1 s status tick, the responsiveness
// pings and whatever else the main loop does then. Argument 0: the preview alone in a window (mostly the tick's
// cost); 1: a document window, source and preview (its text cursor blinks too).
void BM_IdlePreviewMainThreadCPU(benchmark::State &state)
{
    Session session;
    std::shared_ptr<DocumentWindowController> window;
    std::shared_ptr<LocalHTMLViewController> alone;
    Gtk::Window bare;
    LocalHTMLViewController *preview = nullptr;
    if (state.range(0) == 0) {
        alone = LocalHTMLViewController::create({.bridgeEnabled = false, .previewName = "idle.html"});
        bare.set_default_size(800, 600);
        bare.set_child(*alone->webView());
        bare.present();
        alone->finishInitialRestoration();
        alone->viewerReceiveData(page(1000));
        preview = alone.get();
    } else {
        window = session.open(page(1000));
        preview = window ? previewOf(*window) : nullptr;
    }
    if (!preview || !spinUntil([&] { return preview->pageIsReady(); })) {
        state.SkipWithError("no preview");
        return;
    }
    spinUntil([] { return false; }, 2); // the "Completed" badge comes and goes
    const auto threadSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    double percent = 0;
    for (auto _ : state) {
        const double before = threadSeconds();
        const auto began = Clock::now();
        auto loop = Glib::MainLoop::create();
        Glib::signal_timeout().connect_once([&] { loop->quit(); }, 10000);
        loop->run();
        const double wall = milliseconds(began) / 1000.0;
        percent = (threadSeconds() - before) / wall * 100.0;
        state.SetIterationTime(wall);
    }
    state.counters["mainThreadCpuPercent"] = percent;
    if (alone) {
        alone->viewerDisconnect();
        bare.unset_child();
        bare.hide();
    }
}

BENCHMARK(BM_IdlePreviewMainThreadCPU)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // A settings and state folder of its own, before anything reads the environment.
    char folderTemplate[] = "/tmp/quorvel-webbench-home-XXXXXX";
    const fs::path home = mkdtemp(folderTemplate);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        fs::create_directories(home / name);
        ::setenv(name, (home / name).c_str(), 1);
    }
    prepareWebViewerEnvironment();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "No display: run under xvfb-run\n");
        return 1;
    }
    auto application =
        Gtk::Application::create("org.quorvel.WebPreviewBenchmarks", Gio::Application::Flags::NON_UNIQUE);
    application->register_application();
    platform::TabGroupRenderer renderer(*application);
    platform::WindowSystem::shared().setRenderer(&renderer);
    platform::installDialogPresenters();
    installTextViewerHooks();
    installWebViewerHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::WindowSystem::shared().setRenderer(nullptr);
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
