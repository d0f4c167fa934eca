/*
 * Writes log events that show how windows are grouped into tabs, which one is selected and where
 * each stands from front to back. snapshot gathers the document windows, sorts them into tab
 * groups and windows standing alone, and passes each set to logWindows, which splits it over
 * several events. reveal logs a single window together with its group. Both name windows through
 * windowID, so the same window can be followed from one event to the next.
 */
#include "Documents/TabTrace.h"

#include <algorithm>
#include <map>
#include <set>

#include "Documents/DocumentWindowController.h"
#include "Platform/AsciiCase.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel::TabTrace {

namespace {

constexpr size_t membersPerList = 32;
// Longer lists go on in further events: 30 windows give three, at offsets 0, 12 and 24, with 12,
// 12 and 6 members.
constexpr size_t windowsPerLine = 12;

// A window counts as a document window when its delegate is a DocumentWindowController; null or
// any other delegate gives null.
DocumentWindowController *documentController(const platform::Window *window)
{
    return window ? dynamic_cast<DocumentWindowController *>(window->delegate()) : nullptr;
}

// Each window's first position in the front-to-back order.
std::map<const platform::Window *, size_t> frontRanks()
{
    std::map<const platform::Window *, size_t> ranks;
    const auto ordered = platform::WindowSystem::shared().orderedWindows();
    for (size_t rank = 0; rank < ordered.size(); ++rank) {
        // try_emplace keeps the first entry, so a window listed twice has the rank nearer the
        // front.
        ranks.try_emplace(ordered[rank], rank);
    }
    return ranks;
}

// Gives "-" for a window missing from the ordered list, which keeps it distinct from rank 0, the
// frontmost.
std::string rank(const std::map<const platform::Window *, size_t> &ranks, const platform::Window &window)
{
    auto found = ranks.find(&window);
    return found == ranks.end() ? "-" : std::to_string(found->second);
}

// The window system has no occlusion of its own: a window counts as seen when it is on screen and not
// transparent.
bool isUnoccluded(const platform::Window &window)
{
    return window.isVisible() && window.alphaValue() > 0;
}

// The parts are the id, the tabbing mode as a number, the front rank, the alpha and the flags,
// split by slashes. A visible window with alpha 0 has the flag "V" alone; with alpha above 0 it
// has "VO".
std::string describe(const platform::Window &window, const std::map<const platform::Window *, size_t> &ranks)
{
    std::string flags;
    if (window.isVisible()) {
        flags += "V";
    }
    if (isUnoccluded(window)) {
        flags += "O";
    }
    if (window.isMiniaturized()) {
        flags += "M";
    }
    return windowID(&window) + "/" + std::to_string(static_cast<int>(window.tabbingMode())) + "/" +
           rank(ranks, window) + "/" + Log::decimal(window.alphaValue()) + "/" + flags;
}

void logWindows(const std::vector<platform::Window *> &windows, const std::string &phase,
                const std::map<const platform::Window *, size_t> &ranks, const platform::TabGroup *group)
{
    // An empty list logs nothing, so windows.front() below is never reached without a window. Each
    // event repeats the total count and its own offset, so the pieces can be put together again.
    for (size_t offset = 0; offset < windows.size(); offset += windowsPerLine) {
        Log::event("tabLayoutMembers", [&] {
            std::string members;
            const size_t end = std::min(windows.size(), offset + windowsPerLine);
            for (size_t index = offset; index < end; ++index) {
                members += (index == offset ? "" : " ") + describe(*windows[index], ranks);
            }
            return LogFields{{"phase", phase},
                             {"group", group ? windowID(windows.front()) : "standalone"},
                             {"selected", group ? windowID(group->selectedWindow()) : "-"},
                             {"tabBar", group && group->isTabBarVisible() ? "true" : "false"},
                             {"count", std::to_string(windows.size())},
                             {"offset", std::to_string(offset)},
                             {"members", members}};
        });
    }
}

} // namespace

std::string id(const std::optional<std::string> &identifier)
{
    if (!identifier) {
        return "-";
    }
    // substr stops at the end of the text, so an identifier shorter than eight characters is used
    // whole.
    return asciiUppercase(std::string_view(*identifier).substr(0, 8));
}

std::string windowID(const platform::Window *window)
{
    if (!window) {
        return "-";
    }
    auto *controller = documentController(window);
    // The number keeps windows apart even without an identifier: "1A2B3C4D#7" for a document
    // window, "-#7" for another.
    const std::string prefix = controller ? id(controller->state().windowID) : "-";
    return prefix + "#" + std::to_string(window->number());
}

std::string memberIDs(const std::vector<platform::Window *> &windows)
{
    std::string text;
    for (size_t index = 0; index < windows.size() && index < membersPerList; ++index) {
        text += (index == 0 ? "" : " ") + windowID(windows[index]);
    }
    if (windows.size() > membersPerList) {
        text += " …";
    }
    return text;
}

void snapshot(const std::string &phase, const std::optional<std::vector<platform::Window *>> &windows,
              const std::vector<platform::Window *> &targets)
{
    auto &system = platform::WindowSystem::shared();
    std::vector<platform::Window *> kept;
    // Goes through both lists by pointer, without copying them. The targets are added even when
    // the caller's windows leave them out; a window in both lists appears twice in kept and is
    // sorted out below.
    for (const auto *list : {windows ? &*windows : &system.windows(), &targets}) {
        for (platform::Window *window : *list) {
            if (documentController(window)) {
                kept.push_back(window);
            }
        }
    }
    // Taken once, so all member events of this snapshot use the same order.
    const auto ranks = frontRanks();
    Log::event("tabLayout", [&] {
        return LogFields{{"phase", phase},
                         {"key", windowID(system.keyWindow())},
                         {"main", windowID(system.mainWindow())},
                         {"targets", memberIDs(targets)}};
    });
    std::set<const platform::Window *> handledWindows;
    std::set<const platform::TabGroup *> handledGroups;
    std::vector<platform::Window *> standalone;
    for (platform::Window *window : kept) {
        if (!handledWindows.insert(window).second) {
            continue;
        }
        const platform::TabGroup *group = window->tabGroup();
        // A group with a single window shows no tabs together, so that window is logged as
        // standing alone.
        if (group && group->windows().size() >= 2) {
            // Several kept windows can belong to one group, which is logged once. All its windows
            // are listed, including those the caller did not name.
            if (handledGroups.insert(group).second) {
                logWindows(group->windows(), phase, ranks, group);
            }
        } else {
            standalone.push_back(window);
        }
    }
    logWindows(standalone, phase, ranks, nullptr);
}

void reveal(const platform::Window &window, const std::string &reason, double previousAlpha)
{
    Log::event("tabWindowRevealed", [&] {
        const platform::TabGroup *group = window.tabGroup();
        const auto ranks = frontRanks();
        // A window without a group is listed as its own only member. The const_cast is there
        // because memberIDs takes pointers to non-const windows; it only reads them.
        std::vector<platform::Window *> members =
            group ? group->windows() : std::vector<platform::Window *>{const_cast<platform::Window *>(&window)};
        return LogFields{{"window", windowID(&window)},
                         {"reason", reason},
                         {"previousAlpha", Log::decimal(previousAlpha)},
                         {"visible", window.isVisible() ? "true" : "false"},
                         {"unoccluded", isUnoccluded(window) ? "true" : "false"},
                         {"frontRank", rank(ranks, window)},
                         {"selected", group ? windowID(group->selectedWindow()) : "-"},
                         {"members", memberIDs(members)}};
    });
}

} // namespace quorvel::TabTrace
