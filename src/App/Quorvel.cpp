#include "App/AppDelegate.h"
#include "App/TextViewerHooks.h"
#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentContentView.h"
#include "Documents/DocumentController.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"

int main(int argc, char **argv)
{
    using namespace quorvel;
    // The document controller comes first: every other object reaches the open documents through it.
    DocumentController documentController;
    Application application;
    AppDelegate delegate(application, documentController);
    application.setDelegate(&delegate);
    DocumentContentView::install();
    installTextViewerHooks();
    Log::event("main", [] { return LogFields{{"bundle", Bundle::applicationFolder().string()}}; });
    AppConfiguration::loadQuorvelEditors();
    return application.run(argc, argv);
}
