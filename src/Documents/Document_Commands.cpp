/*
 * Carries out a document's menu commands: saving, renaming, moving, duplicating, reverting,
 * printing and switching how its windows show it. A command arrives by name in performAction,
 * which calls the matching method; validateMenuItem sets the item's state beforehand. Work that
 * touches the file while a save could also run goes through performActivity, and the finish
 * function it hands out has to be called on each path, since it marks the end of that activity.
 * Panel and alert callbacks run later, so they hold the document weakly or, inside an activity,
 * strongly. A document without a file URL is untitled, and several commands then turn into Save
 * As.
 */
#include "Documents/Document.h"

#include <array>
#include <cerrno>

#include <sys/stat.h>

#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/FileError.h"
#include "Platform/FileMove.h"
#include "Platform/FileReading.h"
#include "Platform/Log.h"
#include "Platform/Menu.h"
#include "Platform/PrintOperation.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

namespace {

// respondsToAction accepts exactly these names, and performAction has one branch for each. A new
// command needs both: a name missing here is reported as not handled, and a name without a branch
// does nothing.
constexpr std::array<std::string_view, 10> documentActions{
    "saveDocument:",      "saveDocumentAs:", "renameDocument:", "moveDocument:",      "duplicateDocument:",
    "revertToSavedFile:", "runPageLayout:",  "printDocument:",  "saveDocumentToPDF:", "changeDisplayType:"};

// Keeps the order of windowControllers() and drops controllers of other kinds, so front() is the
// document's first real document window. Several methods take that window as the one that speaks
// for the document. The result may be empty, so callers test it before using front().
std::vector<std::shared_ptr<DocumentWindowController>> documentWindowControllers(const Document &document)
{
    std::vector<std::shared_ptr<DocumentWindowController>> controllers;
    for (const auto &controller : document.windowControllers()) {
        if (auto windowController = std::dynamic_pointer_cast<DocumentWindowController>(controller)) {
            controllers.push_back(windowController);
        }
    }
    return controllers;
}

// One finder serves every document. It is created empty on first use, which is why
// prepareSavePanel tests it before calling it.
Document::SavePanelFolderFinder &savePanelFolderFinder()
{
    static Document::SavePanelFolderFinder finder;
    return finder;
}

// Reports a failed command to the user; commands never fail silently.
void present(const std::optional<Error> &error)
{
    if (error) {
        platform::Alert::presentError(*error);
    }
}

} // namespace

bool Document::respondsToAction(std::string_view action) const
{
    return std::find(documentActions.begin(), documentActions.end(), action) != documentActions.end();
}

// Names that match no branch are ignored. Only changeDisplayType looks at the sender, and it
// accepts null, so the other commands can be run without a menu item.
void Document::performAction(std::string_view action, platform::MenuItem *sender)
{
    if (action == "saveDocument:") {
        saveDocument();
    } else if (action == "saveDocumentAs:") {
        saveDocumentAs();
    } else if (action == "renameDocument:") {
        renameDocument();
    } else if (action == "moveDocument:") {
        moveDocument();
    } else if (action == "duplicateDocument:") {
        duplicateDocument();
    } else if (action == "revertToSavedFile:") {
        revertToSavedFile();
    } else if (action == "runPageLayout:") {
        PrintOperation::runPageSetup(nullptr);
    } else if (action == "printDocument:") {
        printDocument();
    } else if (action == "saveDocumentToPDF:") {
        saveDocumentToPDF();
    } else if (action == "changeDisplayType:") {
        changeDisplayType(sender);
    }
}

// Revert is the only command turned off here, because it needs a file to read again. For display
// types the call also has a side effect: it sets or clears the item's check mark.
bool Document::validateMenuItem(platform::MenuItem &item)
{
    const std::string &action = item.action();
    if (action == "revertToSavedFile:") {
        return fileURL().has_value();
    }
    if (action == "changeDisplayType:") {
        // The first window's display type wins, then the file type, then the configured default. A
        // document opened as one type but shown as another therefore has the shown type checked.
        std::string current = fileType().empty() ? AppConfiguration::defaultDocumentType() : fileType();
        if (const auto controllers = documentWindowControllers(*this); !controllers.empty()) {
            current = controllers.front()->displayType();
        }
        // The pointer form of any_cast gives null when the item holds no string, so such an item
        // is left unchecked instead of causing an exception.
        const auto *type = std::any_cast<std::string>(&item.representedObject());
        item.setState(type && *type == current ? platform::MenuItem::State::on : platform::MenuItem::State::off);
        return true;
    }
    return true;
}

// ---- Names ----

std::string Document::displayName() const
{
    const std::string base = platform::DocumentBase::displayName();
    if (fileURL()) {
        return base;
    }
    // Only untitled documents get this far. The first window's display type shapes the name, or
    // the file type while there is no window; with neither, the type stays absent.
    std::optional<std::string> type;
    if (const auto controllers = documentWindowControllers(*this); !controllers.empty()) {
        type = controllers.front()->displayType();
    } else if (!fileType().empty()) {
        type = fileType();
    }
    return AppConfiguration::untitledDocumentName(type, base);
}

// An empty file type is passed on as absent, so the configuration never gets an empty string as
// the document's own type.
std::optional<std::string> Document::fileNameExtension(const std::string &type) const
{
    return AppConfiguration::fileNameExtension(type, fileURL(),
                                               fileType().empty() ? std::nullopt : std::optional(fileType()));
}

void Document::setSavePanelFolderFinder(SavePanelFolderFinder finder)
{
    savePanelFolderFinder() = std::move(finder);
}

// Fills in the suggested name and folder. The name is first built from the display name and the
// type's extension, then replaced by the real file name when the document has one.
void Document::prepareSavePanel(platform::SavePanel::Options &options) const
{
    // The finder is asked only for an untitled document that has a window, since it works from
    // that window. Otherwise the folder in the options stays as the caller left it, unless the
    // file's own folder is set below.
    if (!fileURL() && savePanelFolderFinder()) {
        if (const auto controllers = documentWindowControllers(*this); !controllers.empty()) {
            options.directory = savePanelFolderFinder()(controllers.front()->window());
        }
    }
    const std::string type = fileType().empty() ? std::string(UTType::plainText) : fileType();
    const std::string extension = fileNameExtension(type).value_or("txt");
    std::string base = displayName();
    if (base.empty()) {
        base = "Untitled";
    }
    // The extension is added only when it isn't there yet: with "txt", "Notes" becomes "Notes.txt"
    // and "Notes.txt" stays as it is.
    std::string name = base.ends_with("." + extension) ? base : base + "." + extension;
    // A document on disk proposes its own file name and folder, even when its extension differs
    // from the one its type would give.
    if (fileURL()) {
        name = fileURL()->filename().string();
        options.directory = fileURL()->parent_path();
    }
    options.nameFieldValue = name;
}

// ---- Saving, renaming, moving, duplicating ----

void Document::saveDocument()
{
    if (!fileURL()) {
        saveDocumentAs();
        return;
    }
    // The save may finish after the document is closed. A weak reference lets the callback notice
    // that without keeping the document alive.
    auto weak = std::weak_ptr<platform::DocumentBase>(weak_from_this());
    save([weak](const std::optional<Error> &error) {
        auto self = std::dynamic_pointer_cast<Document>(weak.lock());
        if (!self || !error) {
            return;
        }
        // Only a file changed by someone else leads to a question. Other errors are shown and the
        // save ends there.
        if (!FileError::is(*error, FileError::fileChangedOnDisk)) {
            present(error);
            return;
        }
        // The user asked to save: they decide whether their text replaces the file's new contents.
        platform::Alert::confirm("“" + self->displayName() + "” changed on disk since it was opened or saved.",
                                 "Saving replaces the file’s new contents with the text in this window.", "Save Anyway",
                                 [weak](bool confirmed) {
                                     auto current = weak.lock();
                                     if (confirmed && current) {
                                         // The second save passes present as its completion, so a
                                         // further failure is shown to the user and does not bring
                                         // the question up again.
                                         current->save(present, {.overwriteChangedFile = true});
                                     }
                                 });
    });
}

// The completion may be empty. It gets true only after the file was written, and false when the
// panel is cancelled, the save fails or the document is gone by then.
void Document::saveDocumentAs(std::function<void(bool saved)> completion)
{
    platform::SavePanel::Options options;
    options.title = "Save As";
    options.acceptLabel = "Save";
    prepareSavePanel(options);
    auto weak = std::weak_ptr<platform::DocumentBase>(weak_from_this());
    platform::SavePanel::begin(options, [weak, completion](const std::optional<std::filesystem::path> &url) {
        auto self = std::dynamic_pointer_cast<Document>(weak.lock());
        if (!self || !url) {
            if (completion) {
                completion(false);
            }
            return;
        }
        // The type is read after the panel closes, so a change made while it was open counts.
        const std::string type = self->fileType().empty() ? AppConfiguration::defaultDocumentType() : self->fileType();
        self->saveToURL(*url, type, platform::SaveOperation::SaveAs,
                        [weak, url = *url, completion](const std::optional<Error> &error) {
                            auto saved = std::dynamic_pointer_cast<Document>(weak.lock());
                            // When the document is gone but the save succeeded there is no error,
                            // and present then shows nothing; the caller is still told false.
                            if (error || !saved) {
                                present(error);
                                if (completion) {
                                    completion(false);
                                }
                                return;
                            }
                            // The new file's name decides its type, as when it is opened.
                            try {
                                saved->setFileType(AppConfiguration::openingType(url, true));
                            } catch (const std::exception &) {
                                // A file that cannot be classified keeps the type it was saved as.
                            }
                            Log::event("documentSavedAs", {{"bytes", std::to_string(saved->data().size())}});
                            if (completion) {
                                completion(true);
                            }
                        });
    });
}

// The panel returns a full path, so choosing another folder in it moves the file as well as
// renaming it. An untitled document has nothing to rename and is saved first.
void Document::renameDocument()
{
    if (!fileURL()) {
        saveDocumentAs();
        return;
    }
    platform::SavePanel::Options options;
    options.title = "Rename";
    options.acceptLabel = "Rename";
    options.directory = fileURL()->parent_path();
    options.nameFieldValue = fileURL()->filename().string();
    auto weak = std::weak_ptr<platform::DocumentBase>(weak_from_this());
    platform::SavePanel::begin(options, [weak](const std::optional<std::filesystem::path> &url) {
        auto self = std::dynamic_pointer_cast<Document>(weak.lock());
        if (self && url) {
            self->moveFile(*url);
        }
    });
}

// The panel picks a folder only and the file keeps its name: "/a/notes.txt" moved to "/b" becomes
// "/b/notes.txt".
void Document::moveDocument()
{
    if (!fileURL()) {
        saveDocumentAs();
        return;
    }
    platform::SavePanel::Options options;
    options.title = "Move To";
    options.acceptLabel = "Move";
    options.choosesFolder = true;
    options.directory = fileURL()->parent_path();
    auto weak = std::weak_ptr<platform::DocumentBase>(weak_from_this());
    platform::SavePanel::begin(options, [weak](const std::optional<std::filesystem::path> &folder) {
        auto self = std::dynamic_pointer_cast<Document>(weak.lock());
        // The URL is checked again because it may have changed while the panel was open; the name
        // is taken from its current value.
        if (self && folder && self->fileURL()) {
            self->moveFile(*folder / self->fileURL()->filename());
        }
    });
}

void Document::moveFile(const std::filesystem::path &destination)
{
    // The strong reference keeps the document alive until the activity has run, even if its last
    // window closes meanwhile.
    auto self = std::dynamic_pointer_cast<Document>(shared_from_this());
    // Between saves: an autosave never writes to the old place while the file moves.
    performActivity([self, destination](std::function<void()> finish) {
        // The source is read inside the activity rather than before it, so work that ran earlier
        // and changed the URL is taken into account.
        const auto source = self->fileURL();
        // The comparison is on the text of the paths after normalizing: "/a/./notes.txt" equals
        // "/a/notes.txt". Symbolic links are not followed, so two routes to one file count as
        // different.
        if (!source || source->lexically_normal() == destination.lexically_normal()) {
            finish();
            return;
        }
        try {
            moveItem(*source, destination);
        } catch (const Error &error) {
            // The activity ends before the alert appears, so waiting for the user does not hold up
            // other work on the document.
            finish();
            present(error);
            return;
        }
        // The document takes its new URL only after the move has succeeded. After a failure it
        // still points at the old place, where the file remains known to it.
        self->setFileURL(destination);
        if (auto *controller = self->documentController()) {
            controller->noteNewRecentDocumentURL(destination);
        }
        Log::event("documentMoved", {{"name", destination.filename().string()}});
        finish();
    });
}

// Makes a new untitled document of the same type and fills it from this document's data, not from
// the file. Nothing happens when the document controller is of another kind.
void Document::duplicateDocument()
{
    auto *controller = dynamic_cast<DocumentController *>(documentController());
    if (!controller) {
        return;
    }
    const std::string type = fileType().empty() ? AppConfiguration::defaultDocumentType() : fileType();
    try {
        // The result is null when no document of this class was made; there is then nothing to
        // fill.
        auto copy = std::dynamic_pointer_cast<Document>(controller->showUntitledDocument(type, nullptr, {}, false));
        if (copy) {
            copy->restoreUntitledData(data());
        }
    } catch (const Error &error) {
        present(error);
    }
}

// ---- Revert and re-read ----

void Document::revertNow(const std::filesystem::path &url, const std::string &type)
{
    // Reading comes first because it can throw. The undo stack and the change count are then
    // untouched, and the user's edits can still be undone. After a successful read the old undo
    // actions must go, as they describe changes to text that has been replaced.
    readFromURL(url, type);
    if (auto *undo = undoManager()) {
        undo->removeAllActions();
    }
    updateChangeCount(platform::ChangeKind::Cleared);
}

void Document::revertToSavedFile()
{
    auto self = std::dynamic_pointer_cast<Document>(shared_from_this());
    // The alert waits inside the document's activity, so no save writes the file while the user decides.
    performActivity([self](std::function<void()> finish) {
        const auto url = self->fileURL();
        const std::string type = self->fileType();
        // revertNow needs both the place and the type to read the file, so without either the
        // activity ends at once.
        if (!url || type.empty()) {
            finish();
            return;
        }
        std::string title = self->displayName();
        Log::event("documentRevertRequested", {{"title", title.empty() ? "Untitled" : title}});
        if (title.empty()) {
            title = url->filename().string();
        }
        // The finish function travels into the alert's answer, so the activity stays open until
        // the user decides. The URL and type are the ones read before the question was asked.
        platform::Alert::confirm(
            "Revert “" + title + "” to the file on disk?", "Unsaved changes will be discarded. This cannot be undone.",
            "Revert", [self, url = *url, type, finish](bool confirmed) {
                if (!confirmed) {
                    Log::event("documentRevertCancelled");
                    finish();
                    return;
                }
                // The failure is kept instead of shown in the catch blocks, so that one path below
                // logs it, ends the activity and only then presents it. Exceptions of other kinds
                // are wrapped with their own message.
                std::optional<Error> failure;
                try {
                    self->revertNow(url, type);
                    Log::event("documentReverted", {{"bytes", std::to_string(self->data().size())}});
                } catch (const Error &error) {
                    failure = error;
                } catch (const std::exception &exception) {
                    failure = FileError::withDescription(FileError::readUnknown, exception.what());
                }
                if (failure) {
                    Log::error("documentRevertFailed", {{"error", failure->description()}});
                }
                finish();
                present(failure);
            });
    });
}

// Reads the file again without asking, but only when no edits would be lost. The completion gets
// no error both when the file was read again and when there was nothing to do; it may be empty.
void Document::rereadIfChangedOnDisk(std::function<void(const std::optional<Error> &)> completion)
{
    auto self = std::dynamic_pointer_cast<Document>(shared_from_this());
    performActivity([self, completion = std::move(completion)](std::function<void()> finish) {
        std::optional<Error> failure;
        try {
            const auto url = self->fileURL();
            // Edited documents and those with changes not yet autosaved are passed over, because
            // revertNow would throw that text away.
            if (!self->isDocumentEdited() && !self->hasUnautosavedChanges() && url && !self->fileType().empty()) {
                std::error_code code;
                // Resolving the path first means the stamp is taken from the file a link points
                // to. If the file is missing, this step already sets the code and stat is not
                // called.
                const auto resolved = std::filesystem::canonical(*url, code);
                struct stat info
                {
                };
                if (code || ::stat(resolved.c_str(), &info) != 0) {
                    // The code is zero only if resolving succeeded, and then errno comes from the
                    // failed stat.
                    throw FileError::fromErrno(code ? code.value() : errno, *url, false);
                }
                const auto &recorded = self->fileStamp();
                // A document without a recorded stamp counts as changed, since there is nothing to
                // show that its text matches the file.
                if (!recorded || !(FileReading::FileStamp::of(info) == *recorded)) {
                    self->revertNow(*url, self->fileType());
                }
            }
        } catch (const Error &error) {
            failure = error;
        } catch (const std::exception &exception) {
            failure = FileError::withDescription(FileError::readUnknown, exception.what());
        }
        // The activity is over before the completion runs, so the completion is not called from
        // within it.
        finish();
        if (completion) {
            completion(failure);
        }
    });
}

// ---- Display type ----

void Document::changeDisplayType(platform::MenuItem *sender)
{
    if (!sender) {
        return;
    }
    if (const auto *type = std::any_cast<std::string>(&sender->representedObject())) {
        applyDisplayStyle(*type);
    }
}

// For an untitled document the style becomes its file type as well as its display type. A document
// with a file keeps its type and only its windows change.
void Document::applyDisplayStyle(const std::string &style)
{
    const auto controllers = documentWindowControllers(*this);
    // With no windows this is true. A document with a file then has nothing to do, while an
    // untitled one still takes the new type if it differs.
    const bool allShowIt = std::all_of(controllers.begin(), controllers.end(),
                                       [&](const auto &controller) { return controller->displayType() == style; });
    if (!fileURL()) {
        if (style == fileType() && allShowIt) {
            return;
        }
        setFileType(style);
        for (const auto &controller : controllers) {
            controller->setDisplayType(style);
        }
        // Titles are refreshed in a second pass because an untitled document's name depends on its
        // first window's display type. By now each window has the new one.
        for (const auto &controller : controllers) {
            controller->synchronizeWindowTitleWithDocumentName();
        }
        return;
    }
    if (allShowIt) {
        return;
    }
    for (const auto &controller : controllers) {
        controller->setDisplayType(style);
    }
}

// ---- Printing ----

std::shared_ptr<PrintOperation> Document::printOperation(const PrintSettings &settings)
{
    // The first window's viewer may supply its own operation, so that the print looks like what it
    // shows. If there is no viewer or it returns none, the document's data is printed as plain
    // text, which requires valid UTF-8; otherwise this throws.
    const auto controllers = documentWindowControllers(*this);
    if (!controllers.empty() && controllers.front()->viewController()) {
        if (auto operation = controllers.front()->viewController()->viewerPrintOperation(settings)) {
            return operation;
        }
    }
    if (!toUTF8(data())) {
        throw FileError::withDescription(FileError::readInapplicableStringEncoding,
                                         "The document can’t be printed because its text isn’t UTF-8.");
    }
    auto operation = std::make_shared<PrintOperation>(data(), "Monospace 10");
    operation->jobName = displayName();
    return operation;
}

void Document::printDocument()
{
    try {
        auto operation = printOperation({});
        // A viewer's operation can come without a job name, while the plain text one already has
        // it. A name that is set is kept.
        if (operation->jobName.empty()) {
            operation->jobName = displayName();
        }
        operation->run(std::nullopt, present);
    } catch (const Error &error) {
        present(error);
    }
}

void Document::saveDocumentToPDF()
{
    // The operation is built before the panel opens, so a document that can't be printed reports
    // that before the user picks a file.
    std::shared_ptr<PrintOperation> operation;
    try {
        operation = printOperation({});
    } catch (const Error &error) {
        present(error);
        return;
    }
    platform::SavePanel::Options options;
    options.title = "Save to PDF";
    options.acceptLabel = "Save";
    std::string name = displayName();
    // Only the last extension goes: "a.b.txt" suggests "a.b.pdf". A dot at the very start doesn't
    // count, so ".profile" gives ".profile.pdf".
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    options.nameFieldValue = name + ".pdf";
    if (fileURL()) {
        options.directory = fileURL()->parent_path();
    }
    operation->jobName = displayName();
    // The callback shares ownership of the operation, which keeps it alive while the panel is
    // open. A cancelled panel just drops it.
    platform::SavePanel::begin(options, [operation](const std::optional<std::filesystem::path> &url) {
        if (url) {
            operation->run(*url, present);
        }
    });
}

} // namespace quorvel
