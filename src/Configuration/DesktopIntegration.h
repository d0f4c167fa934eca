#pragma once

#include <string>
#include <vector>

namespace quorvel::DesktopIntegration {

// The MIME types the desktop may hand to Quorvel: every MIME type of every document type Quorvel writes
// (AppConfiguration::preferredFilenameExtensions) and of the types of the extensions it assigns a type to
// (AppConfiguration::assignedExtensions), except PDF while PDF opening is off. Sorted, without repeats.
std::vector<std::string> mimeTypes();

// The desktop entry "org.quorvel.Quorvel.desktop" for the executable at `executable` (its Exec and TryExec).
std::string desktopEntry(const std::string &executable);

// The shared-mime-info definitions of the document types the system's MIME database does not know: the
// application's own types and the few source types it lacks.
std::string sharedMIMEInfo();

} // namespace quorvel::DesktopIntegration
