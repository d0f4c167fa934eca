#include "Platform/Rendering.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <gtk/gtk.h>
#include <unistd.h>

#include "Platform/Log.h"
#include "Platform/Logger.h"
#include "Platform/SignalHandler.h"
#include "Platform/UserDefaults.h"

// Xlib's macros clash with other names: include it last.
#include <X11/Xlib.h>

namespace quorvel::platform {

namespace {

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

bool gpuDeviceAccessible()
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD") &&
            ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    // The NVIDIA driver renders on the GPU without a render node of its own.
    return ::access("/dev/nvidiactl", R_OK | W_OK) == 0;
}

// The backend GTK will open: GDK_BACKEND's first entry, or Wayland when a compositor is there, as GTK tries it first.
GraphicsFacts::Display displayBackend()
{
    const std::string backend = environment("GDK_BACKEND");
    const std::string first = backend.substr(0, backend.find(','));
    if (first == "x11") {
        return GraphicsFacts::Display::x11;
    }
    if (first == "wayland") {
        return GraphicsFacts::Display::wayland;
    }
    if (first.empty() || first == "*") {
        if (!environment("WAYLAND_DISPLAY").empty()) {
            return GraphicsFacts::Display::wayland;
        }
        if (!environment("DISPLAY").empty()) {
            return GraphicsFacts::Display::x11;
        }
    }
    return GraphicsFacts::Display::other;
}

// One extension list from the X server (a single round trip): Mesa renders on the GPU only through DRI3 or DRI2,
// NVIDIA's driver through its own GLX extension.
bool x11ServerRendersDirectly()
{
    ::Display *display = XOpenDisplay(nullptr);
    if (!display) {
        // GTK will not open it either; what it draws with does not matter.
        return true;
    }
    int count = 0;
    char **names = XListExtensions(display, &count);
    bool direct = false;
    for (int index = 0; index < count && !direct; ++index) {
        const std::string_view name = names[index];
        direct = name == "DRI3" || name == "DRI2" || name == "NV-GLX";
    }
    if (names) {
        XFreeExtensionList(names);
    }
    XCloseDisplay(display);
    return direct;
}

const Logger &renderingLogger()
{
    static const Logger logger = AppLogging::regular("Rendering");
    return logger;
}

// The one handler waiting: first for a window of the application, then for that window's realization.
SignalHandler &firstWindowHandler()
{
    static SignalHandler handler;
    return handler;
}

void firstWindowRealized(GtkWidget *window)
{
    firstWindowHandler().disconnect();
    GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    renderingLogger().log(LogType::Debug, "windowRenderer renderer=%{public}s",
                          renderer ? G_OBJECT_TYPE_NAME(renderer) : "none");
}

void firstWindowAdded(GtkApplication *, GtkWindow *window)
{
    firstWindowHandler() = SignalHandler(window, "realize", G_CALLBACK(firstWindowRealized), nullptr, G_CONNECT_AFTER);
}

} // namespace

RenderingDecision prepareRendering()
{
    GraphicsFacts facts;
    facts.preference = environment("QUORVEL_RENDERING");
    if (facts.preference.empty()) {
        facts.preference = UserDefaults::standard()->string("rendering").value_or("");
    }
    const std::string gdkDebug = environment("GDK_DEBUG");
    facts.userChoseToolkitRenderer =
        !environment("GSK_RENDERER").empty() || gdkDebug.find("gl-disable") != std::string::npos;
    facts.gpuDevice = gpuDeviceAccessible();
    facts.display = displayBackend();
    // Only asked where the answer can still change the decision.
    if (facts.preference.empty() || facts.preference == "auto") {
        if (!facts.userChoseToolkitRenderer && facts.gpuDevice && facts.display == GraphicsFacts::Display::x11) {
            facts.x11DirectRendering = x11ServerRendersDirectly();
        }
    }
    const RenderingDecision decision = decideRendering(facts);
    for (const auto &[name, value] : renderingEnvironment(decision.rendering, environment)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    renderingLogger().log(LogType::Debug, "rendering choice=%{public}s reason=%{public}s",
                          decision.rendering == Rendering::software ? "software" : "toolkit", decision.reason);
    return decision;
}

void logFirstWindowRenderer(GtkApplication *application)
{
    firstWindowHandler() = SignalHandler(application, "window-added", G_CALLBACK(firstWindowAdded), nullptr);
}

} // namespace quorvel::platform
