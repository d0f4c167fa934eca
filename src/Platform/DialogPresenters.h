#pragma once

namespace quorvel::platform {

// Installs the GTK alert and Open panel presenters (at application start-up).
void installDialogPresenters();

} // namespace quorvel::platform
