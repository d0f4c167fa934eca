/*
 * Replaces the web engine behind the preview with fakes that a test drives by hand. The engine
 * makes the web views and keeps plain pointers to them, so a test can reach the view inside a
 * viewer. Scripts, rule compilations and removals are recorded together with their completions,
 * which wait until the test answers them; printing and clipboard reads complete at once. Events go
 * the other way through the view's delegate, which the viewer must have set first. Timers depend
 * on the engine's now, which moves when a test calls advance.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UptimeClock.h"
#include "Preview/LocalHTMLWebView.h"

namespace quorvel::test {

// An inspector front end that records the scripts it is asked to run and the message handlers set on it.
class FakeFrontend final : public InspectorFrontend
{
public:
    struct Call
    {
        std::string body;
        std::map<std::string, ArgumentValue> arguments;
        std::function<void(ScriptResult)> completion;
    };

    // Both kinds of script call go into the one list, so an index counts them together in the
    // order they were made.
    void callAsyncJavaScript(const std::string &body, const std::map<std::string, ArgumentValue> &arguments,
                             std::function<void(ScriptResult)> completion) override
    {
        calls.push_back({body, arguments, std::move(completion)});
    }

    void evaluateJavaScript(const std::string &script, std::function<void(ScriptResult)> completion) override
    {
        calls.push_back({script, {}, std::move(completion)});
    }

    void setScriptMessageHandler(const std::string &name,
                                 std::function<void(const std::string &body)> receiver) override
    {
        // An empty receiver removes the handler; any other replaces the one of the same name.
        if (receiver) {
            handlers[name] = std::move(receiver);
        } else {
            handlers.erase(name);
        }
    }

    // Posts a message as the front end's script would.
    void post(const std::string &name, const std::string &body) const
    {
        if (auto found = handlers.find(name); found != handlers.end()) {
            // The receiver is copied because it may remove or replace its own handler while
            // running, which would destroy the function being executed. A name without a handler
            // is ignored.
            auto receiver = found->second;
            receiver(body);
        }
    }

    std::string stringArgument(std::size_t call, const std::string &name) const
    {
        // Throws if the call or the argument does not exist, or if the argument holds another
        // type, so a wrong expectation ends the test rather than giving a default.
        return std::get<std::string>(calls.at(call).arguments.at(name));
    }

    std::int64_t numberArgument(std::size_t call, const std::string &name) const
    {
        return std::get<std::int64_t>(calls.at(call).arguments.at(name));
    }

    // Answers the call at `index`.
    void answer(std::size_t index, ScriptResult result = std::optional<std::string>("true"))
    {
        // The completion is taken out of the list before it runs: it may make further calls, which
        // can reallocate the vector. Clearing the entry makes a second answer to the same call do
        // nothing.
        auto completion = std::move(calls.at(index).completion);
        calls.at(index).completion = nullptr;
        if (completion) {
            completion(std::move(result));
        }
    }

    // Answered calls stay in the list, so an index keeps its meaning for the whole test.
    std::vector<Call> calls;
    std::map<std::string, std::function<void(const std::string &)>> handlers;
};

// A web view that records what the viewer asks of it and answers only when the test says so.
class FakeWebView final : public LocalHTMLWebView
{
public:
    // One script sent to the page. An empty completion means that it was answered already or that
    // the caller wanted no answer.
    struct Evaluation
    {
        std::string script;
        ScriptWorld world = ScriptWorld::page;
        bool async = false;
        std::function<void(ScriptResult)> completion;
    };

    void setDelegate(LocalHTMLWebViewDelegate *value) override { delegate = value; }

    Gtk::Widget *widget() override { return nullptr; }

    void addScriptMessageHandler(const std::string &name, ScriptWorld world) override
    {
        handlers.emplace_back(name, world);
    }

    void setUserScripts(const std::vector<UserScript> &value) override { scripts = value; }

    void addContentRuleList(const std::shared_ptr<ContentRuleList> &list) override { ruleLists.push_back(list); }

    void removeContentRuleList(const std::shared_ptr<ContentRuleList> &list) override { std::erase(ruleLists, list); }

    // The completion is only stored; the test calls cookieDone itself when cookies are to count as
    // blocked.
    void disallowCookies(std::function<void()> done) override { cookieDone = std::move(done); }

    NavigationID loadFileURL(const std::string &url) override
    {
        loads.push_back(url);
        // Numbers start at 1, so a lastNavigation of 0 means that nothing was loaded yet.
        return ++lastNavigation;
    }

    void stopLoading() override { ++stops; }

    void evaluateJavaScript(const std::string &script, ScriptWorld world,
                            std::function<void(ScriptResult)> completion) override
    {
        evaluations.push_back({script, world, false, std::move(completion)});
    }

    void callAsyncJavaScript(const std::string &body, ScriptWorld world,
                             std::function<void(ScriptResult)> completion) override
    {
        evaluations.push_back({body, world, true, std::move(completion)});
    }

    // Clearing the status with an empty value counts in statusCalls too and returns a zero size.
    // Any status, however long its text, gets bubbleSize.
    Size showStatus(const std::optional<Status> &value) override
    {
        status = value;
        ++statusCalls;
        return value ? bubbleSize : Size{};
    }

    // Counted apart from showStatus, so a test can tell a status that slid away from one that was
    // cleared directly.
    void slideStatusAway() override
    {
        status.reset();
        ++slides;
    }

    bool isDisplayed() const override { return displayed; }

    bool holdsKeyboardFocus() const override { return focused; }

    void takeKeyboardFocus() override
    {
        focused = true;
        // Counts each request, even when the focus was already here.
        ++focusChanges;
    }

    void resignKeyboardFocus() override
    {
        focused = false;
        ++focusChanges;
    }

    void setStatusAnchor(Gtk::Widget *value) override { anchor = value; }

    void print(const std::map<std::string, std::string> &settings, const std::optional<std::filesystem::path> &pdf,
               std::function<void(const std::optional<Error> &)> completion) override
    {
        prints.push_back({settings, pdf});
        // Printing succeeds at once, before print returns, so no test step is needed to finish it.
        completion(std::nullopt);
    }

    bool isInWindow() const override { return inWindow; }

    std::optional<bool> isSelectedTab() const override { return selectedTab; }

    bool isShown() const override { return shown; }

    // The pings the viewer sent that still wait for their answer.
    std::size_t waitingPings() const
    {
        // A ping is recognised by its script, "0"; it counts as waiting while its completion is
        // still set.
        return static_cast<std::size_t>(std::count_if(evaluations.begin(), evaluations.end(),
                                                      [](const auto &e) { return e.completion && e.script == "0"; }));
    }

    // Answers the oldest ping still waiting.
    bool answerPing(ScriptResult result = std::optional<std::string>("0"))
    {
        for (auto &evaluation : evaluations) {
            if (evaluation.completion && evaluation.script == "0") {
                auto completion = std::move(evaluation.completion);
                evaluation.completion = nullptr;
                completion(std::move(result));
                // Returning right after the completion is necessary: it may have added evaluations
                // and reallocated the vector, which would leave the loop's iterators invalid.
                return true;
            }
        }
        return false;
    }

    bool writeClipboard(const std::string &mimeType, const std::string &bytes) override
    {
        if (refusesClipboard) {
            return false;
        }
        // A write replaces the whole clipboard, so it holds one type at a time: writing text/html
        // after text/plain leaves only text/html. A refused write keeps the old contents.
        clipboard = {{mimeType, bytes}};
        return true;
    }

    bool writeClipboardImage(const std::string &bytes) override
    {
        if (bytes.empty()) {
            return false;
        }
        clipboard = {{"image/png", bytes}};
        return true;
    }

    std::optional<std::string> clipboardOffers(const std::vector<std::string> &mimeTypes) const override
    {
        // The caller's order decides: the first requested type that is present wins.
        for (const auto &type : mimeTypes) {
            if (clipboard.count(type)) {
                return type;
            }
        }
        return std::nullopt;
    }

    // The size argument is ignored, so stored bytes come back whole. The completion runs before
    // the call returns, with no value when the type is absent.
    void readClipboard(const std::string &mimeType, std::size_t,
                       std::function<void(std::optional<std::string>)> completion) override
    {
        const auto found = clipboard.find(mimeType);
        completion(found == clipboard.end() ? std::nullopt : std::optional<std::string>(found->second));
    }

    bool showInspector(const InspectorPlacement &placement) override
    {
        inspectorShows.push_back(placement.side);
        inspectorPlacements.push_back(placement);
        // Showing an inspector that is already open is recorded but does not move it: after a show
        // at one side and then at another, both lists have two entries while inspectorPlacement
        // still gives the first.
        if (!inspectorShown) {
            shownPlacement = placement;
        }
        inspectorShown = true;
        return true;
    }

    std::optional<InspectorPlacement> inspectorPlacement() const override
    {
        // shownPlacement keeps its last value after closing, so the flag decides whether there is
        // a placement to report.
        return inspectorShown ? std::optional<InspectorPlacement>(shownPlacement) : std::nullopt;
    }

    bool isInMainWindow() const override { return inWindow && inMainWindow; }

    // The user moves the shown inspector.
    void moveInspector(const InspectorPlacement &placement)
    {
        // The new placement is stored before the delegate is told, so a delegate that asks for
        // inspectorPlacement gets the new one. The inspector should be open, or that answer is
        // empty.
        shownPlacement = placement;
        delegate->webViewInspectorPlacementDidChange();
    }

    bool closeInspector() override
    {
        const bool wasShown = inspectorShown;
        // The flag is cleared before the delegate hears of it, so a delegate that calls
        // closeInspector again gets false and no second notice. Closing when nothing is open
        // notifies nobody.
        inspectorShown = false;
        if (wasShown && delegate) {
            delegate->webViewInspectorWillClose();
        }
        return wasShown;
    }

    std::shared_ptr<InspectorFrontend> inspectorFrontend() const override { return frontend; }

    std::pair<double, double> pageSize() const override { return size; }

    bool recordKeyboardFocus() override
    {
        // Overwrites the earlier record: without a focus owner, a previous record is lost as well.
        focusIsRecorded = hasFocusOwner;
        return focusIsRecorded;
    }

    // Gives no value when nothing is recorded. With forget true the record is used up and the next
    // call finds none; with false it can be restored again.
    std::optional<bool> restoreRecordedFocus(bool forget) override
    {
        if (!focusIsRecorded) {
            return std::nullopt;
        }
        focusRestores.push_back(forget);
        focusIsRecorded = !forget;
        return true;
    }

    // The front end has loaded (web debugging on).
    void loadFrontend()
    {
        // Each load makes a new front end with empty calls and handlers, set before the delegate
        // is told so that it can be used from that callback. Until the first load,
        // inspectorFrontend returns null.
        frontend = std::make_shared<FakeFrontend>();
        delegate->webViewInspectorFrontendDidLoad();
    }

    // Answers the oldest evaluation still waiting (with a value unless told otherwise); false when none waits.
    bool answerNext(ScriptResult result = std::optional<std::string>("true"))
    {
        // Pings are ordinary evaluations here, so the oldest one waiting may be a ping. As in
        // answerPing, the loop must not go on after the completion has run.
        for (auto &evaluation : evaluations) {
            if (evaluation.completion) {
                auto completion = std::move(evaluation.completion);
                evaluation.completion = nullptr;
                completion(std::move(result));
                return true;
            }
        }
        return false;
    }

    void answerAll()
    {
        // Also answers evaluations that completions add along the way, each with "true". It does
        // not end if every answer leads to another evaluation.
        while (answerNext()) {
        }
    }

    std::size_t waitingEvaluations() const
    {
        return static_cast<std::size_t>(
            std::count_if(evaluations.begin(), evaluations.end(),
                          [](const auto &evaluation) { return bool(evaluation.completion); }));
    }

    // The page-error scripts now installed.
    std::size_t pageErrorScripts() const
    {
        // Counts installed scripts whose source mentions previewException, so it depends on the
        // viewer's script keeping that name.
        return static_cast<std::size_t>(std::count_if(scripts.begin(), scripts.end(), [](const auto &script) {
            return script.source.find("previewException") != std::string::npos;
        }));
    }

    LocalHTMLWebViewDelegate *delegate = nullptr;
    std::vector<std::pair<std::string, ScriptWorld>> handlers;
    std::vector<UserScript> scripts;
    std::vector<std::shared_ptr<ContentRuleList>> ruleLists;
    std::function<void()> cookieDone;
    std::vector<std::string> loads;
    NavigationID lastNavigation = 0;
    int stops = 0;
    // Grows in the order of sending and is not trimmed when answered; waitingEvaluations tells how
    // many are still open.
    std::vector<Evaluation> evaluations;
    std::optional<Status> status;
    std::vector<InspectorDockSide> inspectorShows;
    std::vector<InspectorPlacement> inspectorPlacements;
    InspectorPlacement shownPlacement;
    bool inMainWindow = true;
    // The window has a focus widget to give back after a restored inspector opened; each hand-back says whether
    // it forgot the record.
    bool hasFocusOwner = true;
    bool focusIsRecorded = false;
    std::vector<bool> focusRestores;
    bool inspectorShown = false;
    std::shared_ptr<FakeFrontend> frontend;
    std::pair<double, double> size{600, 400};
    int statusCalls = 0;
    int slides = 0;
    Size bubbleSize{120, 20};        // what the fake "lays out" for any status
    bool displayed = false;          // the user sees the web view (pings are sent only then)
    bool inWindow = false;           // the web view is in a window (permission prompts are shown only then)
    std::optional<bool> selectedTab; // whether its window is the selected tab; none: in no window
    bool shown = true;               // on screen: in the chosen tab, in a pane that is shown
    std::map<std::string, std::string> clipboard; // MIME type to bytes
    // Makes writeClipboard fail; writeClipboardImage fails on empty bytes only.
    bool refusesClipboard = false;
    bool focused = false; // the web view holds its window's keyboard focus
    int focusChanges = 0;
    Gtk::Widget *anchor = nullptr;

    struct Print
    {
        std::map<std::string, std::string> settings;
        std::optional<std::filesystem::path> pdf;
    };

    std::vector<Print> prints;
};

// A compiled list that simply keeps the identifier and JSON it was made from, so a test can read
// which rules were installed.
class FakeRuleList final : public ContentRuleList
{
public:
    explicit FakeRuleList(std::string identifier, std::string json)
        : m_identifier(std::move(identifier))
        , json(std::move(json))
    {}

    const std::string &identifier() const override { return m_identifier; }

private:
    std::string m_identifier;

public:
    std::string json;
};

// The engine of the fakes: rule compilations wait for the test, and timers run on a clock the test advances
// (which is also the uptime clock while the engine lives).
class FakePreviewEngine final : public PreviewWebEngine
{
public:
    using CompileCompletion = std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)>;

    struct Compilation
    {
        std::string identifier;
        std::string json;
        CompileCompletion completion;
    };

    struct Removal
    {
        std::string identifier;
        std::function<void(std::optional<Error>)> completion;
    };

    // The clock source reads now through this, so the uptime clock and the timers agree on the
    // time.
    FakePreviewEngine()
        : m_clock([this] { return now; })
    {}

    std::unique_ptr<LocalHTMLWebView> makeWebView(std::weak_ptr<PreviewFilePermissions>) override
    {
        auto view = std::make_unique<FakeWebView>();
        // The caller owns the view and this pointer does not keep it alive, so view(index) may be
        // used only while the viewer still holds its web view.
        views.push_back(view.get());
        return view;
    }

    void compileContentRuleList(const std::string &identifier, const std::string &json,
                                CompileCompletion completion) override
    {
        compilations.push_back({identifier, json, std::move(completion)});
    }

    void removeContentRuleList(const std::string &identifier,
                               std::function<void(std::optional<Error>)> completion) override
    {
        removals.push_back({identifier, std::move(completion)});
    }

    std::unique_ptr<PreviewTimer> schedule(double seconds, bool repeats, std::function<void()> job) override
    {
        // The timer is shared between the engine, which runs it, and the returned handle, which
        // cancels it when destroyed. A caller that drops the handle at once therefore gets no run.
        auto timer = std::make_shared<Timer>(Timer{now + seconds, seconds, repeats, std::move(job)});
        m_timers.push_back(timer);
        return std::make_unique<Handle>(timer);
    }

    // Background jobs (the page file's writes) run at once, work then completion, unless the test holds them and
    // runs them itself, in any order.
    void perform(std::function<void()> work, std::function<void()> completion) override
    {
        if (!holdsBackgroundJobs) {
            work();
            if (completion) {
                completion();
            }
            return;
        }
        backgroundJobs.emplace_back(std::move(work), std::move(completion));
    }

    void runBackgroundJob(std::size_t index)
    {
        // The job is moved out before it runs because it may queue another and reallocate the
        // vector. An empty pair stays in its place, so other indices do not shift; running the
        // same index twice throws on the empty work function.
        auto job = std::exchange(backgroundJobs.at(index), {});
        job.first();
        if (job.second) {
            job.second();
        }
    }

    bool holdsBackgroundJobs = false;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> backgroundJobs;

    // Work of a thread of its own (an editor page's crops and media work) runs on one, unless the test holds it:
    // it is then kept here, and runs only if the test runs it.
    void runConcurrently(std::function<void()> work) override
    {
        if (holdsConcurrentWork) {
            concurrentWork.push_back(std::move(work));
            return;
        }
        // Work that is not held goes to the base class, so it may still be running when this
        // returns.
        PreviewWebEngine::runConcurrently(std::move(work));
    }

    bool holdsConcurrentWork = false;
    std::vector<std::function<void()>> concurrentWork;

    // Completes the compilation at `index` (oldest first) with a list, or with `error`.
    void finishCompilation(std::size_t index, std::optional<Error> error = std::nullopt)
    {
        // Each compilation can be finished once, since a second attempt would call an empty
        // completion and throw. The rule list is built before the completion runs, so this
        // reference is not read after the completion may have queued more compilations.
        auto &compilation = compilations.at(index);
        auto completion = std::move(compilation.completion);
        compilation.completion = nullptr;
        if (error) {
            completion(nullptr, error);
        } else {
            completion(std::make_shared<FakeRuleList>(compilation.identifier, compilation.json), std::nullopt);
        }
    }

    void finishRemoval(std::size_t index)
    {
        auto completion = std::move(removals.at(index).completion);
        removals.at(index).completion = nullptr;
        completion(std::nullopt);
    }

    // Runs every timer due by now + seconds, in time order, moving the clock along.
    void advance(double seconds)
    {
        const double end = now + seconds;
        // With now at 1000, a timer repeating every 0.5 s and advance(1.2), runs happen at 1000.5
        // and 1001.0, then the clock stops at 1001.2. The search starts afresh after each job, so
        // timers scheduled by a job also run if due by the end. A repeating timer needs an
        // interval above zero, or this loop would not end.
        while (true) {
            std::shared_ptr<Timer> next;
            for (const auto &timer : m_timers) {
                // The strict comparison lets the timer scheduled first win when two are due at the
                // same time.
                if (!timer->cancelled && timer->due <= end && (!next || timer->due < next->due)) {
                    next = timer;
                }
            }
            if (!next) {
                break;
            }
            // max keeps the clock from going back for a timer that was already overdue.
            now = std::max(now, next->due);
            // The timer is moved on or retired before its job runs, so a job that looks at
            // pendingOneShotTimers does not count itself.
            if (next->repeats) {
                next->due += next->interval;
            } else {
                next->cancelled = true;
            }
            auto job = next->job;
            job();
        }
        now = end;
        // Cancelled timers are removed only here, after the last job; until then the flag alone
        // keeps them from running.
        std::erase_if(m_timers, [](const auto &timer) { return timer->cancelled; });
    }

    std::size_t pendingOneShotTimers() const
    {
        return static_cast<std::size_t>(std::count_if(
            m_timers.begin(), m_timers.end(), [](const auto &timer) { return !timer->cancelled && !timer->repeats; }));
    }

    FakeWebView &view(std::size_t index = 0) const { return *views.at(index); }

    double now = 1000;
    std::vector<FakeWebView *> views;
    std::vector<Compilation> compilations;
    std::vector<Removal> removals;

private:
    struct Timer
    {
        double due = 0;
        double interval = 0;
        bool repeats = false;
        std::function<void()> job;
        // Set when the handle is destroyed or when a one-shot timer comes due.
        bool cancelled = false;
    };

    // Owns a share of the timer, so destroying the handle is valid even after the engine has gone.
    class Handle final : public PreviewTimer
    {
    public:
        explicit Handle(std::shared_ptr<Timer> timer)
            : m_timer(std::move(timer))
        {}

        ~Handle() override { m_timer->cancelled = true; }

    private:
        std::shared_ptr<Timer> m_timer;
    };

    // Declared after now, so now is initialised before the clock source exists and outlives it on
    // destruction.
    UptimeClock::ScopedSource m_clock;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

} // namespace quorvel::test
