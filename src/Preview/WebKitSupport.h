#pragma once

// Helpers shared by the WebKitGTK parts of the web viewer: callbacks that WebKit calls, and script results.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <webkit/webkit.h>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Logger.h"
#include "Preview/LocalHTMLWebView.h"
#include "Viewers/ViewController.h"

namespace quorvel::webkitsupport {

// Runs a callback that WebKit or GLib calls: no exception may cross back into C.
template <typename Function>
inline void guarded(const char *where, Function &&function)
{
    try {
        function();
    } catch (const std::exception &error) {
        viewerErrorLogger().log(LogType::Error, "webViewCallbackFailed callback=%{public}s error=%{public}s", where,
                                error.what());
    }
}

inline Error errorFrom(const GError *error)
{
    if (!error) {
        return Error("WebKitError", 0, "Unknown WebKit error");
    }
    return Error(g_quark_to_string(error->domain), error->code, error->message ? error->message : "");
}

// A completion waiting for WebKit, passed as the callback's data; WebKit always calls back once.
template <typename Completion>
gpointer heldCompletion(Completion completion)
{
    return new Completion(std::move(completion));
}

template <typename Completion>
std::unique_ptr<Completion> takeCompletion(gpointer data)
{
    return std::unique_ptr<Completion>(static_cast<Completion *>(data));
}

using ScriptCompletion = std::function<void(ScriptResult)>;

inline ScriptResult scriptResult(JSCValue *value, GError *raw)
{
    GErrorPtr error(raw);
    GObjectPtr<JSCValue> held(value);
    if (!held) {
        return errorFrom(error.get());
    }
    if (jsc_value_is_undefined(held.get())) {
        return std::optional<std::string>();
    }
    GCharPtr json(jsc_value_to_json(held.get(), 0));
    return json ? std::optional<std::string>(json.get()) : std::nullopt;
}

// A script run in `world` (null: the page's own); `where` names it in the log if its completion throws.
inline void evaluateScript(WebKitWebView *view, const char *world, const char *where, const std::string &script,
                           ScriptCompletion completion)
{
    struct Held
    {
        const char *where;
        ScriptCompletion completion;
    };

    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, world, nullptr, nullptr,
        +[](GObject *object, GAsyncResult *result, gpointer data) {
            auto held = takeCompletion<Held>(data);
            GError *error = nullptr;
            JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            auto answer = scriptResult(value, error);
            guarded(held->where, [&] { held->completion(std::move(answer)); });
        },
        heldCompletion(Held{where, std::move(completion)}));
}

// A function body called with `arguments` (a floating dictionary variant, or null) in `world`.
inline void callAsyncFunction(WebKitWebView *view, const char *world, const char *where, const std::string &body,
                              GVariant *arguments, ScriptCompletion completion)
{
    struct Held
    {
        const char *where;
        ScriptCompletion completion;
    };

    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, arguments, world, nullptr, nullptr,
        +[](GObject *object, GAsyncResult *result, gpointer data) {
            auto held = takeCompletion<Held>(data);
            GError *error = nullptr;
            JSCValue *value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
            auto answer = scriptResult(value, error);
            guarded(held->where, [&] { held->completion(std::move(answer)); });
        },
        heldCompletion(Held{where, std::move(completion)}));
}

} // namespace quorvel::webkitsupport
