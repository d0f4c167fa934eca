/*
 * Opens links and folders through GIO and asks the desktop's file manager over D-Bus to show
 * files. Showing files tries the file manager first and falls back to opening the folder; opening
 * a folder goes the other way round. Launches consult launcher() first, and a function installed
 * there takes the place of GIO. Failures travel as an optional reason, with absence meaning
 * success.
 */
#include "Platform/Workspace.h"

#include <gio/gio.h>

#include "Platform/GLibPtr.h"
#include "Platform/Log.h"

namespace quorvel::platform::Workspace {

namespace {

// The one slot shared by open, launchFolder and ScopedLauncher; while it is empty, GIO does the
// launch.
std::function<bool(const std::string &)> &launcher()
{
    static std::function<bool(const std::string &)> installed;
    return installed;
}

// Opens the folder in the application the user chose for folders; answers why not when it could not.
std::optional<std::string> launchFolder(const std::filesystem::path &folder)
{
    // g_filename_to_uri refuses a relative path, which then ends as "no URI".
    const GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (!uri) {
        return "no URI";
    }
    if (launcher()) {
        return launcher()(uri.get()) ? std::nullopt : std::optional<std::string>("refused");
    }
    GError *raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
        return std::nullopt;
    }
    const GErrorPtr error(raw);
    return error ? error->message : "no application";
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

// The current launcher is moved into m_previous before the body installs the new one, and the
// destructor puts it back.
ScopedLauncher::ScopedLauncher(std::function<bool(const std::string &url)> replacement)
    : m_previous(std::move(launcher()))
{
    launcher() = std::move(replacement);
}

ScopedLauncher::~ScopedLauncher()
{
    launcher() = std::move(m_previous);
}

void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path> &urls, FileManagerCompletion completion)
{
    // With nothing to show, the completion is not called.
    if (urls.empty()) {
        return;
    }
    // The folder is copied out now because the answer comes after this function returns. For
    // /a/x.png and /b/y.png it is /a, so the fallback shows the first file's folder alone.
    callFileManager("ShowItems", urls,
                    [folder = urls.front().parent_path(), completion = std::move(completion)](const auto &failure) {
                        std::optional<std::string> outcome = failure ? launchFolder(folder) : std::nullopt;
                        if (outcome) {
                            Log::error("fileManagerUnavailable", {{"error", *outcome}});
                        }
                        if (completion) {
                            completion(outcome);
                        }
                    });
}

// The completion is called without a test for emptiness, so callers must pass a callable one.
void callFileManager(const std::string &method, const std::vector<std::filesystem::path> &urls,
                     FileManagerCompletion completion)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto &url : urls) {
        if (const GCharPtr uri{g_filename_to_uri(url.c_str(), nullptr, nullptr)}) {
            g_variant_builder_add(&builder, "s", uri.get());
        }
    }
    GError *raw = nullptr;
    const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        const GErrorPtr error(raw);
        // g_variant_new would have consumed the builder; on this path it has to be released by
        // hand.
        g_variant_builder_clear(&builder);
        const std::string failure = error ? error->message : "no session bus";
        // Deferred to the main loop so the completion runs after this function returns, as it does
        // when a call was made. The callback owns the pair and frees it.
        g_idle_add_once(
            [](gpointer data) {
                const std::unique_ptr<std::pair<FileManagerCompletion, std::string>> call(
                    static_cast<std::pair<FileManagerCompletion, std::string> *>(data));
                call->first(call->second);
            },
            new std::pair<FileManagerCompletion, std::string>(std::move(completion), failure));
        return;
    }
    // The call is given up after 5000 milliseconds, and the completion then receives that as a
    // failure.
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        method.c_str(), g_variant_new("(ass)", &builder, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject *source, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<FileManagerCompletion> done(static_cast<FileManagerCompletion *>(data));
            GError *answer = nullptr;
            const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &answer));
            const GErrorPtr error(answer);
            if (reply) {
                (*done)(std::nullopt);
                return;
            }
            const GCharPtr remote(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
            (*done)(remote ? std::string(remote.get()) : error ? std::string(error->message) : "no answer");
        },
        new FileManagerCompletion(std::move(completion)));
}

// When the launch works, the completion runs before this function returns; otherwise it runs later
// with the file manager's answer, and the launch's own reason is dropped.
void openFolder(const std::filesystem::path &folder, FileManagerCompletion completion)
{
    if (!launchFolder(folder)) {
        completion(std::nullopt);
        return;
    }
    callFileManager("ShowFolders", {folder}, std::move(completion));
}

std::string fileManagerFailureText(const std::filesystem::path &item)
{
    return "No file manager answered. Open “" + item.parent_path().string() +
           "” in a file manager of your choice to see “" + item.filename().string() + "”.";
}

} // namespace quorvel::platform::Workspace
