#include "App/WebViewerModule.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Preview/InspectorServer.h"
#include "Preview/WebKitPreviewEngine.h"

namespace quorvel {

namespace {

using Hooks = DocumentWindowController::WebViewerHooks;

// The module's one entry point: it installs the web engine and fills in the hooks that make the viewers.
using EntryPoint = void (*)(Hooks *);
constexpr const char *entryPointName = "quorvelWebViewerHooks";

// Main thread only. The module is never unloaded: every web viewer runs its code.
std::optional<Hooks> s_moduleHooks;
bool s_loadFailed = false;
// A load started ahead of the first viewer: the libraries are mapped and bound on a thread of their own while the
// main thread reads the file and builds the window. Only the loading runs there; the entry point, which installs
// the web engine, runs on the main thread.
std::future<void *> s_earlyLoad;

std::vector<std::filesystem::path> moduleFolders()
{
    // The module-loading ui test points this at a folder without a loadable module.
    if (const char *folder = std::getenv("QUORVEL_TEST_MODULE_FOLDER"); folder && *folder) {
        return {folder};
    }
    const auto application = Bundle::applicationFolder();
    return {application, application / QUORVEL_MODULE_FOLDER};
}

std::filesystem::path modulePath()
{
    const auto folders = moduleFolders();
    std::error_code error;
    for (const auto &folder : folders) {
        if (std::filesystem::exists(folder / webViewerModuleFileName, error)) {
            return folder / webViewerModuleFileName;
        }
    }
    // Not found anywhere: loading the last place it could be gives the system's reason.
    return folders.back() / webViewerModuleFileName;
}

void reportLoadFailure(const std::filesystem::path &path, const std::string &reason)
{
    Log::error("webViewerModuleLoadFailed", [&] { return LogFields{{"module", path.string()}, {"error", reason}}; });
    platform::Alert::run(std::string("The web viewer module “") + webViewerModuleFileName + "” could not be loaded.",
                         reason +
                             "\n\nDocuments still open with their text, but previews, editor pages and media pages "
                             "stay empty until Quorvel is installed again.");
}

// Loads the module the first time it is asked for. After a failure it is not tried again in this run, so the
// alert comes once.
const Hooks *moduleHooks()
{
    if (s_moduleHooks) {
        return &*s_moduleHooks;
    }
    if (s_loadFailed) {
        return nullptr;
    }
    const auto path = modulePath();
    const auto started = std::chrono::steady_clock::now();
    const bool loadedEarly = s_earlyLoad.valid();
    if (loadedEarly) {
        // Its handle stays open for the run, like this one; when it failed, the load below gives the reason.
        s_earlyLoad.get();
    }
    // Every symbol is bound now, so a module that does not match the program fails here, not in the middle of a
    // viewer.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        s_loadFailed = true;
        reportLoadFailure(path, ::dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, entryPointName));
    if (!entry) {
        s_loadFailed = true;
        const std::string reason = ::dlerror();
        ::dlclose(handle);
        reportLoadFailure(path, reason);
        return nullptr;
    }
    Hooks hooks;
    try {
        entry(&hooks);
    } catch (const std::exception &error) {
        s_loadFailed = true;
        reportLoadFailure(path, error.what());
        return nullptr;
    }
    s_moduleHooks = std::move(hooks);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    Log::event("webViewerModuleLoaded", [&] {
        return LogFields{{"module", path.string()},
                         {"milliseconds", Log::decimal(std::round(elapsed.count()))},
                         {"early", loadedEarly ? "true" : "false"}};
    });
    return &*s_moduleHooks;
}

// Starts loading the module on a thread of its own, once; moduleHooks waits for it.
void loadModuleEarly()
{
    if (s_moduleHooks || s_loadFailed || s_earlyLoad.valid()) {
        return;
    }
    s_earlyLoad =
        std::async(std::launch::async, [path = modulePath()] { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); });
}

} // namespace

void prepareWebViewerEnvironment()
{
    WebKitPreviewEngine::prepareEnvironment();
    InspectorServer::prepare(AppConfiguration::webDebuggingEnabled());
}

DocumentWindowController::WebViewerHooks webViewerModuleHooks()
{
    return {
        [](bool javaScriptPreview, const std::string &previewName,
           const std::optional<std::filesystem::path> &documentURL) -> std::shared_ptr<ViewController> {
            const Hooks *hooks = moduleHooks();
            return hooks ? hooks->makePreview(javaScriptPreview, previewName, documentURL) : nullptr;
        },
        [](const EditorPage &editor, const std::string &type, const std::string &previewName,
           const std::shared_ptr<ViewController> &syntaxSource,
           const std::optional<std::filesystem::path> &documentURL) -> std::shared_ptr<ViewController> {
            const Hooks *hooks = moduleHooks();
            return hooks ? hooks->makeEditor(editor, type, previewName, syntaxSource, documentURL) : nullptr;
        },
        loadModuleEarly,
    };
}

} // namespace quorvel
