#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Media/ImageDocumentCrop.h"
#include "Media/VideoDocumentEdit.h"
#include "Platform/Error.h"
#include "Preview/LocalHTMLWebView.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewInternetOrigin.h"
#include "Preview/PreviewPageFile.h"
#include "Syntax/UTF16Range.h"
#include "Viewers/ViewController.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

class PreviewDiagnostics;
class Uuid;
class WebDebuggingController;
struct VideoEditRequest;

// The web viewer: one web view showing either the live preview of the user's HTML or JavaScript document beside
// its source (`bridgeEnabled` false) or an editor page shipped with the application (`bridgeEnabled` true).
//
// Every page, the blank page between two pages included, is written to the viewer's own temporary file and loaded
// from there, never from a string. A load waits until its gates are open (the cookie policy is set, the offline
// content rules are installed, the window has finished restoring, the Internet rules match the approved origins,
// the blank page shown before a reload has been painted); while it waits, only the newest page survives. The page
// may load nothing but its own file, data: and blob: URLs, what the sandbox's "quorvel-resource" scheme serves and
// the Internet origins the user approved; it may not navigate anywhere. Script errors of the page are reported with
// the run of the load they belong to, so that reports of a replaced page are ignored.
//
// Everything runs on the main thread. Timers, script answers, rule compilations and the permission callbacks hold
// the viewer weakly; late answers are dropped when the viewer is disconnected, or when the load or the approval
// revision they belong to is no longer current. Owners call `viewerDisconnect()` before they let it go.
class LocalHTMLViewController final
    : public ViewController
    , public WebPreview
    , public std::enable_shared_from_this<LocalHTMLViewController>
    , private LocalHTMLWebViewDelegate
{
public:
    // What happens to a link that leaves the page.
    enum class ExternalLinkBehavior : std::uint8_t
    {
        blocked,        // nothing is opened
        defaultBrowser, // http and https links open in the user's default browser
    };

    struct Arguments
    {
        bool bridgeEnabled = true;
        ExternalLinkBehavior externalLinkBehavior = ExternalLinkBehavior::blocked;
        std::optional<std::string> dataMIMEType = std::nullopt; // editor pages: the MIME type of the bytes
        bool javaScriptPreview = false;                         // the document is a script, run in a page of its own
        std::string previewName = "preview.html";
        bool inspectorStartsInElements = false;
        std::optional<std::filesystem::path> documentURL = std::nullopt; // absent for an untitled document
    };

    // Makes a viewer on the installed PreviewWebEngine. It loads nothing until data arrives (a preview) or
    // `loadHTML` is called (an editor page).
    static std::shared_ptr<LocalHTMLViewController> create(Arguments arguments);
    ~LocalHTMLViewController() override;

    // ---- Construction arguments ----
    bool bridgeEnabled() const override;
    ExternalLinkBehavior externalLinkBehavior() const;
    const std::optional<std::string> &dataMIMEType() const;
    bool javaScriptPreview() const;
    bool inspectorStartsInElements() const;

    // The viewer's folder and page file, and the page file's URL as WebKit writes it.
    const std::filesystem::path &previewDirectory() const;
    const std::filesystem::path &previewFile() const;
    const std::string &previewURL() const;

    // The preview file name a `previewName` gives: its last path component, with ".html" added unless it ends in
    // ".html" or ".htm" (any letter case).
    static std::string previewFileName(std::string_view previewName);

    // ---- Services an editor page gets from its owner (set before the page loads) ----
    using ColorSyntax = std::function<nlohmann::json(std::u16string_view text, std::optional<UTF16Range> range,
                                                     std::string_view syntax)>;
    using StructureSummary = std::function<std::string(std::u16string_view text, std::string_view syntax)>;
    using Indentation = std::function<nlohmann::json(const std::optional<std::string> &mode, bool apply)>;
    using IndentationReturn =
        std::function<std::optional<nlohmann::json>(std::u16string_view text, UTF16Range selection)>;
    // Crops an image document's bytes to a rectangle of the image as the page shows it; may run on any thread;
    // throws.
    using CropImage = std::function<std::vector<std::uint8_t>(
        std::span<const std::uint8_t> image, ImageDocumentCrop::Rectangle rectangle, ImageDocumentCrop::Size size)>;

    ColorSyntax colorSyntax;
    StructureSummary structureSummary;
    Indentation indentation;
    IndentationReturn indentationReturn;
    CropImage cropImage;
    bool defersBridgedPeerEdits = false;
    // The image editor page: an image whose headers declare more pixels than ImagePixelBudget allows is not given
    // to the page (the "Data" payload says `imageTooLarge` instead): the web process would decode it whole.
    bool limitsImagePixels = false;
    bool providesAudioWaveform = false;
    std::optional<VideoDocumentEdit::Container> videoContainer;

    // ---- Loading ----
    // Requests a page: a new page-error run, the Internet origins the old page asked for are forgotten, and the
    // page waits for the gates. `quietIfHealthy`: a reload of a page that last finished cleanly.
    void loadHTML(const std::string &html, bool quietIfHealthy = false);
    // A page's text, shared (not copied) between the requests, the typing reload and the write of the page file.
    using PageText = std::shared_ptr<const std::string>;
    void loadHTML(PageText html, bool quietIfHealthy);
    // The Reload command: loads the last requested page again from scratch, behind the blank page.
    void reloadPreview() override;
    void finishInitialRestoration() override;
    void reloadOnTypingSettingDidChange() override;
    void updatePreviewDocumentURL(const std::optional<std::filesystem::path> &url) override;

    // ---- Internet origins ----
    void recordInternetRequest(const PreviewInternetOrigin &origin);
    // The complete new set of approved origins; the page loads again under rules that admit exactly them.
    void setInternetApproval(const std::set<PreviewInternetOrigin> &approved);

    // The origins the page failed to reach (newest first), then the approved and denied ones it did not ask for
    // this time, by address.
    std::vector<PreviewInternetOrigin> knownInternetOrigins() const;
    bool hasPermissionRequests() const;
    std::size_t blockedInternetRequestCount() const;
    const std::vector<PreviewInternetOrigin> &requestedInternetOrigins() const;
    const std::set<PreviewInternetOrigin> &approvedInternetOrigins() const;
    const std::set<PreviewInternetOrigin> &deniedInternetOrigins() const;
    const std::set<PreviewInternetOrigin> &installedInternetOrigins() const;

    // The rule list's JSON: block everything, then admit data:, blob:, the scheme (images only for editor pages),
    // exactly the preview file, and each origin (by address).
    static std::string resourceRulesJSON(const std::string &previewURL, PreviewFilePermissions::Policy policy,
                                         const std::set<PreviewInternetOrigin> &internet = {});
    static std::string offlineRulesIdentifier(PreviewFilePermissions::Policy policy);

    // ---- Status ----
    std::string reloadMenuTitle() const override;
    void checkResponsiveness(std::function<void(bool responsive)> completion) override;
    void setViewerStatusError(const std::optional<Error> &error);
    const std::optional<Error> &viewerStatusError() const;
    const std::optional<std::string> &pageExceptionMessage() const;
    const std::optional<std::int64_t> &pageExceptionLine() const;

    // A pause of the script debugger, as the status bubble shows it ("Line 12: Paused", green; "Paused on error",
    // red). `sourceURL` is the script the pause is in: only a pause in the previewed page names its line in the
    // source text. The debugger sets it while its inspector is shown and the page is paused, and clears it (none)
    // when the page runs on or the inspector closes.
    struct DebuggerPauseStatus
    {
        std::optional<std::int64_t> line;
        std::optional<std::string> sourceURL;
        bool onError = false;
    };

    void setDebuggerPauseStatus(const std::optional<DebuggerPauseStatus> &pause);
    // The exception the debugger reports; it takes the place of the page's own exception in the status.
    void setDebuggerException(const std::optional<std::string> &message, std::optional<std::int64_t> line);

    // What the corner bubble shows now (none when nothing), for tests and the owner.
    const std::optional<LocalHTMLWebView::Status> &shownStatus() const;
    bool expandedPermissions() const;
    const LocalHTMLWebView::Size &permissionBubbleMinimumSize() const;
    const std::optional<std::int64_t> &permissionStatusLine() const;
    bool pingIsPending() const;

    // ---- State, for owners and tests ----
    bool pageIsReady() const;
    bool previewLoadCompleted() const;
    bool isDisconnected() const;
    bool resourceRulesAreReady() const;
    NavigationID navigation() const;
    std::optional<std::string> loadedHTML() const;
    std::optional<std::string> pendingHTML() const;
    const std::string &pageErrorRun() const;
    std::optional<std::string> documentData() const;
    std::int64_t sourceRevision() const;
    bool previewIsBlanking() const;
    bool typingReloadIsScheduled() const;
    PreviewFilePermissions &filePermissions() const;
    LocalHTMLWebView &webViewPort() const;

    // ---- WebPreview ----
    Gtk::Widget *webView() const override;
    std::shared_ptr<ViewController> makeReplacement() override;

    bool hasVideoContainer() const override { return videoContainer.has_value(); }

    // ---- Web inspector and script debugger (LocalHTMLViewController_Inspector.cpp) ----
    // Debugging is allowed while the split shows the source and the preview side by side. The inspector's
    // scriptable front end (breakpoints, the Script menu's commands) exists only when the user turned web
    // debugging on (InspectorServer); without it the inspector still shows, docks and closes.
    bool allowsWebDebugging() const override;
    void setAllowsWebDebugging(bool allows) override;
    void connectGutterDebugger(const std::shared_ptr<BreakpointGutter> &source) override;
    std::string inspectorMenuTitle() const override;
    // "Line N: Paused" while the debugger is paused, else "Line N: Aborted" (or "Script: Aborted") after a
    // debugger, page or viewer error, else "Script: Completed" or "Page: Completed" once the page is ready, else
    // "Processing".
    std::string scriptStatusTitle() const override;
    bool canPerformDebuggerCommand(DebuggerCommand command) const override;
    void performDebuggerCommand(DebuggerCommand command) override;
    bool debuggerIsPaused() const override;
    bool debuggerBreakpointsEnabled() const override;
    void toggleInspector() override;
    void showInspector();
    // Opens an inspector that was shown when the window was saved, once debugging is allowed, the page is ready and
    // the preview shows in the main window; once.
    void restoreInspectorIfReady();
    bool inspectorRestorationIsPending() const;

    // ---- The start-up before a run ----
    // A run of a source with breakpoints while the inspector is hidden waits for it: the next load shows a blank
    // page instead, opens the inspector, and loads the user's page only once the inspector's debugger and the
    // gutter's breakpoints are in place. A restored open inspector makes the first load wait the same way. A
    // start-up that fails (the readiness script's error) keeps the page back and tells the owner; closing the
    // inspector or switching debugging off lets the page run without its breakpoints.
    void prepareDebuggerForRun() override;
    bool inspectorIsRequestedForRun() const;
    bool inspectorStartupIsPending() const;
    bool inspectorStartupIsComplete() const;
    bool debuggerReadinessIsPending() const;

    // Where the inspector shows, or showed last; none before it was ever shown or restored.
    const std::optional<InspectorPlacement> &inspectorPlacement() const;
    void setWillShowInspector(std::function<void()> callback) override;
    bool inspectorIsShown() const;

    // The paused source line while paused; what the corner status shows.
    std::optional<int64_t> debuggerPausedLine() const;
    const std::optional<std::string> &debuggerExceptionMessage() const;
    const std::optional<int64_t> &debuggerExceptionLine() const;
    WebDebuggingController &gutterDebugger() const;

    // What a script preview writes into its page, run by run.
    PreviewDiagnostics &previewDiagnostics() const;

    bool capturesPageOutput() const { return javaScriptPreview() && !bridgeEnabled(); }

    // Called whenever the debugger pauses, resumes or moves to another line (read debuggerIsPaused and
    // debuggerPausedLine).
    std::function<void()> debuggerPauseDidChange;

    // The debugger state the inspector's diagnostics last reported, as a JSON object (tests feed it too).
    void receiveDebuggerState(const std::string &body);

    // What an opening of the inspector asks its front end to show once it is ready: the line of the page's source
    // where an error of the page-error run `run` happened, or the Console.
    struct InspectorTabRequest
    {
        enum class Kind : std::uint8_t
        {
            usual,
            console,
            errorSource,
        };

        Kind kind = Kind::usual;
        std::int64_t line = 0;
        std::string run;

        bool operator==(const InspectorTabRequest &) const = default;
    };

    // Shows the inspector and, once its front end is ready, what `opening` asks for.
    void showInspector(const InspectorTabRequest &opening);
    const std::optional<InspectorTabRequest> &pendingInspectorTab() const;

    // The status bubble's link: the inspector on the paused or failing line, and that line in the source's gutter.
    void debugPreviewStatus();
    const Gtk::Window *inspectorWindow() const override;

    // ---- Media clipboard and media commits (LocalHTMLViewController_Media.cpp) ----
    // The sound and video editor pages cut and paste through the Edit menu.
    bool handlesMediaClipboard() const override { return providesAudioWaveform || videoContainer.has_value(); }

    // Whether the page may change the document: the build switches decide for sound and video.
    bool allowsMediaEdits() const;
    bool canPerformMediaClipboard(MediaClipboardAction action) const override;
    void performMediaClipboard(MediaClipboardAction action) override;
    bool canCopySoundtrack() const override;
    void copySoundtrack() override;
    // One undoable change of the document with the page's restoration values around it; the page then gets the
    // new data.
    void commitMediaEdit(const std::string &data, const std::string &before, const std::string &after,
                         const std::string &undoName);

    // At least 44 bytes, "RIFF" at 0 and "WAVE" at 8.
    static bool isWaveClipboardData(std::string_view bytes);
    static constexpr const char *waveMIMEType = "audio/wav";
    // Replaces the clipboard with the bytes under one MIME type.
    bool writeMediaClipboard(const std::string &bytes, const std::string &mimeType);

    // Test switches over the build's media-edit switches (the ui tests edit sounds and videos with them on).
    static void overrideMediaEditSwitches(std::optional<bool> audio, std::optional<bool> video);

    // ---- Editor-page bridge (LocalHTMLViewController_Bridge.cpp) ----
    // The script every editor page gets first: it defines the page's posting and request functions.
    static const std::string &editingBridgeScript();
    // Sends the page one script calling `window.sthvReceive<Key>` for each key, in order (focus last).
    void deliver(const std::vector<std::string> &keys, bool fromPeerEdit = false);
    // The script `deliver` evaluates, or nothing when the data cannot be given to the page (reported to the owner).
    // Its value is true when the page has a data receiver.
    std::optional<std::string> deliveryScript(const std::vector<std::string> &keys, bool fromPeerEdit);
    // What the page's last delivery found out about its data receiver.
    void notePageReceivesData(bool receives);
    bool pageLacksDataReceiver() const;

    // The page waits for its web view to be shown for the first time (its tab chosen, its pane shown): until then
    // it is not loaded, and no web content process runs for it.
    bool pageIsHeldBack() const;

    void sendIndentationState(const std::optional<std::string> &mode, bool apply,
                              const std::optional<std::string> &request) override;

    // The first delivery to a media page in a tab that is not selected waits until the tab is selected.
    bool mediaDeliveryIsDeferred() const;

    // Called each time the viewer's window becomes the active window: sends a held-back first delivery once the
    // window is the selected tab.
    void resumeDeferredMediaDelivery() override;
    const std::map<std::string, nlohmann::json> &values() const;

    void setPreviewIsWaitingForPermission(std::function<void()> callback) override
    {
        previewIsWaitingForPermission = std::move(callback);
    }

    // Called when a file request waits for the user (the window shows itself so that the user can answer).
    std::function<void()> previewIsWaitingForPermission;

    void setProcessingTextAnchor(Gtk::Widget *anchor) override;

    // ---- An editor page's file decisions, kept by the window ----
    void restoreImagePermissions(const std::optional<ImagePermissions> &record) override;

    void setImagePermissionsDidChange(std::function<void(const std::optional<ImagePermissions> &)> callback) override
    {
        imagePermissionsDidChange = std::move(callback);
    }

    std::function<void(const std::optional<ImagePermissions> &)> imagePermissionsDidChange;

    // ---- ViewController ----
    void viewerReceiveData(const std::string &data) override;
    void viewerReceiveSharedData(const std::shared_ptr<const std::string> &data) override;
    void viewerReceivePeerEdit(const std::string &data) override;
    void viewerReceivePendingPeerEdit(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerReceiveScroll(double x, double y) override;
    void viewerReceiveSelection(std::int64_t location, std::int64_t length, bool backwards) override;
    void viewerReceiveFocus(bool hasFocus) override;
    void viewerDisconnect() override;
    // The page as the printer gets it; throws while the page is not ready.
    std::shared_ptr<PrintOperation> viewerPrintOperation(const PrintSettings &settings) override;
    // Applies a restoration value the owner kept: the page's value, and a plain preview's decisions when they
    // belong to the same document. A value that does not decode restores nothing but becomes the page's value.
    void viewerReceiveRestorationValue(const std::string &value) override;
    // The restoration value (JSON) with this page value; none when it cannot be encoded.
    std::optional<std::string> encodedRestoration(const std::string &pageValue) const;

    // The page run before every load, and the exact preview-scroll script of plain previews (both public for tests).
    static std::string pageErrorScript(const std::string &run, bool watchesInternetLoads);
    // The script that keeps a rewritten page's own history calls on the page's own address.
    static std::string sameDocumentHistoryScript(const std::string &baseURL, const std::string &documentName);
    static const std::string &previewScrollScript();
    static constexpr std::string_view blankPage = "<!doctype html><html><head></head><body></body></html>";

    LocalHTMLViewController(const LocalHTMLViewController &) = delete;
    LocalHTMLViewController &operator=(const LocalHTMLViewController &) = delete;

private:
    struct PrivateTag
    {
    };

public:
    LocalHTMLViewController(PrivateTag, Arguments arguments, std::unique_ptr<LocalHTMLWebView> view);

private:
    void construct();

    // Loading (LocalHTMLViewController_Loading.cpp).
    void enqueueHTML(PageText html, bool suppressCompletion);
    void loadPendingHTML();
    void loadLatestPendingHTML();
    // Writes the page file away from the main thread, then loads it (pageFileWritten) unless a newer page came.
    void loadPreviewHTML(PageText html);
    void pageFileWritten(std::uint64_t request, const std::string &html, const PreviewFilePermissions::RunPlan &plan,
                         const PreviewPageFile::Outcome &outcome);
    // `shared`, when given, holds `data` and is kept instead of a copy.
    void receiveDocumentData(const std::string &data, const PageText &shared, bool fromPeerEdit, bool waited = false);
    // Loads or schedules the page made from the document's data.
    void showPage(PageText page, bool fromPeerEdit, bool waited);
    // With `waited`, the typing delay has already passed: the page reloads at once.
    void scheduleTypingReload(PageText html, bool quietIfHealthy, bool waited = false);
    // Takes the edit kept until the typing delay has passed, if any, as the document's bytes.
    void takePendingPeerEdit(bool waited);
    void runTypingReload();
    void deferCornerExceptionWhileEditing();
    void receive(const std::string &key, nlohmann::json values);
    // Whether the load waits for the debugger's start-up (which it starts when the run asks for it).
    bool debuggerStartupHoldsLoad();
    bool holdsPageUntilShown();
    void noteHeldBackMedia();
    void reportReadyWhileHeldBack();
    void releaseHeldPage();
    void deliverInitialBridgeValues();
    // At the end of an editor page's load: the first delivery, unless it is held back for a background tab.
    void deliverInitialBridgeValuesOrDefer();

    // Navigation (LocalHTMLViewController_Navigation.cpp).
    void webViewDidFinish(NavigationID navigation) override;
    void webViewDidFail(NavigationID navigation, const Error &error, bool provisional) override;
    void webViewWebContentProcessDidTerminate() override;
    bool webViewShouldAllow(const NavigationAction &action) override;
    void webViewDidRequestNewWindow(const NavigationAction &action) override;
    void webViewWindowFocusDidChange(const std::string &previous, const std::string &next) override;
    bool openExternalLink(const std::optional<std::string> &url);
    void applyPreviewScroll(std::function<void(const std::optional<Error> &)> completion);
    void endPageAfterFailure();

    // Content rules and Internet origins (LocalHTMLViewController_Rules.cpp).
    void compileResourceRules(const std::set<PreviewInternetOrigin> &internet,
                              const std::optional<std::string> &identifier,
                              std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)> completion);
    void startOfflineRules();
    void startCookiePolicy();
    void restoreOfflineResourceRules();
    void refreshInternetRules();

    // Page errors and messages (LocalHTMLViewController_PageErrors.cpp).
    void installPageErrorReporting();
    void installUserScripts();
    void webViewDidReceiveScriptMessage(const std::string &handler, const std::string &body) override;
    void receivePreviewException(const nlohmann::json &body);
    void receivePreviewScroll(const nlohmann::json &body);

    // The bridge (LocalHTMLViewController_Bridge.cpp).
    void receiveBridgeMessage(const nlohmann::json &body);
    void receiveOptions(const nlohmann::json &body);
    void receivePageData(const nlohmann::json &body);
    void receivePageValue(const std::string &type, const nlohmann::json &body);
    void receiveClipboard(const nlohmann::json &body);
    void receiveImageCrop(const nlohmann::json &body);
    void receiveSyntaxRequest(const std::string &type, const nlohmann::json &body);
    void receiveIndentReturn(const nlohmann::json &body);
    void callPage(const std::string &function, const nlohmann::json &argument,
                  std::function<void(ScriptResult)> completion = nullptr);
    void storeAndDeliver(const std::string &key, nlohmann::json values);

    // Sound and video work (LocalHTMLViewController_Media.cpp).
    void sendAudioWaveform(std::int64_t request);
    struct WaveformTask;
    void sendWaveformPayload(const std::shared_ptr<WaveformTask> &task, const nlohmann::json &payload, bool last);
    void pasteAudio(std::int64_t request);
    void commitAudioEdit(const nlohmann::json &body, bool cut);
    void sendVideoTimeline(std::int64_t request, std::int64_t thumbnailCount);
    void editVideo(const nlohmann::json &body);
    void finishVideoEdit(const std::shared_ptr<VideoEditRequest> &request, std::optional<std::string> document,
                         std::optional<std::string> clipboard, std::optional<std::pair<double, double>> insertion,
                         std::optional<std::string> failure);
    void cancelMediaWork();

    // Inspector and debugger (LocalHTMLViewController_Inspector.cpp).
    void webViewInspectorDidAttach() override;
    void webViewInspectorWillClose() override;
    void webViewInspectorFrontendDidLoad() override;
    void webViewInspectorPlacementDidChange() override;
    void addInspectorRestoration(nlohmann::json &record) const;
    void reportInspectorRestoration();
    void receiveInspectorRestoration(const std::string &value, bool decoded);

    bool webViewOffersInspectElement() override { return allowsWebDebugging(); }

    bool webViewWillInspectElement() override;
    void closeInspector();
    void prepareInspectorDocking();
    void installDiagnostics(const std::shared_ptr<InspectorFrontend> &frontend);
    void updateGutterArrows();
    void receiveDebuggerException(const std::optional<std::string> &message, std::optional<int64_t> line);
    void requestInspectorForBreakpoints();
    // The blank page of the start-up has loaded: the inspector opens (or is restored) over it.
    void finishDebuggerBootstrap();
    // The blank page did not load: the start-up ends, and the next load tries it again.
    void endDebuggerBootstrapAfterFailure();
    void waitForInspectorDebugger(const std::shared_ptr<InspectorFrontend> &frontend);
    void publishDebuggerPause();
    void disconnectInspector();
    void dropInspectorTabRequest();

    // Error-source reveal and tab requests (LocalHTMLViewController_ErrorSource.cpp).
    void selectInspectorTabWhenReady();
    void revealInspectorErrorSource(std::int64_t line, const std::string &run, const Uuid &requestID,
                                    const std::shared_ptr<InspectorFrontend> &frontend, int attempts);
    void showInspectorConsole(const std::shared_ptr<InspectorFrontend> &frontend);
    void showInspectorElements(const std::shared_ptr<InspectorFrontend> &frontend);
    void selectInspectorConsole(const std::shared_ptr<InspectorFrontend> &frontend);
    void restoreInspectorEditingFocus();
    void hideInspectorDetailsSidebar(const std::shared_ptr<InspectorFrontend> &frontend);

    // Status (LocalHTMLViewController_Status.cpp).
    void updateResponsivenessIndicator();
    void reportPermissionDecisions();
    void receivePingReply(const Uuid &ping, bool succeeded);
    void reportRestorationValue();
    void reloadForRestoredPermissions();

    struct CornerStatusOptions;
    static CornerStatusOptions waitingOptions();
    static CornerStatusOptions pausedOptions(bool onError);
    static CornerStatusOptions historyOptions();
    static CornerStatusOptions completeOptions();
    void showCornerStatus(const std::string &text, std::optional<std::int64_t> sourceLine, CornerStatusOptions options);
    void removeCornerStatus();
    void presentIdlePreviewStatus();
    void showCompletionBadge();
    void slideCompletionBadgeAway();
    void cancelCompletionPresentation();
    void updatePermissionRows();
    void setPermissionStatusLine(std::optional<std::int64_t> line);
    void webViewStatusAction(const StatusAction &action) override;
    void webViewDidShow() override;
    void allowPreviewFilePermission(const StatusAction &action);
    void togglePreviewPermissionList();
    void togglePreviewPermissionGroup(const StatusAction &action);
    void allowPreviewFileRequest(const StatusAction &action);
    void allowPreviewInternetOrigin(const StatusAction &action);
    void retryPreviewImages(const std::vector<std::string> &urls);

    std::weak_ptr<LocalHTMLViewController> weakSelf() { return weak_from_this(); }

    static std::optional<std::string> copied(const PageText &text)
    {
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }

    PreviewWebEngine &engine() const;

    struct State;
    const std::unique_ptr<State> m;
};

} // namespace quorvel
