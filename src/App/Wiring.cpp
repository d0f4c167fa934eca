#include "App/Wiring.h"

#include <cstdlib>
#include <vector>

#include "App/AppDelegate.h"
#include "App/TextViewerHooks.h"
#include "App/WebViewerModule.h"
#include "Configuration/AppConfiguration.h"
#include "Configuration/WindowPlacement.h"
#include "Documents/DocumentContentView.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Application.h"
#include "Platform/DocumentBase.h"
#include "Platform/Window.h"
#include "Preview/InspectorServer.h"

namespace quorvel {

void wireProgram(Application &application, AppDelegate &delegate, DocumentController &documentController)
{
    // Settings changed while the program runs reach every open window.
    AppConfiguration::setOpenDocumentWindowsProvider([&documentController] {
        std::vector<DocumentWindowSettingsTarget *> targets;
        for (const auto &window : documentController.documentWindows()) {
            targets.push_back(window.get());
        }
        return targets;
    });
    // For tests that need autosaves sooner than the usual five seconds.
    if (const char *delay = std::getenv("QUORVEL_AUTOSAVE_DELAY")) {
        platform::DocumentBase::setAutosaveDelay(std::strtod(delay, nullptr));
    }
    // A tab dragged out of its window goes where a new window goes, not over the window it left.
    platform::WindowSystem::shared().setDetachedWindowPlacer(AppConfiguration::placeNewWindow);

    application.setDelegate(&delegate);
    // The restoration store saves and brings back the documents' windows.
    application.setDocumentController(&documentController);
    documentController.applicationStateDidInvalidate = [&application] { application.invalidateRestorableState(); };

    // A document window's widgets: the document layer itself builds without them.
    DocumentContentView::install();
    // Its own text viewer colours the text.
    installTextViewerHooks();
    // Its previews and editor pages come from the web viewer module, loaded the first time a window needs one.
    InspectorServer::reportState();
    DocumentWindowController::setWebViewerHooks(webViewerModuleHooks());
}

void unwireProgram()
{
    AppConfiguration::setOpenDocumentWindowsProvider(nullptr);
}

} // namespace quorvel
