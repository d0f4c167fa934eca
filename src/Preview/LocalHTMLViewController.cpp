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
    for (unsigned char c : path.string()) {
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

std::string scrollCoordinate(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace webviewer

namespace {

[[noreturn]] void programmerError(const char *message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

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
    const std::string lowered = asciiLowercase(name);
    if (lowered.ends_with(".html") || lowered.ends_with(".htm")) {
        return std::string(name);
    }
    return std::string(name) + ".html";
}

std::shared_ptr<LocalHTMLViewController> LocalHTMLViewController::create(Arguments arguments)
{
    PreviewWebEngine *engine = PreviewWebEngine::installed();
    if (!engine) {
        programmerError("A web viewer needs an installed PreviewWebEngine");
    }
    const auto policy = arguments.bridgeEnabled ? PreviewFilePermissions::Policy::rasterImages
                                                : PreviewFilePermissions::Policy::preview;
    auto permissions = PreviewFilePermissions::create(policy, AppConfiguration::allowsSameFolderAssetsByDefault);
    auto view = engine->makeWebView(permissions);
    auto viewer = std::make_shared<LocalHTMLViewController>(PrivateTag{}, std::move(arguments), std::move(view));
    viewer->m_filePermissions = std::move(permissions);
    viewer->construct();
    return viewer;
}

LocalHTMLViewController::LocalHTMLViewController(PrivateTag, Arguments arguments,
                                                 std::unique_ptr<LocalHTMLWebView> view)
    : m_arguments(std::move(arguments))
    , m_engine(PreviewWebEngine::installed())
    , m_previewDocumentURL(m_arguments.documentURL)
    , m_view(std::move(view))
    , m_gutterDebugger(WebDebuggingController::create())
{
    // Nothing is created on disk yet: the folder comes with the first page and goes with the teardown.
    m_previewDirectory = Paths::privateTemporaryDirectory() / ("QuorvelPreview-" + Uuid::random().uppercaseString());
    m_previewFile = m_previewDirectory / previewFileName(m_arguments.previewName);
    m_previewURL = webviewer::fileURL(m_previewFile);
    m_pageFile = std::make_shared<PreviewPageFile>(m_previewDirectory, m_previewFile);
}

// The steps that hand out the viewer (weakly) to the web view, the broker, the timer and the rule compilations.
void LocalHTMLViewController::construct()
{
    m_view->setDelegate(this);

    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m_filePermissions->didChangePermissions = [weak] {
        auto self = weak.lock();
        if (!self || self->m_isDisconnected) {
            return;
        }
        if (self->m_filePermissions->nextPrompt() && self->previewIsWaitingForPermission) {
            self->previewIsWaitingForPermission();
        }
        self->updateResponsivenessIndicator();
    };
    m_filePermissions->didChangeDecisions = [weak] {
        if (auto self = weak.lock(); self && !self->m_isDisconnected) {
            self->reportPermissionDecisions();
        }
    };

    m_responsivenessTimer = engine().schedule(statusInterval, true, [weak] {
        if (auto self = weak.lock()) {
            self->updateResponsivenessIndicator();
        }
    });

    m_view->addScriptMessageHandler("previewException", ScriptWorld::page);
    if (!bridgeEnabled()) {
        m_userScripts.push_back({previewScrollScript(), ScriptWorld::client});
        m_view->addScriptMessageHandler("previewScroll", ScriptWorld::client);
        if (javaScriptPreview()) {
            m_view->addScriptMessageHandler("previewOutput", ScriptWorld::page);
        }
    } else {
        m_userScripts.push_back({editingBridgeScript(), ScriptWorld::page});
        m_view->addScriptMessageHandler("splitTextHTMLView", ScriptWorld::page);
    }
    installUserScripts();

    startOfflineRules();
    startCookiePolicy();
}

LocalHTMLViewController::~LocalHTMLViewController()
{
    // Owners disconnect first; this only makes sure no report reaches a viewer that is going away.
    m_view->setDelegate(nullptr);
    m_filePermissions->didChangePermissions = nullptr;
    m_filePermissions->didChangeDecisions = nullptr;
    cancelMediaWork(); // background work waiting on this viewer's page ends
}

Gtk::Widget *LocalHTMLViewController::webView() const
{
    return m_view->widget();
}

// ---- Internet origins as a list ----

std::vector<PreviewInternetOrigin> LocalHTMLViewController::knownInternetOrigins() const
{
    std::vector<PreviewInternetOrigin> known = m_requestedInternetOrigins;
    const auto requested = [&](const PreviewInternetOrigin &origin) {
        return std::find(m_requestedInternetOrigins.begin(), m_requestedInternetOrigins.end(), origin) !=
               m_requestedInternetOrigins.end();
    };
    std::set<PreviewInternetOrigin> others; // ordered by address
    for (const auto *decided : {&m_approvedInternetOrigins, &m_deniedInternetOrigins}) {
        for (const auto &origin : *decided) {
            if (!requested(origin)) {
                others.insert(origin);
            }
        }
    }
    known.insert(known.end(), others.begin(), others.end());
    return known;
}

bool LocalHTMLViewController::hasPermissionRequests() const
{
    return m_filePermissions->hasFileRequests() || !knownInternetOrigins().empty();
}

std::size_t LocalHTMLViewController::blockedInternetRequestCount() const
{
    return static_cast<std::size_t>(
        std::count_if(m_requestedInternetOrigins.begin(), m_requestedInternetOrigins.end(), [&](const auto &origin) {
            return !m_approvedInternetOrigins.count(origin) && !m_deniedInternetOrigins.count(origin);
        }));
}

std::string LocalHTMLViewController::reloadMenuTitle() const
{
    return javaScriptPreview() ? "Restart Script" : "Reload Page";
}

// ---- Replacement and teardown ----

std::shared_ptr<ViewController> LocalHTMLViewController::makeReplacement()
{
    if (bridgeEnabled() && (!m_loadedHTML || m_loadedHTML->empty())) {
        throw FileError::make(FileError::readUnknown, m_previewFile);
    }
    Arguments arguments = m_arguments;
    arguments.previewName = m_previewFile.filename().string();
    arguments.documentURL = m_previewDocumentURL;
    auto replacement = create(std::move(arguments));
    replacement->previewIsWaitingForPermission = previewIsWaitingForPermission;
    if (bridgeEnabled()) {
        replacement->m_filePermissions->restoreDecisions(m_filePermissions->decisions());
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
    replacement->m_exceptionDisplayNotBefore = m_exceptionDisplayNotBefore;
    replacement->m_inspectorIsRequestedForRun = m_inspectorIsRequestedForRun;
    replacement->m_previewDiagnostics->copyOutput(*m_previewDiagnostics);
    // A plain preview's page follows from the document data its owner delivers when it begins the new viewer.
    if (bridgeEnabled()) {
        replacement->loadHTML(m_loadedHTML, false);
    }
    return replacement;
}

// Stops everything that could still act on the viewer; tasks and answers that come later find it disconnected.
void LocalHTMLViewController::viewerDisconnect()
{
    if (m_isDisconnected) {
        return;
    }
    m_isDisconnected = true;
    cancelMediaWork();
    m_typingReloadWorkItem.reset();
    m_typingReloadHTML.reset();
    m_pendingPeerEdit.reset();
    m_delegate = nullptr;
    m_navigation = 0;
    m_previewNeedsBlanking = false;
    m_previewIsBlanking = false;
    m_pageIsReady = false;
    m_view->pageCanCopy.reset();
    m_view->stopLoading();
    // Pending reads are cancelled and held requests forgotten; the decisions the window stored stay with it.
    m_filePermissions->reset(false);
    m_responsivenessTimer.reset();
    m_pendingResponsivenessPing.reset();
    cancelCompletionPresentation();
    setPermissionStatusLine(std::nullopt);
    m_shownStatus.reset();
    m_view->showStatus(std::nullopt);
    m_view->setStatusAnchor(nullptr);
    disconnectInspector();
    m_gutterDebugger->detachSource();
    m_gutterSource.reset();
    m_view->setDelegate(nullptr);
    m_pendingHTML.reset();
    m_loadedHTML.reset();
    m_documentData.reset();
    m_pageSource.reset();
    // The folder goes now, and again after a page write that may be under way (it would make the folder anew).
    m_pageFile->close();
    m_pageFile->removeFolder();
    engine().perform([file = m_pageFile] { file->removeFolder(); }, nullptr);
}

} // namespace quorvel
