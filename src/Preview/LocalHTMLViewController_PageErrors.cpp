// The scripts every page gets, the page-error reports they post and the messages of plain previews.

#include "Preview/LocalHTMLViewController.h"

#include <cmath>

#include "Platform/UTF16.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

constexpr std::size_t originTextLimit = 300;
constexpr std::size_t exceptionCharacterLimit = 500;

// Reports the page's uncaught errors and unhandled rejections, and in plain previews the Internet resources that
// failed to load (the content rules block them until the user approves their origin). Every message carries the
// run of the load the script was made for. It runs before the page's own scripts, in the page's world.
constexpr const char *pageErrorTemplate = R"((() => {
    const run = %RUN%;
    const watchesInternetLoads = %WATCHES%;
    const handler = window.webkit.messageHandlers.previewException;
    const send = handler.postMessage.bind(handler);
    const originOf = (value) => {
        if (value === null || value === undefined || value === '') {
            return null;
        }
        try {
            const text = typeof Request !== 'undefined' && value instanceof Request ? value.url : String(value);
            const url = new URL(text, document.baseURI);
            return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
        } catch (error) {
            return null;
        }
    };
    const reportRemote = (value) => {
        const origin = originOf(value);
        if (origin) {
            send({run, origin});
        }
        return origin;
    };
    const failedFetches = new WeakMap();
    if (watchesInternetLoads) {
        window.addEventListener('error', (event) => {
            const target = event.target;
            if (target instanceof Element) {
                reportRemote(target.currentSrc || target.src || target.href);
            }
        }, true);
        const previousFetch = window.fetch;
        window.fetch = function (...args) {
            return previousFetch.apply(this, args).catch((error) => {
                if (error instanceof TypeError) {
                    const origin = reportRemote(args[0]);
                    if (origin) {
                        failedFetches.set(error, origin);
                    }
                }
                throw error;
            });
        };
        const requestURLs = new WeakMap();
        const previousOpen = XMLHttpRequest.prototype.open;
        XMLHttpRequest.prototype.open = function (...args) {
            if (!requestURLs.has(this)) {
                this.addEventListener('error', () => reportRemote(requestURLs.get(this)));
            }
            requestURLs.set(this, args[1]);
            return previousOpen.apply(this, args);
        };
    }
    const reportException = (value, fallback, line = 0, remote = null) => {
        let message;
        try {
            if (value && typeof value.name === 'string') {
                message = value.message ? value.name + ': ' + value.message : value.name;
            } else if (value === undefined) {
                message = fallback;
            } else {
                message = String(value);
            }
        } catch (error) {
            message = fallback;
        }
        message = String(message || fallback).replace(/[\r\n]+/g, ' ').slice(0, 500);
        send({run, message, line, remote});
    };
    window.addEventListener('error', (event) => {
        if (!(event instanceof ErrorEvent)) {
            return;
        }
        const line = event.filename === window.location.href ? event.lineno : 0;
        reportException(event.error, event.message || 'JavaScript exception', line);
    });
    window.addEventListener('unhandledrejection', (event) => {
        const reason = event.reason;
        const remote = reason !== null && typeof reason === 'object' ? failedFetches.get(reason) ?? null : null;
        reportException(reason, 'Unhandled promise rejection', 0, remote);
    });
})();)";

// A preview's references resolve against the base element of its run, in the preview scheme, while the page
// itself is a file: left alone, the history calls of a page that names its own address relatively ("#/2",
// "?view=all", its own file name) would name another origin and throw. This gives them the page's own address
// with what they change, as when the file is opened where it lies. Addresses of anything else are passed on as
// they are, and the web view's own checks still apply to everything; nothing is loaded here. It runs before the
// page's own scripts, in the page's world.
constexpr const char *sameDocumentHistoryTemplate = R"((() => {
    const base = %BASE%;
    const name = %NAME%;
    const prototype = window.History && History.prototype;
    const baseURI = Object.getOwnPropertyDescriptor(Node.prototype, 'baseURI')?.get;
    if (!prototype || !baseURI) {
        return;
    }
    const NativeURL = URL;
    const location = window.location;
    const apply = Reflect.apply;
    const decoded = (path) => {
        try {
            return decodeURIComponent(path);
        } catch (error) {
            return path;
        }
    };
    const own = new NativeURL(encodeURIComponent(name), base);
    // The address the page's own history gets for `url`, or `url` as it was when it names another document.
    const pageAddress = (url) => {
        if (apply(baseURI, document, []) !== base) {
            return url; // the page changed its base: the web view resolves against that
        }
        try {
            const here = new NativeURL(location.href);
            const reference = new NativeURL(own.href);
            reference.search = here.search;
            reference.hash = here.hash;
            const resolved = new NativeURL(url, reference.href);
            if (resolved.protocol !== own.protocol || resolved.host !== own.host || resolved.username ||
                resolved.password) {
                return url;
            }
            const path = decoded(resolved.pathname);
            if (path !== decoded(own.pathname) && path !== decoded(here.pathname)) {
                return url;
            }
            here.search = resolved.search;
            here.hash = resolved.hash;
            return here.href;
        } catch (error) {
            return url;
        }
    };
    for (const method of ['pushState', 'replaceState']) {
        const descriptor = Object.getOwnPropertyDescriptor(prototype, method);
        if (!descriptor || typeof descriptor.value !== 'function') {
            continue;
        }
        const native = descriptor.value;
        descriptor.value = {
            [method](data, unused) {
                const args = Array.prototype.slice.call(arguments);
                if (args.length > 2 && args[2] !== undefined && args[2] !== null && typeof args[2] !== 'symbol') {
                    args[2] = pageAddress(String(args[2]));
                }
                return apply(native, this, args);
            }
        }[method];
        Object.defineProperty(prototype, method, descriptor);
    }
})();)";

void replace(std::string &text, std::string_view placeholder, const std::string &value)
{
    text.replace(text.find(placeholder), placeholder.size(), value);
}

// An origin named by a field of a page message: a text of at most 300 bytes that is an http or https origin.
std::optional<PreviewInternetOrigin> originField(const nlohmann::json &body, const char *field)
{
    const auto found = body.find(field);
    if (found == body.end() || !found->is_string()) {
        return std::nullopt;
    }
    const auto &text = found->get_ref<const std::string &>();
    if (text.size() > originTextLimit) {
        return std::nullopt;
    }
    return PreviewInternetOrigin::make(text);
}

} // namespace

std::string LocalHTMLViewController::pageErrorScript(const std::string &run, bool watchesInternetLoads)
{
    std::string script = pageErrorTemplate;
    replace(script, "%RUN%", nlohmann::json(run).dump());
    replace(script, "%WATCHES%", watchesInternetLoads ? "true" : "false");
    return script;
}

std::string LocalHTMLViewController::sameDocumentHistoryScript(const std::string &baseURL,
                                                               const std::string &documentName)
{
    std::string script = sameDocumentHistoryTemplate;
    constexpr auto replacing = nlohmann::json::error_handler_t::replace; // a file name need not be UTF-8
    replace(script, "%BASE%", nlohmann::json(baseURL).dump(-1, ' ', false, replacing));
    replace(script, "%NAME%", nlohmann::json(documentName).dump(-1, ' ', false, replacing));
    return script;
}

const std::string &LocalHTMLViewController::previewScrollScript()
{
    static const std::string script =
        "(() => {\n\tlet x = 0, y = 0;\n\twindow.sthvPreviewScroll = (nextX, nextY) => {\n\t\twindow.scrollTo(nextX, "
        "nextY);\n\t\tx = window.scrollX; y = window.scrollY;\n\t};\n\twindow.addEventListener('scroll', () => "
        "{\n\t\tif (x === window.scrollX && y === window.scrollY) return;\n\t\tx = window.scrollX; y = "
        "window.scrollY;\n\t\twindow.webkit.messageHandlers.previewScroll.postMessage({x, y});\n\t}, {passive: "
        "true});\n})();";
    return script;
}

// ---- The scripts of the next load ----

void LocalHTMLViewController::installPageErrorReporting()
{
    m->pageErrorRun = Uuid::random().uppercaseString();
    m->pageErrorScript = UserScript{pageErrorScript(m->pageErrorRun, !bridgeEnabled()), ScriptWorld::page};
    if (capturesPageOutput()) {
        m->previewDiagnostics->beginRun();
    }
    installUserScripts();
}

// WebKit cannot list a web view's scripts: the viewer keeps them, the run's history script, the page-error script
// and then a script preview's output capture last.
void LocalHTMLViewController::installUserScripts()
{
    std::vector<UserScript> scripts = m->userScripts;
    if (m->historyScript) {
        scripts.push_back(*m->historyScript);
    }
    if (m->pageErrorScript) {
        scripts.push_back(*m->pageErrorScript);
    }
    if (const auto &capture = m->previewDiagnostics->captureScript(); capture && capturesPageOutput()) {
        scripts.push_back(*capture);
    }
    m->view->setUserScripts(scripts);
}

// ---- Messages ----

void LocalHTMLViewController::webViewDidReceiveScriptMessage(const std::string &handler, const std::string &body)
{
    if (m->isDisconnected) {
        return;
    }
    // Any frame of the page may post: whatever arrives is checked before it is believed.
    const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return;
    }
    if (handler == "previewException") {
        receivePreviewException(message);
    } else if (!bridgeEnabled() && handler == "previewScroll") {
        receivePreviewScroll(message);
    } else if (capturesPageOutput() && handler == "previewOutput") {
        m->previewDiagnostics->receiveOutput(message);
    } else if (bridgeEnabled()) {
        receiveBridgeMessage(message);
    }
}

void LocalHTMLViewController::receivePreviewException(const nlohmann::json &body)
{
    const auto run = body.find("run");
    if (run == body.end() || !run->is_string() || run->get_ref<const std::string &>() != m->pageErrorRun) {
        return; // a report of a page that is being replaced, or not from our script
    }
    if (const auto origin = originField(body, "origin")) {
        recordInternetRequest(*origin);
        return;
    }
    if (const auto remote = originField(body, "remote")) {
        const bool requested = std::find(m->requestedInternetOrigins.begin(), m->requestedInternetOrigins.end(),
                                         *remote) != m->requestedInternetOrigins.end();
        if (requested && !m->approvedInternetOrigins.count(*remote)) {
            return; // the failed Internet load that the user has not approved, already offered for approval
        }
    }
    const auto message = body.find("message");
    if (message == body.end() || !message->is_string() || message->get_ref<const std::string &>().empty()) {
        return;
    }
    const auto &text = message->get_ref<const std::string &>();
    const std::string shown = text == "Script error." ? "JavaScript exception"
                                                      : utf8(leadingCharacters(utf16(text), exceptionCharacterLimit));
    std::optional<std::int64_t> line;
    if (const auto found = body.find("line"); found != body.end() && found->is_number_integer()) {
        if (const auto value = found->get<std::int64_t>(); value > 0) {
            line = value;
        }
    }
    m->pageExceptionLine = line;
    m->pageExceptionMessage = (line ? "Line " + std::to_string(*line) + ":" : std::string("Script:")) + " " + shown;
    viewerErrorLogger().log(LogType::Error, "previewUncaughtException message=%{private}s", *m->pageExceptionMessage);
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::receivePreviewScroll(const nlohmann::json &body)
{
    if (!m->pageIsReady) {
        return;
    }
    for (const auto &[key, value] : body.items()) {
        if (!value.is_number()) {
            return;
        }
    }
    if (!body.contains("x") || !body.contains("y")) {
        return;
    }
    const double x = body["x"].get<double>();
    const double y = body["y"].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    m->values["Scroll"] = nlohmann::json{{"x", x}, {"y", y}};
    if (m_delegate) {
        m_delegate->viewerSetScroll(x, y);
    }
}

} // namespace quorvel
