#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Configuration/EditorPage.h"
#include "Configuration/IndentationSettings.h"
#include "Platform/Error.h"
#include "Viewers/SplitViewLayout.h"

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
inline constexpr bool allowsSameFolderAssetsByDefault = true;
inline constexpr bool disableUnsupportedFolderBrowserRows = true;
inline constexpr bool allowsAudioEdits = false;
inline constexpr bool allowsVideoEdits = false;
inline constexpr bool allowsPDFOpening = false;
// Whether PDF documents open: `allowsPDFOpening`, unless a test turned PDF opening on.
bool pdfOpeningAllowed();
void setAllowsPDFOpeningForTesting(bool allowed);
// Sound and video edits turned on by a test, whatever `allowsAudioEdits` and `allowsVideoEdits` say. Only the
// program the ui tests build for themselves sets either switch; the shipped program has no way to.
bool mediaEditsAllowedForTesting();
void setAllowsMediaEditsForTesting(bool allowed);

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
// Web debugging: the inspector's front end that the script debugger drives is served on 127.0.0.1 without
// authentication, so it is off unless the user turns it on; read at launch.
bool webDebuggingEnabled();
void setWebDebuggingEnabled(bool enabled);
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
// Every extension the assignment table knows, in its order (lower case, without the point).
std::vector<std::string> assignedExtensions();

// ==== Editor-page catalogue, opening type, presentation and split layouts ====
// (AppConfiguration_Catalogue.cpp, AppConfiguration_Opening.cpp, AppConfiguration_Presentation.cpp)

// ---- Editor-page catalogue ----
inline constexpr const char *hexEditorFilename = "HexEditor.quorveleditor.html";
inline constexpr const char *plainTextEditorFilename = "PlainText.quorveleditor.html";
inline constexpr const char *soundEditorFilename = "Sound.quorveleditor.html";
inline constexpr const char *sharedMediaEditorFilename = "Video.quorveleditor.html";

// The reader the scan hands every definition file to.
void setEditorPageReader(EditorPageReader reader);
// Scans the resources folder's "QuorvelEditors" folder once at start-up, in file-name order.
void loadQuorvelEditors();
// The loaded pages; read-only after the scan.
const std::vector<EditorPage> &quorvelEditorFiles();
bool hasEditorDefinition(const std::string &fileName);
bool hasHexEditor();

struct DocumentStyle
{
    std::string title;
    std::string type;

    bool operator==(const DocumentStyle &) const = default;
};

std::vector<DocumentStyle> documentStyles();

// ---- Opening type ----
// The file name's extension without its dot, in ASCII lowercase: the key of the type and viewer tables.
std::string loweredExtension(const std::filesystem::path &url);
// The type identifier a file is opened as, decided by extension, content type and a probe of its first bytes.
// Throws Error for what is not a regular file, a PDF while PDF opening is off, or a file that cannot be read.
// A file larger than the program opens for its type is refused before it is read (FileError readTooLarge).
std::string openingType(const std::filesystem::path &url, bool logChoice = true);
// How many of a file's first bytes the byte probe reads: the sample it decodes and one more, which tells a file
// cut off by the sample from one that ends there.
inline constexpr size_t openingProbeLength = 65537;
// The byte probe, for a file that its name and content type do not settle: plain text when `head` (at most
// openingProbeLength bytes) decodes as text without control characters and `contentType` allows text, data
// otherwise. The second member is the reason logged with the choice.
std::pair<std::string, std::string> openingTypeOfBytes(std::string_view head,
                                                       const std::optional<std::string> &contentType);
// The error that refuses a file larger than the program opens as `type` (FileReading::largestDocumentSize); for
// plain data (public.data, the probe's answer for bytes that are not text) it says that the contents aren't text.
Error documentTooLargeError(const std::filesystem::path &url, const std::string &type);
bool isPDFOpeningDisabled(const std::filesystem::path &url, const std::optional<std::string> &contentType);
Error pdfOpeningDisabledError(const std::optional<std::filesystem::path> &url);

// ---- Presentation ----
struct Viewer
{
    enum class Kind : uint8_t
    {
        text,
        htmlPreview,
        javaScriptPreview,
        pdfPreview,
        unavailable,
        editor,
    };

    Kind kind = Kind::text;
    std::string editorFileName; // only for `editor`

    static Viewer editor(std::string fileName) { return {Kind::editor, std::move(fileName)}; }

    bool operator==(const Viewer &) const = default;
    // "text", "htmlPreview", ... or editor("Sound.quorveleditor.html").
    std::string description() const;
};

// The first loaded page that matches the type and extension, or null.
const EditorPage *editor(const std::string &type, const std::optional<std::string> &fileExtension);
Viewer viewer(const std::string &type, const std::optional<std::string> &fileExtension, bool logChoice = true);
// Starts working out, on a thread of its own, how the syntaxes of the page that matches the type and extension are
// searched, once per page: a document just read gets its window meanwhile, and its first colouring does not wait
// for it (see QuorvelEditorFile::prepareSearches).
void prepareSyntaxSearches(const std::string &type, const std::optional<std::string> &fileExtension);
bool canPresentFile(const std::filesystem::path &url, const std::string &openingType);

// ---- Split layouts ----
const SplitViewLayout &htmlPreviewLayout();
SplitViewLayout splitLayout(const EditorPage &editor);

} // namespace AppConfiguration

} // namespace quorvel

template <>
struct std::hash<quorvel::AppConfiguration::Viewer>
{
    size_t operator()(const quorvel::AppConfiguration::Viewer &viewer) const noexcept
    {
        const size_t kind = static_cast<size_t>(viewer.kind);
        return viewer.kind == quorvel::AppConfiguration::Viewer::Kind::editor
                   ? kind * 31 + std::hash<std::string>()(viewer.editorFileName)
                   : kind;
    }
};
