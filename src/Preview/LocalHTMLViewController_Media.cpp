// The sound and video editor pages: the Edit menu's media clipboard, undoable media commits, the streamed
// waveform and the sound's cut and paste.

#include "Preview/LocalHTMLViewController.h"

#include <deque>

#include "Configuration/AppConfiguration.h"
#include "Media/AudioWaveform.h"
#include "Platform/UndoManager.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

namespace {

std::optional<bool> audioEditsOverride;
std::optional<bool> videoEditsOverride;

constexpr std::size_t restorationValueLimit = 512;
constexpr const char *cutFailure = "Couldn\u2019t cut the selection. The sound is unchanged.";
constexpr const char *pasteFailure = "Couldn\u2019t paste the sound.";

const std::string *stringOf(const nlohmann::json &body, const char *name)
{
    const auto found = body.find(name);
    return found != body.end() && found->is_string() ? &found->get_ref<const std::string &>() : nullptr;
}

} // namespace

// The running waveform stream of a sound page: its elements wait here until the page has taken the one before.
struct LocalHTMLViewController::WaveformTask
{
    std::int64_t request = 0;
    NavigationID navigation = 0;
    MediaStream<AudioWaveform::Update> stream;
    std::deque<nlohmann::json> waiting;
    bool sending = false;
    bool finished = false;
    bool failed = false;
    bool cancelled = false;

    void cancel()
    {
        cancelled = true;
        stream.cancel();
        waiting.clear();
    }
};

void LocalHTMLViewController::overrideMediaEditSwitches(std::optional<bool> audio, std::optional<bool> video)
{
    audioEditsOverride = audio;
    videoEditsOverride = video;
}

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

bool LocalHTMLViewController::isWaveClipboardData(std::string_view bytes)
{
    return bytes.size() >= 44 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

bool LocalHTMLViewController::writeMediaClipboard(const std::string &bytes, const std::string &mimeType)
{
    return m_view->writeClipboard(mimeType, bytes);
}

// ---- The Edit menu ----

bool LocalHTMLViewController::canPerformMediaClipboard(MediaClipboardAction action) const
{
    if (!handlesMediaClipboard() || !allowsMediaEdits() || !m_pageIsReady) {
        return false;
    }
    if (action == MediaClipboardAction::cut) {
        return m_pageCanCutMedia;
    }
    std::vector<std::string> types;
    if (videoContainer) {
        types = {std::string(VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mp4)),
                 std::string(VideoDocumentEdit::mimeType(VideoDocumentEdit::Container::mov))};
        if (m_documentData && !m_documentData->empty()) {
            types.emplace_back(waveMIMEType);
        }
    } else {
        types = {waveMIMEType};
    }
    return m_pageCanPasteMedia && m_view->clipboardOffers(types).has_value();
}

void LocalHTMLViewController::performMediaClipboard(MediaClipboardAction action)
{
    if (!canPerformMediaClipboard(action)) {
        return;
    }
    const std::string function = action == MediaClipboardAction::cut ? "sthvCutMedia" : "sthvPasteMedia";
    m_view->evaluateJavaScript("void window." + function + "?.();", ScriptWorld::page, [](ScriptResult) {});
}

bool LocalHTMLViewController::canCopySoundtrack() const
{
    return m_pageIsReady && m_pageCanCopySoundtrack && m_videoHasSoundtrack;
}

void LocalHTMLViewController::copySoundtrack()
{
    if (canCopySoundtrack()) {
        m_view->evaluateJavaScript("void window.sthvCopySoundtrack?.();", ScriptWorld::page, [](ScriptResult) {});
    }
}

// ---- Commits ----

void LocalHTMLViewController::cancelMediaWork()
{
    if (m_audioWaveformTask) {
        m_audioWaveformTask->cancel();
    }
    m_videoHasSoundtrack = false;
}

void LocalHTMLViewController::commitMediaEdit(const std::string &data, const std::string &before,
                                              const std::string &after, const std::string &undoName)
{
    if (!allowsMediaEdits()) {
        return;
    }
    cancelMediaWork();
    m_documentData = data;
    m_values["RestorationValue"] = nlohmann::json{{"value", after}};
    platform::UndoManager *undo = m_delegate ? m_delegate->undoManager() : nullptr;
    const bool opensGroup = undo && undo->groupingLevel() == 0;
    bool groupedByEvent = false;
    if (opensGroup) {
        groupedByEvent = undo->groupsByEvent();
        undo->setGroupsByEvent(false);
        undo->beginUndoGrouping();
    }
    if (m_delegate) {
        m_delegate->viewerSetData(data, undoName, encodedRestoration(before).value_or(before),
                                  encodedRestoration(after).value_or(after));
    }
    if (opensGroup) {
        undo->endUndoGrouping();
        undo->setGroupsByEvent(groupedByEvent);
    }
    deliver({"Data", "RestorationValue"});
}

// ---- The waveform ----

void LocalHTMLViewController::sendAudioWaveform(std::int64_t request)
{
    if (!providesAudioWaveform || !m_documentData || m_navigation == 0) {
        return;
    }
    if (m_audioWaveformTask) {
        m_audioWaveformTask->cancel();
    }
    auto task = std::make_shared<WaveformTask>();
    task->request = request;
    task->navigation = m_navigation;
    m_audioWaveformTask = task;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    std::weak_ptr<WaveformTask> weakTask = task;
    const auto *begin = reinterpret_cast<const std::uint8_t *>(m_documentData->data());
    std::vector<std::uint8_t> bytes(begin, begin + m_documentData->size());
    task->stream = AudioWaveform::updates(
        std::move(bytes),
        {
            [weak, weakTask](AudioWaveform::Update update) {
                auto self = weak.lock();
                auto task = weakTask.lock();
                if (!self || !task || task->cancelled) {
                    return;
                }
                nlohmann::json payload;
                if (const auto *encoding = std::get_if<AudioEncoding>(&update)) {
                    payload["encoding"] = encoding->bridgeFields();
                } else {
                    const auto &chunk = std::get<AudioWaveform::Chunk>(update);
                    payload["offset"] = chunk.offset;
                    payload["total"] = chunk.total;
                    nlohmann::json peaks = nlohmann::json::array();
                    for (const float peak : chunk.peaks) {
                        peaks.push_back(static_cast<double>(peak));
                    }
                    payload["peaks"] = std::move(peaks);
                }
                task->waiting.push_back(std::move(payload));
                self->sendNextWaveformUpdate();
            },
            [weak, weakTask](std::exception_ptr failure) {
                auto self = weak.lock();
                auto task = weakTask.lock();
                if (!self || !task || task->cancelled) {
                    return;
                }
                task->finished = true;
                task->failed = failure != nullptr;
                self->sendNextWaveformUpdate();
            },
        });
}

void LocalHTMLViewController::sendNextWaveformUpdate()
{
    const auto task = m_audioWaveformTask;
    if (!task || task->sending || task->cancelled) {
        return;
    }
    if (m_navigation != task->navigation || !m_pageIsReady || m_isDisconnected) {
        task->cancel(); // the page that asked is gone
        return;
    }
    nlohmann::json payload;
    bool last = false;
    if (!task->waiting.empty()) {
        payload = std::move(task->waiting.front());
        task->waiting.pop_front();
    } else if (task->finished) {
        payload = task->failed ? nlohmann::json{{"unavailable", true}} : nlohmann::json{{"done", true}};
        last = true;
    } else {
        return;
    }
    payload["request"] = task->request;
    task->sending = true;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    std::weak_ptr<WaveformTask> weakTask = task;
    m_view->callAsyncJavaScript(
        "window.sthvReceiveAudioWaveform?.(" + payload.dump() + ");", ScriptWorld::page,
        [weak, weakTask, last](ScriptResult result) {
            auto self = weak.lock();
            auto task = weakTask.lock();
            if (!self || !task || task->cancelled) {
                return;
            }
            task->sending = false;
            if (last) {
                task->cancelled = true; // over
                return;
            }
            if (std::holds_alternative<Error>(result)) {
                // One "unavailable" after a failed call; its own failure ends the stream too.
                task->stream.cancel();
                task->waiting.clear();
                task->finished = true;
                task->failed = true;
            }
            self->sendNextWaveformUpdate();
        });
}

// ---- Sound cut and paste ----

void LocalHTMLViewController::pasteAudio(std::int64_t request)
{
    if (!providesAudioWaveform || !allowsMediaEdits()) {
        return;
    }
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    const NavigationID navigation = m_navigation;
    auto answer = [weak, navigation, request](std::optional<std::string> clip) {
        auto self = weak.lock();
        if (!self || self->m_navigation != navigation || self->m_isDisconnected) {
            return;
        }
        const bool usable = clip && clip->size() <= std::size_t(VideoDocumentEdit::soundtrackClipboardLimit) &&
                            isWaveClipboardData(*clip);
        const nlohmann::json argument{{"request", request},
                                      {"clip", usable ? nlohmann::json(toBase64(*clip)) : nlohmann::json(nullptr)}};
        self->m_view->callAsyncJavaScript("window.sthvReceiveAudioPaste?.(" + argument.dump() + ");",
                                          ScriptWorld::page, [](ScriptResult) {});
    };
    if (!m_view->clipboardOffers({waveMIMEType})) {
        answer(std::nullopt);
        return;
    }
    m_view->readClipboard(waveMIMEType, std::size_t(VideoDocumentEdit::soundtrackClipboardLimit), std::move(answer));
}

void LocalHTMLViewController::commitAudioEdit(const nlohmann::json &body, bool cut)
{
    if (!providesAudioWaveform || !allowsMediaEdits()) {
        return;
    }
    const auto fail = [&] {
        const nlohmann::json argument{{"message", cut ? cutFailure : pasteFailure}};
        m_view->callAsyncJavaScript("window.sthvReceiveAudioEditError?.(" + argument.dump() + ");", ScriptWorld::page,
                                    [](ScriptResult) {});
    };
    if (!m_documentData) {
        return fail();
    }
    const auto *base64 = stringOf(body, "dataBase64");
    const auto bytes = base64 ? fromBase64(*base64) : std::nullopt;
    if (!bytes || *bytes == *m_documentData || !(isWaveClipboardData(*bytes) || (cut && bytes->empty()))) {
        return fail();
    }
    const auto *before = stringOf(body, "before");
    const auto *after = stringOf(body, "after");
    if (!before || !after || before->size() > restorationValueLimit || after->size() > restorationValueLimit) {
        return fail();
    }
    if (cut) {
        const auto *clipText = stringOf(body, "clip");
        const auto clip = clipText ? fromBase64(*clipText) : std::nullopt;
        if (!clip || !isWaveClipboardData(*clip) || !writeMediaClipboard(*clip, waveMIMEType)) {
            return fail();
        }
    }
    commitMediaEdit(*bytes, *before, *after, cut ? "Cut Sound" : "Paste Sound");
}

} // namespace quorvel
