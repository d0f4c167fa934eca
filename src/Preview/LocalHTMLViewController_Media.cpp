// The sound and video editor pages: the Edit menu's media clipboard, undoable media commits, the streamed
// waveform and the sound's cut and paste.

#include "Preview/LocalHTMLViewController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "Configuration/AppConfiguration.h"
#include "Media/AudioWaveform.h"
#include "Platform/MainThread.h"
#include "Platform/UndoManager.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

namespace {

// An empty value leaves the choice to AppConfiguration. Both live at file scope, so setting them
// affects every controller in the process, and `allowsMediaEdits` reads them afresh on each call.
std::optional<bool> audioEditsOverride;
std::optional<bool> videoEditsOverride;

// In bytes, for each of the two restoration texts the page sends along with an edit. Exactly 512
// still passes; 513 refuses the edit.
constexpr std::size_t restorationValueLimit = 512;
// The promise in this text holds because `commitAudioEdit` reports it only on paths that return
// before `commitMediaEdit` replaces the document.
constexpr const char *cutFailure = "Couldn\u2019t cut the selection. The sound is unchanged.";
constexpr const char *pasteFailure = "Couldn\u2019t paste the sound.";

// A missing member and one of another type both give null, so callers test once. The pointer
// reaches into `body` and is good only while that object lives unchanged.
const std::string *stringOf(const nlohmann::json &body, const char *name)
{
    const auto found = body.find(name);
    return found != body.end() && found->is_string() ? &found->get_ref<const std::string &>() : nullptr;
}

} // namespace

// The running waveform stream of a sound page. The scan runs on a worker thread and hands over one element at a
// time: while the page takes one, the next waits here, ready to go the moment the page answers, and the scan waits
// until that one has gone, so a slow page slows the scan instead of piling up chunks.
struct LocalHTMLViewController::WaveformTask
{
    struct Element
    {
        nlohmann::json payload;
        // Marks the element that ends the run: once the page has answered it, the task is
        // cancelled instead of asked for another element.
        bool last = false;
    };

    // The page's own number for this run, copied into each payload so that the page can tell the
    // answers of one run from another's.
    std::int64_t request = 0;
    // The page load that asked. `sendWaveformPayload` compares it with the current one, so a
    // reloaded page never receives the old page's peaks.
    NavigationID navigation = 0;
    CancellationToken cancellation;
    std::mutex mutex;
    // Signalled when `next` becomes empty and on cancellation, the two things `handOver` waits
    // for.
    std::condition_variable handedOver;
    bool pageIsBusy = false;     // guarded by `mutex`
    std::optional<Element> next; // guarded by `mutex`

    // The token is set before the lock is taken and the signal is given under it. A worker in
    // `handOver` therefore either sees the cancellation when it tests its condition or is already
    // waiting and gets woken; it cannot miss both. The waiting element is dropped, as nobody will
    // ask for it.
    void cancel()
    {
        cancellation.cancel();
        std::lock_guard lock(mutex);
        next.reset();
        handedOver.notify_all();
    }

    // Worker thread: waits until the element before has gone to the page. Gives the element back when the page is
    // free, for the caller to send; keeps it for `pageAnswered` otherwise. False once the task is cancelled.
    bool handOver(Element &element, bool &sendNow)
    {
        std::unique_lock lock(mutex);
        // Traced from an idle page: the first element finds `next` empty and the page free, so it
        // is sent at once; the second finds the page busy and is stored; the third blocks here
        // until `pageAnswered` has taken the second.
        handedOver.wait(lock, [this] { return !next || cancellation.isCancelled(); });
        // The wait also ends when `next` is empty, so waking up does not tell which of the two
        // conditions held.
        if (cancellation.isCancelled()) {
            return false;
        }
        sendNow = !pageIsBusy;
        // Set under the same lock as the test above, before the caller has sent anything, so two
        // elements can't both find the page free.
        pageIsBusy = true;
        // The element is moved from only when it is stored. With `sendNow` true it stays intact
        // for the caller.
        if (!sendNow) {
            next = std::move(element);
        }
        return true;
    }

    // Main thread, once the page has taken an element: the one waiting to go, if any.
    std::optional<Element> pageAnswered()
    {
        std::lock_guard lock(mutex);
        std::optional<Element> waiting = std::move(next);
        // Moving from an optional leaves it engaged with a moved-from value. Without this reset
        // `next` would still look occupied and the worker would wait on.
        next.reset();
        // With an element waiting, the page goes straight from one to the next and stays busy.
        // With none, it becomes free and the worker's next `handOver` tells its caller to send.
        pageIsBusy = waiting.has_value();
        handedOver.notify_all();
        return waiting;
    }
};

// Sets both switches together: passing an empty value for one of them removes an override set
// earlier and returns that kind to the configuration.
void LocalHTMLViewController::overrideMediaEditSwitches(std::optional<bool> audio, std::optional<bool> video)
{
    audioEditsOverride = audio;
    videoEditsOverride = video;
}

// The video test comes first, so a controller with a video container follows the video switch
// whatever `providesAudioWaveform` says. Pages that are neither have no switch and are allowed.
bool LocalHTMLViewController::allowsMediaEdits() const
{
    if (videoContainer) {
        return videoEditsOverride.value_or(AppConfiguration::allowsVideoEdits);
    }
    if (providesAudioWaveform) {
        return audioEditsOverride.value_or(AppConfiguration::allowsAudioEdits);
    }
    return true;
}

// The size is tested first because `substr` throws when its start lies past the end. Only the two
// tags are compared, bytes 0 to 3 and 8 to 11; whether the sound can be decoded is left to whoever
// reads it.
bool LocalHTMLViewController::isWaveClipboardData(std::string_view bytes)
{
    return bytes.size() >= 44 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

// The result matters to callers: a cut goes on to change the document only after this returned
// true, so a selection is not removed without a copy on the clipboard.
bool LocalHTMLViewController::writeMediaClipboard(const std::string &bytes, const std::string &mimeType)
{
    return m->view->writeClipboard(mimeType, bytes);
}

// ---- The Edit menu ----

bool LocalHTMLViewController::canPerformMediaClipboard(MediaClipboardAction action) const
{
    // Shared by both actions, and also the guard of `performMediaClipboard`, so what the menu
    // enables and what it runs follow the same rule.
    if (!handlesMediaClipboard() || !allowsMediaEdits() || !m->pageIsReady) {
        return false;
    }
    // A cut depends on what the page last reported and needs no look at the clipboard.
    if (action == MediaClipboardAction::cut) {
        return m->pageCanCutMedia;
    }
    std::vector<std::string> types;
    if (videoContainer) {
        types = {std::string(VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mp4)),
                 std::string(VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mov))};
        // A WAV clip pasted into a movie replaces its soundtrack, which needs a movie to begin
        // with. An empty document therefore accepts movie clips only, matching the empty test in
        // `editVideo`.
        if (m->documentData && !m->documentData->empty()) {
            types.emplace_back(waveMIMEType);
        }
    } else {
        types = {waveMIMEType};
    }
    // The page's own flag is tested first, so the clipboard is not queried while the page couldn't
    // take a paste anyway.
    return m->pageCanPasteMedia && m->view->clipboardOffers(types).has_value();
}

void LocalHTMLViewController::performMediaClipboard(MediaClipboardAction action)
{
    if (!canPerformMediaClipboard(action)) {
        return;
    }
    const std::string function = action == MediaClipboardAction::cut ? "sthvCutMedia" : "sthvPasteMedia";
    // The native side only starts the action; the page knows the selection. `?.` makes the call do
    // nothing on a page that lacks the function, and `void` keeps its return value from coming
    // back as a result.
    m->view->evaluateJavaScript("void window." + function + "?.();", ScriptWorld::page, [](ScriptResult) {});
}

bool LocalHTMLViewController::canCopySoundtrack() const
{
    // `allowsMediaEdits` is left out because copying does not change the movie; `editVideo` lets
    // this operation through for the same reason. A running edit disables it, since `editVideo`
    // would drop the request.
    return m->pageIsReady && m->pageCanCopySoundtrack && m->videoHasSoundtrack && !m->videoEditTask;
}

void LocalHTMLViewController::copySoundtrack()
{
    if (canCopySoundtrack()) {
        m->view->evaluateJavaScript("void window.sthvCopySoundtrack?.();", ScriptWorld::page, [](ScriptResult) {});
    }
}

// ---- Commits ----

void LocalHTMLViewController::cancelMediaWork()
{
    // The waveform task is cancelled but stays referenced. That is enough, because
    // `sendWaveformPayload` tests the token before anything else.
    if (m->audioWaveformTask) {
        m->audioWaveformTask->cancel();
    }
    // These two are emptied as well as cancelled: a `videoEditTask` that stayed set would make
    // `editVideo` refuse each later edit and keep `canCopySoundtrack` false.
    for (auto *task : {&m->videoTimelineTask, &m->videoEditTask}) {
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    }
    // This described the movie being replaced. The next timeline run sets it again from the tracks
    // it finds.
    m->videoHasSoundtrack = false;
}

// The common end of sound and video edits. `before` and `after` are the page's restoration texts
// on either side of the change; the delegate gets both along with the data, while the page is
// given `after`.
void LocalHTMLViewController::commitMediaEdit(const std::string &data, const std::string &before,
                                              const std::string &after, const std::string &undoName)
{
    if (!allowsMediaEdits()) {
        return;
    }
    // Has to come before the document changes, so that runs still reading the old bytes are
    // stopped and don't report on the new ones.
    cancelMediaWork();
    // A new string rather than a change in place: a timeline worker may still hold the old one
    // through its shared pointer and read it on another thread.
    m->documentData = std::make_shared<const std::string>(data);
    m->values["RestorationValue"] = nlohmann::json{{"value", after}};
    platform::UndoManager *undo = m_delegate ? m_delegate->undoManager() : nullptr;
    // A group that is already open is left alone, and the edit joins it. Only at level 0 does this
    // commit open, and later close, one of its own.
    const bool opensGroup = undo && undo->groupingLevel() == 0;
    bool groupedByEvent = false;
    if (opensGroup) {
        // The setting is saved before it is turned off, so that it can be put back as found,
        // whichever way it was.
        groupedByEvent = undo->groupsByEvent();
        undo->setGroupsByEvent(false);
        undo->beginUndoGrouping();
    }
    if (m_delegate) {
        // Each restoration text goes in its encoded form when `encodedRestoration` yields one, and
        // as the page's own text otherwise.
        m_delegate->viewerSetData(data, undoName, encodedRestoration(before).value_or(before),
                                  encodedRestoration(after).value_or(after));
    }
    if (opensGroup) {
        // The group is closed before grouping by event is restored, the reverse of the order in
        // which they were set up.
        undo->endUndoGrouping();
        undo->setGroupsByEvent(groupedByEvent);
    }
    // Comes last, when `documentData`, the restoration value and the delegate all agree on the new
    // state.
    deliver({"Data", "RestorationValue"});
}

// ---- The waveform ----

void LocalHTMLViewController::sendAudioWaveform(std::int64_t request)
{
    // Without a document or a loaded page there is nothing to scan or nobody to tell, and the
    // request gets no answer.
    if (!providesAudioWaveform || !m->documentData || m->navigation == 0) {
        return;
    }
    // One run per controller: the earlier scan is stopped before its task is replaced, which also
    // releases a worker waiting in `handOver`.
    if (m->audioWaveformTask) {
        m->audioWaveformTask->cancel();
    }
    auto task = std::make_shared<WaveformTask>();
    task->request = request;
    task->navigation = m->navigation;
    m->audioWaveformTask = task;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    const auto *begin = reinterpret_cast<const std::uint8_t *>(m->documentData->data());
    // The worker gets its own copy of the bytes, so an edit or the controller's end can't take
    // them away during the scan. The controller itself is held weakly and may go at any time.
    engine().runConcurrently([weak, task, bytes = std::vector<std::uint8_t>(begin, begin + m->documentData->size())] {
        // Each payload is made here, off the main thread, and sent there once the page took the one before.
        const auto send = [&](nlohmann::json payload, bool last) {
            // Stamped here, in the one place each payload of the scan passes through.
            payload["request"] = task->request;
            WaveformTask::Element element{std::move(payload), last};
            bool sendNow = false;
            // The exception is the way out of the scan: it is thrown from inside the update
            // callback and unwinds to the outer handler below.
            if (!task->handOver(element, sendNow)) {
                throw CancellationError();
            }
            // If the element was stored instead, nothing is posted here; the completion in
            // `sendWaveformPayload` picks it up.
            if (sendNow) {
                invokeOnMainContext([weak, task, element = std::move(element)] {
                    if (auto self = weak.lock()) {
                        self->sendWaveformPayload(task, element.payload, element.last);
                    } else {
                        // Without this the page would count as busy for good, and the worker would
                        // block at its second next element.
                        task->cancel();
                    }
                });
            }
        };
        // Remembers whether the scan got as far as reporting the encoding, so that the failure
        // path doesn't report it twice.
        bool encodingSent = false;
        // Two levels are needed: the inner handlers call `send` themselves, and a cancellation
        // thrown from there is caught only out here.
        try {
            try {
                AudioWaveform::scan(
                    bytes,
                    [&](AudioWaveform::Update update) {
                        nlohmann::json payload;
                        if (const auto *encoding = std::get_if<AudioEncoding>(&update)) {
                            encodingSent = true;
                            payload["encoding"] = encoding->bridgeFields();
                        } else {
                            const auto &chunk = std::get<AudioWaveform::Chunk>(update);
                            // The chunk's position and the overall size go with the peaks, so each
                            // payload says by itself where it belongs.
                            payload["offset"] = chunk.offset;
                            payload["total"] = chunk.total;
                            nlohmann::json peaks = nlohmann::json::array();
                            peaks.get_ref<nlohmann::json::array_t &>().reserve(chunk.peaks.size());
                            for (const float peak : chunk.peaks) {
                                peaks.push_back(static_cast<double>(peak));
                            }
                            payload["peaks"] = std::move(peaks);
                        }
                        send(std::move(payload), false);
                    },
                    task->cancellation);
            } catch (const CancellationError &) {
                // Passed on so that a cancelled scan isn't mistaken by the next handler for a
                // sound that can't be read.
                throw;
            } catch (...) {
                // What the file's header tells of a sound that cannot be scanned, then that it cannot be read.
                if (!encodingSent) {
                    if (auto header = AudioEncoding::fromHeader(bytes)) {
                        send(nlohmann::json{{"encoding", header->bridgeFields()}}, false);
                    }
                }
                // Sent as the last element, so a failed scan ends the task in the same way as a
                // completed one does.
                send(nlohmann::json{{"unavailable", true}}, true);
                return;
            }
            send(nlohmann::json{{"done", true}}, true);
        } catch (const CancellationError &) {
            // superseded, or the page went away: nothing more is sent
        }
    });
}

// Runs on the main thread, for an element sent directly and for one that waited. Its completion
// sends the next, so a run has at most one waveform element in flight to the page.
void LocalHTMLViewController::sendWaveformPayload(const std::shared_ptr<WaveformTask> &task,
                                                  const nlohmann::json &payload, bool last)
{
    // Compares the task object, not the request number, so a newer run stops this one even if the
    // page used the same number twice. Cancelling here is what lets the worker leave `handOver`.
    if (task->cancellation.isCancelled() || m->audioWaveformTask != task) {
        task->cancel();
        return;
    }
    if (m->navigation != task->navigation || !m->pageIsReady || m->isDisconnected) {
        task->cancel(); // the page that asked is gone
        return;
    }
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    // The payload is put into the script as JSON text, which the page reads as an object literal.
    m->view->callAsyncJavaScript(
        "window.sthvReceiveAudioWaveform?.(" + payload.dump() + ");", ScriptWorld::page,
        [weak, task, last, request = task->request](ScriptResult result) {
            if (task->cancellation.isCancelled()) {
                return;
            }
            // Tested before the error case: if the closing element itself fails, no further
            // message follows it.
            if (last) {
                task->cancel(); // over
                return;
            }
            if (std::holds_alternative<Error>(result)) {
                // One "unavailable" after a failed call; its own failure is not observed.
                task->cancel();
                // The page may have been reloaded or closed while the call was under way, so the
                // conditions tested before sending are tested again.
                if (auto self = weak.lock(); self && self->m->navigation == task->navigation && self->m->pageIsReady &&
                                             !self->m->isDisconnected) {
                    const nlohmann::json unavailable{{"unavailable", true}, {"request", request}};
                    self->m->view->callAsyncJavaScript("window.sthvReceiveAudioWaveform?.(" + unavailable.dump() + ");",
                                                       ScriptWorld::page, [](ScriptResult) {});
                }
                return;
            }
            // Nothing waiting means the scan is slower than the page. The page is then marked free
            // and the worker starts the next send itself.
            if (auto waiting = task->pageAnswered()) {
                if (auto self = weak.lock()) {
                    self->sendWaveformPayload(task, waiting->payload, waiting->last);
                } else {
                    task->cancel();
                }
            }
        });
}

// ---- Sound cut and paste ----

void LocalHTMLViewController::pasteAudio(std::int64_t request)
{
    if (!providesAudioWaveform || !allowsMediaEdits()) {
        return;
    }
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    const NavigationID navigation = m->navigation;
    // Serves both outcomes, a clipboard without sound and a finished read. It looks the controller
    // up again because the read may end after the page has changed.
    auto answer = [weak, navigation, request](std::optional<std::string> clip) {
        auto self = weak.lock();
        if (!self || self->m->navigation != navigation || self->m->isDisconnected) {
            return;
        }
        // The limit was already given to `readClipboard`; here the size and the tags of what came
        // back are tested before it is encoded.
        const bool usable = clip && clip->size() <= std::size_t(VideoDocumentEdit::soundtrackClipboardLimit) &&
                            isWaveClipboardData(*clip);
        // A clip that is absent, too large or not WAV becomes `null`, so the page still gets an
        // answer to its request and need not wait.
        const nlohmann::json argument{{"request", request},
                                      {"clip", usable ? nlohmann::json(toBase64(*clip)) : nlohmann::json(nullptr)}};
        self->m->view->callAsyncJavaScript("window.sthvReceiveAudioPaste?.(" + argument.dump() + ");",
                                           ScriptWorld::page, [](ScriptResult) {});
    };
    static const std::vector<std::string> waveTypes{waveMIMEType};
    if (!m->view->clipboardOffers(waveTypes)) {
        answer(std::nullopt);
        return;
    }
    m->view->readClipboard(waveMIMEType, std::size_t(VideoDocumentEdit::soundtrackClipboardLimit), std::move(answer));
}

void LocalHTMLViewController::commitAudioEdit(const nlohmann::json &body, bool cut)
{
    if (!providesAudioWaveform || !allowsMediaEdits()) {
        return;
    }
    const auto fail = [&] {
        const nlohmann::json argument{{"message", cut ? cutFailure : pasteFailure}};
        m->view->callAsyncJavaScript("window.sthvReceiveAudioEditError?.(" + argument.dump() + ");", ScriptWorld::page,
                                     [](ScriptResult) {});
    };
    if (!m->documentData) {
        return fail();
    }
    const auto *base64 = stringOf(body, "dataBase64");
    const auto bytes = base64 ? fromBase64(*base64) : std::nullopt;
    // A result equal to the current sound is no edit and would leave an empty undo step. Empty
    // data is accepted for a cut alone, where the whole sound was selected; a paste must yield WAV
    // data.
    if (!bytes || *bytes == *m->documentData || !(isWaveClipboardData(*bytes) || (cut && bytes->empty()))) {
        return fail();
    }
    const auto *before = stringOf(body, "before");
    const auto *after = stringOf(body, "after");
    // The null tests come first, as the size tests dereference both pointers.
    if (!before || !after || before->size() > restorationValueLimit || after->size() > restorationValueLimit) {
        return fail();
    }
    if (cut) {
        const auto *clipText = stringOf(body, "clip");
        const auto clip = clipText ? fromBase64(*clipText) : std::nullopt;
        // The clipboard is written before the document changes. If decoding, the tag test or the
        // write fails, the sound stays as it is and the page is told so.
        if (!clip || !isWaveClipboardData(*clip) || !writeMediaClipboard(*clip, waveMIMEType)) {
            return fail();
        }
    }
    commitMediaEdit(*bytes, *before, *after, cut ? "Cut Sound" : "Paste Sound");
}

// ---- The video timeline ----

void LocalHTMLViewController::sendVideoTimeline(std::int64_t request, std::int64_t thumbnailCount)
{
    if (!videoContainer || !m->documentData || m->navigation == 0) {
        return;
    }
    if (m->videoTimelineTask) {
        m->videoTimelineTask->cancel();
    }
    // Copies of the token share one state: cancelling the one kept in `videoTimelineTask` stops
    // the worker that captured this one.
    const CancellationToken cancellation;
    m->videoTimelineTask = cancellation;
    const auto data = m->documentData; // shared: the text never changes in place
    const VideoDocumentEdit::Container container = *videoContainer;
    // Limited before the conversion to `int`, so a huge count can't overflow: 5000 becomes 1000,
    // and -3 becomes 0.
    const int count = static_cast<int>(std::clamp<std::int64_t>(thumbnailCount, 0, 1000));
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    const NavigationID navigation = m->navigation;
    engine().runConcurrently([weak, navigation, data, container, count, request, cancellation] {
        // Each update waits until the page has taken it (or the run is over) before the timeline goes on.
        const auto publish = [&](VideoDocumentEdit::TimelineUpdate update) {
            // Held by a shared pointer because either side can finish first: the worker may give
            // up waiting and leave while the main thread's block or the page's answer is still to
            // come.
            struct Handover
            {
                std::mutex mutex;
                std::condition_variable done;
                bool finished = false;

                void finish()
                {
                    std::lock_guard lock(mutex);
                    finished = true;
                    done.notify_all();
                }
            };
            auto handover = std::make_shared<Handover>();
            invokeOnMainContext([weak, navigation, data, request, cancellation, handover, update = std::move(update)] {
                auto self = weak.lock();
                // The movie is compared by content, so an update is dropped once the document
                // holds other bytes, even on the same page. `finish` is called here too, or the
                // worker would go on waiting for an answer that never comes.
                if (cancellation.isCancelled() || !self || self->m->navigation != navigation ||
                    !self->m->documentData || *self->m->documentData != *data || self->m->isDisconnected) {
                    handover->finish();
                    return;
                }
                nlohmann::json payload{{"request", request}};
                if (const auto *soundtrack =
                        std::get_if<VideoDocumentEdit::TimelineUpdate::Soundtrack>(&update.value)) {
                    self->m->videoHasSoundtrack = !soundtrack->encodings.empty();
                    payload["hasSoundtrack"] = self->m->videoHasSoundtrack;
                    nlohmann::json encodings = nlohmann::json::array();
                    for (const auto &encoding : soundtrack->encodings) {
                        // A track whose encoding is unknown still gets an entry, an empty object,
                        // so the positions in the array keep matching the tracks.
                        encodings.push_back(encoding ? encoding->bridgeFields() : nlohmann::json::object());
                    }
                    payload["trackEncodings"] = std::move(encodings);
                } else if (const auto *filmstrip =
                               std::get_if<VideoDocumentEdit::TimelineUpdate::Filmstrip>(&update.value)) {
                    payload["frames"] = filmstrip->thumbnails;
                } else if (const auto *waveform =
                               std::get_if<VideoDocumentEdit::TimelineUpdate::Waveform>(&update.value)) {
                    payload["peaks"] = waveform->peaks;
                } else {
                    payload["waveformUnavailable"] = true;
                }
                // The result is ignored on purpose of the wait: a failed call finishes the
                // handover just as a successful one does.
                self->m->view->callAsyncJavaScript("window.sthvReceiveVideoTimeline?.(" + payload.dump() + ");",
                                                   ScriptWorld::page, [handover](ScriptResult) { handover->finish(); });
            });
            std::unique_lock lock(handover->mutex);
            // Cancelling the token does not signal this condition, so the wait wakes every 50 ms
            // to look at it, and at whether the controller still exists.
            while (!handover->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return handover->finished; })) {
                if (cancellation.isCancelled() || weak.expired()) {
                    return; // the run is over: the update that is on its way is dropped there
                }
            }
        };
        try {
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(data->data());
            VideoDocumentEdit::timeline({bytes, data->size()}, container, count, publish, cancellation);
        } catch (...) {
            // A movie that cannot be read, or a cancelled run, sends nothing more.
        }
    });
}

// ---- Video edits ----

struct VideoEditRequest
{
    std::weak_ptr<LocalHTMLViewController> viewer;
    NavigationID navigation = 0;
    // The movie as it was when the edit began. The worker reads this copy, and `finishVideoEdit`
    // compares it with the document to see whether the result still applies.
    std::string data;
    VideoDocumentEdit::Container container = VideoDocumentEdit::Container::mp4;
    VideoDocumentEdit::Operation operation = VideoDocumentEdit::Operation::copy;
    // A selection with `end` greater than `start`, except for a paste, where both hold the
    // insertion point.
    double start = 0;
    double end = 0;
    std::string before;
    std::string after;
    // At most one of the two clips is set, and only for a paste. With neither, the paste fails
    // with the message for a clipboard without video.
    std::optional<std::pair<std::string, VideoDocumentEdit::Container>> movieClip;
    std::optional<std::string> soundClip;
    CancellationToken cancellation;
};

namespace {

// Borrows the bytes without copying them, so the string must outlive the view. The worker below
// meets this by holding the whole request.
VideoDocumentEdit::ByteView view(const std::string &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()};
}

std::string text(const VideoDocumentEdit::Bytes &bytes)
{
    return {bytes.begin(), bytes.end()};
}

} // namespace

void LocalHTMLViewController::editVideo(const nlohmann::json &body)
{
    // One edit at a time: a request that comes while another runs is dropped, not queued.
    if (!videoContainer || m->videoEditTask || !m->documentData || m->navigation == 0) {
        return;
    }
    const auto *operationName = stringOf(body, "operation");
    const auto operation = operationName ? VideoDocumentEdit::operationFromRawValue(*operationName) : std::nullopt;
    if (!operation) {
        return;
    }
    using Operation = VideoDocumentEdit::Operation;
    // Both copy operations leave the movie unchanged and stay available when edits are switched
    // off.
    if (!allowsMediaEdits() && *operation != Operation::copy && *operation != Operation::copySoundtrack) {
        return;
    }
    const auto start = body.find("start");
    const auto end = body.find("end");
    if (start == body.end() || end == body.end() || !start->is_number() || !end->is_number()) {
        return;
    }
    const double from = start->get<double>();
    const double to = end->get<double>();
    // NaN and infinities are refused before the comparison below, which NaN could not meaningfully
    // take part in.
    if (!std::isfinite(from) || !std::isfinite(to) || from < 0) {
        return;
    }
    // A paste needs a point and the rest a range: 2 to 2 is right for a paste and refused for a
    // cut, 2 to 5 the other way round. A reversed range such as 5 to 2 is refused for both.
    if (*operation == Operation::paste ? to != from : !(to > from)) {
        return;
    }
    const auto *before = stringOf(body, "before");
    const auto *after = stringOf(body, "after");
    if (!before || !after || before->size() > restorationValueLimit || after->size() > restorationValueLimit) {
        return;
    }
    // Filled by position, so the values must keep the order of the struct's fields. The last three
    // are the two empty clips and a fresh token.
    auto request = std::make_shared<VideoEditRequest>(VideoEditRequest{weakSelf(),
                                                                       m->navigation,
                                                                       *m->documentData,
                                                                       *videoContainer,
                                                                       *operation,
                                                                       from,
                                                                       to,
                                                                       *before,
                                                                       *after,
                                                                       {},
                                                                       {},
                                                                       {}});
    // Set before the clipboard is read, so that a second edit is already refused while a paste
    // waits for its clip.
    m->videoEditTask = request->cancellation;

    // Holds the request and the engine but not the controller, so it can start from a clipboard
    // callback and does not keep the viewer alive.
    const auto run = [request, engine = m->engine] {
        engine->runConcurrently([request] {
            std::optional<std::string> document;
            std::optional<std::string> clipboard;
            std::optional<std::pair<double, double>> insertion;
            std::optional<std::string> failure;
            const auto bytes = view(request->data);
            const auto &cancel = request->cancellation;
            try {
                switch (request->operation) {
                    case Operation::cut: {
                        auto result =
                            VideoDocumentEdit::cut(bytes, request->container, request->start, request->end, cancel);
                        document = text(result.remaining);
                        clipboard = text(result.clip);
                        break;
                    }
                    case Operation::paste:
                        // A sound clip replaces the soundtrack of the whole movie, so the
                        // insertion point plays no part in this branch.
                        if (request->soundClip) {
                            document = text(VideoDocumentEdit::replaceSoundtrack(view(*request->soundClip), bytes,
                                                                                 request->container, cancel));
                        } else if (!request->movieClip) {
                            throw VideoDocumentEdit::Failure(VideoDocumentEdit::Failure::noClipboardVideo);
                        } else {
                            auto result =
                                VideoDocumentEdit::paste(view(request->movieClip->first), request->movieClip->second,
                                                         bytes, request->container, request->start, cancel);
                            document = text(result.movie);
                            // Where the clip really went in and how long it is, as reported by the
                            // paste. `finishVideoEdit` builds the new selection from these.
                            insertion = std::make_pair(result.at, result.duration);
                        }
                        break;
                    case Operation::copySoundtrack:
                        clipboard = text(VideoDocumentEdit::copySoundtrack(bytes, request->container, request->start,
                                                                           request->end, cancel));
                        // The document is handed back unchanged because `finishVideoEdit` takes a
                        // missing one for a failure.
                        document = request->data;
                        break;
                    default: {
                        auto exported = text(VideoDocumentEdit::exportRange(
                            bytes, request->container, request->operation, request->start, request->end, cancel));
                        if (request->operation == Operation::copy) {
                            clipboard = std::move(exported);
                            document = request->data;
                        } else {
                            document = std::move(exported);
                        }
                    }
                }
            } catch (const VideoDocumentEdit::Failure &error) {
                failure = error.errorDescription();
            } catch (...) {
                failure = VideoDocumentEdit::Failure(VideoDocumentEdit::Failure::exportFailed).errorDescription();
            }
            // Spares the main thread a result nobody wants. The token is tested again over there,
            // as it may still be cancelled on the way.
            if (cancel.isCancelled()) {
                return;
            }
            invokeOnMainContext([request, document = std::move(document), clipboard = std::move(clipboard), insertion,
                                 failure = std::move(failure)]() mutable {
                // The controller was held weakly during the work; if it is gone, the result is
                // discarded with the request.
                if (auto self = request->viewer.lock()) {
                    self->finishVideoEdit(request, std::move(document), std::move(clipboard), insertion,
                                          std::move(failure));
                }
            });
        });
    };

    if (*operation != Operation::paste) {
        run();
        return;
    }
    // A paste reads the clipboard first: a movie clip, else (into a movie) a WAV clip for a new soundtrack.
    const std::vector<std::string> movieTypes{
        std::string(VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mp4)),
        std::string(VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mov))};
    const auto found = m->view->clipboardOffers(movieTypes);
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    // The second choice, used when no movie clip is offered and when one was offered but could not
    // be read.
    const auto readSound = [weak, request, run] {
        auto self = weak.lock();
        if (!self || request->cancellation.isCancelled()) {
            return;
        }
        // An empty document has no movie to give a new soundtrack. The edit still runs, with
        // neither clip set, so that the page receives the failure message instead of silence.
        if (request->data.empty() || !self->m->view->clipboardOffers({waveMIMEType})) {
            run();
            return;
        }
        self->m->view->readClipboard(waveMIMEType, std::size_t(VideoDocumentEdit::soundtrackClipboardLimit),
                                     [request, run](std::optional<std::string> clip) {
                                         // A clip that fails these tests is left out and the edit
                                         // runs regardless, ending in the same message as a
                                         // clipboard without video.
                                         if (clip &&
                                             clip->size() <= std::size_t(VideoDocumentEdit::soundtrackClipboardLimit) &&
                                             isWaveClipboardData(*clip)) {
                                             request->soundClip = std::move(clip);
                                         }
                                         run();
                                     });
    };
    if (!found) {
        readSound();
        return;
    }
    // Only two types were asked for, so whatever is not the `mov` type is `mp4`.
    const auto container = *found == VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mov)
                               ? VideoDocumentEdit::Container::mov
                               : VideoDocumentEdit::Container::mp4;
    m->view->readClipboard(*found, std::size_t(VideoDocumentEdit::maximumBytes()),
                           [request, container, run, readSound](std::optional<std::string> clip) {
                               if (clip) {
                                   request->movieClip = std::make_pair(std::move(*clip), container);
                                   run();
                               } else {
                                   readSound();
                               }
                           });
}

// Back on the main thread: reports a failure, or writes the clipboard and then commits. The order
// makes a cut all or nothing, since the movie changes only once its clip is stored.
void LocalHTMLViewController::finishVideoEdit(const std::shared_ptr<VideoEditRequest> &request,
                                              std::optional<std::string> document, std::optional<std::string> clipboard,
                                              std::optional<std::pair<double, double>> insertion,
                                              std::optional<std::string> failure)
{
    // The result was computed from `request->data`. If the document has changed since, committing
    // it would overwrite the newer content.
    if (request->cancellation.isCancelled() || m->navigation != request->navigation || !m->documentData ||
        *m->documentData != request->data || m->isDisconnected) {
        return;
    }
    // Cleared before the outcome is looked at, so that each return below leaves the controller
    // ready for the next edit.
    m->videoEditTask.reset();
    const auto answer = [this](const std::string &message) {
        m->view->callAsyncJavaScript("window.sthvReceiveVideoEdit?.(" + nlohmann::json{{"message", message}}.dump() +
                                         ");",
                                     ScriptWorld::page, [](ScriptResult) {});
    };
    using Operation = VideoDocumentEdit::Operation;
    if (failure || !document) {
        const std::string message =
            failure.value_or(VideoDocumentEdit::Failure(VideoDocumentEdit::Failure::exportFailed).errorDescription());
        viewerErrorLogger().log(LogType::Error, "videoExportFailed error=%{private}s", message);
        answer(message);
        return;
    }
    if (clipboard) {
        // A soundtrack copy is WAV data whatever the movie is; other clips carry the type of the
        // container they came from.
        const std::string type = request->operation == Operation::copySoundtrack
                                     ? std::string(waveMIMEType)
                                     : std::string(VideoDocumentEdit::mimeType(request->container));
        if (!writeMediaClipboard(*clipboard, type)) {
            answer("Couldn\u2019t copy the video selection. The original is unchanged.");
            return;
        }
    }
    if (request->operation == Operation::copy) {
        answer("Copied video selection.");
        return;
    }
    if (request->operation == Operation::copySoundtrack) {
        answer("Copied soundtrack.");
        return;
    }
    // Replacing the soundtrack inserts nothing, so `before` is passed for both sides and the
    // selection stays where it was.
    if (request->soundClip) {
        commitMediaEdit(*document, request->before, request->before, "Replace Soundtrack");
        return;
    }
    std::string after = request->after;
    if (insertion) {
        bool loop = false;
        // The last argument turns parse exceptions off: text that is not JSON gives a discarded
        // value, and `loop` then stays false.
        const auto saved = nlohmann::json::parse(request->before, nullptr, false);
        if (!saved.is_discarded() && saved.is_object() && saved.contains("loop") && saved["loop"].is_boolean()) {
            loop = saved["loop"].get<bool>();
        }
        const auto [at, duration] = *insertion;
        // The pasted clip becomes the selection with the playhead at its start: inserted at 4 with
        // a duration of 3, it gives the selection 4 to 7 and the playhead 4. This replaces the
        // `after` the page sent, which was written before the clip's length was known here.
        after = nlohmann::json{{"selection", {at, at + duration}}, {"playhead", at}, {"loop", loop}}.dump();
    }
    commitMediaEdit(*document, request->before, after, std::string(VideoDocumentEdit::undoName(request->operation)));
}

} // namespace quorvel
