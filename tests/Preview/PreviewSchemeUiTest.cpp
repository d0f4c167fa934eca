/*
 * Checks the preview scheme in a real WebKitGTK web view, with real files, fetches and content
 * filters. Each test loads a page that the handler has rewritten, runs JavaScript in it through
 * run(), and compares what the script saw with the handler's rows. WebKit answers through the GLib
 * main loop, so the tests spin that loop until a condition holds instead of blocking. The web
 * context is shared by all tests, while the view, the session, the handler and the folders are
 * made anew for each one.
 */
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Platform/GLibPtr.h"
#include "Platform/Logger.h"
#include "Platform/UTF16.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewInternetOrigin.h"
#include "Preview/PreviewSchemeRouter.h"
#include "Support/MainLoop.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using test::spinFor;
using test::spinUntil;

namespace fs = std::filesystem;
using Scope = PreviewFilePermissions::Scope;
using State = PreviewFilePermissions::FileRequest::State;

// Set once in main(), before the tests start. Without a display SetUp skips each test, as no
// window could be made.
bool g_hasDisplay = false;

// A request of the test's own scheme "quorvel-probe", held with a strong reference instead of being answered.
WebKitURISchemeRequest *g_heldRequest = nullptr;

// One application-wide context, as in the program: the scheme is registered on it once (and the probe scheme
// beside it, before any web process starts).
WebKitWebContext *sharedContext()
{
    // Made on the first call and kept until the program ends. The initializer of a static runs
    // only once, so neither scheme can be registered twice on the context.
    static WebKitWebContext *context = [] {
        auto *made = webkit_web_context_new();
        PreviewSchemeRouter::forContext(made);
        webkit_web_context_register_uri_scheme(
            made, "quorvel-probe",
            [](WebKitURISchemeRequest *request, gpointer) {
                // The extra reference keeps the request usable after this callback returns. The
                // test that takes it must release it and set the pointer back to null.
                g_heldRequest = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
            },
            nullptr, nullptr);
        return made;
    }();
    return context;
}

// A web view showing a document's page through a preview run: the page is rewritten by the handler and loaded
// from a file in a folder of its own, as the preview host does.
class PreviewSchemeUiTest : public ::testing::Test
{
protected:
    // Lays out one file for each scope: a.txt in the page's folder, sub/b.txt below it and
    // secret.txt in the parent. Then it makes the view and attaches a new handler to it.
    void SetUp() override
    {
        // Skipping ends SetUp here, but TearDown still runs. That is why view and window start as
        // null and are tested there.
        if (!g_hasDisplay) {
            GTEST_SKIP() << "no display";
        }
        site = root.path() / "site";
        fs::create_directories(site / "sub");
        write(site / "a.txt", "granted");
        write(site / "sub" / "b.txt", "decided");
        write(root.path() / "secret.txt", "SECRET");

        session.reset(webkit_network_session_new_ephemeral());
        // A new widget has a floating reference. Sinking it gives the fixture a reference of its
        // own, separate from the one the window takes, so the view outlives the window until
        // TearDown releases it.
        view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(),
                                                              "network-session", session.get(), nullptr)));
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        gtk_window_present(GTK_WINDOW(window));
        // The callback writes to finishedLoads in the fixture through a plain pointer, so the view
        // has to be gone before the fixture is destroyed.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) {
                                 ++*static_cast<int *>(data);
                             }
                         }),
                         &finishedLoads);

        handler = PreviewFilePermissions::create(PreviewFilePermissions::Policy::preview, true);
        PreviewSchemeRouter::forContext(sharedContext()).attach(view, handler);
    }

    // The window goes first and lets go of the view, then the fixture drops its own reference.
    // Spinning the loop afterwards lets outstanding work finish while the handler and folders
    // still exist.
    void TearDown() override
    {
        if (window) {
            gtk_window_destroy(GTK_WINDOW(window));
        }
        if (view) {
            g_object_unref(view);
        }
        spinFor(std::chrono::milliseconds(50));
    }

    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // next line runs. Binary mode keeps the bytes as given.
    static void write(const fs::path &path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    void loadPage(std::string_view html = "<!doctype html><html><head><title>page</title></head><body>p</body></html>")
    {
        const auto page = handler->beginRun(site / "index.html", utf16(html));
        const fs::path file = previewFolder.path() / "preview.html";
        write(file, utf8(page));
        // Earlier loads have raised the counter already, so the wait is for a value above this one
        // and not for a fixed number.
        const int before = finishedLoads;
        GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
        webkit_web_view_load_uri(view, uri.get());
        ASSERT_TRUE(spinUntil([&] { return finishedLoads > before; }));
    }

    // Runs `body` as an async function in the page and gives its result as JSON (or "error: …").
    std::string run(const std::string &body, int milliseconds = 10000)
    {
        // Holds the answer between the callback and the waiting loop. An empty text alone couldn't
        // tell "not yet" from "done", hence the flag.
        struct Result
        {
            bool done = false;
            std::string text;
        };

        // Shared ownership matters on a timeout: run() returns, but WebKit may still call back
        // later. The callback has its own copy, allocated at the end of the call, so the result it
        // writes to still exists.
        auto result = std::make_shared<Result>();
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject *object, GAsyncResult *asyncResult, gpointer data) {
                // Takes over the allocated copy, so it is freed on every way out of the callback.
                std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result> *>(data));
                GError *error = nullptr;
                JSCValue *value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), asyncResult, &error);
                if (value) {
                    // A value that has no JSON form, such as undefined, gives null here. Strings
                    // keep their JSON quotes, which is why the tests expect "\"granted\"" and not
                    // the bare word.
                    GCharPtr json(jsc_value_to_json(value, 0));
                    (*held)->text = json ? json.get() : "undefined";
                    g_object_unref(value);
                } else {
                    (*held)->text = std::string("error: ") + error->message;
                    g_error_free(error);
                }
                (*held)->done = true;
            },
            new std::shared_ptr<Result>(result));
        // The callback is delivered by the main loop, so waiting without spinning it would never
        // end.
        if (!spinUntil([&] { return result->done; }, std::chrono::milliseconds(milliseconds))) {
            return "timed out";
        }
        return result->text;
    }

    // Returns the first match. Rows are listed newest first, so for a file requested several times
    // this is the latest request.
    std::optional<PreviewFilePermissions::FileRequest> rowFor(const fs::path &file) const
    {
        for (const auto &row : handler->fileRequests()) {
            if (row.file == file) {
                return row;
            }
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order: the handler goes first, and the log and folders
    // outlast it.
    LogCapture log;
    test::TemporaryFolder root;
    test::TemporaryFolder previewFolder;
    fs::path site;
    GObjectPtr<WebKitNetworkSession> session;
    WebKitWebView *view = nullptr;
    GtkWidget *window = nullptr;
    int finishedLoads = 0;
    std::shared_ptr<PreviewFilePermissions> handler;
};

TEST_F(PreviewSchemeUiTest, APageFetchesGrantedFilesIsRefusedOthersAndWaitsForADecision)
{
    loadPage();
    EXPECT_EQ(run("return await (await fetch('a.txt')).text();"), "\"granted\"");

    // Refused at once: a stopped scope, and a path outside every scope.
    handler->stop({Scope::parent});
    // URL is a placeholder that is replaced by a quoted path for each try. The script returns the
    // name of the error, so a refusal shows up as fetch's TypeError.
    const std::string refused = "try { await fetch(URL); return 'loaded'; } catch (e) { return e.name; }";
    EXPECT_EQ(run(std::regex_replace(refused, std::regex("URL"), "'../secret.txt'")), "\"TypeError\"");
    // A path that starts with "/" drops the markers of the base URL and so means a place below the
    // file system root, outside the scopes of this page.
    EXPECT_EQ(run(std::regex_replace(refused, std::regex("URL"), "'/etc/hostname'")), "\"TypeError\"");
    EXPECT_EQ(rowFor(root.path() / "secret.txt"), std::nullopt) << "refused before it became a request";

    // The subfolder needs a decision: the fetch stays pending until the user grants it.
    run("window.pending = fetch('sub/b.txt').then(r => r.text()); return 0;");
    // The fetch reaches the handler some time after run() has returned, so the prompt must be
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return handler->nextPrompt().has_value(); }));
    EXPECT_EQ(handler->nextPrompt()->message, "Waiting for 1 local request");
    EXPECT_EQ(rowFor(site / "sub" / "b.txt")->state, State::waiting);
    // The race gives the fetch 300 ms to settle. The string "pending" wins only if no answer came
    // in that time.
    EXPECT_EQ(
        run("return await Promise.race([window.pending, new Promise(r => setTimeout(() => r('pending'), 300))]);"),
        "\"pending\"");
    handler->grant(Scope::subfolders);
    // The promise was stored on window, so it outlives the call that created it and can be awaited
    // from this one.
    EXPECT_EQ(run("return await window.pending;"), "\"decided\"");
    EXPECT_EQ(rowFor(site / "sub" / "b.txt")->state, State::loaded);
    EXPECT_EQ(handler->nextPrompt(), std::nullopt);
}

// Looks at the headers through their effects in the browser: which scripts run, what the page may
// read and how often a file is loaded.
TEST_F(PreviewSchemeUiTest, ResponseHeadersReachThePage)
{
    write(site / "data.txt", "window.ran = 'text';");
    write(site / "code.js", "window.ran = 'script';");
    write(site / "module.mjs", "export const value = 42;");
    // Only the eight signature bytes, so there is no picture to decode. The test needs the load,
    // not the image.
    write(site / "image.png", std::string("\x89PNG\r\n\x1A\n", 8));
    loadPage();
    // SRC is replaced by a file name. A script that ran reports window.ran, so the result also
    // tells which file was executed.
    const std::string load = "return await new Promise(done => { const s = document.createElement('script');"
                             " s.src = SRC; s.onload = () => done('ran ' + window.ran);"
                             " s.onerror = () => done('refused'); document.head.append(s); });";
    // "nosniff": text is not run as a script.
    EXPECT_EQ(run(std::regex_replace(load, std::regex("SRC"), "'data.txt'")), "\"refused\"");
    EXPECT_EQ(run(std::regex_replace(load, std::regex("SRC"), "'code.js'")), "\"ran script\"");
    // "Access-Control-Allow-Origin": the file:// page (origin "null") may fetch and import.
    EXPECT_EQ(run("return (await fetch('a.txt')).type;"), "\"cors\"");
    // Module imports are always fetched under the cross-origin rules, so this fails without the
    // allow header even where a classic script would load.
    EXPECT_EQ(run("return (await import('./module.mjs')).value;"), "42");
    // "no-store": every load reads the file again.
    run("for (let i = 0; i < 2; ++i) { await new Promise(done => { const image = new Image();"
        " image.onload = image.onerror = done; image.src = 'image.png'; document.body.append(image); }); }"
        " return 0;");
    // Counts the finished rows of the image. On a preview page each request has its own row, so an
    // answer taken from a cache would leave only one.
    int imageLoads = 0;
    for (const auto &row : handler->fileRequests()) {
        imageLoads += row.file == site / "image.png" && row.state == State::loaded ? 1 : 0;
    }
    EXPECT_EQ(imageLoads, 2);
}

// A filter must stop a scheme load before the handler hears of it, and must leave other files of
// the same folder alone.
TEST_F(PreviewSchemeUiTest, ContentFiltersApplyToSchemeLoads)
{
    const fs::path store = root.path() / "filters";
    GObjectPtr<WebKitUserContentFilterStore> filters(webkit_user_content_filter_store_new(store.c_str()));
    std::string rules = R"([{"trigger": {"url-filter": "blocked\\.txt"}, "action": {"type": "block"}})";
    // The Internet origins' filters must compile in WebKit's own dialect too.
    for (const char *url : {"http://[::1]:8080/", "https://a.b/", "http://127.0.0.1:3000/"}) {
        // The pattern goes into a JSON string, where a backslash has to be written twice; "\\." in
        // the pattern becomes "\\\\." in the rules. These rules undo earlier blocks for their own
        // addresses only, so blocked.txt stays blocked.
        rules += R"(, {"trigger": {"url-filter": ")" +
                 std::regex_replace(PreviewInternetOrigin::make(url)->urlFilter(), std::regex(R"(\\)"), R"(\\)") +
                 R"("}, "action": {"type": "ignore-previous-rules"}})";
    }
    rules += "]";

    // Filled in by the save callback through a plain pointer. It stays in scope because the test
    // spins the loop until done is set.
    struct Saved
    {
        bool done = false;
        WebKitUserContentFilter *filter = nullptr;
        std::string error;
    } saved;

    GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
    webkit_user_content_filter_store_save(
        filters.get(), "test", source.get(), nullptr,
        [](GObject *object, GAsyncResult *result, gpointer data) {
            auto *state = static_cast<Saved *>(data);
            GError *error = nullptr;
            state->filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
            if (error) {
                state->error = error->message;
                g_error_free(error);
            }
            state->done = true;
        },
        &saved);
    ASSERT_TRUE(spinUntil([&] { return saved.done; }));
    // Compiling the rules can fail, for example on a pattern that WebKit doesn't support; the
    // message then shows WebKit's reason.
    ASSERT_TRUE(saved.filter) << saved.error;
    // The content manager keeps a reference of its own, so the one from the save can be released
    // right after. It must be added before the page loads to apply to its requests.
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), saved.filter);
    webkit_user_content_filter_unref(saved.filter);

    write(site / "blocked.txt", "should not load");
    loadPage();
    EXPECT_EQ(run("try { await fetch('blocked.txt'); return 'loaded'; } catch (e) { return e.name; }"),
              "\"TypeError\"");
    EXPECT_EQ(rowFor(site / "blocked.txt"), std::nullopt) << "blocked before it reached the handler";
    EXPECT_EQ(run("return await (await fetch('a.txt')).text();"), "\"granted\"");
}

TEST_F(PreviewSchemeUiTest, RequestsThePageDropsAreStoppedAndLateAnswersAreHarmless)
{
    loadPage();
    // An aborted fetch: WebKit lets the request go, and the handler records it as canceled.
    run("window.aborter = new AbortController();"
        " window.aborted = fetch('sub/b.txt', {signal: window.aborter.signal}).catch(e => e.name); return 0;");
    // The abort has to hit a request the handler already holds. Aborting earlier could end the
    // fetch before it ever reached the scheme.
    ASSERT_TRUE(spinUntil([&] { return handler->liveRequestCount() == 1; }));
    EXPECT_EQ(run("window.aborter.abort(); return await window.aborted;"), "\"AbortError\"");
    // The page learns of the abort at once, but the handler is told through the main loop, so the
    // live count falls a little later.
    ASSERT_TRUE(spinUntil([&] { return handler->liveRequestCount() == 0; }));
    EXPECT_EQ(rowFor(site / "sub" / "b.txt")->state, State::canceled);
    handler->grant(Scope::subfolders); // nothing is waiting: no grant, nothing answered
    EXPECT_FALSE(handler->grants().contains(Scope::subfolders));

    // Navigating away drops a waiting request as well; the grant that follows answers nothing.
    write(site / "sub" / "c.txt", "late");
    // The script doesn't await the fetch, so run() returns while the request is still waiting for
    // a decision.
    run("fetch('sub/c.txt'); return 0;");
    ASSERT_TRUE(spinUntil([&] { return handler->liveRequestCount() == 1; }));
    webkit_web_view_load_uri(view, "about:blank");
    ASSERT_TRUE(spinUntil([&] { return handler->liveRequestCount() == 0; }));
    EXPECT_EQ(rowFor(site / "sub" / "c.txt")->state, State::canceled);

    // A request WebKit already dropped, kept alive and answered late (twice): nothing happens. (A page load of the
    // test's own scheme, left for another page before it is answered.)
    webkit_web_view_load_uri(view, "quorvel-probe://x/held");
    ASSERT_TRUE(spinUntil([&] { return g_heldRequest != nullptr; }));
    webkit_web_view_load_uri(view, "about:blank");
    // Gives WebKit time to drop the held request before it is answered. There is no signal for
    // this that the test could wait on.
    spinFor(std::chrono::milliseconds(200));
    // The stream reads directly from the literal, which lives as long as the program, so no
    // function to free it is given.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data("late", 4, nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), 4));
    webkit_uri_scheme_request_finish_with_response(g_heldRequest, response.get());
    GErrorPtr again(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "twice"));
    webkit_uri_scheme_request_finish_error(g_heldRequest, again.get());
    // Releases the reference taken in the scheme callback and clears the pointer, so that a later
    // wait cannot see the old request.
    g_object_unref(g_heldRequest);
    g_heldRequest = nullptr;
    spinFor(std::chrono::milliseconds(100));
    loadPage();
    EXPECT_EQ(run("return await (await fetch('a.txt')).text();"), "\"granted\"") << "the web view still works";
}

TEST_F(PreviewSchemeUiTest, ServesTwoHundredSmallFilesToOnePage)
{
    fs::create_directories(site / "many");
    const std::string content(4096, 'x');
    for (int i = 0; i < 200; ++i) {
        write(site / "many" / (std::to_string(i) + ".txt"), content);
    }
    // The grant is restored before the run begins and is kept by it. The 200 files in the
    // subfolder are therefore read without a prompt.
    PreviewFilePermissions::Decisions decisions;
    decisions.grants = {Scope::subfolders};
    handler->restoreDecisions(decisions);
    loadPage();
    // Eight at a time, as a page's loader would: the handler keeps at most 128 requests live and refuses more.
    const auto started = std::chrono::steady_clock::now();
    // Eight workers share one counter. Nothing is awaited between testing and raising it, so no
    // number is fetched twice, and each worker has one fetch open at a time. At most eight
    // requests are live, far below the limit.
    const std::string total =
        run("let total = 0, next = 0;"
            " const worker = async () => { while (next < 200) { const i = next++;"
            " const text = await (await fetch(`many/${i}.txt`)).text(); total += text.length; } };"
            " await Promise.all(Array.from({length: 8}, worker)); return total;");
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    // 200 files of 4,096 bytes make 819,200 characters. The result is a JSON number, so it has no
    // quotes.
    EXPECT_EQ(total, std::to_string(200 * 4096));
    // The time is only recorded and printed. No limit is checked, so a slow machine doesn't fail
    // the test.
    RecordProperty("milliseconds", std::to_string(elapsed.count()));
    std::printf("200 files of 4 KB: %.0f ms\n", elapsed.count());
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // One set of private XDG folders for the whole run: the shared web context keeps using them.
    quorvel::test::IsolatedEnvironment environment;
    // Runs after the private folders are set up, so GTK starts with them. Unlike gtk_init(), this
    // call reports a missing display instead of ending the program, which lets the tests be
    // skipped.
    quorvel::g_hasDisplay = gtk_init_check();
    return RUN_ALL_TESTS();
}
