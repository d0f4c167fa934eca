// The content rules that confine what a page may load (the offline list every viewer compiles, and an Internet
// list that admits exactly the approved origins), the cookie policy, and the Internet origins a preview learns
// about and the user approves.

#include "Preview/LocalHTMLViewController.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

// A ceiling on the origins remembered for one document: once 128 are listed, recordInternetRequest
// drops further new ones, so a page that keeps asking new hosts cannot grow the list, or the rows
// built from it, without limit.
constexpr std::size_t requestedOriginLimit = 128;

// Pairs a trigger with WebKit's ignore-previous-rules action, which cancels the effect of earlier
// matching rules in the same list. An admitting rule therefore works only when it stands after the
// rule that blocks everything.
nlohmann::json admitting(nlohmann::json trigger)
{
    return {{"trigger", std::move(trigger)}, {"action", {{"type", "ignore-previous-rules"}}}};
}

// The fallback for a compilation that yields neither a list nor an error. It lets callers rely on
// having an error whenever the list is null.
Error missingRuleListError()
{
    return Error("QuorvelPreviewSecurity", 1, "Unable to install preview resource restrictions.");
}

} // namespace

// ---- The rule lists ----

std::string LocalHTMLViewController::offlineRulesIdentifier(PreviewFilePermissions::Policy policy)
{
    // The policy is part of the name because the rules differ by policy: viewers with different
    // policies must not compile different JSON under one identifier.
    return "QuorvelApp.ResourceAllowlist." + std::string(PreviewFilePermissions::rawValue(policy)) + ".v2";
}

// Builds a list that blocks first and admits afterwards. A data: image matches ".*" and is
// blocked, then matches "^data:" and is let through; an https address that matches no admitting
// rule stays blocked. With an empty `internet` set the result is the offline list.
std::string LocalHTMLViewController::resourceRulesJSON(const std::string &previewURL,
                                                       PreviewFilePermissions::Policy policy,
                                                       const std::set<PreviewInternetOrigin> &internet)
{
    nlohmann::json scheme = {{"url-filter", "^" + std::string(PreviewFilePermissions::scheme) + "://"}};
    // Under rasterImages the admission covers image loads only, so the same URL requested as a
    // script or style sheet stays blocked by the first rule.
    if (policy == PreviewFilePermissions::Policy::rasterImages) {
        scheme["resource-type"] = nlohmann::json::array({"image"});
    }
    // The block rule must stay first, or it would override the admissions. The preview's own URL
    // is escaped and anchored at both ends, so only that exact address matches, and case counts
    // because url-filter ignores case by default.
    nlohmann::json rules = nlohmann::json::array({
        {{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}},
        admitting({{"url-filter", "^data:"}}),
        admitting({{"url-filter", "^blob:"}}),
        admitting(std::move(scheme)),
        admitting(
            {{"url-filter", "^" + escapedURLFilterLiteral(previewURL) + "$"}, {"url-filter-is-case-sensitive", true}}),
    });
    // A std::set of origins is ordered by address already.
    for (const auto &origin : internet) {
        rules.push_back(admitting({{"url-filter", origin.urlFilter()}}));
    }
    return rules.dump();
}

// Compiles without installing: the caller adds the list to the view. The completion receives
// either a list or an error.
void LocalHTMLViewController::compileResourceRules(
    const std::set<PreviewInternetOrigin> &internet, const std::optional<std::string> &identifier,
    std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)> completion)
{
    const auto policy = m->filePermissions->policy();
    const std::string json = resourceRulesJSON(m->previewURL, policy, internet);
    engine().compileContentRuleList(
        identifier.value_or(offlineRulesIdentifier(policy)), json,
        [completion = std::move(completion)](std::shared_ptr<ContentRuleList> list, std::optional<Error> error) {
            if (list) {
                completion(std::move(list), std::nullopt);
            } else {
                completion(nullptr, error ? *error : missingRuleListError());
            }
        });
}

void LocalHTMLViewController::startOfflineRules()
{
    // A weak reference keeps a running compilation from holding the viewer; a result that arrives
    // after it has gone or disconnected is dropped.
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    compileResourceRules({}, std::nullopt, [weak](std::shared_ptr<ContentRuleList> list, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self || self->m->isDisconnected) {
            return;
        }
        if (list) {
            // The list is in the view before the ready flag is set and before the waiting page may
            // load. It is also kept, because refreshInternetRules and restoreOfflineResourceRules
            // swap it in and out later.
            self->m->view->addContentRuleList(list);
            self->m->offlineResourceRules = std::move(list);
            self->m->resourceRulesAreReady = true;
            viewerLogger().log(LogType::Default,
                               "localHTMLResourceRulesInstalled file=%{public}s allowedFiles=1 "
                               "allowed=data,blob,previewFile",
                               self->m->previewFile.filename().string());
        } else {
            // Never retried: without its rules this viewer shows nothing, and says why.
            self->m->resourceRulesError = error;
            viewerErrorLogger().log(LogType::Error, "localHTMLResourceRulesFailed error=%{public}s",
                                    error->description());
        }
        self->loadPendingHTML();
    });
}

// Runs independently of the rule compilation. Either may finish last, so both callbacks call
// loadPendingHTML.
void LocalHTMLViewController::startCookiePolicy()
{
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->view->disallowCookies([weak] {
        if (auto self = weak.lock()) {
            self->m->cookiePolicyIsReady = true;
            self->loadPendingHTML();
        }
    });
}

void LocalHTMLViewController::restoreOfflineResourceRules()
{
    // Does nothing unless an Internet list is installed, since only then is the offline list out
    // of the view.
    if (!m->internetResourceRules || !m->offlineResourceRules) {
        return;
    }
    // The offline list goes in before the Internet list comes out, so no load ever runs without rules.
    m->view->addContentRuleList(m->offlineResourceRules);
    m->view->removeContentRuleList(m->internetResourceRules);
    m->internetResourceRules.reset();
    m->installedInternetOrigins.clear();
}

// ---- Internet origins ----

void LocalHTMLViewController::recordInternetRequest(const PreviewInternetOrigin &origin)
{
    // An origin already approved, denied or listed is not recorded again, so it appears in the
    // list once. Requests seen while the page is being blanked or the rules are not ready are
    // ignored.
    if (bridgeEnabled() || m->isDisconnected || m->previewIsBlanking || !m->resourceRulesAreReady ||
        m->approvedInternetOrigins.count(origin) || m->deniedInternetOrigins.count(origin) ||
        std::find(m->requestedInternetOrigins.begin(), m->requestedInternetOrigins.end(), origin) !=
            m->requestedInternetOrigins.end() ||
        m->requestedInternetOrigins.size() >= requestedOriginLimit) {
        return;
    }
    // Newest first: requests to A and then B give B, A.
    m->requestedInternetOrigins.insert(m->requestedInternetOrigins.begin(), origin);
    viewerLogger().log(LogType::Default, "previewInternetDestinationDiscovered count=%ld",
                       static_cast<long>(m->requestedInternetOrigins.size()));
    updateResponsivenessIndicator();
}

// Takes the whole new set of approvals, not a change to it. An unchanged set returns early and so
// causes no reload.
void LocalHTMLViewController::setInternetApproval(const std::set<PreviewInternetOrigin> &approved)
{
    if (bridgeEnabled() || m->isDisconnected || !m->loadedHTML || approved == m->approvedInternetOrigins) {
        return;
    }
    // One unknown origin rejects the whole call before anything has changed.
    const auto known = knownInternetOrigins();
    for (const auto &origin : approved) {
        if (std::find(known.begin(), known.end(), origin) == known.end()) {
            return;
        }
    }
    // Withdrawn origins become denied ones. Going from {A, B} to {B, C} denies A, clears any
    // denial of C and leaves B alone.
    for (const auto &origin : m->approvedInternetOrigins) {
        if (!approved.count(origin)) {
            m->deniedInternetOrigins.insert(origin);
        }
    }
    for (const auto &origin : approved) {
        m->deniedInternetOrigins.erase(origin);
    }
    m->approvedInternetOrigins = approved;
    reportPermissionDecisions();
    m->navigation = 0;
    m->previewIsBlanking = false;
    m->view->stopLoading();
    // Must precede enqueueHTML: it clears the ready flag when a list has to be compiled, and the
    // installed list then releases the page through loadPendingHTML.
    refreshInternetRules();
    enqueueHTML(m->loadedHTML, false);
}

void LocalHTMLViewController::refreshInternetRules()
{
    if (m->isDisconnected || !m->offlineResourceRules) {
        return;
    }
    // Identifies this attempt. If A is approved and B soon after, the first compilation finds a
    // different revision when it ends and installs nothing.
    const Uuid revision = Uuid::random();
    m->internetPolicyRevision = revision;
    restoreOfflineResourceRules();
    const std::set<PreviewInternetOrigin> approved = m->approvedInternetOrigins;
    m->isPreparingInternetRules = !approved.empty();
    // With no approvals the restored offline list is enough, so loads may go on at once.
    m->resourceRulesAreReady = approved.empty();
    if (approved.empty()) {
        return;
    }
    const std::string identifier = "QuorvelApp.InternetPreview." + revision.uppercaseString();
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    compileResourceRules(
        approved, identifier,
        [weak, approved, identifier, revision](std::shared_ptr<ContentRuleList> list, std::optional<Error> error) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Checked again in each callback, because the viewer may disconnect or begin a newer
            // revision between compilation and removal.
            const auto current = [weak, revision] {
                auto viewer = weak.lock();
                return viewer && !viewer->m->isDisconnected && viewer->m->internetPolicyRevision == revision ? viewer
                                                                                                             : nullptr;
            };
            if (!list) {
                if (auto viewer = current()) {
                    // The offline list restored above is still in force, so the rules count as
                    // ready; the queued page is dropped and the error shown instead.
                    viewer->m->isPreparingInternetRules = false;
                    viewer->m->resourceRulesAreReady = true;
                    viewer->m->pendingHTML.reset();
                    viewer->setViewerStatusError(error);
                }
                return;
            }
            // Only the compiled list is kept: the stored copy goes at once, so approvals never pile up in the store.
            self->engine().removeContentRuleList(identifier, [current, list, approved](std::optional<Error>) {
                // The removal runs for an overtaken result too, so its stored copy also goes; only
                // installing requires the current revision.
                auto viewer = current();
                if (!viewer || !viewer->m->offlineResourceRules) {
                    return;
                }
                // The offline list has to come out as well: its block rule would still stop
                // approved origins, since ignore-previous-rules does not reach into another list.
                // Adding first leaves no gap without rules.
                viewer->m->view->addContentRuleList(list);
                viewer->m->view->removeContentRuleList(viewer->m->offlineResourceRules);
                viewer->m->internetResourceRules = list;
                viewer->m->installedInternetOrigins = approved;
                viewer->m->isPreparingInternetRules = false;
                viewer->m->resourceRulesAreReady = true;
                viewer->loadPendingHTML();
            });
        });
    updateResponsivenessIndicator();
}

} // namespace quorvel
