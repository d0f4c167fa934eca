#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/UserDefaults.h"
#include "Preview/FakePreviewEngine.h"
#include "Preview/LocalHTMLViewController.h"
#include "Support/TemporaryFolder.h"
#include "Viewers/ViewerFakes.h"

namespace quorvel::test {

// Web viewers on the fake engine, with settings in memory and temporary folders of the test's own.
class WebViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppConfiguration::setPreferences(preferences);
        PreviewWebEngine::install(engine);
    }

    void TearDown() override
    {
        for (const auto &viewer : viewers) {
            viewer->viewerDisconnect();
        }
        viewers.clear();
        PreviewWebEngine::install(nullptr);
        AppConfiguration::setPreferences(nullptr);
    }

    // reloadOnTyping: 0 reloads at once, 1 after a second's pause, 2 not while typing.
    void setReloadChoice(int choice) { preferences->set("reloadOnTyping", choice); }

    std::shared_ptr<LocalHTMLViewController> make(LocalHTMLViewController::Arguments arguments)
    {
        auto viewer = LocalHTMLViewController::create(std::move(arguments));
        viewer->setDelegate(&owner);
        viewers.push_back(viewer);
        return viewer;
    }

    std::shared_ptr<LocalHTMLViewController> makePreview(bool javaScript = false)
    {
        return make({.bridgeEnabled = false,
                     .javaScriptPreview = javaScript,
                     .previewName = javaScript ? "script.js" : "page.html",
                     .documentURL = folder.path() / (javaScript ? "script.js" : "page.html")});
    }

    FakeWebView &viewOf(const LocalHTMLViewController &viewer) const
    {
        return static_cast<FakeWebView &>(viewer.webViewPort());
    }

    // Opens every gate of a new viewer: its offline rules, its cookie policy and the window's restoration.
    void openGates(LocalHTMLViewController &viewer)
    {
        auto &view = viewOf(viewer);
        for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
            if (engine->compilations[index].completion) {
                engine->finishCompilation(index);
            }
        }
        if (view.cookieDone) {
            auto done = std::move(view.cookieDone);
            view.cookieDone = nullptr;
            done();
        }
        viewer.finishInitialRestoration();
    }

    // Ends the viewer's current load as WebKit does, and answers the scripts the end asks for (the blank page's
    // settling, the scroll restoration).
    void finishLoad(LocalHTMLViewController &viewer)
    {
        auto &view = viewOf(viewer);
        view.delegate->webViewDidFinish(viewer.navigation());
        view.answerAll();
    }

    // The page file's contents.
    std::string written(const LocalHTMLViewController &viewer) const { return readFile(viewer.previewFile()); }

    IsolatedEnvironment environment;
    TemporaryFolder folder;
    std::shared_ptr<UserDefaults> preferences = UserDefaults::inMemory();
    std::shared_ptr<FakePreviewEngine> engine = std::make_shared<FakePreviewEngine>();
    RecordingDelegate owner;
    std::vector<std::shared_ptr<LocalHTMLViewController>> viewers;
};

} // namespace quorvel::test
