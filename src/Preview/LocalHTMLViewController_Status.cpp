// What the viewer tells its user and its owner about the page: the corner bubble's status (an exception, an error,
// a file permission the page waits for, a debugger pause, a busy script, blocked Internet requests, "Completed")
// with its permission rows and their actions, the responsiveness ping and the one-shot probe, and a moved document.

#include "Preview/LocalHTMLViewController.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Platform/UptimeClock.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

// Seconds that checkResponsiveness waits for an answer before it reports the page as unresponsive.
constexpr double responsivenessProbeTimeout = 0.2;
// The least pause between an answer and the next ping: after a reply at 10.0 the next may start
// from 10.25, at the first status update after that.
constexpr double pingSpacing = 0.25;
constexpr double processingThreshold = 1.0;
constexpr double completionBadgeDuration = 1.0;
// While the badge slides, presentIdlePreviewStatus holds back the request rows, so they do not cut
// the animation short.
constexpr double completionSlideDuration = 0.22;

} // namespace

// Chooses what the corner shows, on every status tick and after every change that may alter it. In order of
// precedence: an exception (the debugger's, else the page's; a new one waits while the user types), the viewer's
// error, a file permission the page waits for, a debugger pause, a script busy for a second or more, and the idle
// status of a finished run.
void LocalHTMLViewController::updateResponsivenessIndicator()
{
    if (m->isDisconnected) {
        return;
    }
    const bool displayed = m->view->isDisplayed();
    // Forgetting the ping makes a late answer stale and keeps hidden time from counting as
    // processing. The zero lets a new ping start as soon as the view is shown again.
    if (!displayed) {
        m->pendingResponsivenessPing.reset();
        m->nextResponsivenessPing = 0;
        m->reportedProcessing = false;
    }
    const auto prompt = m->filePermissions->nextPrompt();
    // Any of these ends the healthy state of the run and lifts the suppression of the "Completed"
    // badge; presentIdlePreviewStatus marks the run healthy again once it is clean.
    if (m->pageExceptionMessage || m->debuggerExceptionMessage || m->viewerStatusError || prompt ||
        blockedInternetRequestCount() > 0) {
        m->lastPreviewWasHealthy = false;
        m->suppressCompletionBadge = false;
    }
    const bool hasRequests = hasPermissionRequests();
    if (!hasRequests) {
        m->expandedPermissions = false;
        m->expandedPermissionGroups.clear();
        m->permissionBubbleMinimumSize = {};
        if (m->statusShowsFileRequests) {
            // Cleared before updatePermissionRows, which reads this flag: with it off the snapshot
            // is empty and the old rows go.
            m->statusShowsFileRequests = false;
            updatePermissionRows();
            removeCornerStatus();
        }
    }
    const double now = UptimeClock::now();
    const bool deferred = now < m->exceptionDisplayNotBefore;

    const auto &message = m->debuggerExceptionMessage ? m->debuggerExceptionMessage : m->pageExceptionMessage;
    if (message) {
        // The delay holds back only a new message. If the corner already shows something other
        // than a permission wait, a pause or the badge, the exception replaces it at once.
        const bool shownAlready =
            m->shownStatus && !m->statusWaitsForFilePermission && !m->statusShowsPause && !m->statusShowsComplete;
        if (!deferred || shownAlready) {
            showCornerStatus(*message, m->debuggerExceptionLine ? m->debuggerExceptionLine : m->pageExceptionLine, {});
            return;
        }
    }
    if (m->viewerStatusError) {
        const bool scriptError = m->viewerStatusError->domain() == webviewer::javaScriptErrorDomain &&
                                 m->viewerStatusError->code() == webviewer::javaScriptErrorScriptFailed;
        showCornerStatus(scriptError ? std::string("Script: JavaScript exception")
                                     : m->viewerStatusError->description(),
                         std::nullopt, {});
        return;
    }
    // Outside a window the prompt is not shown, and control falls through to the next block, which
    // takes a waiting status down.
    if (prompt && m->view->isInWindow()) {
        showCornerStatus(prompt->message, prompt->sourceLine, waitingOptions());
        return;
    }
    // The wait is over, so the gutter arrow goes too. With requests still listed the bubble stays,
    // for the idle status to reuse without a flicker in between.
    if (m->statusWaitsForFilePermission) {
        m->statusWaitsForFilePermission = false;
        setPermissionStatusLine(std::nullopt);
        if (!hasRequests) {
            removeCornerStatus();
        }
    }
    // Until the delay ends, a pause, a busy script and the idle status leave the corner as it is.
    if (deferred) {
        return;
    }
    if (m->debuggerPause) {
        const auto &pause = *m->debuggerPause;
        const std::optional<std::int64_t> line =
            pause.sourceURL && *pause.sourceURL == m->previewURL ? pause.line : std::nullopt;
        const std::string prefix = pause.line ? "Line " + std::to_string(*pause.line) + ":" : std::string("Script:");
        showCornerStatus(prefix + " " + (pause.onError ? "Paused on error" : "Paused"), line,
                         pausedOptions(pause.onError));
        return;
    }
    if (m->statusShowsPause) {
        m->statusShowsPause = false;
        removeCornerStatus();
    }
    if (m->isPreparingInternetRules && m->statusShowsFileRequests && m->shownStatus && m->view->isInWindow()) {
        return; // the rows stay as they are while the new Internet list compiles
    }
    if (m->loadedHTML && m->cookiePolicyIsReady && m->resourceRulesAreReady && displayed) {
        // One ping is outstanding at a time. The script "0" does no work, so the time until its
        // answer shows how long the page's script engine is occupied by something else.
        if (!m->pendingResponsivenessPing && now >= m->nextResponsivenessPing) {
            const Uuid ping = Uuid::random();
            m->pendingResponsivenessPing = ping;
            m->responsivenessPingStarted = now;
            std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
            m->view->evaluateJavaScript("0", ScriptWorld::client, [weak, ping](ScriptResult result) {
                if (auto self = weak.lock()) {
                    self->receivePingReply(ping, !std::holds_alternative<Error>(result));
                }
            });
        }
        // Counts from the start of the unanswered ping: one sent at 5.0 and still open at 6.3
        // shows "1.3s processing". The pending check matters because the start time stays set
        // after an answer.
        const double elapsed = now - m->responsivenessPingStarted;
        if (m->pendingResponsivenessPing && elapsed >= processingThreshold) {
            if (!m->reportedProcessing) {
                m->reportedProcessing = true;
                viewerLogger().log(LogType::Default, "webViewerProcessingOverOneSecond");
            }
            char text[64];
            std::snprintf(text, sizeof text, "%.1fs processing", elapsed);
            showCornerStatus(text, std::nullopt, {});
            return;
        }
        // Before the load completes the idle status appears only if there are requests to list;
        // otherwise the corner is left unchanged.
        if (m->previewLoadCompleted || hasRequests) {
            presentIdlePreviewStatus();
        }
        return;
    }
    // Reached when the view is hidden or when the HTML, cookie policy or rules are not in place,
    // so no status of a running page applies.
    removeCornerStatus();
}

// The page's script engine answered a ping: it is responsive again.
void LocalHTMLViewController::receivePingReply(const Uuid &ping, bool succeeded)
{
    if (m->pendingResponsivenessPing != ping) {
        return; // a stale answer
    }
    m->pendingResponsivenessPing.reset();
    if (m->isDisconnected || !m->view->isDisplayed()) {
        return;
    }
    const double now = UptimeClock::now();
    m->nextResponsivenessPing = now + pingSpacing;
    // An answer shows that the page can run scripts again, which makes this the moment to repeat a
    // scroll marked for retry.
    if (succeeded && m->previewScrollNeedsRetry && m->pageIsReady) {
        applyPreviewScroll(nullptr);
    }
    // Repeats the precedence of updateResponsivenessIndicator, so an answer cannot cover an
    // exception, error, permission wait or pause. Otherwise it replaces the processing text
    // without waiting for the next tick.
    if (!m->statusShowsPause && !m->statusWaitsForFilePermission && now >= m->exceptionDisplayNotBefore &&
        !m->viewerStatusError && !m->pageExceptionMessage && !m->debuggerExceptionMessage) {
        presentIdlePreviewStatus();
    }
    if (m->reportedProcessing) {
        viewerLogger().log(LogType::Default, "webViewerResponsiveAgain seconds=%f", now - m->responsivenessPingStarted);
        m->reportedProcessing = false;
    }
}

// An empty value clears the error, and the refresh then picks whatever comes next in precedence.
void LocalHTMLViewController::setViewerStatusError(const std::optional<Error> &error)
{
    m->viewerStatusError = error;
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::setDebuggerPauseStatus(const std::optional<DebuggerPauseStatus> &pause)
{
    m->debuggerPause = pause;
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::setDebuggerException(const std::optional<std::string> &message,
                                                   std::optional<std::int64_t> line)
{
    m->debuggerExceptionMessage = message;
    // The line goes with its message. A line left behind would be preferred over the page's own
    // when the indicator shows a page exception.
    m->debuggerExceptionLine = message ? line : std::nullopt;
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::setPermissionStatusLine(std::optional<std::int64_t> line)
{
    // The source gutter's arrow marks the waiting line; an unchanged value refreshes nothing.
    if (line != m->permissionStatusLine) {
        m->permissionStatusLine = line;
        updateGutterArrows();
    }
}

// ---- The corner bubble ----

void LocalHTMLViewController::showCornerStatus(const std::string &text, std::optional<std::int64_t> sourceLine,
                                               CornerStatusOptions options)
{
    // Any other status ends the badge and its timer, so a late dismissal cannot slide the new
    // bubble away.
    if (!options.isComplete) {
        cancelCompletionPresentation();
    }
    m->statusShowsComplete = options.isComplete;
    const bool controls = options.waitsForFilePermission || options.showsRequestHistory;
    const bool localDecisions = m->filePermissions->decisions() != PreviewFilePermissions::Decisions();
    // An exception, error or pause can also offer the request list, once there are Internet
    // origins or local decisions to show; "Completed" does not gain it that way.
    m->statusShowsFileRequests =
        controls || (!options.isComplete && (!knownInternetOrigins().empty() || localDecisions));
    m->statusWaitsForFilePermission = options.waitsForFilePermission;
    setPermissionStatusLine(options.waitsForFilePermission ? sourceLine : std::nullopt);

    const auto scopes = m->filePermissions->scopes();
    const auto &stopped = m->filePermissions->stoppedScopes();
    // Stopping is offered only while some scope is still open. With no scopes, or all of them
    // stopped, all_of is true and the button is left out.
    const bool canStop =
        options.showsRequestHistory && m->filePermissions->hasFileRequests() &&
        !std::all_of(scopes.begin(), scopes.end(), [&](auto scope) { return stopped.contains(scope); });

    LocalHTMLWebView::Status status;
    if (!m->expandedPermissions && (options.waitsForFilePermission || canStop)) {
        // The title is more than a label: allowPreviewFilePermission compares it with "Stop" to
        // tell the two actions apart, so both places must change together. An unfolded list has no
        // such button, as its groups carry their own.
        status.buttonTitle = canStop ? "Stop" : "Load All";
        status.buttonToolTip =
            canStop           ? "Block further local file loads for this document\u2019s preview."
            : bridgeEnabled() ? "Allow the images currently waiting for this document\u2019s preview."
                              : "Allow files in the document\u2019s folder, subfolders, and parent folder for this "
                                "document\u2019s preview.";
    }
    status.showsDisclosure = m->statusShowsFileRequests;
    status.expanded = m->expandedPermissions;
    // Must run after statusShowsFileRequests is set, which decides whether there are rows, and
    // before they are copied into the status.
    updatePermissionRows();
    status.rows = m->permissionRows;

    using Scheme = LocalHTMLWebView::Status::Scheme;
    // Green marks "Completed" and an ordinary pause, slate a permission wait or the request list,
    // and red the rest, including a pause on an error.
    status.scheme = options.isComplete || (options.isPaused && !options.pauseIsError) ? Scheme::green
                    : controls                                                        ? Scheme::slate
                                                                                      : Scheme::red;
    status.alignsLeft = controls;
    status.capturesClicks = !options.isComplete;

    const bool link = allowsWebDebugging() && !controls && !options.isComplete;
    status.text = link ? text + " \u2198" : text;
    m->statusSourceLine = sourceLine;
    m->statusShowsPause = options.isPaused;
    if (link) {
        const std::string destination = options.isPaused ? "the Inspector" : !sourceLine ? "the Console" : "Sources";
        status.linkToolTip =
            sourceLine ? "Go to line " + std::to_string(*sourceLine) + " in " + destination : "Show " + destination;
    }
    status.sourceLine = sourceLine;
    if (m->statusShowsFileRequests) {
        status.minimumWidth = m->permissionBubbleMinimumSize.width;
        status.minimumHeight = m->permissionBubbleMinimumSize.height;
    }

    // The view returns the size the bubble took. Sizes of 300 by 80 and then 260 by 120 leave a
    // minimum of 300 by 120.
    const auto size = m->view->showStatus(status);
    m->shownStatus = std::move(status);
    if (m->statusShowsFileRequests) {
        // While requests are listed the bubble never shrinks as rows change.
        m->permissionBubbleMinimumSize = {std::max(m->permissionBubbleMinimumSize.width, size.width),
                                          std::max(m->permissionBubbleMinimumSize.height, size.height)};
    }
}

void LocalHTMLViewController::removeCornerStatus()
{
    // Does nothing when no status is recorded. That spares a sliding badge, whose record
    // slideCompletionBadgeAway has already cleared.
    if (m->shownStatus) {
        m->shownStatus.reset();
        m->view->showStatus(std::nullopt);
    }
}

// The status of a run that has nothing more important to show: "Completed" once, the blocked Internet requests, or
// the request rows.
void LocalHTMLViewController::presentIdlePreviewStatus()
{
    const std::size_t blocked = blockedInternetRequestCount();
    const bool clean = m->previewLoadCompleted && blocked == 0 && !m->filePermissions->nextPrompt();
    if (clean) {
        m->lastPreviewWasHealthy = true;
    }
    // The badge comes up once per run, but a standing one passes this test again, so repeated
    // ticks keep it until its timer ends.
    if (clean && !m->suppressCompletionBadge && !m->expandedPermissions &&
        (!m->didShowCompletionBadge || m->statusShowsComplete)) {
        showCompletionBadge();
        return;
    }
    // For the 0.22 seconds of the slide the rows wait, even if there are requests to show.
    const bool sliding = UptimeClock::now() < m->completionSlideEnds;
    if (!hasPermissionRequests() || sliding) {
        if (!m->statusShowsComplete) {
            removeCornerStatus();
        }
        return;
    }
    if (m->previewLoadCompleted && m->expandedPermissions) {
        m->didShowCompletionBadge = true; // a run that ends with the list open shows no badge afterwards
    }
    // One blocked request reads "1 blocked Internet request", three read "3 blocked Internet
    // requests", and none reads "Requests".
    const std::string text =
        blocked > 0 ? std::to_string(blocked) + " blocked Internet " + (blocked == 1 ? "request" : "requests")
                    : std::string("Requests");
    showCornerStatus(text, std::nullopt, historyOptions());
}

// May be called on every tick while the badge stands: the text is refreshed, but the timer is
// started only the first time.
void LocalHTMLViewController::showCompletionBadge()
{
    if (m->didShowCompletionBadge && !m->statusShowsComplete) {
        return;
    }
    showCornerStatus("Completed", std::nullopt, completeOptions());
    if (m->didShowCompletionBadge) {
        return; // the dismissal is scheduled already
    }
    m->didShowCompletionBadge = true;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    // The timer is held in a member so that cancelCompletionPresentation can drop it when another
    // status takes the corner.
    m->completionDismissal = engine().schedule(completionBadgeDuration, false, [weak] {
        if (auto self = weak.lock()) {
            self->slideCompletionBadgeAway();
        }
    });
}

void LocalHTMLViewController::slideCompletionBadgeAway()
{
    // Another status may have replaced the badge before the timer fired; then only the leftover
    // state is cleared.
    if (!m->statusShowsComplete || !m->shownStatus) {
        cancelCompletionPresentation();
        return;
    }
    m->completionDismissal.reset();
    // The controller counts the badge as gone while the view still animates it.
    // completionSlideEnds remembers that a moving copy may remain, which
    // cancelCompletionPresentation then removes.
    m->statusShowsComplete = false;
    m->shownStatus.reset();
    m->completionSlideEnds = UptimeClock::now() + completionSlideDuration;
    m->view->slideStatusAway();
}

// Covers both stages of the badge: one that is sliding, known by completionSlideEnds, and one
// still standing, known by statusShowsComplete.
void LocalHTMLViewController::cancelCompletionPresentation()
{
    m->completionDismissal.reset();
    if (m->completionSlideEnds > 0) {
        m->completionSlideEnds = 0;
        // A recorded status means a newer bubble already stands in the corner, and hiding it would
        // be wrong.
        if (!m->shownStatus) {
            m->view->showStatus(std::nullopt); // takes a sliding copy away
        }
    }
    if (m->statusShowsComplete) {
        removeCornerStatus();
        m->statusShowsComplete = false;
    }
}

// ---- Permission rows and their actions ----

void LocalHTMLViewController::updatePermissionRows()
{
    // Stays empty while the list is folded or not offered, so the rows vanish without a separate
    // path.
    PermissionRowsSnapshot snapshot;
    if (m->statusShowsFileRequests && m->expandedPermissions) {
        snapshot.files = m->filePermissions->fileRequests();
        snapshot.local = m->filePermissions->decisions();
        snapshot.internet = knownInternetOrigins();
        snapshot.approvedInternet = m->approvedInternetOrigins;
        snapshot.expanded = m->expandedPermissionGroups;
    }
    // An equal snapshot keeps the rows as they are, which spares rebuilding them on each status
    // tick.
    if (snapshot == m->displayedRequests) {
        return;
    }
    // Kept for more than the comparison: allowPreviewFileRequest looks a clicked row up here, so
    // the click refers to what the user saw.
    m->displayedRequests = std::move(snapshot);
    const auto &permissions = *m->filePermissions;
    m->permissionRows = permissionRows(
        m->displayedRequests, permissions.policy(),
        [&permissions](const PreviewFilePermissions::FileRequest &row) { return permissions.canLoadNow(row); });
}

// A click can come from a bubble drawn before the state changed, so the permission handlers check
// again that the list is offered, and most of them that it is unfolded.
void LocalHTMLViewController::webViewStatusAction(const StatusAction &action)
{
    if (m->isDisconnected) {
        return;
    }
    switch (action.kind) {
        case StatusAction::Kind::permissionButton:
        case StatusAction::Kind::grantGroup:
            allowPreviewFilePermission(action);
            break;
        case StatusAction::Kind::toggleList:
            togglePreviewPermissionList();
            break;
        case StatusAction::Kind::toggleGroup:
            togglePreviewPermissionGroup(action);
            break;
        case StatusAction::Kind::fileRequest:
            allowPreviewFileRequest(action);
            break;
        case StatusAction::Kind::internetOrigin:
            allowPreviewInternetOrigin(action);
            break;
        case StatusAction::Kind::debugLink:
            debugPreviewStatus();
            break;
    }
}

void LocalHTMLViewController::allowPreviewFilePermission(const StatusAction &action)
{
    if (!m->statusShowsFileRequests) {
        return;
    }
    const bool stops = action.title == "Stop";
    if (m->expandedPermissions && action.kind == StatusAction::Kind::grantGroup) {
        const auto group = PreviewPermissionGroup::fromKey(action.identifier);
        if (!group) {
            return;
        }
        // A group without a scope is the Internet group. "Stop" passes an empty set, which turns
        // the approved origins into denied ones; otherwise each known origin is approved, and
        // setInternetApproval reloads the page.
        if (!group->scope) {
            std::set<PreviewInternetOrigin> approved;
            if (!stops) {
                const auto known = knownInternetOrigins();
                approved.insert(known.begin(), known.end());
            }
            setInternetApproval(approved);
        } else if (stops) {
            m->filePermissions->stop({*group->scope});
        } else {
            // The grant returns the URLs it has let through, and only broken images among them are
            // requested again, without a reload.
            retryPreviewImages(m->filePermissions->grant(*group->scope));
        }
        return;
    }
    // The bubble's own button counts only while the list is folded, matching the condition under
    // which showCornerStatus offers it.
    if (m->expandedPermissions || action.kind != StatusAction::Kind::permissionButton) {
        return;
    }
    if (stops) {
        m->filePermissions->stop(m->filePermissions->scopes());
    } else {
        // "Load All" answers a waiting prompt, so a click that arrives after the wait has ended
        // grants nothing.
        if (!m->statusWaitsForFilePermission) {
            return;
        }
        retryPreviewImages(m->filePermissions->grantAll());
    }
    // The button's title is about to change or go, so the bubble may become narrower; its minimum
    // height is kept.
    m->permissionBubbleMinimumSize.width = 0;
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::togglePreviewPermissionList()
{
    if (!m->statusShowsFileRequests) {
        return;
    }
    m->expandedPermissions = !m->expandedPermissions;
    // Folding and unfolding both start from a fresh size, or a folded bubble would stay as large
    // as the open list.
    m->permissionBubbleMinimumSize = {};
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::togglePreviewPermissionGroup(const StatusAction &action)
{
    if (!m->statusShowsFileRequests || !m->expandedPermissions) {
        return;
    }
    const auto group = PreviewPermissionGroup::fromKey(action.identifier);
    if (!group) {
        return;
    }
    // The insertion doubles as the toggle: if it fails, the group was unfolded already and is
    // folded instead.
    if (!m->expandedPermissionGroups.insert(*group).second) {
        // A group that folds lets the bubble shrink; one that unfolds keeps the minimum, so the bubble only grows.
        m->expandedPermissionGroups.erase(*group);
        m->permissionBubbleMinimumSize = {};
    }
    updateResponsivenessIndicator();
}

void LocalHTMLViewController::allowPreviewFileRequest(const StatusAction &action)
{
    if (!m->statusShowsFileRequests || !m->expandedPermissions) {
        return;
    }
    const auto id = Uuid::fromString(action.identifier);
    if (!id) {
        return;
    }
    // Searches the displayed rows, not a fresh list; an identifier that is no longer among them is
    // ignored.
    const auto &files = m->displayedRequests.files;
    const auto found = std::find_if(files.begin(), files.end(), [&](const auto &row) { return row.id == *id; });
    if (found == files.end()) {
        return;
    }
    const auto request = *found; // the call below may rebuild the rows
    // A URL comes back only when there is something to load again; otherwise the decision stands
    // without a retry.
    if (auto url = m->filePermissions->setFileApproval(request, action.on)) {
        retryPreviewImages({*url});
    }
}

void LocalHTMLViewController::allowPreviewInternetOrigin(const StatusAction &action)
{
    if (!m->statusShowsFileRequests || !m->expandedPermissions) {
        return;
    }
    // The row sends the origin's address as its title, and it must match a known origin before
    // anything changes.
    const auto known = knownInternetOrigins();
    const auto found =
        std::find_if(known.begin(), known.end(), [&](const auto &origin) { return origin.address() == action.title; });
    if (found == known.end()) {
        return;
    }
    // Works on a copy of the whole set, as setInternetApproval expects. Switching one origin off
    // there records it as denied and reloads the page.
    auto approved = m->approvedInternetOrigins;
    if (action.on) {
        approved.insert(*found);
    } else {
        approved.erase(*found);
    }
    setInternetApproval(approved);
}

// Asks the page to load again the images a grant has just let through: each broken image whose URL (without its
// query and fragment) is one of `urls` gets its source again with a retry parameter.
void LocalHTMLViewController::retryPreviewImages(const std::vector<std::string> &urls)
{
    if (urls.empty() || !m->pageIsReady || m->isDisconnected) {
        return;
    }
    // An image at "a.png?x=1" matches a grant for "a.png" because the key leaves the query out. A
    // nonzero naturalWidth means the image has loaded, so it is skipped. The fresh retry value
    // makes the address differ from the failed one, and set() replaces an earlier value instead of
    // adding another. The arguments are encoded as JSON, so quotes in a file name stay inside
    // their strings.
    const std::string script = "((requests, retry) => {\n"
                               "  const key = (url) => url.protocol + '//' + url.host + url.pathname;\n"
                               "  const approved = new Set();\n"
                               "  for (const request of requests) {\n"
                               "    try { approved.add(key(new URL(request))); } catch (error) {}\n"
                               "  }\n"
                               "  for (const image of document.images) {\n"
                               "    const source = image.currentSrc || image.src;\n"
                               "    if (!source || image.naturalWidth) continue;\n"
                               "    let url;\n"
                               "    try { url = new URL(source); } catch (error) { continue; }\n"
                               "    if (!approved.has(key(url))) continue;\n"
                               "    url.searchParams.set('_quorvel_retry', retry);\n"
                               "    image.src = url.href;\n"
                               "  }\n"
                               "})(" +
                               nlohmann::json(urls).dump() + ", " +
                               nlohmann::json(Uuid::random().uppercaseString()).dump() + ");";
    m->view->evaluateJavaScript(script, ScriptWorld::client, [](ScriptResult) {});
}

// The completion may run before this method returns, as it does for a paused or held-back page, so
// a caller must be ready for that.
void LocalHTMLViewController::checkResponsiveness(std::function<void(bool responsive)> completion)
{
    // A page that stands at a breakpoint answers no script, and is not hung.
    if (m->gutterDebugger->isPaused() || debuggerIsPaused()) {
        viewerLogger().log(LogType::Default, "localHTMLResponsiveness responsive=true paused=true");
        completion(true);
        return;
    }
    // Nor does a page that waits for its web view to be shown: asking would start a web process for it.
    if (m->pageIsHeldBack) {
        viewerLogger().log(LogType::Default, "localHTMLResponsiveness responsive=true heldBack=true");
        completion(true);
        return;
    }

    // The answer and the time-out race; whichever comes first answers, once. Neither holds the viewer, so the
    // probe answers even when the viewer goes meanwhile. The time-out holds the probe until one of them finishes it.
    struct Probe
    {
        double start = 0;
        bool finished = false;
        std::unique_ptr<PreviewTimer> timeout;
        std::function<void(bool)> completion;

        void finish(bool responsive)
        {
            if (finished) {
                return;
            }
            // Set before the completion runs, so the other contender, or a nested call, finds the
            // probe finished. Dropping the timer also releases its callback's hold on the probe,
            // which would otherwise keep itself alive.
            finished = true;
            timeout.reset();
            viewerLogger().log(LogType::Default, "localHTMLResponsiveness responsive=%{bool}d milliseconds=%f",
                               responsive, (UptimeClock::now() - start) * 1000);
            if (completion) {
                completion(responsive);
            }
        }
    };

    auto probe = std::make_shared<Probe>();
    probe->start = UptimeClock::now();
    probe->completion = std::move(completion);
    probe->timeout = engine().schedule(responsivenessProbeTimeout, false, [probe] { probe->finish(false); });
    m->view->evaluateJavaScript("0", ScriptWorld::client, [probe](ScriptResult result) {
        // An error counts as no answer and reports the page as unresponsive at once, without
        // waiting for the time-out.
        probe->finish(!std::holds_alternative<Error>(result));
    });
}

void LocalHTMLViewController::updatePreviewDocumentURL(const std::optional<std::filesystem::path> &url)
{
    // Compares paths by their text after tidying: "/docs/./a.html" equals "/docs/a.html", so such
    // a change keeps the decisions. Symbolic links are not resolved.
    const auto normal = [](const std::optional<std::filesystem::path> &path) {
        return path ? std::optional<std::filesystem::path>(path->lexically_normal()) : std::nullopt;
    };
    if (normal(url) == normal(m->previewDocumentURL)) {
        return;
    }
    m->previewDocumentURL = url;
    // Decisions and approvals were made for the old file; the moved document starts afresh.
    m->filePermissions->reset(false);
    m->requestedInternetOrigins.clear();
    m->approvedInternetOrigins.clear();
    m->deniedInternetOrigins.clear();
    // Runs after the approvals are cleared and before the reload, so the page comes back under the
    // offline list; a compilation still running for the old approvals is made stale.
    refreshInternetRules();
    reportPermissionDecisions();
    if (m->loadedHTML) {
        loadHTML(m->loadedHTML, false);
    }
}

} // namespace quorvel
