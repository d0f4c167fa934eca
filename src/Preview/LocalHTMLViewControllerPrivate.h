#pragma once

// Internals shared by the role files of LocalHTMLViewController: its state, and helpers they all use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/CancellationToken.h"
#include "Platform/Error.h"
#include "Platform/Uuid.h"
#include "Preview/LocalHTMLViewController.h"
#include "Preview/PreviewDiagnostics.h"
#include "Preview/PreviewPermissionRows.h"
#include "Preview/WebDebuggingController.h"

namespace quorvel::webviewer {

// The file:// URL of a local path as WebKit writes it back: every byte but the unreserved characters and "/" is
// percent-encoded with upper-case digits, so WebKit's own canonical form (which keeps escapes as written) is the
// same text and the content rule that admits the page matches it exactly.
std::string fileURL(const std::filesystem::path &path);

// The error WebKit's script evaluation reports, as our Error: domain and code as WebKit gives them.
inline constexpr const char *javaScriptErrorDomain = "WebKitJavascriptError";
inline constexpr int javaScriptErrorScriptFailed = 699;

// A script that could not run because the page cannot run scripts at the moment (it is paused in the debugger or
// not ready yet).
bool isCannotRunScriptsError(const Error &error);

// Whether a script ran and its value was the boolean true.
inline bool answeredTrue(const std::variant<std::optional<std::string>, Error> &result)
{
    const auto *value = std::get_if<std::optional<std::string>>(&result);
    return value && *value == "true";
}

// The error a viewer reports when its web content process ended.
Error webContentProcessTerminatedError();

// A number as the page's scroll function receives it: the shortest text that reads back as the same double, with
// a fractional part on whole numbers (0.0, 12.0).
std::string scrollCoordinate(double value);

} // namespace quorvel::webviewer

namespace quorvel {

struct LocalHTMLViewController::CornerStatusOptions
{
    bool isPaused = false;
    bool pauseIsError = false;
    bool waitsForFilePermission = false;
    bool isComplete = false;
    bool showsRequestHistory = false;
};

inline LocalHTMLViewController::CornerStatusOptions LocalHTMLViewController::waitingOptions()
{
    CornerStatusOptions options;
    options.waitsForFilePermission = true;
    return options;
}

inline LocalHTMLViewController::CornerStatusOptions LocalHTMLViewController::pausedOptions(bool onError)
{
    CornerStatusOptions options;
    options.isPaused = true;
    options.pauseIsError = onError;
    return options;
}

inline LocalHTMLViewController::CornerStatusOptions LocalHTMLViewController::historyOptions()
{
    CornerStatusOptions options;
    options.showsRequestHistory = true;
    return options;
}

inline LocalHTMLViewController::CornerStatusOptions LocalHTMLViewController::completeOptions()
{
    CornerStatusOptions options;
    options.isComplete = true;
    return options;
}

// The viewer's state, shared by its role files.
struct LocalHTMLViewController::State
{
    State(Arguments arguments, std::unique_ptr<LocalHTMLWebView> view);

    const Arguments arguments;
    PreviewWebEngine *const engine;
    std::filesystem::path previewDirectory;
    std::filesystem::path previewFile;
    std::string previewURL;
    std::optional<std::filesystem::path> previewDocumentURL;
    std::shared_ptr<PreviewFilePermissions> filePermissions;
    std::unique_ptr<LocalHTMLWebView> view;

    // Internet origins and rule lists.
    std::vector<PreviewInternetOrigin> requestedInternetOrigins;
    std::set<PreviewInternetOrigin> approvedInternetOrigins;
    std::set<PreviewInternetOrigin> deniedInternetOrigins;
    std::shared_ptr<ContentRuleList> offlineResourceRules;
    std::shared_ptr<ContentRuleList> internetResourceRules;
    Uuid internetPolicyRevision = Uuid::random();
    std::set<PreviewInternetOrigin> installedInternetOrigins;
    bool isPreparingInternetRules = false;

    // Status, page errors and responsiveness.
    std::optional<Error> viewerStatusError;
    bool previewScrollNeedsRetry = false;
    std::optional<std::string> pageExceptionMessage;
    std::optional<std::int64_t> pageExceptionLine;
    double exceptionDisplayNotBefore = 0;
    std::vector<UserScript> userScripts; // everything but the page-error script, in order
    std::optional<UserScript> pageErrorScript;
    std::optional<UserScript> historyScript; // for the run of a plain preview whose head got the base element
    std::string pageErrorRun;
    std::unique_ptr<PreviewTimer> responsivenessTimer;
    std::optional<LocalHTMLWebView::Status> shownStatus;
    bool lastPreviewWasHealthy = false;
    bool suppressCompletionBadge = false;
    bool didShowCompletionBadge = false;
    std::optional<Uuid> pendingResponsivenessPing;
    double responsivenessPingStarted = 0;
    double nextResponsivenessPing = 0;
    bool reportedProcessing = false;
    std::optional<std::string> debuggerExceptionMessage;
    std::optional<std::int64_t> debuggerExceptionLine;
    std::optional<DebuggerPauseStatus> debuggerPause;
    bool restoredInspectorIsShown = false;

    // The corner bubble and its permission rows.
    bool statusShowsComplete = false;
    bool statusShowsFileRequests = false;
    bool statusWaitsForFilePermission = false;
    bool statusShowsPause = false;
    std::optional<std::int64_t> statusSourceLine;
    std::optional<std::int64_t> permissionStatusLine;
    bool expandedPermissions = false;
    std::set<PreviewPermissionGroup> expandedPermissionGroups;
    LocalHTMLWebView::Size permissionBubbleMinimumSize;
    PermissionRowsSnapshot displayedRequests;
    std::vector<PermissionRow> permissionRows;
    std::unique_ptr<PreviewTimer> completionDismissal;
    double completionSlideEnds = 0; // the badge's copy slides away until then

    // Page and load state.
    std::map<std::string, nlohmann::json> values;
    NavigationID navigation = 0;
    // Whether the page of receiverNavigation has a data receiver, and whether the document's latest text went
    // undelivered because it had none.
    std::optional<bool> pageReceivesData;
    NavigationID receiverNavigation = 0;
    bool pageMissedData = false;
    bool pageIsReady = false;
    bool previewLoadCompleted = false;
    bool hasReportedReady = false;
    bool mediaDeliveryIsDeferred = false;
    bool pageWasShown = false;   // once shown, the web view keeps its page whether shown or not
    bool pageIsHeldBack = false; // a page waits for the web view to be shown
    bool mediaWasHeldBack = false;
    std::unique_ptr<PreviewTimer> heldPageCheck;
    bool cookiePolicyIsReady = false;
    bool resourceRulesAreReady = false;
    std::optional<Error> resourceRulesError;
    bool isDisconnected = false;
    PageText pendingHTML;
    PageText loadedHTML;
    std::shared_ptr<PreviewPageFile> pageFile;
    std::unique_ptr<PreviewTimer> typingReloadWorkItem;
    std::optional<std::pair<PageText, bool>> typingReloadHTML;
    // The newest edit of the text beside the page, not yet encoded: its bytes are made when the delay has passed.
    std::shared_ptr<PendingViewerData> pendingPeerEdit;
    bool previewNeedsBlanking = false;
    bool previewIsBlanking = false;
    bool initialRestorationHasFinished = false;
    PageText documentData;
    PageText pageSource;                 // the document data the page was last made from (valid UTF-8)
    std::uint64_t scriptPageRequest = 0; // the page last asked for
    std::int64_t sourceRevision = 0;
    bool receiveBase64 = false;
    bool hasFocus = false;

    // Media pages.
    bool pageCanCutMedia = false;
    bool pageCanPasteMedia = false;
    bool pageCanCopySoundtrack = false;
    bool videoHasSoundtrack = false;
    std::shared_ptr<WaveformTask> audioWaveformTask;
    std::optional<CancellationToken> videoTimelineTask;
    std::optional<CancellationToken> videoEditTask;
    std::string loggedResponder = "nil";

    // Inspector and debugger.
    struct DebuggerState
    {
        bool paused = false;
        bool pausedOnError = false;
        std::optional<int64_t> line;
        std::optional<std::string> sourceURL;
        bool breakpointsEnabled = false;
        bool hasCallFrame = false;
        std::set<std::string> commands;
    };

    bool allowsWebDebugging = false;
    std::shared_ptr<WebDebuggingController> gutterDebugger;
    const std::shared_ptr<PreviewDiagnostics> previewDiagnostics = PreviewDiagnostics::create();
    std::weak_ptr<BreakpointGutter> gutterSource;
    DebuggerState debuggerState;
    bool inspectorIsShown = false;
    bool inspectorFrontendIsReady = false;
    std::optional<InspectorDockSide> initialInspectorDockSide;
    bool inspectorStartupIsPending = false;
    bool inspectorBootstrapIsLoading = false;
    bool inspectorStartupIsComplete = false;
    bool inspectorIsRequestedForRun = false;
    bool debuggerReadinessIsPending = false;
    std::optional<std::string> executionMarkerID;
    std::optional<std::string> permissionMarkerID;
    std::optional<InspectorTabRequest> pendingInspectorTab;
    Uuid inspectorTabRequestID = Uuid::random();
    std::unique_ptr<PreviewTimer> inspectorTabSelection;
    std::unique_ptr<PreviewTimer> inspectorFocusCheck;
    // The keyboard's owner before a restored inspector opened waits for its hand-back.
    bool inspectorFocusIsRecorded = false;
    std::unique_ptr<PreviewTimer> errorSourceRetry;

    // Inspector placement and restoration.
    std::function<void()> willShowInspector;
    std::optional<InspectorPlacement> inspectorPlacement;
    bool inspectorSideIsChosen = false; // by the user, or by the window's record
    bool inspectorRestorationIsPending = false;
    bool inspectorRestorationIsQuiet = false;
};

} // namespace quorvel
