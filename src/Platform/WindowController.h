#pragma once

namespace quorvel::platform {

class Document;

// The owner of one document window. The document keeps its window controllers alive; a window controller's
// reference to its document is non-owning and set by Document::addWindowController.
class WindowController
{
public:
    WindowController() = default;
    virtual ~WindowController() = default;
    WindowController(const WindowController &) = delete;
    WindowController &operator=(const WindowController &) = delete;

    Document *document() const { return m_document; }

    virtual void showWindow() {}

    virtual void close() {}

private:
    friend class Document;
    Document *m_document = nullptr;
};

} // namespace quorvel::platform
