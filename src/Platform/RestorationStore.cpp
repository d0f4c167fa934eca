/*
 * Keeps the state of the application and its windows in one JSON file and brings it back at
 * launch. A change schedules one save on the main context; there currentRecord gathers the values
 * and encode makes the text, which a writer thread puts on disk. m_mutex guards what both threads
 * share: the waiting text, the writing and stopping flags and the write count. At launch, read
 * decodes the file or sets an unusable one aside, and restore rebuilds the windows one by one.
 * Once saveForTermination has run, no further save is scheduled.
 */
#include "Platform/RestorationStore.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>

#include <fcntl.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <stdio.h>
#include <sys/stat.h>

#include "Platform/BoundedJSON.h"
#include "Platform/DocumentBase.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/Error.h"
#include "Platform/FileReading.h"
#include "Platform/FileURL.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/Paths.h"
#include "Platform/WindowController.h"

namespace quorvel::platform {

namespace {

// Shared by encode and decode, so that both sides agree on the names.
constexpr const char *applicationKey = "application";
constexpr const char *windowsKey = "windows";

// Bounds of a frame taken back from the file: anything else is not a window this display can show.
constexpr double maximumCoordinate = 100000;
constexpr double minimumSide = 1;
constexpr double maximumSide = 30000;

// A plain file name: no folder, nothing that climbs out of the folder it is looked up in.
bool isPlainFileName(const std::string &name)
{
    // "../x" fails on its slash, while ".." has none and needs a test of its own.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The string values of an object; false when `value` is no object or holds something else.
bool readCoder(const nlohmann::json &value, RestorationCoder &coder)
{
    if (!value.is_object()) {
        return false;
    }
    for (const auto &[key, entry] : value.items()) {
        if (!entry.is_string()) {
            // Values read before this one are already in `coder`, so a caller must discard it when
            // the answer is false.
            return false;
        }
        auto bytes = entry.get<std::string>();
        // A value over the limit is left out by itself; the others are kept.
        if (bytes.size() <= RestorationStore::maximumValueBytes) {
            coder.encodeData(key, std::move(bytes));
        }
    }
    return true;
}

std::optional<Rect> readFrame(const nlohmann::json &value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    double numbers[4] = {};
    const char *keys[4] = {"x", "y", "width", "height"};
    for (int index = 0; index < 4; ++index) {
        const auto found = value.find(keys[index]);
        if (found == value.end() || !found->is_number()) {
            return std::nullopt;
        }
        numbers[index] = found->get<double>();
        // NaN must be stopped here: every comparison below is false for it, so it would pass as a
        // valid frame.
        if (!std::isfinite(numbers[index])) {
            return std::nullopt;
        }
    }
    const Rect frame{numbers[0], numbers[1], numbers[2], numbers[3]};
    // An x of -1920, on a screen to the left, passes; a width of 0 or 40000 does not.
    if (std::fabs(frame.x) > maximumCoordinate || std::fabs(frame.y) > maximumCoordinate || frame.width < minimumSide ||
        frame.width > maximumSide || frame.height < minimumSide || frame.height > maximumSide) {
        return std::nullopt;
    }
    return frame;
}

// One window entry; absent (with the reason) when nothing of it can be restored.
std::optional<RestorationRecord::Window> readWindow(const nlohmann::json &entry, std::string &reason)
{
    if (!entry.is_object()) {
        reason = "not an object";
        return std::nullopt;
    }
    RestorationRecord::Window window;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get<std::string>().empty() ||
        id->get<std::string>().size() > 128) {
        reason = "no identifier";
        return std::nullopt;
    }
    window.identifier = id->get<std::string>();
    // A missing or null URL means an untitled document. One that cannot be read drops the window,
    // which would otherwise come back as untitled.
    if (const auto url = entry.find("fileURL"); url != entry.end() && !url->is_null()) {
        window.fileURL = url->is_string() ? FileURL::toPath(url->get<std::string>()) : std::nullopt;
        if (!window.fileURL) {
            reason = "no file URL";
            return std::nullopt;
        }
    }
    if (const auto name = entry.find("autosavedContents"); name != entry.end() && !name->is_null()) {
        if (!name->is_string() || !isPlainFileName(name->get<std::string>())) {
            reason = "no autosave file name";
            return std::nullopt;
        }
        window.autosavedContents = name->get<std::string>();
    }
    // From here on a bad value costs only itself: the type stays empty, the frame absent or the
    // state empty, and the window is still restored.
    if (const auto type = entry.find("type");
        type != entry.end() && type->is_string() && type->get<std::string>().size() <= 256) {
        window.documentType = type->get<std::string>();
    }
    if (const auto frame = entry.find("frame"); frame != entry.end()) {
        window.frame = readFrame(*frame);
    }
    if (const auto state = entry.find("state"); state != entry.end()) {
        // Filled apart from the window, so that a state refused halfway leaves nothing behind in
        // it.
        RestorationCoder coder;
        if (readCoder(*state, coder)) {
            window.state = std::move(coder);
        }
    }
    return window;
}

std::string timestamp()
{
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

} // namespace

// ---- RestorationRecord ----

// The record is written by hand: it is saved after nearly every turn in which a window changed, and building a
// JSON tree of every window's values first costs several times the text itself.
std::optional<std::string> RestorationRecord::encode() const
{
    std::string out;
    // Only a guess at the length, to save reallocations while appending: an estimate of 800
    // reserves 900 bytes. A text that outgrows it is still written correctly.
    size_t estimate = 64;
    for (const auto &window : windows) {
        for (const auto &value : window.state.values()) {
            estimate += value.first.size() + value.second.size() + 16;
        }
        estimate += 256;
    }
    out.reserve(estimate + estimate / 8);
    auto string = [&out](std::string_view text) {
        // Given a length, GLib also refuses a zero byte, so a value holding one makes the whole
        // record fail to encode.
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            return false;
        }
        out += '"';
        size_t run = 0; // the start of the characters not written yet, which need no escape
        for (size_t index = 0; index < text.size(); ++index) {
            const char c = text[index];
            // The cast matters where char is signed: the bytes of a non-ASCII character would be
            // negative and be escaped as control characters.
            if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) {
                continue;
            }
            // For the text a"b the quote at index 1 first writes the "a" before it and moves `run`
            // to 2; then comes the escaped quote, and the append after the loop adds the "b".
            out.append(text.substr(run, index - run));
            run = index + 1;
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else {
                static constexpr char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[(c >> 4) & 0xF];
                out += digits[c & 0xF];
            }
        }
        out.append(text.substr(run));
        out += '"';
        return true;
    };
    auto number = [&out](double value) {
        char buffer[32];
        // to_chars ignores the locale, so no decimal comma can get into the JSON, and writes the
        // shortest text that reads back as the same number. That is at most 24 characters for a
        // double, so the buffer is large enough.
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    };
    auto coder = [&](const RestorationCoder &values) {
        out += '{';
        bool first = true;
        for (const auto &[key, bytes] : values.values()) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (!string(key)) {
                // The output is left half written here; encode then gives up the whole text.
                return false;
            }
            out += ':';
            if (!string(bytes)) {
                return false;
            }
        }
        out += '}';
        return true;
    };
    out += "{\"";
    out += applicationKey;
    out += "\":";
    if (!coder(application)) {
        return std::nullopt;
    }
    out += ",\"";
    out += windowsKey;
    out += "\":[";
    bool firstWindow = true;
    for (const auto &window : windows) {
        // Settled before anything of the entry is written, so that a window left out leaves no
        // comma or open brace behind.
        std::optional<std::string> url;
        if (window.fileURL) {
            url = FileURL::fromPath(*window.fileURL);
            if (!url) {
                continue; // a name GLib cannot put in a URL: the window is not stored
            }
        }
        if (!firstWindow) {
            out += ',';
        }
        firstWindow = false;
        out += "{\"id\":";
        // Collects the result of each text. After a failure the rest is broken JSON, which does no
        // harm because the check before the state discards it all.
        bool written = string(window.identifier);
        out += ",\"type\":";
        written = written && string(window.documentType);
        if (url) {
            out += ",\"fileURL\":";
            written = written && string(*url);
        }
        if (window.autosavedContents) {
            out += ",\"autosavedContents\":";
            written = written && string(*window.autosavedContents);
        }
        // JSON has no infinity or NaN, and to_chars would write them as words. Such a window is
        // stored without its frame.
        if (window.frame && std::isfinite(window.frame->x) && std::isfinite(window.frame->y) &&
            std::isfinite(window.frame->width) && std::isfinite(window.frame->height)) {
            out += ",\"frame\":{\"x\":";
            number(window.frame->x);
            out += ",\"y\":";
            number(window.frame->y);
            out += ",\"width\":";
            number(window.frame->width);
            out += ",\"height\":";
            number(window.frame->height);
            out += '}';
        }
        out += ",\"state\":";
        if (!written || !coder(window.state)) {
            return std::nullopt; // a text that is not UTF-8
        }
        out += '}';
    }
    out += "]}";
    return out;
}

std::optional<RestorationRecord> RestorationRecord::decode(std::string_view text, std::vector<std::string> *skipped)
{
    // Measured before parsing, so that a text nested too deeply does not reach the parser.
    if (BoundedJSON::depth(text, RestorationStore::maximumDepth) > RestorationStore::maximumDepth) {
        return std::nullopt;
    }
    // The last argument turns exceptions off: broken text gives a discarded value instead.
    const auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    RestorationRecord record;
    if (const auto application = root.find(applicationKey); application != root.end()) {
        if (!readCoder(*application, record.application)) {
            return std::nullopt;
        }
    }
    const auto windows = root.find(windowsKey);
    // Both keys may be missing: "{}" decodes to an empty record, not to a failure.
    if (windows == root.end()) {
        return record;
    }
    if (!windows->is_array()) {
        return std::nullopt;
    }
    for (const auto &entry : *windows) {
        // Counts the windows accepted, not the entries seen, so unusable entries do not use up the
        // limit.
        if (record.windows.size() >= RestorationStore::maximumWindows) {
            if (skipped) {
                skipped->push_back("more than " + std::to_string(RestorationStore::maximumWindows) + " windows");
            }
            break;
        }
        std::string reason;
        if (auto window = readWindow(entry, reason)) {
            record.windows.push_back(std::move(*window));
        } else if (skipped) {
            skipped->push_back(reason);
        }
    }
    return record;
}

// ---- RestorationStore ----

std::filesystem::path RestorationStore::defaultFile()
{
    return Paths::stateHome() / "quorvel" / "restoration.json";
}

RestorationStore::RestorationStore(std::filesystem::path file, DocumentControllerBase &documents)
    : m_file(std::move(file))
    , m_documents(documents)
{
    // Handed to the handler so that it can tell whether the store still exists before it touches a
    // member.
    const auto alive = m_liveness.token();
    WindowController::setInvalidationHandler([this, alive](WindowController &controller) {
        if (alive) {
            invalidateWindow(controller);
        }
    });
    // The windows' frames are read afresh at every save.
    m_frameObserver = WindowSystem::shared().addObserver([this](WindowNotification notification, Window &) {
        if (notification == WindowNotification::DidResize || notification == WindowNotification::DidMove) {
            // Dragging a window sends many of these; scheduleSave folds those of one turn into a
            // single save.
            scheduleSave();
        }
    });
}

RestorationStore::~RestorationStore()
{
    // Cuts off the sources of new saves before the writer is stopped. A text still waiting is
    // written first, as writerLoop returns only when none is left.
    m_liveness.end();
    WindowController::setInvalidationHandler(nullptr);
    WindowSystem::shared().removeObserver(m_frameObserver);
    {
        std::unique_lock lock(m_mutex);
        // Set under the lock: otherwise the writer could test its condition, miss the change and
        // then sleep through the notification, and join would wait forever.
        m_stopping = true;
    }
    m_condition.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

// ---- Restoring ----

std::optional<RestorationRecord> RestorationStore::read()
{
    removeLeftoverTemporaryFiles();

    struct stat status
    {
    };

    // lstat looks at a link itself, so a link whose target is gone is not taken for a first
    // launch. Errors other than a missing file go on to the reader, which reports them.
    if (::lstat(m_file.c_str(), &status) != 0 && errno == ENOENT) {
        return std::nullopt; // nothing was stored yet
    }
    FileReading::RegularFileContents contents;
    try {
        contents = FileReading::readRegularFile(m_file, maximumBytes);
    } catch (const Error &error) {
        moveAside(error.description());
        return std::nullopt;
    }
    // The beginning of a JSON text cannot be decoded, so a cut-off one is set aside without
    // trying.
    if (contents.truncated) {
        moveAside("larger than " + std::to_string(maximumBytes) + " bytes");
        return std::nullopt;
    }
    std::vector<std::string> skipped;
    auto record = RestorationRecord::decode(contents.bytes, &skipped);
    if (!record) {
        moveAside("no restoration record");
        return std::nullopt;
    }
    // Entries left out do not spoil the file: it stays where it is and the other windows are
    // restored.
    for (const auto &reason : skipped) {
        Log::error("windowRecordUnreadable", [&] { return LogFields{{"error", reason}}; });
    }
    return record;
}

RestorationStore::Restoration
RestorationStore::restore(const std::function<void(const RestorationCoder &)> &decodeApplicationState)
{
    Restoration result;
    auto record = read();
    if (!record) {
        return result;
    }
    // Tells a stored record without windows apart from no usable record at all.
    result.recordWasRead = true;
    if (decodeApplicationState) {
        decodeApplicationState(record->application);
    }
    for (const auto &window : record->windows) {
        std::shared_ptr<WindowController> controller;
        try {
            controller = m_documents.restoreWindow(window);
        } catch (const std::exception &error) {
            Log::error("windowNotRestored", [&] {
                return LogFields{{"id", window.identifier},
                                 {"url", window.fileURL ? window.fileURL->string() : "untitled"},
                                 {"error", error.what()}};
            });
            // One document that cannot be opened does not keep the remaining windows from coming
            // back.
            continue;
        }
        if (!controller) {
            continue;
        }
        // The frame comes before the state, so the controller restores its values into a window
        // that already has its stored frame.
        if (Window *restored = controller->restorableWindow(); restored && window.frame) {
            restored->setFrame(*window.frame, false);
        }
        controller->restoreState(window.state);
        result.windows.push_back(std::move(controller));
    }
    Log::event("windowsRestored", [&] {
        return LogFields{{"stored", std::to_string(record->windows.size())},
                         {"restored", std::to_string(result.windows.size())}};
    });
    return result;
}

// Renames the unreadable file, so that the next save does not overwrite it. With the stamp 5000,
// restoration.json becomes restoration.json.corrupt-5000, and if that name is taken,
// restoration.json.corrupt-5000-1, up to 100 tries.
void RestorationStore::moveAside(const std::string &reason)
{
    std::string movedTo = "-";
    const std::string stamp = timestamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto aside = m_file;
        aside += ".corrupt-" + stamp + (attempt == 0 ? "" : "-" + std::to_string(attempt));
        // Never over an earlier file set aside.
        if (::renameat2(AT_FDCWD, m_file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            movedTo = aside.filename().string();
            break;
        }
        // Another name helps only when this one is taken. After any other error the file stays,
        // and the log shows "-" for its new name.
        if (errno != EEXIST) {
            break;
        }
    }
    Log::error("restorationStoreUnreadable", [&] {
        return LogFields{{"file", m_file.filename().string()}, {"error", reason}, {"movedTo", movedTo}};
    });
}

// A write cut short (the process killed between creating its temporary file and renaming it) leaves the
// temporary file behind; only one instance of the program runs, so any left at launch are such leftovers.
void RestorationStore::removeLeftoverTemporaryFiles() const
{
    // For restoration.json the prefix is ".restoration.json.", and a match has exactly six
    // characters after it. Files set aside by moveAside have no leading dot, so they are kept.
    const std::string prefix = "." + m_file.filename().string() + ".";
    std::error_code error;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(m_file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_regular_file(error)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

// ---- Saving ----

void RestorationStore::invalidate()
{
    // Makes the next currentRecord encode the application's values again; other saves reuse the
    // cached ones.
    m_applicationInvalidated = true;
    scheduleSave();
}

void RestorationStore::scheduleSave()
{
    if (m_saveScheduled || m_closed) {
        return;
    }
    m_saveScheduled = true;
    const auto alive = m_liveness.token();
    // After drawing and input: a turn of typing costs one save, started once the turn's work is done.
    invokeOnMainContext(
        [this, alive] {
            // The store may be destroyed before this turn comes, so the token is tested before any
            // member is used.
            if (!alive) {
                return;
            }
            // Cleared before saving, so that a change made during the save schedules another one.
            m_saveScheduled = false;
            // Asked again, because saveForTermination may have run since this save was scheduled.
            if (!m_closed) {
                saveNow();
            }
        },
        G_PRIORITY_DEFAULT_IDLE);
}

void RestorationStore::invalidateWindow(const WindowController &controller)
{
    // The pointer serves only as a key to compare and is not followed, so it does no harm if the
    // controller is gone by the next save.
    m_invalidatedWindows.insert(&controller);
    scheduleSave();
}

RestorationRecord RestorationStore::currentRecord()
{
    RestorationRecord record;
    if (m_applicationInvalidated && encodeApplicationState) {
        m_cachedApplication = {};
        encodeApplicationState(m_cachedApplication);
    }
    m_applicationInvalidated = false;
    record.application = m_cachedApplication;
    // Takes over only the windows met in this pass. Replacing the old cache with it at the end
    // forgets controllers that are gone.
    std::map<const WindowController *, CachedWindow> cached;
    for (const auto &document : m_documents.documents()) {
        for (const auto &controller : document->windowControllers()) {
            const Window *window = controller->restorableWindow();
            // The same limit as in decode, so a saved record does not lose windows to it when read
            // back.
            if (!window || window->isClosed() || !window->isRestorable() || record.windows.size() >= maximumWindows) {
                continue;
            }
            RestorationRecord::Window entry;
            entry.identifier = controller->restorationIdentifier();
            entry.fileURL = document->fileURL();
            // Only the file's name is stored, so a file outside the autosave folder could not be
            // found again and is not recorded.
            if (document->autosavedContentsFileURL() &&
                document->autosavedContentsFileURL()->parent_path() == DocumentBase::autosavedContentsFolder()) {
                entry.autosavedContents = document->autosavedContentsFileURL()->filename().string();
            }
            entry.documentType = document->fileType();
            entry.frame = window->frame();
            auto found = m_cachedWindows.find(controller.get());
            // A new controller may be given the address of a deleted one; the differing identifier
            // keeps it from inheriting the old state.
            if (found == m_cachedWindows.end() || found->second.identifier != entry.identifier ||
                m_invalidatedWindows.contains(controller.get())) {
                CachedWindow fresh{entry.identifier, {}};
                controller->encodeRestorableState(fresh.state);
                for (const auto &value : fresh.state.values()) {
                    const size_t size = value.second.size();
                    if (size > maximumValueBytes) {
                        Log::error("windowStateTooLarge", [&] {
                            return LogFields{{"id", entry.identifier}, {"bytes", std::to_string(size)}};
                        });
                        // The whole state goes, not just the large value, but the window keeps its
                        // document and frame. The empty state is cached, so encoding is not tried
                        // again until the window is invalidated.
                        fresh.state = {};
                        break;
                    }
                }
                found = m_cachedWindows.insert_or_assign(controller.get(), std::move(fresh)).first;
            }
            entry.state = found->second.state;
            cached.insert(*found);
            record.windows.push_back(std::move(entry));
        }
    }
    m_cachedWindows = std::move(cached);
    m_invalidatedWindows.clear();
    return record;
}

void RestorationStore::saveNow()
{
    // Everything is read from the windows here, on the calling thread; the writer gets finished
    // text and does not touch them.
    const auto text = currentRecord().encode();
    if (!text) {
        Log::error("restorationStoreNotSaved", [] { return LogFields{{"error", "a value is no UTF-8 text"}}; });
        return;
    }
    if (text->size() > maximumBytes) {
        // The reader would set such a file aside: the last one written stays in place.
        Log::error("restorationStoreNotSaved", [&] {
            return LogFields{{"error", "too large"}, {"bytes", std::to_string(text->size())}};
        });
        return;
    }
    startWriting(std::move(*text));
}

void RestorationStore::saveAndWait()
{
    if (m_closed) {
        return;
    }
    saveNow();
    // If saveNow handed nothing over, this waits only for earlier writes.
    waitForWrites();
}

void RestorationStore::saveForTermination()
{
    if (m_closed) {
        return;
    }
    saveNow();
    waitForWrites();
    // From now on scheduleSave does nothing, so windows closing while the program quits do not
    // shrink the stored record.
    m_closed = true;
    Log::event("restorationStoreSaved", [&] { return LogFields{{"file", m_file.filename().string()}}; });
}

void RestorationStore::startWriting(std::string text)
{
    {
        std::unique_lock lock(m_mutex);
        m_pendingText = std::move(text); // a text still waiting is replaced: only the newest one matters
        // The thread starts with the first write and then serves all later ones until the
        // destructor joins it.
        if (!m_writer.joinable()) {
            m_writer = std::thread([this] { writerLoop(); });
        }
    }
    m_condition.notify_all();
}

void RestorationStore::writerLoop()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_condition.wait(lock, [this] { return m_stopping || m_pendingText; });
        if (!m_pendingText) {
            return; // stopping with nothing left to write
        }
        // Taking the text and raising m_writing happen under one lock, so waitForWrites cannot
        // find nothing waiting and nothing being written in between.
        std::string text = std::move(*m_pendingText);
        m_pendingText.reset();
        m_writing = true;
        // Released during the slow disk work, so that startWriting can leave a newer text without
        // waiting for it.
        lock.unlock();
        writeFile(text);
        lock.lock();
        m_writing = false;
        // Counts attempts, failed ones included, as writeFile logs its errors and returns
        // normally.
        ++m_writes;
        // Wakes waitForWrites, which sleeps on the same condition as this loop.
        m_condition.notify_all();
    }
}

void RestorationStore::writeFile(const std::string &text)
{
    // An exception that left the writer thread would end the program, so a failed write is logged
    // here instead.
    try {
        Paths::createPrivateFolder(m_file.parent_path());
        Paths::writeFileAtomically(m_file, text, 0600, Paths::Durability::synced);
    } catch (const std::exception &error) {
        Log::error("restorationStoreNotSaved", [&] { return LogFields{{"error", error.what()}}; });
    }
}

void RestorationStore::waitForWrites()
{
    std::unique_lock lock(m_mutex);
    // Being done means that the last write was tried, not that it succeeded.
    m_condition.wait(lock, [this] { return !m_pendingText && !m_writing; });
}

uint64_t RestorationStore::writeCount() const
{
    // Locked because the writer thread raises the count.
    std::unique_lock lock(m_mutex);
    return m_writes;
}

} // namespace quorvel::platform
