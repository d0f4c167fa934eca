// The folder browser with large folders: how soon a 10,000-file folder shows its first rows, how long the main
// loop is blocked until all its rows are in, and how long a 1,000-file folder takes from the start of its read to its
// rows. Run under a display: xvfb-run -a build/release/bench/FolderBrowserBenchmark

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "FolderBrowser/FolderBrowserModel.h"
#include "FolderBrowser/FolderBrowserPanel.h"
#include "Platform/Logger.h"
#include "Platform/Window.h"
#include "TextViewerBenchSupport.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path makeFolder(const std::string &name, int files)
{
    const auto folder = std::filesystem::temp_directory_path() / ("quorvel-bench-" + name);
    if (!std::filesystem::exists(folder / ("file " + std::to_string(files - 1) + ".txt"))) {
        std::filesystem::create_directories(folder);
        for (int n = 0; n < files; ++n) {
            std::ofstream(folder / ("file " + std::to_string(n) + ".txt")) << "text " << n << "\n";
        }
    }
    return folder;
}

// The number of rows of the first list view inside `widget`.
guint listedRows(GtkWidget *widget)
{
    if (GTK_IS_LIST_VIEW(widget)) {
        GtkSelectionModel *model = gtk_list_view_get_model(GTK_LIST_VIEW(widget));
        return model ? g_list_model_get_n_items(G_LIST_MODEL(model)) : 0;
    }
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (const guint rows = listedRows(child)) {
            return rows;
        }
    }
    return 0;
}

// Watches the main loop from a 1 ms timer: the longest time between two of its turns.
struct StallWatch
{
    Clock::time_point last = Clock::now();
    double longest = 0;
    guint source = 0;

    StallWatch()
    {
        source = g_timeout_add_full(
            G_PRIORITY_HIGH, 1,
            [](gpointer data) -> gboolean {
                auto *self = static_cast<StallWatch *>(data);
                const auto now = Clock::now();
                self->longest =
                    std::max(self->longest, std::chrono::duration<double, std::milli>(now - self->last).count());
                self->last = now;
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
    }

    ~StallWatch() { g_source_remove(source); }
};

void FolderBrowser_ListTenThousandFiles(benchmark::State &state)
{
    const auto folder = makeFolder("10000", 10000);
    Gtk::Window toplevel;
    toplevel.set_default_size(900, 700);
    Gtk::Overlay overlay;
    Gtk::Box content;
    overlay.set_child(content);
    toplevel.set_child(overlay);
    toplevel.present();
    bench::waitForFrame(toplevel);
    platform::Window window({0, 0, 900, 700});
    window.setContentView(&overlay);
    std::vector<double> firstRows;
    std::vector<double> stalls;
    for (auto _ : state) {
        LogCapture capture;
        FolderBrowserPanel panel;
        panel.setFolder(folder, std::nullopt);
        StallWatch watch;
        const auto start = Clock::now();
        panel.attach(window, 220);
        // The root is read 80 ms after the panel is drawn, then listed on a worker thread.
        while (capture.events("folderBrowserRootReadFinished").empty()) {
            g_main_context_iteration(nullptr, TRUE);
        }
        bench::waitForFrame(toplevel);
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(total / 1000);
        firstRows.push_back(total - 80);
        // The rest of the rows come in pieces on later turns: the stall counts until all are in and drawn.
        while (listedRows(GTK_WIDGET(overlay.gobj())) < 10000) {
            g_main_context_iteration(nullptr, TRUE);
        }
        bench::waitForFrame(toplevel);
        stalls.push_back(watch.longest);
        panel.detach();
    }
    // The median of the runs; the longest stall of the runs after the first, and of the first alone, which also
    // pays for loading the icon and type databases and making the first rows of the process.
    std::sort(firstRows.begin(), firstRows.end());
    state.counters["firstRowsAfterReadStartMs"] = firstRows.empty() ? 0 : firstRows[firstRows.size() / 2];
    state.counters["longestMainLoopStallMs"] =
        stalls.size() > 1 ? *std::max_element(stalls.begin() + 1, stalls.end()) : 0;
    state.counters["firstRunStallMs"] = stalls.empty() ? 0 : stalls.front();
}

BENCHMARK(FolderBrowser_ListTenThousandFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void FolderBrowser_ReadThousandFileFolder(benchmark::State &state)
{
    const auto folder = makeFolder("1000", 1000);
    for (auto _ : state) {
        FolderBrowser::FolderTree tree;
        tree.setRoot(folder);
        bool done = false;
        const auto start = Clock::now();
        tree.readChildren(tree.rootEntry(), [&](const FolderBrowser::FolderTree::Applied &) { done = true; });
        while (!done) {
            g_main_context_iteration(nullptr, TRUE);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

BENCHMARK(FolderBrowser_ReadThousandFileFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    const int status = quorvel::bench::runWithDisplay(argc, argv);
    quorvel::FolderBrowser::FolderTree::waitForBackgroundWork();
    return status;
}
