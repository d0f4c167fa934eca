#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Application.h"
#include "Platform/DelayedCall.h"

namespace quorvel {

class DocumentController;
class DocumentWindowController;

// The application's single delegate: launch, reopen, and the files the system asks the application to open,
// gathered for 100 ms and handed to the document controller as one batch.
class AppDelegate final : public ApplicationDelegate
{
public:
    AppDelegate(Application &application, DocumentController &documentController);
    ~AppDelegate() override;

    DocumentController &documentController() const { return m_documentController; }

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void openFiles(const std::vector<std::string> &paths) override;
    void reopen() override;
    bool applicationShouldOpenUntitledFile() override;
    void openUntitledFile() override;

    // Called before the first document is opened or made: returns once the editor-page catalogue is loaded.
    void setCatalogueBarrier(std::function<void()> barrier) { m_catalogueBarrier = std::move(barrier); }

    // The files the system handed over that wait for the next batch (for tests and diagnostics).
    const std::vector<std::filesystem::path> &pendingExternalURLs() const { return m_pendingExternalURLs; }

    std::vector<std::shared_ptr<DocumentWindowController>> documentWindows() const;

private:
    void collectExternalURLs(const std::vector<std::filesystem::path> &urls);
    void waitForCatalogue();

    Application &m_application;
    DocumentController &m_documentController;
    std::vector<std::filesystem::path> m_pendingExternalURLs;
    platform::DelayedCall m_pendingExternalOpen;
    bool m_holdsApplication = false;
    std::function<void()> m_catalogueBarrier;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quorvel
