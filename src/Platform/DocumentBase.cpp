#include "Platform/DocumentBase.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Background.h"
#include "Platform/DisplayName.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/FileError.h"
#include "Platform/FileReading.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/Paths.h"
#include "Platform/SignalHandler.h"
#include "Platform/Trash.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"
#include "Platform/WindowController.h"

namespace quorvel::platform {

namespace {

std::atomic<double> s_autosaveDelay{5.0};

// Writes go to the file a symbolic link points to, so saving keeps the link instead of replacing it by a file.
std::filesystem::path resolvedWriteTarget(const std::filesystem::path &url)
{
    std::error_code error;
    if (std::filesystem::is_symlink(url, error)) {
        auto target = std::filesystem::canonical(url, error);
        if (!error) {
            return target;
        }
    }
    return url;
}

} // namespace

DocumentBase::DocumentBase() = default;

// The monitor of the file's place and its handler; the monitor is cancelled when the watch ends.
struct DocumentBase::FileWatch
{
    GObjectPtr<GFileMonitor> monitor;
    SignalHandler changed;

    FileWatch(GObjectPtr<GFileMonitor> watching, SignalHandler handler)
        : monitor(std::move(watching))
        , changed(std::move(handler))
    {}

    ~FileWatch()
    {
        changed.disconnect();
        g_file_monitor_cancel(monitor.get());
    }

    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;
};

DocumentBase::~DocumentBase()
{
    stopWatchingFile();
}

void DocumentBase::setFileURL(const std::optional<std::filesystem::path> &url)
{
    const auto previous = m_fileURL;
    m_fileURL = url;
    if (previous != url) {
        m_trashedFrom.reset();
        watchFile();
    }
    didSetFileURL();
    if (previous != url) {
        m_fileURLObservers.notify(previous, m_fileURL);
    }
}

Observation DocumentBase::observeFileURL(
    std::function<void(const std::optional<std::filesystem::path> &, const std::optional<std::filesystem::path> &)>
        observer)
{
    return m_fileURLObservers.add(std::move(observer));
}

void DocumentBase::initializeFileURL(const std::optional<std::filesystem::path> &url)
{
    m_fileURL = url;
    watchFile();
}

void DocumentBase::followTrashedFile()
{
    auto weak = weak_from_this();
    if (weak.expired()) {
        followTrashedFileNow();
        return;
    }
    performActivity([weak](std::function<void()> finish) {
        if (auto self = weak.lock()) {
            self->followTrashedFileNow();
        }
        finish();
    });
}

bool DocumentBase::followTrashedFileNow()
{
    if (!m_fileURL || !m_fileStamp) {
        return false;
    }

    struct stat status
    {
    };

    if (::lstat(m_fileURL->c_str(), &status) == 0 || errno != ENOENT) {
        return false;
    }
    if (m_trashedFrom) {
        // Put back from the Trash (which removes its record there): the same file at its old place.
        const auto original = *m_trashedFrom;
        if (::stat(original.c_str(), &status) == 0 && status.st_dev == m_fileStamp->device &&
            status.st_ino == m_fileStamp->inode) {
            Log::event("documentFollowedFileOutOfTrash", {{"name", original.filename().string()}});
            setFileURL(original);
            return true;
        }
    }
    const auto trashed = Trash::locate(*m_fileURL, m_fileStamp->device, m_fileStamp->inode);
    if (!trashed) {
        return false;
    }
    Log::event("documentFollowedFileToTrash", {{"name", trashed->filename().string()}});
    const auto original = *m_fileURL;
    setFileURL(*trashed);
    m_trashedFrom = original;
    return true;
}

void DocumentBase::watchFile()
{
    stopWatchingFile();
    if (!m_fileURL) {
        return;
    }
    const GObjectPtr<GFile> file(g_file_new_for_path(m_fileURL->c_str()));
    GObjectPtr<GFileMonitor> monitor(g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (!monitor) {
        return;
    }
    SignalHandler changed(monitor.get(), "changed",
                          G_CALLBACK(+[](GFileMonitor *, GFile *, GFile *, GFileMonitorEvent event, gpointer data) {
                              if (event != G_FILE_MONITOR_EVENT_DELETED && event != G_FILE_MONITOR_EVENT_MOVED_OUT &&
                                  event != G_FILE_MONITOR_EVENT_RENAMED) {
                                  return;
                              }
                              // Looked at on the next turn, out of the monitor's signal (following replaces it).
                              auto weak = static_cast<DocumentBase *>(data)->weak_from_this();
                              invokeOnMainContext([weak] {
                                  if (auto self = weak.lock()) {
                                      self->followTrashedFile();
                                  }
                              });
                          }),
                          this);
    m_fileWatch = std::make_unique<FileWatch>(std::move(monitor), std::move(changed));
}

void DocumentBase::stopWatchingFile()
{
    m_fileWatch.reset();
}

std::string DocumentBase::displayName() const
{
    if (m_fileURL) {
        return DisplayName::of(*m_fileURL);
    }
    if (m_untitledNumber <= 1) {
        return "Untitled";
    }
    return "Untitled " + std::to_string(m_untitledNumber);
}

void DocumentBase::setHasUndoManager(bool hasUndoManager)
{
    if (hasUndoManager == this->hasUndoManager()) {
        return;
    }
    if (!hasUndoManager) {
        m_undoManager.reset();
        m_undoObserver = 0;
        return;
    }
    m_undoManager = std::make_unique<UndoManager>();
    // The undo manager lives inside the document, so the observer never outlives `this`.
    m_undoObserver = m_undoManager->addObserver([this](UndoManager::Notification notification) {
        switch (notification) {
            case UndoManager::Notification::DidCloseUndoGroup:
                updateChangeCount(ChangeKind::Done);
                break;
            case UndoManager::Notification::DidUndoChange:
                updateChangeCount(ChangeKind::Undone);
                break;
            case UndoManager::Notification::DidRedoChange:
                updateChangeCount(ChangeKind::Redone);
                break;
            default:
                break;
        }
    });
}

void DocumentBase::updateChangeCount(ChangeKind kind)
{
    switch (kind) {
        case ChangeKind::Done:
        case ChangeKind::Redone:
            ++m_changeCount;
            ++m_changeGeneration;
            break;
        case ChangeKind::Undone:
            --m_changeCount;
            ++m_changeGeneration;
            break;
        case ChangeKind::Cleared:
            m_changeCount = 0;
            m_autosavedGeneration = m_changeGeneration;
            break;
        case ChangeKind::Autosaved:
            m_autosavedGeneration = m_changeGeneration;
            break;
    }
    m_changeObservers.notify();
    scheduleAutosave();
}

void DocumentBase::noteContentsChanged()
{
    ++m_changeGeneration;
    m_changeObservers.notify();
    scheduleAutosave();
}

Observation DocumentBase::observeChanges(std::function<void()> observer)
{
    return m_changeObservers.add(std::move(observer));
}

void DocumentBase::readFromURL(const std::filesystem::path &url, const std::string &type)
{
    auto contents = FileReading::readRegularFile(url, std::nullopt, FileReading::largestDocumentSize(type));
    read(std::move(contents.bytes), type);
    m_fileStamp = contents.stamp;
}

void DocumentBase::revertToContentsOfURL(const std::filesystem::path &url, const std::string &type,
                                         Completion completion)
{
    performActivity([this, url, type, completion = std::move(completion)](std::function<void()> finish) {
        std::optional<Error> failure;
        try {
            auto contents = FileReading::readRegularFile(url, std::nullopt, FileReading::largestDocumentSize(type));
            read(std::move(contents.bytes), type);
            m_fileStamp = contents.stamp;
            if (m_undoManager) {
                m_undoManager->removeAllActions();
            }
            updateChangeCount(ChangeKind::Cleared);
            // The user gave up the changes: a copy kept of them is not wanted any more.
            discardAutosavedContents();
        } catch (const Error &error) {
            failure = error;
        } catch (const std::exception &exception) {
            failure = FileError::withDescription(FileError::readUnknown, exception.what());
        }
        if (completion) {
            completion(failure);
        }
        finish();
    });
}

void DocumentBase::save(Completion completion, SaveOptions options)
{
    if (!m_fileURL) {
        if (completion) {
            completion(FileError::withDescription(FileError::writeUnknown, "The document has no file to save into."));
        }
        return;
    }
    saveToURL(*m_fileURL, m_fileType, SaveOperation::Save, std::move(completion), options);
}

void DocumentBase::autosave(Completion completion)
{
    if (!autosavesInPlace() || !hasUnautosavedChanges()) {
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    if (m_fileURL) {
        auto weak = weak_from_this();
        saveToURL(*m_fileURL, m_fileType, SaveOperation::Autosave,
                  [weak, completion = std::move(completion)](const std::optional<Error> &error) {
                      auto self = weak.lock();
                      if (!error || !self) {
                          if (completion) {
                              completion(error);
                          }
                          return;
                      }
                      // The file could not take the text: it goes where an untitled document's would, so that
                      // nothing typed lives only in memory. The caller still hears of the file's failure.
                      self->autosaveElsewhere([completion, failure = *error](const std::optional<Error> &) {
                          if (completion) {
                              completion(failure);
                          }
                      });
                  });
        return;
    }
    autosaveElsewhere(std::move(completion));
}

void DocumentBase::autosaveElsewhere(Completion completion)
{
    std::filesystem::path target;
    try {
        // A write claimed a file that it has not filled yet: a second autosave that starts meanwhile (the quit's,
        // right after a timed one) writes to the same file instead of claiming another.
        if (!m_autosavedContentsFileURL && !m_claimedAutosaveFile) {
            m_claimedAutosaveFile = newAutosavedContentsFile();
        }
        target = m_autosavedContentsFileURL ? *m_autosavedContentsFileURL : *m_claimedAutosaveFile;
    } catch (const Error &error) {
        if (m_fileURL) {
            Log::error("documentAutosaveElsewhereFailed",
                       {{"document", displayName()}, {"error", error.description()}});
        }
        if (completion) {
            completion(error);
        }
        return;
    }
    saveToURL(target, m_fileType, SaveOperation::AutosaveElsewhere, std::move(completion));
}

std::filesystem::path DocumentBase::autosavedContentsFolder()
{
    return Paths::stateHome() / "quorvel" / "Autosave";
}

// A name of its own in the autosave folder, from the display name and the type's extension; claimed by creating
// the file, so two documents (or two instances) never share one.
std::filesystem::path DocumentBase::newAutosavedContentsFile() const
{
    const auto folder = autosavedContentsFolder();
    Paths::createPrivateFolder(folder);
    std::string extension;
    if (auto preferred = TypeRegistry::shared().preferredExtension(m_fileType)) {
        extension = "." + *preferred;
    }
    // A document with a file keeps its file's name (without repeating its extension).
    std::string base = DocumentBase::displayName();
    if (m_fileURL && !extension.empty() && base.ends_with(extension) && base.size() > extension.size()) {
        base.resize(base.size() - extension.size());
    }
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string suffix = attempt == 1 ? "" : " (" + std::to_string(attempt) + ")";
        const auto candidate = folder / (base + suffix + extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            throw FileError::fromErrno(errno, candidate, true);
        }
    }
    throw FileError::withDescription(FileError::writeUnknown, "The document couldn’t be autosaved.");
}

void DocumentBase::restoreAutosavedContents(const std::filesystem::path &file)
{
    struct stat status
    {
    };

    if (::lstat(file.c_str(), &status) != 0) {
        throw FileError::fromErrno(errno, file, false);
    }
    if (!S_ISREG(status.st_mode)) {
        throw FileError::make(FileError::readUnsupportedScheme, file);
    }
    auto contents = FileReading::readRegularFile(file);
    read(std::move(contents.bytes), m_fileType);
    m_autosavedContentsFileURL = file;
    // Edited, as it was. An untitled document is autosaved already: its contents are in that file. A document with
    // a file is not until its file holds them, so closing or quitting tries the file first again.
    updateChangeCount(ChangeKind::Done);
    m_autosavedContentsGeneration = m_changeGeneration;
    if (!m_fileURL) {
        updateChangeCount(ChangeKind::Autosaved);
    }
}

void DocumentBase::discardAutosavedContents()
{
    std::error_code ignored;
    if (m_autosavedContentsFileURL) {
        std::filesystem::remove(*m_autosavedContentsFileURL, ignored);
        m_autosavedContentsFileURL.reset();
    }
    if (m_claimedAutosaveFile) {
        std::filesystem::remove(*m_claimedAutosaveFile, ignored);
        m_claimedAutosaveFile.reset();
    }
}

void DocumentBase::saveToURL(const std::filesystem::path &url, const std::string &type, SaveOperation operation,
                             Completion completion, SaveOptions options)
{
    auto self = weak_from_this().lock();
    if (!self) {
        throw std::logic_error("a document must be owned by a shared_ptr to be saved");
    }
    performActivity([self, url = std::filesystem::path(url), type, operation, options,
                     completion = std::move(completion)](std::function<void()> finish) mutable {
        auto fail = [&](const Error &error) {
            self->didFinishSaving(operation, error);
            if (completion) {
                completion(error);
            }
            finish();
        };
        const bool intoOwnFile = operation == SaveOperation::Save || operation == SaveOperation::Autosave;
        // A file moved to the Trash since the document last looked is still its file: the save goes there rather
        // than making a new file at the old place.
        if (intoOwnFile && url == self->m_fileURL && self->followTrashedFileNow()) {
            url = *self->m_fileURL;
        }
        if (intoOwnFile && self->m_fileStamp && !options.overwriteChangedFile) {
            const auto current = FileReading::stamp(url);
            if (current && *current != *self->m_fileStamp) {
                fail(FileError::make(FileError::fileChangedOnDisk, url));
                return;
            }
        }
        std::string bytes;
        try {
            bytes = self->data(type);
        } catch (const Error &error) {
            fail(error);
            return;
        } catch (const std::exception &exception) {
            fail(FileError::withDescription(FileError::writeUnknown, exception.what()));
            return;
        }
        // Typing after this point is a new undo step, so it counts as a change and undoing it returns to these
        // bytes.
        if (operation != SaveOperation::SaveTo && self->m_undoManager) {
            self->m_undoManager->markSavePoint();
        }
        // What this write makes saved: later edits keep the document edited.
        const int64_t savedChangeCount = self->m_changeCount;
        const uint64_t savedGeneration = self->m_changeGeneration;
        const auto target = resolvedWriteTarget(url);

        // Saves of one document run one at a time (performActivity), so their outcomes arrive in order. Without a
        // thread to write on, the write happens here and its outcome still arrives on a later turn.
        // The saves of a document run one at a time (performActivity), so their outcomes arrive in order. Without a
        // thread to write on, the write happens here and its outcome still arrives on a later turn.
        Background::run(
            [self, target, bytes = std::move(bytes)] { return self->writeContents(target, bytes); }, {},
            // The delivery holds `self` too: the document is released on the main thread, never on the
            // worker.
            [self, url, target, type, operation, savedChangeCount, savedGeneration, completion = std::move(completion),
             finish = std::move(finish)](Background::Outcome<std::optional<FileReading::FileStamp>> outcome) {
                std::optional<Error> failure;
                std::optional<FileReading::FileStamp> written;
                try {
                    written = outcome.value();
                } catch (const Error &error) {
                    failure = error;
                } catch (const std::exception &exception) {
                    failure = FileError::withDescription(FileError::writeUnknown, exception.what());
                }
                if (!failure) {
                    auto &document = *self;
                    switch (operation) {
                        case SaveOperation::SaveAs:
                            document.discardAutosavedContents();
                            document.setFileURL(url);
                            document.setFileType(type);
                            if (document.m_documentController) {
                                document.m_documentController->noteNewRecentDocumentURL(url);
                            }
                            [[fallthrough]];
                        case SaveOperation::Save:
                            document.m_fileStamp = written ? written : FileReading::stamp(target);
                            document.m_changeCount -= savedChangeCount;
                            document.m_autosavedGeneration = savedGeneration;
                            document.discardAutosavedContents(); // the file holds the text now
                            document.m_changeObservers.notify();
                            break;
                        case SaveOperation::Autosave:
                            document.m_fileStamp = written ? written : FileReading::stamp(target);
                            document.m_autosavedGeneration = savedGeneration;
                            document.discardAutosavedContents();
                            document.m_changeObservers.notify();
                            break;
                        case SaveOperation::AutosaveElsewhere:
                            document.m_autosavedContentsFileURL = url;
                            document.m_autosavedContentsGeneration = savedGeneration;
                            if (document.m_claimedAutosaveFile == url) {
                                document.m_claimedAutosaveFile.reset();
                            }
                            // A document with a file counts as autosaved only once its own file holds the text,
                            // so the next autosave and the next quit try the file again.
                            if (!document.m_fileURL) {
                                document.m_autosavedGeneration = savedGeneration;
                            }
                            document.m_changeObservers.notify();
                            break;
                        case SaveOperation::SaveTo:
                            break;
                    }
                }
                self->didFinishSaving(operation, failure);
                if (completion) {
                    completion(failure);
                }
                finish();
            });
    });
}

std::optional<FileReading::FileStamp> DocumentBase::writeContents(const std::filesystem::path &url,
                                                                  const std::string &bytes) const
{
    return Paths::saveDocumentFile(url, bytes, 0644);
}

double DocumentBase::autosaveDelay()
{
    return s_autosaveDelay.load();
}

void DocumentBase::setAutosaveDelay(double seconds)
{
    s_autosaveDelay.store(seconds);
}

void DocumentBase::performActivity(std::function<void(std::function<void()> finish)> activity)
{
    m_activities.push_back(std::move(activity));
    if (!m_activityRunning) {
        runNextActivity();
    }
}

void DocumentBase::runNextActivity()
{
    while (!m_activityRunning && !m_activities.empty()) {
        auto activity = std::move(m_activities.front());
        m_activities.pop_front();
        m_activityRunning = true;
        auto finished = std::make_shared<bool>(false);
        // Every asynchronous activity holds the document until it finishes, so `this` is alive here.
        activity([this, finished] {
            if (*finished) {
                return;
            }
            *finished = true;
            m_activityRunning = false;
            runNextActivity();
        });
    }
}

void DocumentBase::scheduleAutosave()
{
    const double delay = autosaveDelay();
    if (m_autosaveTimer || delay <= 0 || !autosavesInPlace() || !hasUnautosavedChanges()) {
        return;
    }
    auto weak = weak_from_this();
    if (weak.expired()) {
        return;
    }
    m_autosaveTimer = ScopedSource(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay * 1000),
        [](gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<DocumentBase> *>(data)->lock();
            if (!self) {
                return G_SOURCE_REMOVE;
            }
            self->m_autosaveTimer.release();
            const std::string name = self->displayName();
            self->autosave([name](const std::optional<Error> &error) {
                if (error) {
                    Log::error("documentAutosaveFailed", {{"document", name}, {"error", error->description()}});
                }
            });
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<DocumentBase>(std::move(weak)),
        [](gpointer data) { delete static_cast<std::weak_ptr<DocumentBase> *>(data); }));
}

void DocumentBase::cancelAutosaveTimer()
{
    m_autosaveTimer.remove();
}

void DocumentBase::addWindowController(std::shared_ptr<WindowController> controller)
{
    if (!controller) {
        return;
    }
    for (const auto &existing : m_windowControllers) {
        if (existing == controller) {
            return;
        }
    }
    controller->m_document = this;
    m_windowControllers.push_back(std::move(controller));
}

void DocumentBase::removeWindowController(const WindowController &controller)
{
    std::erase_if(m_windowControllers, [&](const std::shared_ptr<WindowController> &candidate) {
        if (candidate.get() == &controller) {
            candidate->m_document = nullptr;
            return true;
        }
        return false;
    });
}

void DocumentBase::showWindows()
{
    const auto controllers = m_windowControllers;
    for (const auto &controller : controllers) {
        controller->showWindow();
    }
}

} // namespace quorvel::platform
