#pragma once

#include <map>
#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvel {

class PreviewFilePermissions;

// The "quorvel-resource" scheme of one WebKitWebContext. WebKit registers schemes per context, not per view, so the
// scheme is registered once and each request goes to the handler of the web view that made it; the random host of
// each run keeps the views' URLs apart as well. A request from a view with no handler is refused.
//
// WebKit has no stop callback for scheme requests. The router keeps only a weak reference to each pending request:
// WebKit holds the request while it wants the answer and lets it go when the page navigates away, aborts the
// fetch or the view is destroyed, and that release tells the handler the task was stopped. Answering a request
// WebKit has dropped does nothing. Main thread only.
class PreviewSchemeRouter
{
public:
    // The router of `context`, registering the scheme (secure and CORS-enabled, so a file:// page may fetch from
    // it) on first use: make that first call when the context is made, before any of its views loads a page. The
    // router lives as long as the context.
    static PreviewSchemeRouter &forContext(WebKitWebContext *context);

    // Sends the requests of `view` to `handler` until `detach` or the view's end. The router holds the handler
    // weakly: its owner (the web viewer) decides how long it lives.
    void attach(WebKitWebView *view, std::weak_ptr<PreviewFilePermissions> handler);
    void detach(WebKitWebView *view);

    PreviewSchemeRouter(const PreviewSchemeRouter &) = delete;
    PreviewSchemeRouter &operator=(const PreviewSchemeRouter &) = delete;
    ~PreviewSchemeRouter();

private:
    PreviewSchemeRouter() = default;

    std::shared_ptr<PreviewFilePermissions> handlerFor(WebKitWebView *view) const;

    std::map<WebKitWebView *, std::weak_ptr<PreviewFilePermissions>> m_routes;

    friend struct PreviewSchemeRouterAccess;
};

} // namespace quorvel
