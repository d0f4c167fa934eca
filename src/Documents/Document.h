#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Document.h"

namespace quorvel {

// What the document needs of a window controller that shows it; the document window controller implements it.
class DocumentWindowReceiver
{
public:
    virtual ~DocumentWindowReceiver() = default;
    // Attaches the document and installs the viewer for it.
    virtual void attachDocument() = 0;
    // Delivers the document's bytes to the window's viewer once it has begun; does nothing before.
    virtual void receiveDocumentData(const std::string &data) = 0;

    // A save of the document ended; `error` is absent on success.
    virtual void documentDidFinishSaving(platform::SaveOperation operation, const std::optional<Error> &error)
    {
        (void)operation;
        (void)error;
    }
};

// The document behind every window: the file's complete bytes, never interpreted here. Viewer edits arrive
// silently or as undoable steps whose undo and redo send the bytes back to every window together with the
// viewer restoration value that was in force.
class Document : public platform::Document
{
public:
    // The restoration values before and after an undoable change, and how a window puts one into force
    // (the value, whether the windows were told of the change).
    struct Restoration
    {
        std::string before;
        std::string after;
        std::function<void(const std::string &, bool)> apply;
    };

    using WindowControllerMaker = std::function<std::shared_ptr<platform::WindowController>(Document &)>;
    // Installed once by the window layer; makeWindowControllers() uses it.
    static void setWindowControllerMaker(WindowControllerMaker maker);

    Document();

    const std::string &data() const { return m_data; }

    using platform::Document::data;

    void makeWindowControllers() override;
    void read(std::string bytes, const std::string &type) override;
    std::string data(const std::string &type) override;

    bool autosavesInPlace() const override { return true; }

    void acceptData(const std::string &bytes);
    void acceptUndoableData(const std::string &bytes, const std::string &undoActionName, bool notifyViewers = false,
                            const std::optional<Restoration> &restoration = std::nullopt);
    void restoreUntitledData(const std::string &bytes);

protected:
    void didSetFileURL() override;
    void didFinishSaving(platform::SaveOperation operation, const std::optional<Error> &error) override;

private:
    void sendToWindows(const std::string &bytes);

    std::string m_data;
};

} // namespace quorvel
