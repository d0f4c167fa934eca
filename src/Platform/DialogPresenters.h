#pragma once

namespace Gtk {
class Window;
}

namespace quorvel::platform {

// The toplevel that dialogs are modal to: the key window's, else the main window's, else the front one's; null
// without windows.
Gtk::Window *frontToplevel();

// Installs the GTK alert and Open panel presenters (at application start-up).
void installDialogPresenters();

} // namespace quorvel::platform
