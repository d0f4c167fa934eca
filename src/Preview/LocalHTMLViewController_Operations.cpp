// What the viewer's owner asks of it beyond the page's data: keyboard focus, printing, and the source text beside
// the page whose corner shows the status.

#include "Preview/LocalHTMLViewController.h"

#include "Platform/MainThread.h"
#include "Platform/PrintOperation.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

void LocalHTMLViewController::viewerReceiveFocus(bool hasFocus)
{
    m->hasFocus = hasFocus;
    viewerLogger().log(LogType::Default, "previewReceiveFocus file=%{public}s requested=%{bool}d",
                       m->previewFile.filename().string(), hasFocus);
    const bool held = m->view->holdsKeyboardFocus();
    if (hasFocus && !held) {
        m->view->takeKeyboardFocus();
    } else if (!hasFocus && held) {
        m->view->resignKeyboardFocus();
    }
    // A page that has the focus already is not told again.
    if (bridgeEnabled() && m->pageIsReady && !(hasFocus && held)) {
        deliver({"Focus"});
    }
    restoreInspectorIfReady();
}

std::shared_ptr<PrintOperation> LocalHTMLViewController::viewerPrintOperation(const PrintSettings &settings)
{
    if (!m->pageIsReady) {
        throw Error("QuorvelApp.Printing", 1, "The HTML page is not ready to print.");
    }
    viewerLogger().log(LogType::Default, "htmlViewerPrintOperation");
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    return std::make_shared<PrintOperation>([weak, settings](const PrintOperation &,
                                                             const std::optional<std::filesystem::path> &pdf,
                                                             PrintOperation::Completion completion) {
        auto self = weak.lock();
        if (!self || self->m->isDisconnected || !self->m->pageIsReady) {
            invokeOnMainContext([completion] {
                if (completion) {
                    completion(Error("QuorvelApp.Printing", 1, "The HTML page is not ready to print."));
                }
            });
            return;
        }
        self->m->view->print(settings, pdf, std::move(completion));
    });
}

void LocalHTMLViewController::setProcessingTextAnchor(Gtk::Widget *anchor)
{
    if (m->isDisconnected) {
        return;
    }
    m->view->setStatusAnchor(anchor);
    // The status moves to its new corner at once.
    if (m->shownStatus) {
        m->view->showStatus(m->shownStatus);
    }
}

} // namespace quorvel
