#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace quorvel::platform {

// How windows are drawn. Where OpenGL is the processor's own (no GPU: many virtual machines and remote sessions),
// GTK's GL renderer draws the whole window again for every frame, so each caret blink costs a tenth of a second
// of processor time, and loading the software GL driver costs about 300 ms at start. There GTK draws through
// cairo without GL, which repaints only what changed. WebKit, finding no GL in GTK, paints its pages without
// compositing, as it already did there (its compositing on software GL was several times slower still).
// Machines with a GPU keep GTK's own choice.
enum class Rendering
{
    toolkitDefault,
    software,
};

// What start-up can know about the machine's drawing before GTK opens its display: no GL driver is loaded to
// find out.
struct GraphicsFacts
{
    // The user's choice, QUORVEL_RENDERING or else the "rendering" setting: "software" or "hardware" decide;
    // empty or "auto" leaves it to the facts below.
    std::string preference;
    // GSK_RENDERER is set, or GDK_DEBUG already switches GL off: the user chose GTK's renderer.
    bool userChoseToolkitRenderer = false;
    // A GPU device this user may open: a DRM render node or the NVIDIA driver's control device.
    bool gpuDevice = false;
    enum class Display
    {
        x11,
        wayland,
        other,
    };
    Display display = Display::other;
    // On X11: the server offers direct rendering on a GPU (DRI3, DRI2 or NVIDIA's GLX). Without it Mesa draws
    // with the processor even when the machine has a GPU (Xvfb, most VNC and remote desktop servers).
    bool x11DirectRendering = false;
};

struct RenderingDecision
{
    Rendering rendering = Rendering::toolkitDefault;
    std::string reason;
};

RenderingDecision decideRendering(const GraphicsFacts &facts);

// The environment variables to set for a decision, given the current environment (`current` answers "" for a
// variable that is not set). A variable the user set keeps its value; GDK_DEBUG gains "gl-disable" beside what
// it holds.
std::vector<std::pair<std::string, std::string>>
renderingEnvironment(Rendering rendering, const std::function<std::string(const char *)> &current);

// Reads the facts, decides, puts the decision into the environment and logs it (debug level). Called once at the
// top of main, before GTK starts and before any thread reads the environment.
RenderingDecision prepareRendering();

// Logs (debug level) which renderer GTK gives the application's first window, once it is realized.
void logFirstWindowRenderer(GtkApplication *application);

} // namespace quorvel::platform
