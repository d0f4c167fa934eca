#include "Platform/Workspace.h"

#include <gio/gio.h>

#include "Platform/GLibPtr.h"

namespace quorvel::platform::Workspace {

namespace {

std::function<bool(const std::string &)> &launcher()
{
    static std::function<bool(const std::string &)> installed;
    return installed;
}

} // namespace

bool open(const std::string &url)
{
    if (launcher()) {
        return launcher()(url);
    }
    // The caller logs the outcome; GIO's reason adds nothing the user can act on.
    GError *raw = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    return opened;
}

ScopedLauncher::ScopedLauncher(std::function<bool(const std::string &url)> replacement)
    : m_previous(std::move(launcher()))
{
    launcher() = std::move(replacement);
}

ScopedLauncher::~ScopedLauncher()
{
    launcher() = std::move(m_previous);
}

} // namespace quorvel::platform::Workspace
