#pragma once

#include <memory>

#include "Platform/GLibPtr.h"
#include "Preview/LocalHTMLWebView.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentFilterStore WebKitUserContentFilterStore;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace quorvel {

// The web viewers' engine on WebKitGTK: one web context for the application, on which the "quorvel-resource"
// scheme is registered once; per web view its own user content manager; an ephemeral network session that
// refuses cookies per preview, and one such session that all editor pages share; the content-rule store under
// $XDG_CACHE_HOME/quorvel/content-rules/. Made after GTK is initialised; main thread only.
class WebKitPreviewEngine final : public PreviewWebEngine
{
public:
    WebKitPreviewEngine();
    ~WebKitPreviewEngine() override;
    WebKitPreviewEngine(const WebKitPreviewEngine &) = delete;
    WebKitPreviewEngine &operator=(const WebKitPreviewEngine &) = delete;

    // Makes the engine and installs it for every web viewer.
    static void install();
    // Chooses how web pages are painted, from what the machine offers. Called at the start of main, before any
    // thread runs: it may set the environment WebKit reads.
    static void prepareEnvironment();

    std::unique_ptr<LocalHTMLWebView> makeWebView(std::weak_ptr<PreviewFilePermissions> schemeHandler) override;
    void compileContentRuleList(
        const std::string &identifier, const std::string &json,
        std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)> completion) override;
    void removeContentRuleList(const std::string &identifier,
                               std::function<void(std::optional<Error>)> completion) override;
    std::unique_ptr<PreviewTimer> schedule(double seconds, bool repeats, std::function<void()> job) override;

    // The application's web context, made on first use.
    WebKitWebContext *context();

private:
    WebKitUserContentFilterStore *store();

    // Released in reverse: the editor pages' session and the store before the context.
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentFilterStore> m_store;
    GObjectPtr<WebKitNetworkSession> m_editorPageSession;
};

} // namespace quorvel
