/*
 * Builds, describes and tears down the viewer that shows a local HTML page in a web view of the
 * installed engine. Construction has two stages: create() makes the permissions, the view and the
 * viewer, and construct() then hands weak references to the callbacks and the timer, which needs a
 * viewer already owned by a shared pointer. Nearly all state sits behind `m`, and the readers in
 * the middle expose it without changing it. At the end of a viewer's life, makeReplacement()
 * copies settings into a fresh viewer and viewerDisconnect() stops the old one. A replacement has
 * to be made before the disconnect, which drops the page text that a bridged replacement loads.
 */
#include "Preview/LocalHTMLViewController.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "Configuration/AppConfiguration.h"
#include "Platform/AsciiCase.h"
#include "Platform/FileError.h"
#include "Platform/Paths.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace webviewer {

std::string fileURL(const std::filesystem::path &path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The bytes must be unsigned: with a signed char, a byte of 0x80 or above would be negative,
    // and `c >> 4` would index before the digit table.
    for (unsigned char c : path.string()) {
        // The slash is let through so that the path keeps its components. A percent sign is not,
        // so a file really named "a%20b" becomes "a%2520b" and decodes back to its own name.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(digits[c >> 4]);
            url.push_back(digits[c & 15]);
        }
    }
    return url;
}

// Domain, code and text must all match. The text narrows the general script failure down to
// documents that refuse scripts, so a change in the engine's wording would make this return false.
bool isCannotRunScriptsError(const Error &error)
{
    return error.domain() == javaScriptErrorDomain && error.code() == javaScriptErrorScriptFailed &&
           error.description().find("Cannot execute JavaScript in this document") != std::string::npos;
}

Error webContentProcessTerminatedError()
{
    // The platform's "file is corrupt" read error, as the owner's status knows it; the text says what happened.
    return Error("NSCocoaErrorDomain", 4864, "The preview stopped because its web content process ended.");
}

// Writes the number in its shortest form that reads back as the same double, independent of the
// locale, and makes sure it looks like a floating-point number: 12 gives "12.0", while 0.5 stays
// "0.5".
std::string scrollCoordinate(double value)
{
    char buffer[64];
    // The shortest form of a double needs far fewer than 64 characters, so the error code is not
    // examined. No terminator is written, which is why the string is built from the returned end
    // pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A point or an exponent already marks a floating-point number, and the letters n and i catch
    // "nan" and "inf", so "1e+20" and "inf" do not get a meaningless ".0".
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace webviewer

namespace {

// For broken preconditions that no caller can recover from. The message is flushed first because
// abort() ends the process without unwinding and need not flush streams.
[[noreturn]] void programmerError(const char *message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// The period of the repeating timer that construct() starts to refresh the responsiveness
// indicator.
constexpr double statusInterval = 0.1;

} // namespace

std::string LocalHTMLViewController::previewFileName(std::string_view previewName)
{
    // The last path component, trailing separators ignored ("sub/page.html/" gives "page.html").
    std::string_view name = previewName;
    while (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // Only the comparison uses the lowered copy, so the name keeps its case: "Page.HTM" stays as
    // it is, and "app.js" becomes "app.js.html". An empty name, or one made only of slashes, gives
    // ".html".
    const std::string lowered = asciiLowercase(name);
    if (lowered.ends_with(".html") || lowered.ends_with(".htm")) {
        return std::string(name);
    }
    return std::string(name) + ".html";
}

// The only steps that yield a complete viewer: the constructor leaves the file permissions unset
// and registers nothing. An engine must be installed beforehand, otherwise the program aborts.
std::shared_ptr<LocalHTMLViewController> LocalHTMLViewController::create(Arguments arguments)
{
    PreviewWebEngine *engine = PreviewWebEngine::installed();
    if (!engine) {
        programmerError("A web viewer needs an installed PreviewWebEngine");
    }
    // The policy is fixed here by the bridge setting and belongs to the permissions object that
    // the view is made with, so view and viewer work from the same decisions.
    const auto policy = arguments.bridgeEnabled ? PreviewFilePermissions::Policy::rasterImages
                                                : PreviewFilePermissions::Policy::preview;
    auto permissions = PreviewFilePermissions::create(policy, AppConfiguration::allowsSameFolderAssetsByDefault);
    auto view = engine->makeWebView(permissions);
    auto viewer = std::make_shared<LocalHTMLViewController>(PrivateTag{}, std::move(arguments), std::move(view));
    // Has to come before construct(), which stores its callbacks in this object.
    viewer->m->filePermissions = std::move(permissions);
    viewer->construct();
    return viewer;
}

// The document URL is read from the member, since the parameter has been moved from by then. That
// relies on `arguments` being declared, and so initialised, before `previewDocumentURL`.
LocalHTMLViewController::State::State(Arguments givenArguments, std::unique_ptr<LocalHTMLWebView> givenView)
    : arguments(std::move(givenArguments))
    , engine(PreviewWebEngine::installed())
    , previewDocumentURL(arguments.documentURL)
    , view(std::move(givenView))
    , gutterDebugger(WebDebuggingController::create())
{}

LocalHTMLViewController::LocalHTMLViewController(PrivateTag, Arguments arguments,
                                                 std::unique_ptr<LocalHTMLWebView> view)
    : m(std::make_unique<State>(std::move(arguments), std::move(view)))
{
    // Nothing is created on disk yet: the folder comes with the first page and goes with the teardown.
    m->previewDirectory = Paths::privateTemporaryDirectory() / ("QuorvelPreview-" + Uuid::random().uppercaseString());
    // The random part of the folder's name keeps viewers with the same preview name apart. File,
    // URL and page writer all derive from this path, so they must be set in this order.
    m->previewFile = m->previewDirectory / previewFileName(m->arguments.previewName);
    m->previewURL = webviewer::fileURL(m->previewFile);
    // Shared rather than owned outright, so that the removal task queued by viewerDisconnect() can
    // still use it after the viewer is gone.
    m->pageFile = std::make_shared<PreviewPageFile>(m->previewDirectory, m->previewFile);
}

void LocalHTMLViewController::setWillShowInspector(std::function<void()> callback)
{
    m->willShowInspector = std::move(callback);
}

// ---- Readers ----

bool LocalHTMLViewController::bridgeEnabled() const
{
    return m->arguments.bridgeEnabled;
}

LocalHTMLViewController::ExternalLinkBehavior LocalHTMLViewController::externalLinkBehavior() const
{
    return m->arguments.externalLinkBehavior;
}

const std::optional<std::string> &LocalHTMLViewController::dataMIMEType() const
{
    return m->arguments.dataMIMEType;
}

bool LocalHTMLViewController::javaScriptPreview() const
{
    return m->arguments.javaScriptPreview;
}

bool LocalHTMLViewController::inspectorStartsInElements() const
{
    return m->arguments.inspectorStartsInElements;
}

const std::filesystem::path &LocalHTMLViewController::previewDirectory() const
{
    return m->previewDirectory;
}

const std::filesystem::path &LocalHTMLViewController::previewFile() const
{
    return m->previewFile;
}

const std::string &LocalHTMLViewController::previewURL() const
{
    return m->previewURL;
}

// In contrast to the decided origins, which are sorted sets, this is a list whose order
// knownInternetOrigins() preserves.
const std::vector<PreviewInternetOrigin> &LocalHTMLViewController::requestedInternetOrigins() const
{
    return m->requestedInternetOrigins;
}

const std::set<PreviewInternetOrigin> &LocalHTMLViewController::approvedInternetOrigins() const
{
    return m->approvedInternetOrigins;
}

const std::set<PreviewInternetOrigin> &LocalHTMLViewController::deniedInternetOrigins() const
{
    return m->deniedInternetOrigins;
}

const std::set<PreviewInternetOrigin> &LocalHTMLViewController::installedInternetOrigins() const
{
    return m->installedInternetOrigins;
}

const std::optional<Error> &LocalHTMLViewController::viewerStatusError() const
{
    return m->viewerStatusError;
}

const std::optional<std::string> &LocalHTMLViewController::pageExceptionMessage() const
{
    return m->pageExceptionMessage;
}

const std::optional<std::int64_t> &LocalHTMLViewController::pageExceptionLine() const
{
    return m->pageExceptionLine;
}

const std::optional<LocalHTMLWebView::Status> &LocalHTMLViewController::shownStatus() const
{
    return m->shownStatus;
}

bool LocalHTMLViewController::expandedPermissions() const
{
    return m->expandedPermissions;
}

const LocalHTMLWebView::Size &LocalHTMLViewController::permissionBubbleMinimumSize() const
{
    return m->permissionBubbleMinimumSize;
}

const std::optional<std::int64_t> &LocalHTMLViewController::permissionStatusLine() const
{
    return m->permissionStatusLine;
}

bool LocalHTMLViewController::pingIsPending() const
{
    return m->pendingResponsivenessPing.has_value();
}

bool LocalHTMLViewController::pageIsReady() const
{
    return m->pageIsReady;
}

bool LocalHTMLViewController::previewLoadCompleted() const
{
    return m->previewLoadCompleted;
}

bool LocalHTMLViewController::isDisconnected() const
{
    return m->isDisconnected;
}

bool LocalHTMLViewController::resourceRulesAreReady() const
{
    return m->resourceRulesAreReady;
}

NavigationID LocalHTMLViewController::navigation() const
{
    return m->navigation;
}

// Returned by value, as are the pending page and the document data, so the caller's text survives
// a later reset by viewerDisconnect().
std::optional<std::string> LocalHTMLViewController::loadedHTML() const
{
    return copied(m->loadedHTML);
}

std::optional<std::string> LocalHTMLViewController::pendingHTML() const
{
    return copied(m->pendingHTML);
}

const std::string &LocalHTMLViewController::pageErrorRun() const
{
    return m->pageErrorRun;
}

std::optional<std::string> LocalHTMLViewController::documentData() const
{
    return copied(m->documentData);
}

std::int64_t LocalHTMLViewController::sourceRevision() const
{
    return m->sourceRevision;
}

bool LocalHTMLViewController::previewIsBlanking() const
{
    return m->previewIsBlanking;
}

// A reload waits in one of two forms, as page text held back or as a peer edit not yet applied;
// either counts. Disconnecting clears both.
bool LocalHTMLViewController::typingReloadIsScheduled() const
{
    return m->typingReloadHTML.has_value() || m->pendingPeerEdit;
}

// Valid only once create() has stored the permissions, which it does before anyone else receives
// the viewer.
PreviewFilePermissions &LocalHTMLViewController::filePermissions() const
{
    return *m->filePermissions;
}

LocalHTMLWebView &LocalHTMLViewController::webViewPort() const
{
    return *m->view;
}

// A bridged viewer answers false whatever the stored flag says.
bool LocalHTMLViewController::allowsWebDebugging() const
{
    return m->allowsWebDebugging && !bridgeEnabled();
}

bool LocalHTMLViewController::debuggerBreakpointsEnabled() const
{
    return m->debuggerState.breakpointsEnabled;
}

bool LocalHTMLViewController::inspectorRestorationIsPending() const
{
    return m->inspectorRestorationIsPending;
}

bool LocalHTMLViewController::inspectorIsRequestedForRun() const
{
    return m->inspectorIsRequestedForRun;
}

bool LocalHTMLViewController::inspectorStartupIsPending() const
{
    return m->inspectorStartupIsPending;
}

bool LocalHTMLViewController::inspectorStartupIsComplete() const
{
    return m->inspectorStartupIsComplete;
}

bool LocalHTMLViewController::debuggerReadinessIsPending() const
{
    return m->debuggerReadinessIsPending;
}

const std::optional<InspectorPlacement> &LocalHTMLViewController::inspectorPlacement() const
{
    return m->inspectorPlacement;
}

bool LocalHTMLViewController::inspectorIsShown() const
{
    return m->inspectorIsShown;
}

const std::optional<std::string> &LocalHTMLViewController::debuggerExceptionMessage() const
{
    return m->debuggerExceptionMessage;
}

const std::optional<int64_t> &LocalHTMLViewController::debuggerExceptionLine() const
{
    return m->debuggerExceptionLine;
}

WebDebuggingController &LocalHTMLViewController::gutterDebugger() const
{
    return *m->gutterDebugger;
}

PreviewDiagnostics &LocalHTMLViewController::previewDiagnostics() const
{
    return *m->previewDiagnostics;
}

const std::optional<LocalHTMLViewController::InspectorTabRequest> &LocalHTMLViewController::pendingInspectorTab() const
{
    return m->pendingInspectorTab;
}

bool LocalHTMLViewController::pageIsHeldBack() const
{
    return m->pageIsHeldBack;
}

bool LocalHTMLViewController::mediaDeliveryIsDeferred() const
{
    return m->mediaDeliveryIsDeferred;
}

const std::map<std::string, nlohmann::json> &LocalHTMLViewController::values() const
{
    return m->values;
}

PreviewWebEngine &LocalHTMLViewController::engine() const
{
    return *m->engine;
}

// The steps that hand out the viewer (weakly) to the web view, the broker, the timer and the rule compilations.
void LocalHTMLViewController::construct()
{
    // The view gets a plain pointer, which does not keep the viewer alive; viewerDisconnect() and
    // the destructor both take it back.
    m->view->setDelegate(this);

    // The callbacks below are stored in objects that the viewer itself holds. A strong reference
    // there would form a cycle, and the viewer would never be destroyed.
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->filePermissions->didChangePermissions = [weak] {
        auto self = weak.lock();
        if (!self || self->m->isDisconnected) {
            return;
        }
        // The owner is told only when a prompt is waiting and it has set a callback, but the
        // indicator is refreshed after every change, including one that leaves no prompt.
        if (self->m->filePermissions->nextPrompt() && self->previewIsWaitingForPermission) {
            self->previewIsWaitingForPermission();
        }
        self->updateResponsivenessIndicator();
    };
    m->filePermissions->didChangeDecisions = [weak] {
        if (auto self = weak.lock(); self && !self->m->isDisconnected) {
            self->reportPermissionDecisions();
        }
    };

    // The timer does not check for a disconnect here; viewerDisconnect() stops it by resetting the
    // handle.
    m->responsivenessTimer = engine().schedule(statusInterval, true, [weak] {
        if (auto self = weak.lock()) {
            self->updateResponsivenessIndicator();
        }
    });

    m->view->addScriptMessageHandler("previewException", ScriptWorld::page);
    // The two kinds of viewer get different channels. A plain preview's scroll script lives in the
    // client world, apart from the page's own scripts, while the editing bridge and its handler
    // share the page's world.
    if (!bridgeEnabled()) {
        m->userScripts.push_back({previewScrollScript(), ScriptWorld::client});
        m->view->addScriptMessageHandler("previewScroll", ScriptWorld::client);
        if (javaScriptPreview()) {
            m->view->addScriptMessageHandler("previewOutput", ScriptWorld::page);
        }
    } else {
        m->userScripts.push_back({editingBridgeScript(), ScriptWorld::page});
        m->view->addScriptMessageHandler("splitTextHTMLView", ScriptWorld::page);
    }
    // Comes after both branches, when the list of scripts is complete.
    installUserScripts();

    startOfflineRules();
    startCookiePolicy();
}

LocalHTMLViewController::~LocalHTMLViewController()
{
    // Owners disconnect first; this only makes sure no report reaches a viewer that is going away.
    m->view->setDelegate(nullptr);
    // The view was made with the same permissions object, so the callbacks are cleared here rather
    // than left to go with the viewer.
    m->filePermissions->didChangePermissions = nullptr;
    m->filePermissions->didChangeDecisions = nullptr;
    cancelMediaWork(); // background work waiting on this viewer's page ends
}

Gtk::Widget *LocalHTMLViewController::webView() const
{
    return m->view->widget();
}

// ---- Internet origins as a list ----

std::vector<PreviewInternetOrigin> LocalHTMLViewController::knownInternetOrigins() const
{
    // Requested origins come first in their own order, followed by those that were decided without
    // being requested, sorted and without duplicates. With requests c, a, approvals a, b and
    // denial d, the result is c, a, b, d.
    std::vector<PreviewInternetOrigin> known = m->requestedInternetOrigins;
    const auto requested = [&](const PreviewInternetOrigin &origin) {
        return std::find(m->requestedInternetOrigins.begin(), m->requestedInternetOrigins.end(), origin) !=
               m->requestedInternetOrigins.end();
    };
    std::set<PreviewInternetOrigin> others; // ordered by address
    for (const auto *decided : {&m->approvedInternetOrigins, &m->deniedInternetOrigins}) {
        for (const auto &origin : *decided) {
            if (!requested(origin)) {
                others.insert(origin);
            }
        }
    }
    known.insert(known.end(), others.begin(), others.end());
    return known;
}

// Also true when nothing is waiting for an answer: an origin that was already approved or denied
// is still listed, so its decision can be shown.
bool LocalHTMLViewController::hasPermissionRequests() const
{
    return m->filePermissions->hasFileRequests() || !knownInternetOrigins().empty();
}

// Counts only undecided origins. With a, b and c requested, a approved and b denied, the result is
// 1.
std::size_t LocalHTMLViewController::blockedInternetRequestCount() const
{
    return static_cast<std::size_t>(
        std::count_if(m->requestedInternetOrigins.begin(), m->requestedInternetOrigins.end(), [&](const auto &origin) {
            return !m->approvedInternetOrigins.count(origin) && !m->deniedInternetOrigins.count(origin);
        }));
}

std::string LocalHTMLViewController::reloadMenuTitle() const
{
    return javaScriptPreview() ? "Restart Script" : "Reload Page";
}

// ---- Replacement and teardown ----

std::shared_ptr<ViewController> LocalHTMLViewController::makeReplacement()
{
    // A bridged replacement is loaded from this text at the end, so without it the call fails
    // before anything is created.
    if (bridgeEnabled() && (!m->loadedHTML || m->loadedHTML->empty())) {
        throw FileError::make(FileError::readUnknown, m->previewFile);
    }
    Arguments arguments = m->arguments;
    // The name already ends in .html or .htm, so previewFileName() leaves it unchanged and the new
    // file has the same name in a different folder.
    arguments.previewName = m->previewFile.filename().string();
    // Taken from the current state, because the copied arguments still hold the URL the viewer was
    // created with.
    arguments.documentURL = m->previewDocumentURL;
    auto replacement = create(std::move(arguments));
    replacement->previewIsWaitingForPermission = previewIsWaitingForPermission;
    if (bridgeEnabled()) {
        // Restored before the page is loaded below, so that decisions already made apply from its
        // first load.
        replacement->m->filePermissions->restoreDecisions(m->filePermissions->decisions());
        replacement->imagePermissionsDidChange = imagePermissionsDidChange;
    }
    replacement->colorSyntax = colorSyntax;
    replacement->defersBridgedPeerEdits = defersBridgedPeerEdits;
    replacement->limitsImagePixels = limitsImagePixels;
    replacement->cropImage = cropImage;
    replacement->providesAudioWaveform = providesAudioWaveform;
    replacement->videoContainer = videoContainer;
    replacement->structureSummary = structureSummary;
    replacement->indentation = indentation;
    replacement->indentationReturn = indentationReturn;
    replacement->m->exceptionDisplayNotBefore = m->exceptionDisplayNotBefore;
    replacement->m->inspectorIsRequestedForRun = m->inspectorIsRequestedForRun;
    replacement->m->previewDiagnostics->copyOutput(*m->previewDiagnostics);
    // A plain preview's page follows from the document data its owner delivers when it begins the new viewer.
    if (bridgeEnabled()) {
        replacement->loadHTML(m->loadedHTML, false);
    }
    return replacement;
}

// Stops everything that could still act on the viewer; tasks and answers that come later find it disconnected.
void LocalHTMLViewController::viewerDisconnect()
{
    // A second call does nothing, so owners may disconnect more than once.
    if (m->isDisconnected) {
        return;
    }
    // Set before the other steps, because some of them can trigger callbacks: the permission
    // callbacks, for example, test this flag and return at once.
    m->isDisconnected = true;
    cancelMediaWork();
    m->typingReloadWorkItem.reset();
    m->typingReloadHTML.reset();
    m->pendingPeerEdit.reset();
    m_delegate = nullptr;
    m->navigation = 0;
    m->previewNeedsBlanking = false;
    m->previewIsBlanking = false;
    m->pageIsReady = false;
    m->view->pageCanCopy.reset();
    m->view->stopLoading();
    // Pending reads are cancelled and held requests forgotten; the decisions the window stored stay with it.
    m->filePermissions->reset(false);
    m->responsivenessTimer.reset();
    m->pendingResponsivenessPing.reset();
    cancelCompletionPresentation();
    setPermissionStatusLine(std::nullopt);
    m->shownStatus.reset();
    m->view->showStatus(std::nullopt);
    m->view->setStatusAnchor(nullptr);
    disconnectInspector();
    m->gutterDebugger->detachSource();
    m->gutterSource.reset();
    m->view->setDelegate(nullptr);
    // From here on makeReplacement() throws for a bridged viewer, as its page text is gone.
    m->pendingHTML.reset();
    m->loadedHTML.reset();
    m->documentData.reset();
    m->pageSource.reset();
    // The folder goes now, and again after a page write that may be under way (it would make the folder anew).
    m->pageFile->close();
    m->pageFile->removeFolder();
    // The task holds the page file and not the viewer, so it neither prolongs the viewer's life
    // nor depends on it.
    engine().perform([file = m->pageFile] { file->removeFolder(); }, nullptr);
}

} // namespace quorvel
