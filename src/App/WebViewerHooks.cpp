#include "App/WebViewerHooks.h"

#include "Configuration/AppConfiguration.h"
#include "Media/FFmpeg.h"
#include "Preview/EditorViewerFactory.h"
#include "Preview/InspectorServer.h"
#include "Preview/LocalHTMLViewController.h"
#include "Preview/WebKitPreviewEngine.h"

namespace quorvel {

DocumentWindowController::WebViewerHooks makeWebViewerHooks()
{
    WebKitPreviewEngine::install();
    // Before any media work: FFmpeg runs only behind the web viewers.
    limitFFmpegAllocations();
    // Sound and video edits are switched off in this build; the program the ui tests of the media pages start
    // turns them on.
    if (AppConfiguration::mediaEditsAllowedForTesting()) {
        LocalHTMLViewController::overrideMediaEditSwitches(true, true);
    }
    return {
        [](bool javaScriptPreview, const std::string &previewName,
           const std::optional<std::filesystem::path> &documentURL) -> std::shared_ptr<ViewController> {
            using Behavior = LocalHTMLViewController::ExternalLinkBehavior;
            return LocalHTMLViewController::create({
                .bridgeEnabled = false,
                .externalLinkBehavior = javaScriptPreview ? Behavior::blocked : Behavior::defaultBrowser,
                .dataMIMEType = std::nullopt,
                .javaScriptPreview = javaScriptPreview,
                .previewName = previewName,
                .inspectorStartsInElements = false,
                .documentURL = documentURL,
            });
        },
        [](const EditorPage &editor, const std::string &type, const std::string &previewName,
           const std::shared_ptr<ViewController> &syntaxSource,
           const std::optional<std::filesystem::path> &documentURL) -> std::shared_ptr<ViewController> {
            return AppConfiguration::makeEditorViewer(editor, type, previewName,
                                                      std::dynamic_pointer_cast<EditorPageSyntaxSource>(syntaxSource),
                                                      documentURL);
        },
        // Linked into the program: nothing to load ahead.
        nullptr,
    };
}

void installWebViewerHooks()
{
    InspectorServer::reportState();
    DocumentWindowController::setWebViewerHooks(makeWebViewerHooks());
}

} // namespace quorvel
