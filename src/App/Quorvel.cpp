#include "App/AppDelegate.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"

int main(int argc, char **argv)
{
    using namespace quorvel;
    Application application;
    AppDelegate delegate(application);
    application.setDelegate(&delegate);
    Log::event("main", [] { return LogFields{{"bundle", Bundle::applicationFolder().string()}}; });
    return application.run(argc, argv);
}
