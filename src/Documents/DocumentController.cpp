#include "Documents/DocumentController.h"

#include <algorithm>
#include <system_error>

#include "Configuration/AppConfiguration.h"
#include "Documents/Document.h"
#include "Documents/DocumentWindow.h"
#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Alert.h"
#include "Platform/DisplayName.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Platform/OpenPanel.h"
#include "Platform/TypeRegistry.h"
#include "Platform/Window.h"

namespace quorvel {

namespace {

DocumentController *s_shared = nullptr;

std::shared_ptr<DocumentWindowController> firstWindowController(const platform::Document &document)
{
    for (const auto &controller : document.windowControllers()) {
        if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
            return windowController;
        }
    }
    return nullptr;
}

platform::Window *firstWindow(const platform::Document &document)
{
    auto controller = firstWindowController(document);
    return controller ? &controller->window() : nullptr;
}

std::vector<platform::Window *> windowsOf(const platform::Document &document)
{
    std::vector<platform::Window *> windows;
    for (const auto &controller : document.windowControllers()) {
        if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
            windows.push_back(&windowController->window());
        }
    }
    return windows;
}

std::string pathOrUntitled(const platform::Document &document)
{
    return document.fileURL() ? document.fileURL()->string() : "untitled";
}

} // namespace

DocumentController::DocumentController()
{
    if (!s_shared) {
        s_shared = this;
    }
    quorvel::Document::setWindowControllerMaker(
        [](quorvel::Document &) { return std::make_shared<DocumentWindowController>(); });
}

DocumentController::~DocumentController()
{
    m_liveness.end();
    if (s_shared == this) {
        s_shared = nullptr;
    }
}

DocumentController *DocumentController::shared()
{
    return s_shared;
}

std::string DocumentController::defaultType() const
{
    return AppConfiguration::defaultDocumentType();
}

std::string DocumentController::typeForContentsOfURL(const std::filesystem::path &url) const
{
    return AppConfiguration::openingType(url, true);
}

std::shared_ptr<platform::Document> DocumentController::makeDocumentInstance(const std::string &)
{
    return std::make_shared<quorvel::Document>();
}

std::shared_ptr<platform::Document> DocumentController::owningPointer(const platform::Document *document) const
{
    for (const auto &open : documents()) {
        if (open.get() == document) {
            return open;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<DocumentWindowController>> DocumentController::documentWindows() const
{
    std::vector<std::shared_ptr<DocumentWindowController>> result;
    for (const auto &document : documents()) {
        for (const auto &controller : document->windowControllers()) {
            if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
                result.push_back(windowController);
            }
        }
    }
    return result;
}

void DocumentController::invalidateApplicationState()
{
    if (applicationStateDidInvalidate) {
        applicationStateDidInvalidate();
    }
}

// ---- System and external opens ----

DocumentController::OpenedFile DocumentController::openFile(const std::filesystem::path &url)
{
    OpenedFile opened;
    try {
        auto result = openDocumentWithContentsOfURL(url, false);
        opened.document = result.document;
        opened.wasOpen = result.documentWasAlreadyOpen;
    } catch (const Error &error) {
        opened.error = error;
    } catch (const std::exception &error) {
        opened.error = FileError::withDescription(FileError::readUnknown, error.what());
    }
    return opened;
}

void DocumentController::openDocument(const std::filesystem::path &url, bool display, Completion completion)
{
    if (!display) {
        const auto opened = openFile(url);
        completion(opened.document, opened.wasOpen, opened.error);
        return;
    }
    if (auto folder = browserFolder(url)) {
        std::shared_ptr<platform::Document> document;
        std::optional<Error> failure;
        try {
            document = openFolder(*folder);
        } catch (const Error &error) {
            failure = error;
        }
        completion(document, false, failure);
        return;
    }
    Log::event("systemDocumentOpenIntercepted", {{"url", url.string()}});
    if (!m_systemDocumentBatchIsCollecting && m_pendingSystemOpenCount == 0) {
        TabTrace::snapshot("systemOpen.beforeRead");
    }
    ++m_pendingSystemOpenCount;
    m_systemDocumentBatchIsCollecting = true;
    scheduleSystemDocumentPresentation();
    const auto [document, wasOpen, error] = openFile(url);
    --m_pendingSystemOpenCount;
    if (document && !error) {
        if (wasOpen) {
            TabTrace::snapshot("systemOpen.beforeRaiseExisting", windowsOf(*document));
            show(document);
            if (platform::Window *window = firstWindow(*document)) {
                window->makeKeyAndOrderFront();
            }
            TabTrace::snapshot("systemOpen.afterRaiseExisting", windowsOf(*document));
            Log::event("systemDocumentWasAlreadyOpen", {{"url", url.string()}});
        } else if (std::find(m_pendingSystemDocuments.begin(), m_pendingSystemDocuments.end(), document) ==
                   m_pendingSystemDocuments.end()) {
            m_pendingSystemDocuments.push_back(document);
        }
    } else {
        Log::error("systemDocumentOpenFailed",
                   {{"error", error ? error->description() : "nil"}, {"url", url.string()}});
    }
    presentSystemDocumentsIfReady();
    completion(document, wasOpen, error);
}

void DocumentController::scheduleSystemDocumentPresentation()
{
    const auto alive = m_liveness.token();
    m_pendingSystemOpen = platform::DelayedCall(100, [this, alive] {
        if (!alive) {
            return;
        }
        m_systemDocumentBatchIsCollecting = false;
        presentSystemDocumentsIfReady();
    });
}

void DocumentController::presentSystemDocumentsIfReady()
{
    if (m_systemDocumentBatchIsCollecting || m_pendingSystemOpenCount != 0) {
        return;
    }
    auto documents = std::move(m_pendingSystemDocuments);
    m_pendingSystemDocuments.clear();
    Log::event("systemDocumentBatchReady", {{"documents", std::to_string(documents.size())}});
    presentExternalDocuments(documents);
}

std::optional<std::filesystem::path> DocumentController::browserFolder(const std::filesystem::path &url)
{
    std::error_code error;
    if (!std::filesystem::is_directory(url, error) || error) {
        return std::nullopt;
    }
    auto resolved = std::filesystem::canonical(url, error);
    return error ? url : resolved;
}

std::shared_ptr<platform::Document> DocumentController::openFolder(const std::filesystem::path &folder)
{
    return showUntitledDocument(UTType::plainText, nullptr, folder, false);
}

void DocumentController::show(const std::shared_ptr<platform::Document> &document)
{
    if (document->windowControllers().empty()) {
        document->makeWindowControllers();
    }
    document->showWindows();
    if (platform::Window *window = firstWindow(*document)) {
        window->makeKeyAndOrderFront();
    }
}

void DocumentController::presentExternalDocuments(const std::vector<std::shared_ptr<platform::Document>> &documents)
{
    if (!documents.empty()) {
        TabTrace::snapshot("externalOpen.beforeMakeWindows");
    }
    std::vector<platform::Window *> windows;
    for (const auto &document : documents) {
        document->makeWindowControllers();
        if (platform::Window *window = firstWindow(*document)) {
            windows.push_back(window);
        }
    }
    if (windows.empty()) {
        return;
    }
    if (windows.size() >= 2) {
        windows[0]->addTabbedWindow(*windows[1], platform::WindowOrdering::Above);
        if (platform::TabGroup *group = windows[0]->tabGroup()) {
            for (size_t index = 0; index < windows.size(); ++index) {
                windows[index]->setTabbingMode(platform::TabbingMode::Preferred);
                group->insertWindow(*windows[index], index);
            }
            group->setSelectedWindow(windows[0]);
        }
    }
    for (const auto &document : documents) {
        document->showWindows();
    }
    windows[0]->makeKeyAndOrderFront();
    invalidateApplicationState();
    TabTrace::snapshot("externalOpen.afterPresent", windows);
    Log::event("externalDocumentsPresented", {{"documents", std::to_string(documents.size())}});
}

void DocumentController::openExternalURLs(const std::vector<std::filesystem::path> &urls)
{
    TabTrace::snapshot("externalOpen.beforeRead");
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> skipped;
    for (const auto &url : urls) {
        if (auto folder = browserFolder(url)) {
            try {
                openFolder(*folder);
            } catch (const Error &error) {
                platform::Alert::presentError(error);
            }
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_regular_file(url, error) && !error) {
            files.push_back(url);
        } else {
            skipped.push_back(url);
        }
    }
    openExternalFiles(files);
    if (!skipped.empty()) {
        std::string paths;
        for (const auto &url : skipped) {
            paths += (paths.empty() ? "" : "\n") + DisplayName::ofPath(url);
        }
        platform::Alert::run("Items Not Opened", paths);
    }
}

void DocumentController::openExternalFiles(const std::vector<std::filesystem::path> &files)
{
    // Strictly one read after another, in list order; all new documents are presented together at the end.
    std::vector<std::shared_ptr<platform::Document>> newlyOpened;
    for (const auto &url : files) {
        const auto [document, wasOpen, error] = openFile(url);
        if (document) {
            if (wasOpen) {
                show(document);
                if (platform::Window *window = firstWindow(*document)) {
                    window->makeKeyAndOrderFront();
                }
                TabTrace::snapshot("externalOpen.afterRaiseExisting", windowsOf(*document));
            } else {
                newlyOpened.push_back(document);
            }
        } else if (error) {
            platform::Alert::presentError(*error);
        }
    }
    presentExternalDocuments(newlyOpened);
}

// ---- User-interface opens and new documents ----

void DocumentController::newWindow()
{
    newUntitledDocument(defaultType(), nullptr, false);
}

void DocumentController::newWindowForTab()
{
    auto active = activeWindowController();
    newUntitledDocument(defaultType(), active ? &active->window() : nullptr, false);
}

void DocumentController::newDocumentWithStyle(const std::string &type)
{
    if (type.empty()) {
        return;
    }
    auto active = activeWindowController();
    if (active && active->canReuseForNewStyle() && active->appDocument()) {
        active->markNewStyleChosen();
        // An untitled document takes the new style as its own type; its windows present it anew and take the
        // untitled name of that type.
        active->appDocument()->applyDisplayStyle(type);
        return;
    }
    newUntitledDocument(type, active ? &active->window() : nullptr, true);
}

void DocumentController::newUntitledDocument(const std::string &type, platform::Window *after, bool explicitStyle)
{
    try {
        showUntitledDocument(type, after, std::nullopt, explicitStyle);
    } catch (const Error &error) {
        platform::Alert::presentError(error);
    }
}

std::shared_ptr<platform::Document>
DocumentController::showUntitledDocument(const std::string &type, platform::Window *after,
                                         const std::optional<std::filesystem::path> &browserFolder, bool explicitStyle)
{
    auto document = makeUntitledDocumentOfType(type);
    addDocument(document);
    document->makeWindowControllers();
    auto controller = firstWindowController(*document);
    if (!controller) {
        closeDocument(document);
        throw FileError::make(FileError::readUnknown, {});
    }
    if (explicitStyle) {
        controller->markNewStyleChosen();
    }
    if (browserFolder) {
        controller->setFolderBrowserRoot(*browserFolder);
        controller->setFolderBrowserVisible(true);
    }
    platform::Window &window = controller->window();
    if (after) {
        placeTabWindow(window, *after);
    } else {
        window.setTabbingMode(platform::TabbingMode::Disallowed);
    }
    document->showWindows();
    window.makeKeyAndOrderFront();
    window.setTabbingMode(platform::TabbingMode::Preferred);
    controller->invalidateWindowState();
    invalidateApplicationState();
    Log::event(after ? "newTab" : "newWindow", {{"title", window.title()}, {"type", type}});
    return document;
}

void DocumentController::openDocumentFromPanel()
{
    const auto alive = m_liveness.token();
    platform::OpenPanel::begin({platform::OpenPanel::Mode::Files, true, "Open"},
                               [this, alive](const std::optional<std::vector<std::filesystem::path>> &chosen) {
                                   if (chosen && alive) {
                                       openUserSelectedURLs(*chosen);
                                   }
                               });
}

void DocumentController::openFolderFromPanel()
{
    const auto alive = m_liveness.token();
    platform::OpenPanel::begin({platform::OpenPanel::Mode::Folders, true, "Open Folder"},
                               [this, alive](const std::optional<std::vector<std::filesystem::path>> &chosen) {
                                   if (chosen && alive) {
                                       openUserSelectedURLs(*chosen);
                                   }
                               });
}

void DocumentController::openRecentDocument(const std::filesystem::path &url)
{
    openUserSelectedURLs({url});
}

void DocumentController::openUserSelectedURLs(const std::vector<std::filesystem::path> &urls)
{
    if (urls.empty()) {
        return;
    }
    if (urls.size() == 1) {
        if (auto folder = browserFolder(urls[0])) {
            try {
                openFolder(*folder);
            } catch (const Error &error) {
                platform::Alert::presentError(error);
            }
            return;
        }
        auto replacing = disposableUnusedDocument();
        auto tabbingAfter = replacing ? nullptr : visibleTabHost();
        openDocumentFromUserInterface(urls[0], replacing, tabbingAfter);
        return;
    }
    if (auto placeholder = disposableUnusedDocument()) {
        const bool anyFile =
            std::any_of(urls.begin(), urls.end(), [](const auto &url) { return !browserFolder(url).has_value(); });
        if (anyFile) {
            discardPlaceholder(placeholder);
        }
    }
    Log::event("multipleUserDocumentsRequested", {{"documents", std::to_string(urls.size())}});
    openExternalURLs(urls);
}

std::shared_ptr<DocumentWindowController> DocumentController::activeWindowController() const
{
    const auto controllers = documentWindows();
    auto controllerOf = [&](const platform::Window *window) -> std::shared_ptr<DocumentWindowController> {
        if (!window) {
            return nullptr;
        }
        for (const auto &controller : controllers) {
            if (&controller->window() == window) {
                return controller;
            }
        }
        return nullptr;
    };
    auto &system = platform::WindowSystem::shared();
    if (auto key = controllerOf(system.keyWindow())) {
        return key;
    }
    if (auto main = controllerOf(system.mainWindow())) {
        return main;
    }
    for (platform::Window *window : system.orderedWindows()) {
        if (auto controller = controllerOf(window)) {
            return controller;
        }
    }
    return nullptr;
}

std::shared_ptr<DocumentWindowController> DocumentController::disposableUnusedDocument() const
{
    auto active = activeWindowController();
    return active && active->isDisposableUnusedDocument() ? active : nullptr;
}

std::shared_ptr<DocumentWindowController> DocumentController::visibleTabHost() const
{
    auto active = activeWindowController();
    if (!active) {
        return nullptr;
    }
    platform::TabGroup *group = active->window().tabGroup();
    return group && group->isTabBarVisible() && group->selectedWindow() == &active->window() ? active : nullptr;
}

void DocumentController::discardPlaceholder(const std::shared_ptr<DocumentWindowController> &windowController)
{
    if (!windowController || !windowController->isDisposableUnusedDocument()) {
        return;
    }
    if (auto document = owningPointer(windowController->document())) {
        windowController->consumeDisposableDocument();
        closeDocument(document);
    }
}

// ---- Placing opened documents ----

void DocumentController::openDocumentFromUserInterface(const std::filesystem::path &url,
                                                       const std::shared_ptr<DocumentWindowController> &replacing,
                                                       const std::shared_ptr<DocumentWindowController> &tabbingAfter)
{
    std::vector<platform::Window *> targets;
    for (const auto &controller : {replacing, tabbingAfter}) {
        if (controller) {
            targets.push_back(&controller->window());
        }
    }
    TabTrace::snapshot("fileMenuOpen.beforeRead", targets);
    const auto alive = m_liveness.token();
    std::weak_ptr<DocumentWindowController> replacingWeak = replacing;
    std::weak_ptr<DocumentWindowController> tabbingWeak = tabbingAfter;
    openDocument(url, false,
                 [this, alive, replacingWeak, tabbingWeak](const std::shared_ptr<platform::Document> &document,
                                                           bool wasOpen, const std::optional<Error> &error) {
                     if (!alive) {
                         return;
                     }
                     if (!document || error) {
                         if (error) {
                             platform::Alert::presentError(*error);
                         }
                         return;
                     }
                     std::string placement = "standalone";
                     auto replacingController = replacingWeak.lock();
                     auto tabbingController = tabbingWeak.lock();
                     if (wasOpen) {
                         placement = "raiseExisting";
                         if (replacingController) {
                             discardPlaceholder(replacingController);
                         }
                         show(document);
                         if (platform::Window *window = firstWindow(*document)) {
                             window->makeKeyAndOrderFront();
                         }
                     } else if (replacingController && replace(replacingController, document)) {
                         placement = "replaceUnused";
                     } else if (tabbingController && insert(document, tabbingController, false)) {
                         placement = "insertTab";
                     } else {
                         show(document);
                     }
                     TabTrace::snapshot("fileMenuOpen.after." + placement, windowsOf(*document));
                 });
}

bool DocumentController::replace(const std::shared_ptr<DocumentWindowController> &target,
                                 const std::shared_ptr<platform::Document> &document)
{
    if (!target || !target->isDisposableUnusedDocument() || !target->document()) {
        return false;
    }
    platform::Window &targetWindow = target->window();
    document->makeWindowControllers();
    auto controller = firstWindowController(*document);
    if (!controller) {
        return false;
    }
    platform::Window &window = controller->window();
    platform::TabGroup *group = targetWindow.tabGroup();
    const auto index = group ? group->indexOf(targetWindow) : std::nullopt;
    if (target->folderBrowserVisibility()) {
        controller->setFolderBrowserWidth(target->folderBrowserWidth());
        controller->setFolderBrowserVisible(target->folderBrowserVisibility());
        controller->setFolderBrowserRoot(target->pinnedFolderBrowserRoot());
    }
    if (group && index && group->windows().size() >= 2) {
        window.setTabbingMode(platform::TabbingMode::Preferred);
        group->insertWindow(window, *index);
        group->setSelectedWindow(&window);
    } else {
        window.setFrame(targetWindow.frame(), false);
    }
    target->consumeDisposableDocument();
    if (auto targetDocument = owningPointer(target->document())) {
        closeDocument(targetDocument);
    }
    document->showWindows();
    window.makeKeyAndOrderFront();
    invalidateApplicationState();
    Log::event("disposableDocumentReplaced", {{"url", pathOrUntitled(*document)}});
    return true;
}

bool DocumentController::insert(const std::shared_ptr<platform::Document> &document,
                                const std::shared_ptr<DocumentWindowController> &host, bool allowStandaloneHost)
{
    if (!host || !host->document()) {
        return false;
    }
    platform::Window &hostWindow = host->window();
    platform::TabGroup *group = hostWindow.tabGroup();
    const auto index = group ? group->indexOf(hostWindow) : std::nullopt;
    if (!allowStandaloneHost && !(group && group->isTabBarVisible() && index)) {
        return false;
    }
    document->makeWindowControllers();
    auto controller = firstWindowController(*document);
    if (!controller) {
        return false;
    }
    placeTabWindow(controller->window(), hostWindow);
    document->showWindows();
    controller->window().makeKeyAndOrderFront();
    invalidateApplicationState();
    Log::event("openedDocumentInsertedAsTab", {{"url", pathOrUntitled(*document)}});
    return true;
}

void DocumentController::placeTabWindow(platform::Window &window, platform::Window &anchor)
{
    window.setTabbingMode(platform::TabbingMode::Preferred);
    platform::TabGroup *group = anchor.tabGroup();
    const auto index = group ? group->indexOf(anchor) : std::nullopt;
    if (group && index) {
        group->insertWindow(window, *index + 1);
        group->setSelectedWindow(&window);
    } else {
        anchor.addTabbedWindow(window, platform::WindowOrdering::Above);
    }
}

// ---- Opening from the folder browser ----

std::shared_ptr<DocumentWindowController>
DocumentController::openFolderBrowserFile(const std::filesystem::path &url,
                                          const std::shared_ptr<DocumentWindowController> &after)
{
    const std::string path = url.string();
    for (const auto &document : documents()) {
        if (document->fileURL() && document->fileURL()->string() == path) {
            show(document);
            return nullptr;
        }
    }
    if (auto pending = m_pendingFolderOpens.find(path);
        pending != m_pendingFolderOpens.end() && pending->second->openingFileURL()) {
        pending->second->window().makeKeyAndOrderFront(); // one read per file: the placeholder only comes forward
        return nullptr;
    }
    if (!after) {
        return nullptr;
    }
    platform::Window &anchor = after->window();
    std::shared_ptr<DocumentWindowController> placeholder;
    if (after->isDisposableUnusedDocument()) {
        placeholder = after;
    } else if (platform::TabGroup *group = anchor.tabGroup()) {
        const auto controllers = documentWindows();
        for (platform::Window *window : group->windows()) {
            for (const auto &controller : controllers) {
                if (&controller->window() == window && controller->isDisposableUnusedDocument()) {
                    placeholder = controller;
                    break;
                }
            }
            if (placeholder) {
                break;
            }
        }
    }
    const bool isNew = !placeholder;
    if (isNew) {
        placeholder = std::make_shared<DocumentWindowController>();
    }
    placeholder->beginOpeningFile(url);
    m_pendingFolderOpens[path] = placeholder;
    platform::Window &window = placeholder->window();
    if (isNew) {
        window.setRestorable(false);
        placeTabWindow(window, anchor);
    } else if (window.tabGroup()) {
        window.tabGroup()->setSelectedWindow(&window);
    }
    window.makeKeyAndOrderFront();
    Log::event("folderBrowserOpeningWindowShown", {{"window", TabTrace::windowID(&window)}});

    // The placeholder is drawn first; the read starts 50 ms later.
    const auto alive = m_liveness.token();
    std::weak_ptr<DocumentWindowController> weakPlaceholder = placeholder;
    m_folderOpenDelays[path] = platform::DelayedCall(50, [this, alive, weakPlaceholder, path, url] {
        auto waiting = weakPlaceholder.lock();
        if (!alive || !waiting) {
            return;
        }
        auto pending = m_pendingFolderOpens.find(path);
        if (pending == m_pendingFolderOpens.end() || pending->second != waiting) {
            return;
        }
        if (!waiting->openingFileURL()) {
            m_pendingFolderOpens.erase(pending); // its window was closed meanwhile
            return;
        }
        openDocument(url, false,
                     [this, alive, weakPlaceholder, path](const std::shared_ptr<platform::Document> &document,
                                                          bool wasOpen, const std::optional<Error> &error) {
                         auto current = weakPlaceholder.lock();
                         if (alive && current) {
                             finishFolderBrowserOpen(path, current, document, wasOpen, error);
                         }
                     });
    });
    return placeholder;
}

void DocumentController::finishFolderBrowserOpen(const std::string &path,
                                                 const std::shared_ptr<DocumentWindowController> &placeholder,
                                                 const std::shared_ptr<platform::Document> &document, bool wasOpen,
                                                 const std::optional<Error> &error)
{
    auto pending = m_pendingFolderOpens.find(path);
    if (pending == m_pendingFolderOpens.end() || pending->second != placeholder) {
        return;
    }
    m_pendingFolderOpens.erase(pending);
    if (!placeholder->openingFileURL()) {
        // Given up: the window closed while the file was read.
        if (!wasOpen && document && document->windowControllers().empty()) {
            closeDocument(document);
        }
        return;
    }
    const bool wasKey = placeholder->window().isKeyWindow();
    placeholder->endOpeningFile();
    if (document && !error && !wasOpen) {
        if (!placeholder->document() || placeholder->isDisposableUnusedDocument()) {
            placeholder->adoptOpenedDocument(document);
        } else {
            placeholder->synchronizeWindowTitleWithDocumentName();
            if (!insert(document, placeholder, true)) {
                show(document);
            }
        }
    } else {
        if (!placeholder->document()) {
            placeholder->close();
        } else {
            placeholder->synchronizeWindowTitleWithDocumentName();
        }
        if (document && wasOpen && wasKey) {
            show(document);
        }
        if (error) {
            platform::Alert::presentError(*error);
        }
    }
    invalidateApplicationState();
}

void DocumentController::openFolderBrowserFiles(const std::vector<std::filesystem::path> &urls,
                                                const std::shared_ptr<DocumentWindowController> &after)
{
    auto current = after;
    for (const auto &url : urls) {
        if (auto placed = openFolderBrowserFile(url, current)) {
            current = placed;
        }
    }
}

std::vector<std::shared_ptr<DocumentWindowController>> DocumentController::pendingFolderOpenWindows() const
{
    std::vector<std::shared_ptr<DocumentWindowController>> result;
    for (const auto &[path, controller] : m_pendingFolderOpens) {
        result.push_back(controller);
    }
    return result;
}

void DocumentController::closeDocument(const std::shared_ptr<platform::Document> &document)
{
    if (!document) {
        return;
    }
    const auto keep = document; // the caller's reference may live in the list emptied below
    const auto controllers = keep->windowControllers();
    for (const auto &controller : controllers) {
        controller->close();
        keep->removeWindowController(*controller);
    }
    removeDocument(*keep);
    Log::event("documentClosed", {{"url", pathOrUntitled(*keep)}});
}

} // namespace quorvel
