/*
 * Checks the choice between the toolkit's own renderer and software drawing, and the environment
 * variables that carry it out. decideRendering turns a set of facts about the machine and the
 * user's wishes into a decision with a reason. renderingEnvironment then turns the decision into
 * variables to set, reading the current ones through a lookup function, so these tests neither
 * need a GPU nor touch the real environment.
 */
#include "Platform/Rendering.h"

#include <map>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

using Display = GraphicsFacts::Display;

// Software drawing only where the machine cannot draw on a GPU, and never against the user's own choice.
TEST(Rendering, SoftwareOnlyWhereNothingDrawsOnAGPU)
{
    struct Case
    {
        const char *name;
        GraphicsFacts facts;
        Rendering expected;
    };

    // An explicit "software" or "hardware" comes first, then variables the user set, then the
    // machine; an empty wish counts as "auto". The last flag, direct rendering, matters on X11:
    // with a GPU and that flag false, X11 gives software but Wayland keeps the default.
    const Case cases[] = {
        {"GPU on X11 with direct rendering", {"", false, true, Display::x11, true}, Rendering::toolkitDefault},
        {"GPU on Wayland", {"", false, true, Display::wayland, false}, Rendering::toolkitDefault},
        {"no GPU device (VM, Xvfb)", {"", false, false, Display::x11, false}, Rendering::software},
        {"no GPU device on Wayland", {"", false, false, Display::wayland, false}, Rendering::software},
        {"GPU, X server without DRI (VNC, Xvfb)", {"", false, true, Display::x11, false}, Rendering::software},
        {"user set GSK_RENDERER or GDK_DEBUG", {"", true, false, Display::x11, false}, Rendering::toolkitDefault},
        {"auto is the default", {"auto", false, false, Display::x11, false}, Rendering::software},
        {"asked for hardware", {"hardware", false, false, Display::x11, false}, Rendering::toolkitDefault},
        {"asked for software on a GPU", {"software", false, true, Display::wayland, true}, Rendering::software},
        {"asked for software over GSK_RENDERER", {"software", true, true, Display::x11, true}, Rendering::software},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto decision = decideRendering(entry.facts);
        EXPECT_EQ(decision.rendering, entry.expected);
        EXPECT_FALSE(decision.reason.empty());
    }
}

TEST(Rendering, SoftwareEnvironmentKeepsWhatTheUserSet)
{
    // Stands in for getenv. The returned function owns its copy of the map, and a missing variable
    // reads as an empty string.
    const auto lookup = [](std::map<std::string, std::string> environment) {
        return [environment](const char *name) {
            const auto found = environment.find(name);
            return found == environment.end() ? std::string() : found->second;
        };
    };
    using Variables = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(renderingEnvironment(Rendering::toolkitDefault, lookup({})), Variables{});

    const auto software = renderingEnvironment(Rendering::software, lookup({}));
    // Put into a map so the checks do not depend on the order of the variables.
    const std::map<std::string, std::string> set(software.begin(), software.end());
    EXPECT_EQ(set.at("GDK_DEBUG"), "gl-disable");
    EXPECT_EQ(set.at("GSK_RENDERER"), "cairo");

    // GDK_DEBUG keeps its other flags.
    const auto withFlags = renderingEnvironment(Rendering::software, lookup({{"GDK_DEBUG", "events"}}));
    const std::map<std::string, std::string> flagsSet(withFlags.begin(), withFlags.end());
    EXPECT_EQ(flagsSet.at("GDK_DEBUG"), "events,gl-disable");
    for (const auto &[name, value] : software) {
        SCOPED_TRACE(name);
        // A variable the user set is never overwritten.
        const auto again = renderingEnvironment(Rendering::software, lookup({{name, "user"}}));
        // Each variable in turn already holds "user". GSK_RENDERER must then be absent from the
        // result, since finding it would fail the name check below. GDK_DEBUG may appear because
        // it is a list of flags and is extended to "user,gl-disable".
        for (const auto &[otherName, otherValue] : again) {
            if (otherName == name) {
                EXPECT_EQ(name, "GDK_DEBUG");
                EXPECT_EQ(otherValue, "user,gl-disable");
            }
        }
    }
}

} // namespace
} // namespace quorvel::platform
