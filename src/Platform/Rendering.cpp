/*
 * Turns facts about the machine into a renderer with a reason, and a renderer into environment
 * variables. Neither step touches the environment itself: the caller supplies the facts and the
 * lookup, and sets what comes back. The tests run from the user's wishes to the hardware, and the
 * first match wins.
 */
#include "Platform/Rendering.h"

namespace quorvel::platform {

RenderingDecision decideRendering(const GraphicsFacts &facts)
{
    if (facts.preference == "software") {
        return {Rendering::software, "preference"};
    }
    if (facts.preference == "hardware") {
        return {Rendering::toolkitDefault, "preference"};
    }
    if (facts.userChoseToolkitRenderer) {
        return {Rendering::toolkitDefault, "GSK_RENDERER or GDK_DEBUG"};
    }
    if (!facts.gpuDevice) {
        return {Rendering::software, "no GPU device"};
    }
    // Only X11 is asked this: a Wayland session with a GPU goes on to the toolkit's choice.
    if (facts.display == GraphicsFacts::Display::x11 && !facts.x11DirectRendering) {
        return {Rendering::software, "X server without direct rendering"};
    }
    return {Rendering::toolkitDefault, "GPU"};
}

std::vector<std::pair<std::string, std::string>>
renderingEnvironment(Rendering rendering, const std::function<std::string(const char *)> &current)
{
    if (rendering != Rendering::software) {
        return {};
    }
    std::vector<std::pair<std::string, std::string>> variables;
    // GTK would first try GL and say on the terminal that it could not.
    if (current("GSK_RENDERER").empty()) {
        variables.emplace_back("GSK_RENDERER", "cairo");
    }
    const std::string gdkDebug = current("GDK_DEBUG");
    if (gdkDebug.find("gl-disable") == std::string::npos) {
        // A GDK_DEBUG of "events" becomes "events,gl-disable".
        variables.emplace_back("GDK_DEBUG", gdkDebug.empty() ? "gl-disable" : gdkDebug + ",gl-disable");
    }
    return variables;
}

} // namespace quorvel::platform
