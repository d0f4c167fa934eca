#pragma once

namespace quorvel::platform {

// Installs the GTK Save panel, the print and page setup dialogs and the PDF export (at application start-up).
void installDocumentDialogs();

} // namespace quorvel::platform
