#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Configuration/IndentationSettings.h"

namespace quorvel {

class UserDefaults;

// What the settings setters need of an open document window; the document window controller implements it.
class DocumentWindowSettingsTarget
{
public:
    virtual ~DocumentWindowSettingsTarget() = default;
    // The reload-on-typing choice changed: the window's web preview (if any) takes the new setting, then the
    // window restarts its live-preview recovery.
    virtual void reloadOnTypingSettingDidChange() = 0;
    // Re-applies the indentation settings to the window's text viewer and preview.
    virtual void applyEditingSettings() = 0;
};

// Static settings, tables and decisions read by every subsystem that opens, shows or lists files.
// Getters may be called from any thread; setters run on the main thread.
namespace AppConfiguration {

// ---- Build switches ----
const std::string &defaultDocumentType();
inline constexpr bool resetFolderBrowserOnHide = true;
inline bool allowsSameFolderAssetsByDefault = true;
inline bool disableUnsupportedFolderBrowserRows = true;
inline constexpr bool allowsAudioEdits = false;
inline constexpr bool allowsVideoEdits = false;
inline constexpr bool allowsPDFOpening = false;

// ---- User settings ----
// The store every setting is read from and written to (UserDefaults::standard() unless replaced).
std::shared_ptr<UserDefaults> preferences();
void setPreferences(std::shared_ptr<UserDefaults> store);

// The open document windows the setters push changes to, in the document controller's order. Installed by the
// document controller; with none installed there are no windows.
void setOpenDocumentWindowsProvider(std::function<std::vector<DocumentWindowSettingsTarget *>()> provider);

int reloadOnTypingChoice();
bool reloadWebPreviewOnTyping();
bool debounceWebPreviewFeedback();
double webPreviewTypingDelay();
IndentationMode indentationMode();
std::string indentationUnit();

void setReloadOnTypingChoice(int choice);
void setIndentationMode(IndentationMode mode);
void setIndentationUnit(const std::string &unit);
void configureIndentation(IndentationConfigurable &controller);

// ---- Document types ----
extern const std::string checkersType;
extern const std::string modelEditorType;
extern const std::string hexEditorType;
extern const std::string cSharpType;
extern const std::string javaType;
extern const std::string hyperTalkType;
extern const std::string markdownType;
extern const std::string cssType;

// Type identifier → preferred file-name extension (without the point) of the types the editor writes.
const std::map<std::string, std::string> &preferredFilenameExtensions();

// The extension to give a document of `typeName` when it is saved; absent means no extension.
std::optional<std::string> fileNameExtension(const std::string &typeName,
                                             const std::optional<std::filesystem::path> &existingFileURL,
                                             const std::optional<std::string> &existingFileType);

std::string untitledDocumentName(const std::optional<std::string> &type, const std::string &defaultName);

// The type the file-name extension table assigns to a file, absent for other extensions.
std::optional<std::string> assignedType(const std::filesystem::path &fileURL);

} // namespace AppConfiguration

} // namespace quorvel
