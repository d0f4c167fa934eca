#pragma once

#include <functional>
#include <string>

namespace quorvel::platform {

class DocumentBase;
class RestorationCoder;
class Window;

// The owner of one document window. The document keeps its window controllers alive; a window controller's
// reference to its document is non-owning and set by DocumentBase::addWindowController.
class WindowController
{
public:
    WindowController() = default;
    virtual ~WindowController() = default;
    WindowController(const WindowController &) = delete;
    WindowController &operator=(const WindowController &) = delete;

    DocumentBase *document() const { return m_document; }

    virtual void showWindow() {}

    virtual void close() {}

    // ---- Restoration ----
    // The window whose state the restoration store keeps for this controller; null when there is none.
    virtual Window *restorableWindow() const { return nullptr; }

    // The key of the window's record in the restoration store, the same after a relaunch.
    virtual std::string restorationIdentifier() const { return {}; }

    // Puts the window's own state into `coder`, under keys of the controller's choosing.
    virtual void encodeRestorableState(RestorationCoder &coder) { (void)coder; }

    // Called once at launch, right after the document was reopened and attached, with what encode stored.
    virtual void restoreState(const RestorationCoder &coder) { (void)coder; }

    // The window's state changed: the restoration store saves it again on a later turn of the main loop.
    void invalidateRestorableState();

    using InvalidationHandler = std::function<void(WindowController &)>;
    // Installed by the restoration store; without one invalidations go nowhere.
    static void setInvalidationHandler(InvalidationHandler handler);

private:
    friend class DocumentBase;
    DocumentBase *m_document = nullptr;
};

} // namespace quorvel::platform
