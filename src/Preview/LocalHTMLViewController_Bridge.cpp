// The editor-page bridge: the script every editor page gets, the dispatcher of the messages the page posts, the
// delivery of the document and its values to the page, and the image crop.
//
// WebKitGTK tells a script message neither its frame nor its web view: each viewer's web view has a user-content
// manager of its own, so a message that reaches the viewer comes from its own web view, and the bridge script is
// injected into the main frame only. What a message says is checked field by field before anything is applied.

#include "Preview/LocalHTMLViewController.h"

#include <cmath>
#include <limits>

#include "Configuration/AppConfiguration.h"
#include "Media/ImagePixelBudget.h"
#include "Platform/AsciiCase.h"
#include "Platform/FileError.h"
#include "Platform/MainThread.h"
#include "Platform/UTF16.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

namespace {

// Ends every delivery: its value says whether the page takes the document.
constexpr std::string_view receiverProbe = R"(typeof window.sthvReceiveData==="function";)";

// Each request gets an identifier made of a per-page UUID and a counter, and its promise waits in
// pending until native code sends that identifier back through sthvReceiveSyntax or
// sthvReceiveIndentReturn. The UUID keeps an answer meant for an earlier page from settling a
// request of this one, and settle ignores identifiers it does not know. If posting throws, the
// entry is removed and the promise rejected, so pending does not keep it. Offsets and lengths are
// JavaScript string units, that is UTF-16.
constexpr const char *bridgeScriptSource = R"((() => {
    const handler = window.webkit.messageHandlers.splitTextHTMLView;
    const post = (object) => handler.postMessage(object);
    const pageIdentifier = crypto.randomUUID();
    let counter = 0;
    const pending = new Map();
    const request = (object) => new Promise((resolve, reject) => {
        const identifier = pageIdentifier + '-' + (++counter);
        pending.set(identifier, resolve);
        try {
            post(Object.assign({request: identifier}, object));
        } catch (error) {
            pending.delete(identifier);
            reject(error);
        }
    });
    const settle = (identifier, value) => {
        const resolve = pending.get(identifier);
        if (resolve) {
            pending.delete(identifier);
            resolve(value);
        }
    };
    const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
    window.sthvPostBridgeMessage = (object) => post(object);
    window.sthvColorSyntax = ({text, location, length, syntax} = {}) => {
        if (typeof syntax !== 'string' || (typeof text !== 'string' && !(isCount(location) && isCount(length)))) {
            return Promise.reject(new TypeError('Supply text or a document location/length, and a syntax.'));
        }
        return request(typeof text === 'string' ? {type: 'syntax', syntax, text}
                                                : {type: 'syntax', syntax, location, length});
    };
    window.sthvReceiveSyntax = ({request, runs} = {}) => settle(request, runs);
    window.sthvIndentReturn = ({text, location, length = 0} = {}) => {
        if (typeof text !== 'string' || !isCount(location) || !isCount(length) || location + length > text.length) {
            return Promise.reject(new TypeError('Supply text and a valid selection.'));
        }
        return request({type: 'indentReturn', text, location, length});
    };
    window.sthvReceiveIndentReturn = ({request, edit} = {}) => settle(request, edit);
})();)";

// The pointer leads into body, so it lives only as long as body does. A body that is not an object
// has no fields, and the lookup gives null instead of throwing.
const nlohmann::json *field(const nlohmann::json &body, const char *name)
{
    const auto found = body.find(name);
    return found == body.end() ? nullptr : &*found;
}

// Only numbers held as integers count: 3.0 held as a floating-point value is refused, not rounded.
std::optional<std::int64_t> integerField(const nlohmann::json &body, const char *name)
{
    const auto *value = field(body, name);
    if (!value || !value->is_number_integer()) {
        return std::nullopt;
    }
    // JSON integers may be held unsigned, where values above INT64_MAX fit. Reading such a value
    // as signed would turn it negative, so 9223372036854775808 is rejected here.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

// Returns a pointer into body to avoid copying, since a page may post a whole document as one
// string. Null covers both a missing field and one of another type.
const std::string *stringField(const nlohmann::json &body, const char *name)
{
    const auto *value = field(body, name);
    return value && value->is_string() ? &value->get_ref<const std::string &>() : nullptr;
}

// An absent field and one of the wrong type both give nullopt, which callers keep apart from an
// explicit false: receiveOptions leaves a setting alone on nullopt but clears it on false.
std::optional<bool> boolField(const nlohmann::json &body, const char *name)
{
    const auto *value = field(body, name);
    return value && value->is_boolean() ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

// Unlike integerField this takes whole numbers as well as fractions, because scroll offsets may be
// either.
std::optional<double> finiteField(const nlohmann::json &body, const char *name)
{
    const auto *value = field(body, name);
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    const double number = value->get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Numbers compare by value, so an integer the page sends equals the double native code stored.
bool sameValue(const nlohmann::json &a, const nlohmann::json &b)
{
    // Two integers are compared as integers, because doubles cannot tell neighbours above 2^53
    // apart: 9007199254740992 and 9007199254740993 would look equal. As soon as one side is a
    // floating-point value both are compared as doubles, so 12 equals 12.0.
    if (a.is_number() && b.is_number()) {
        if (a.is_number_integer() && b.is_number_integer()) {
            return a == b;
        }
        return a.get<double>() == b.get<double>();
    }
    if (a.is_object() && b.is_object()) {
        // With equal sizes, finding each key of a in b is enough to prove that both have the same
        // keys, so b needs no pass of its own.
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto &[key, value] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !sameValue(value, *other)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// Serialises without added whitespace. deliveryScript depends on that when it searches the result
// for an empty "data" or "dataBase64" field.
std::optional<std::string> compactJSON(const nlohmann::json &value)
{
    try {
        return value.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt; // text that is not UTF-8
    }
}

// Whether the image's headers declare more pixels than may be decoded; logged when they do.
bool imageIsTooLarge(std::string_view bytes)
{
    const auto declared =
        ImagePixelBudget::declared({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    // An image whose size cannot be read from its headers counts as not too large, so it still
    // goes to the page.
    if (!declared || ImagePixelBudget::fits(*declared)) {
        return false;
    }
    viewerLogger().log(LogType::Default, "localHTMLImageRefused width=%ld height=%ld frames=%ld",
                       static_cast<long>(declared->width), static_cast<long>(declared->height),
                       static_cast<long>(declared->frames));
    return true;
}

// The more specific types are tried first, since what() is only the fallback for exceptions that
// carry no description of their own.
std::string descriptionOf(const std::exception &error)
{
    if (const auto *crop = dynamic_cast<const ImageDocumentCrop::Failure *>(&error)) {
        return crop->errorDescription();
    }
    if (const auto *failure = dynamic_cast<const Error *>(&error)) {
        return failure->description();
    }
    return error.what();
}

} // namespace

const std::string &LocalHTMLViewController::editingBridgeScript()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::string script = bridgeScriptSource;
    return script;
}

// ---- Messages ----

void LocalHTMLViewController::receiveBridgeMessage(const nlohmann::json &body)
{
    const auto *typeField = stringField(body, "type");
    if (!typeField) {
        return;
    }
    // From here on the body is known to be an object, because a string field was found in it; the
    // handlers below rely on that when they erase or look up keys.
    const std::string type = *typeField;
    // Syntax requests and options are handled before the readiness check below. A page may colour
    // text it supplies itself while it is still loading, and an early receiveBase64 is then
    // already in force for the first delivery of the document.
    if (type == "syntax" || type == "structureSummary") {
        receiveSyntaxRequest(type, body);
        return;
    }
    if (type == "options") {
        receiveOptions(body);
        return;
    }
    // The remaining messages touch the document, the stored values or the media state, so they are
    // dropped until the page is ready.
    if (!m->pageIsReady) {
        return;
    }
    if (defersBridgedPeerEdits && (type == "data" || type == "selection")) {
        // A message without a sourceRevision is dropped just like one with an old number. With the
        // viewer at revision 7, an edit stamped 6 would otherwise overwrite the text that made
        // revision 7.
        const auto revision = integerField(body, "sourceRevision");
        if (!revision || *revision != m->sourceRevision) {
            return; // made against older data than the viewer holds now
        }
    }
    if (type == "indentReturn") {
        receiveIndentReturn(body);
    } else if (type == "indentation") {
        const auto *mode = stringField(body, "mode");
        const auto *request = stringField(body, "request");
        sendIndentationState(mode ? std::optional<std::string>(*mode) : std::nullopt,
                             boolField(body, "apply").value_or(false),
                             request ? std::optional<std::string>(*request) : std::nullopt);
    } else if (type == "audioWaveform") {
        if (const auto request = integerField(body, "request"); request && *request >= 0) {
            sendAudioWaveform(*request);
        }
    } else if (type == "audioCut" || type == "audioPasteResult") {
        commitAudioEdit(body, type == "audioCut");
    } else if (type == "audioPaste") {
        if (const auto request = integerField(body, "request"); request && *request >= 0) {
            pasteAudio(*request);
        }
    } else if (type == "videoEdit") {
        editVideo(body);
    } else if (type == "videoTimeline") {
        const auto request = integerField(body, "request");
        // A missing thumbnailCount means 8, but one that is present and not an integer gives
        // nullopt, and the whole request is then ignored rather than answered with the default.
        const auto count = body.contains("thumbnailCount") ? integerField(body, "thumbnailCount") : 8;
        if (request && *request >= 0 && count) {
            sendVideoTimeline(*request, *count);
        }
    } else if (type == "data") {
        receivePageData(body);
    } else if (type == "imageCrop") {
        receiveImageCrop(body);
    } else if (type == "clipboard") {
        receiveClipboard(body);
    } else if (type == "selection" || type == "scroll" || type == "restorationValue") {
        receivePageValue(type, body);
    } else if (type == "log") {
        const auto *message = stringField(body, "message");
        viewerLogger().log(LogType::Debug, "localHTMLPageLog %{private}s", message ? *message : std::string());
    }
}

void LocalHTMLViewController::receiveOptions(const nlohmann::json &body)
{
    // Each option is applied only if the message carries it as a boolean, so a page can update one
    // without resetting the others.
    if (const auto canCopy = boolField(body, "canCopy")) {
        m->view->pageCanCopy = *canCopy;
    }
    if (handlesMediaClipboard()) {
        if (const auto canCut = boolField(body, "canCut")) {
            m->pageCanCutMedia = *canCut;
        }
        if (const auto canPaste = boolField(body, "canPaste")) {
            m->pageCanPasteMedia = *canPaste;
        }
    }
    if (videoContainer) {
        if (const auto canCopySoundtrack = boolField(body, "canCopySoundtrack")) {
            m->pageCanCopySoundtrack = *canCopySoundtrack;
        }
    }
    // The document is sent again only when the encoding really changes; a repeated option costs
    // nothing. Before the page is ready the new value is just stored, and deliveryScript reads it
    // when the first delivery is made.
    if (const auto base64 = boolField(body, "receiveBase64"); base64 && *base64 != m->receiveBase64) {
        m->receiveBase64 = *base64;
        viewerLogger().log(LogType::Default, "localHTMLOptions receiveBase64=%{bool}d", m->receiveBase64);
        if (m->pageIsReady && m->documentData) {
            deliver({"Data"});
        }
    }
}

void LocalHTMLViewController::receivePageData(const nlohmann::json &body)
{
    // Page edits are refused before anything is decoded or changed, so neither the viewer's copy
    // nor the delegate sees them.
    if (!allowsMediaEdits()) {
        return;
    }
    std::string bytes;
    // Base64 takes precedence over plain text. If it is present but does not decode, the message
    // is dropped and "data" is not tried instead.
    if (const auto *base64 = stringField(body, "dataBase64")) {
        auto decoded = fromBase64(*base64);
        if (!decoded) {
            return;
        }
        bytes = std::move(*decoded);
    } else if (const auto *text = stringField(body, "data")) {
        bytes = *text;
    } else {
        return;
    }
    if (m->documentData && *m->documentData == bytes) {
        return; // nothing changed: no undo step
    }
    // Running media work is cancelled before the document is replaced, because it was started for
    // the old bytes.
    cancelMediaWork();
    deferCornerExceptionWhileEditing();
    // The text is held as an immutable shared string: an edit puts a new string in place and
    // leaves the old one untouched for whoever still holds it.
    m->documentData = std::make_shared<const std::string>(bytes);

    const auto *name = stringField(body, "undoActionName");
    // An empty action name counts as none, so it cannot select the branch with restoration values
    // below.
    const std::optional<std::string> undoName =
        name && !name->empty() ? std::optional<std::string>(*name) : std::nullopt;
    const auto *before = stringField(body, "beforeRestorationValue");
    const auto *after = stringField(body, "afterRestorationValue");
    // The richer form needs the undo name and both restoration values; with any of them missing
    // the edit goes to the delegate as a plain one. Only this form sends the document and the new
    // restoration value back to the page.
    if (undoName && before && after) {
        m->values["RestorationValue"] = nlohmann::json{{"value", *after}};
        if (m_delegate) {
            // encodedRestoration may give no result; the page's own text is then passed on
            // unchanged, so the undo step still has a value for both directions.
            m_delegate->viewerSetData(bytes, *undoName, encodedRestoration(*before).value_or(*before),
                                      encodedRestoration(*after).value_or(*after));
        }
        deliver({"Data", "RestorationValue"});
        return;
    }
    if (m_delegate) {
        m_delegate->viewerSetData(bytes, undoName);
    }
}

void LocalHTMLViewController::receivePageValue(const std::string &type, const nlohmann::json &body)
{
    // The key doubles as the suffix of the page function: "Scroll" is delivered through
    // window.sthvReceiveScroll.
    const std::string key = type == "selection" ? "Selection" : type == "scroll" ? "Scroll" : "RestorationValue";
    nlohmann::json payload = body;
    // The envelope fields are removed so that the rest has the shape of the stored value. A posted
    // selection with location 3, length 0 and backwards false then equals what
    // viewerReceiveSelection stored, and is recognised as an echo below.
    payload.erase("type");
    payload.erase("sourceRevision");
    if (const auto stored = m->values.find(key); stored != m->values.end() && sameValue(stored->second, payload)) {
        return; // the page's echo of what it was just sent
    }
    if (type == "selection") {
        const auto location = integerField(body, "location");
        const auto length = integerField(body, "length");
        // Only the lower bounds are checked here; the selection is not compared with the length of
        // the document.
        if (!location || !length || *location < 0 || *length < 0) {
            return;
        }
        if (m_delegate) {
            m_delegate->viewerSetSelection(*location, *length, boolField(body, "backwards").value_or(false));
        }
        // The value is stored only after validation, so a malformed message neither reaches the
        // delegate nor gets sent back to the page later.
        m->values[key] = std::move(payload);
    } else if (type == "scroll") {
        const auto x = finiteField(body, "x");
        const auto y = finiteField(body, "y");
        if (!x || !y) {
            return;
        }
        if (m_delegate) {
            m_delegate->viewerSetScroll(*x, *y);
        }
        m->values[key] = std::move(payload);
    } else {
        const auto *value = stringField(body, "value");
        if (!value) {
            return;
        }
        // Stored from the checked string alone, so other fields the page may have added are not
        // kept.
        m->values[key] = nlohmann::json{{"value", *value}};
        if (m_delegate) {
            if (const auto wrapped = encodedRestoration(*value)) {
                m_delegate->viewerSetRestorationValue(*wrapped);
            }
        }
    }
}

void LocalHTMLViewController::receiveClipboard(const nlohmann::json &body)
{
    const auto *base64 = stringField(body, "dataBase64");
    if (!base64) {
        return;
    }
    const auto bytes = fromBase64(*base64);
    if (!bytes) {
        return;
    }
    const auto *mimeType = stringField(body, "mimeType");
    // Only the WAVE type is treated as sound. Any other type, or none, falls through to the image
    // path.
    if (mimeType && *mimeType == waveMIMEType) {
        // Sound is taken only in viewers that provide a waveform, and only if the bytes themselves
        // pass as WAVE data; the declared type alone is not enough.
        if (!providesAudioWaveform || !isWaveClipboardData(*bytes)) {
            return;
        }
        const bool success = writeMediaClipboard(*bytes, waveMIMEType);
        viewerLogger().log(LogType::Default, "localHTMLClipboardAudio bytes=%ld success=%{bool}d",
                           static_cast<long>(bytes->size()), success);
        return;
    }
    const bool success = m->view->writeClipboardImage(*bytes);
    viewerLogger().log(LogType::Default, "localHTMLClipboardImage bytes=%ld success=%{bool}d",
                       static_cast<long>(bytes->size()), success);
}

// ---- Syntax and indentation requests ----

void LocalHTMLViewController::receiveSyntaxRequest(const std::string &type, const nlohmann::json &body)
{
    const auto *request = stringField(body, "request");
    const auto *syntax = stringField(body, "syntax");
    // Without an identifier there is nothing to address the answer to, so the request is dropped
    // without a reply.
    if (!request || !syntax) {
        return;
    }
    const auto *text = stringField(body, "text");
    if (type == "structureSummary") {
        if (!text) {
            return;
        }
        // With no summary function set, the page still gets an answer, so its request does not
        // stay open.
        const std::string summary =
            structureSummary ? structureSummary(utf16(*text), *syntax) : std::string("Structure summary unavailable.");
        callPage("sthvReceiveStructureSummary", nlohmann::json{{"request", *request}, {"summary", summary}});
        return;
    }
    // A well-formed request is always answered, with no runs when nothing could be coloured.
    nlohmann::json runs = nlohmann::json::array();
    // Text in the request wins over a location and length. It is coloured as a whole, hence no
    // range, and needs neither a ready page nor a document.
    if (text) {
        if (colorSyntax) {
            runs = colorSyntax(utf16(*text), std::nullopt, *syntax);
        }
    } else if (m->pageIsReady && colorSyntax && m->documentData) {
        // This form colours a range of the viewer's own document, which spares the page from
        // posting the text back. The whole document is passed along with the range. If the
        // document cannot be converted or a number is missing, runs stays empty.
        const auto location = integerField(body, "location");
        const auto length = integerField(body, "length");
        const auto document = toUTF8(*m->documentData);
        if (location && length && document) {
            runs = colorSyntax(*document, UTF16Range{*location, *length}, *syntax);
        }
    }
    callPage("sthvReceiveSyntax", nlohmann::json{{"request", *request}, {"runs", runs}});
}

void LocalHTMLViewController::receiveIndentReturn(const nlohmann::json &body)
{
    const auto *request = stringField(body, "request");
    const auto *text = stringField(body, "text");
    const auto location = integerField(body, "location");
    const auto length = integerField(body, "length");
    if (!request || !text || !location || !length) {
        return;
    }
    // The offsets count UTF-16 units, as JavaScript does, so the text is converted before it is
    // measured: a letter followed by an emoji outside the basic plane has length 3.
    const std::u16string units = utf16(*text);
    const auto count = static_cast<std::int64_t>(units.size());
    // The remaining room is found by subtraction, because location + length could overflow for
    // large input. With 10 units, location 4 and length 7, 10 - 4 = 6 is less than 7, so the
    // selection is refused.
    if (*location < 0 || *length < 0 || *location > count || count - *location < *length) {
        return;
    }
    // When there is no edit the page receives null, which still settles its promise.
    const auto edit = indentationReturn ? indentationReturn(units, UTF16Range{*location, *length}) : std::nullopt;
    callPage("sthvReceiveIndentReturn",
             nlohmann::json{{"request", *request}, {"edit", edit ? *edit : nlohmann::json(nullptr)}});
}

void LocalHTMLViewController::sendIndentationState(const std::optional<std::string> &mode, bool apply,
                                                   const std::optional<std::string> &request)
{
    if (!bridgeEnabled() || !m->pageIsReady || !indentation) {
        return;
    }
    nlohmann::json state = indentation(mode, apply);
    // The identifier is echoed only when the page asked; a state sent unprompted goes without one.
    if (request) {
        state["request"] = *request;
    }
    callPage("sthvReceiveIndentation", state);
}

void LocalHTMLViewController::callPage(const std::string &function, const nlohmann::json &argument,
                                       std::function<void(ScriptResult)> completion)
{
    // If the argument cannot be serialised, nothing is sent and completion is not called.
    const auto json = compactJSON(argument);
    if (!json) {
        return;
    }
    // The "?." makes the call do nothing on a page that does not define the function, instead of
    // raising a script error. The JSON text is itself a valid JavaScript expression, so it can
    // stand directly as the argument.
    m->view->evaluateJavaScript(
        "window." + function + "?.(" + *json + ");", ScriptWorld::page,
        completion ? std::move(completion) : [](ScriptResult) {});
}

// ---- Image crops ----

void LocalHTMLViewController::receiveImageCrop(const nlohmann::json &body)
{
    // A navigation of 0 means no page is loaded, and the result could not be matched to one when
    // it comes back.
    if (!cropImage || !m->documentData || m->navigation == 0) {
        return;
    }
    const auto x = integerField(body, "x");
    const auto y = integerField(body, "y");
    const auto width = integerField(body, "width");
    const auto height = integerField(body, "height");
    const auto imageWidth = integerField(body, "imageWidth");
    const auto imageHeight = integerField(body, "imageHeight");
    const auto *before = stringField(body, "before");
    const auto *after = stringField(body, "after");
    if (!x || !y || !width || !height || !imageWidth || !imageHeight || !before || !after) {
        return;
    }
    // The checks run in an order that keeps the subtractions from overflowing: the image sizes are
    // known to be at least x and y before anything is subtracted. For an image 100 wide with x 60
    // and width 50, 100 - 60 = 40 is less than 50, so the crop is refused.
    if (*x < 0 || *y < 0 || *width < 1 || *height < 1 || *imageWidth < *x || *imageHeight < *y ||
        *imageWidth - *x < *width || *imageHeight - *y < *height) {
        return;
    }

    // Everything the background work needs is copied in here, so it never reads the viewer's state
    // off the main thread. The viewer itself is held weakly, and a crop in progress does not keep
    // a closed one alive.
    struct Request
    {
        CropImage crop;
        std::string data;
        ImageDocumentCrop::Rectangle rectangle;
        ImageDocumentCrop::Size size;
        NavigationID navigation = 0;
        std::string before;
        std::string after;
        std::weak_ptr<LocalHTMLViewController> viewer;
    };

    auto request = std::make_shared<Request>(Request{
        cropImage,
        *m->documentData,
        {double(*x), double(*y), double(*width), double(*height)},
        {double(*imageWidth), double(*imageHeight)},
        m->navigation,
        *before,
        *after,
        weakSelf(),
    });
    // Crops are never cancelled; the first result to come back for the data it started from wins.
    engine().runConcurrently([request] {
        std::optional<std::string> cropped;
        std::string failure;
        // Exceptions are caught on the worker and carried over as text, since the failure has to
        // be reported to the page from the main context.
        try {
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(request->data.data());
            const auto result = request->crop({bytes, request->data.size()}, request->rectangle, request->size);
            cropped = std::string(result.begin(), result.end());
        } catch (const std::exception &error) {
            failure = descriptionOf(error);
        }
        // The result is applied on the main context, where the viewer is locked and its state can
        // be read and changed.
        invokeOnMainContext([request, cropped = std::move(cropped), failure = std::move(failure)] {
            auto self = request->viewer.lock();
            // A result is dropped if the page was replaced, the viewer disconnected or the
            // document changed in the meantime. Comparing the bytes is also what makes the first
            // of several crops win: once it is applied, the others no longer match the document
            // they started from.
            if (!self || self->m->navigation != request->navigation || !self->m->documentData ||
                *self->m->documentData != request->data || self->m->isDisconnected) {
                return;
            }
            // A crop that changes nothing makes no undo step. The page is told with an empty error
            // text, while a real failure carries its description, so the page gets a reply either
            // way.
            if (!cropped || *cropped == request->data) {
                const std::string reply = nlohmann::json{{"error", cropped ? std::string() : failure}}.dump();
                self->m->view->callAsyncJavaScript("window.sthvReceiveImageCrop?.(" + reply + ");", ScriptWorld::page,
                                                   [](ScriptResult) {});
                return;
            }
            // The viewer's copy and the restoration value are updated before the delegate is told
            // and before delivery, because deliver builds its script from them.
            self->m->documentData = std::make_shared<const std::string>(*cropped);
            self->m->values["RestorationValue"] = nlohmann::json{{"value", request->after}};
            if (self->m_delegate) {
                self->m_delegate->viewerSetData(*cropped, "Crop",
                                                self->encodedRestoration(request->before).value_or(request->before),
                                                self->encodedRestoration(request->after).value_or(request->after));
            }
            self->deliver({"Data", "RestorationValue"});
        });
    });
}

// ---- Delivery ----

std::optional<std::string> LocalHTMLViewController::deliveryScript(const std::vector<std::string> &keys,
                                                                   bool fromPeerEdit)
{
    // One script carries all the keys, in the order given, so the page receives them in a single
    // evaluation.
    std::string script;
    bool focus = false;
    for (const auto &key : keys) {
        // Focus is put off until the other keys are written, wherever it stands in the list, so
        // the page takes focus with its document and selection already in place.
        if (key == "Focus") {
            focus = true;
            continue;
        }
        nlohmann::json payload;
        // The document is written straight into the script, inside the JSON text's empty "dataBase64" or "data"
        // string, as Base64 or escaped there: the serialiser would take seconds over a large document.
        enum class Inlined
        {
            none,
            base64,
            text,
        };
        Inlined inlined = Inlined::none;
        if (key == "Data") {
            if (!m->documentData) {
                continue;
            }
            if (pageLacksDataReceiver()) {
                // Nothing on the page would take it; it goes as soon as a delivery finds a receiver there.
                if (!m->pageMissedData) {
                    viewerLogger().log(LogType::Default, "localHTMLDataHeldBack reason=noReceiver");
                }
                // Remembers that a newer document was withheld; notePageReceivesData sends it when
                // a later probe finds a receiver.
                m->pageMissedData = true;
                continue;
            }
            m->pageMissedData = false;
            const std::string &bytes = *m->documentData;
            // The page is told that the image is too large and gets no bytes at all, so it never
            // decodes them.
            if (limitsImagePixels && imageIsTooLarge(bytes)) {
                payload["imageTooLarge"] = true;
            } else if (videoContainer) {
                std::optional<std::string> videoError;
                // An empty document is not validated, so a new, empty video reaches the page as
                // empty data instead of as an error.
                if (!bytes.empty()) {
                    try {
                        VideoDocumentEdit::validate(
                            {reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
                    } catch (const VideoDocumentEdit::Failure &failure) {
                        videoError = failure.errorDescription();
                    }
                }
                if (videoError) {
                    payload["videoError"] = *videoError;
                } else {
                    inlined = Inlined::base64;
                    payload["dataBase64"] = "";
                    payload["mimeType"] = std::string(VideoDocumentEdit::mimeType(*videoContainer));
                    payload["format"] = asciiUppercase(VideoDocumentEdit::rawValue(*videoContainer));
                }
            } else if (m->receiveBase64) {
                inlined = Inlined::base64;
                payload["dataBase64"] = "";
            } else {
                // Text must be valid UTF-8 because it is written into the script as it is. If it
                // is not, the delegate gets an encoding error and the whole delivery is given up,
                // including the other keys.
                if (!isUTF8(bytes)) {
                    if (m_delegate) {
                        m_delegate->viewerDidBecomeReady(FileError::make(FileError::readInapplicableStringEncoding,
                                                                         m->previewDocumentURL.value_or("")));
                    }
                    return std::nullopt;
                }
                inlined = Inlined::text;
                payload["data"] = "";
            }
            if (!videoContainer && dataMIMEType()) {
                payload["mimeType"] = *dataMIMEType();
            }
            if (providesAudioWaveform) {
                payload["audioOnly"] = true;
            }
            if (handlesMediaClipboard()) {
                payload["mediaEditsAllowed"] = allowsMediaEdits();
            }
            // The page returns this revision with its edits and selections, and
            // receiveBridgeMessage uses it to drop those made against older text.
            if (defersBridgedPeerEdits) {
                payload["sourceRevision"] = m->sourceRevision;
                // Only an edit from the peer carries a typing delay; null tells the page that
                // reloading while typing is turned off.
                if (fromPeerEdit) {
                    payload["typingDelay"] = AppConfiguration::reloadWebPreviewOnTyping()
                                                 ? nlohmann::json(AppConfiguration::webPreviewTypingDelay())
                                                 : nlohmann::json(nullptr);
                }
            }
        } else {
            // A value that was never stored is skipped, so the page keeps its own default for it.
            const auto stored = m->values.find(key);
            if (stored == m->values.end()) {
                continue;
            }
            payload = stored->second;
        }
        if (const auto json = compactJSON(payload)) {
            const std::string_view field = inlined == Inlined::base64 ? R"("dataBase64":"")" : R"("data":"")";
            const std::string_view text = *json;
            const std::size_t split = inlined == Inlined::none ? text.size() : text.find(field) + field.size() - 1;
            // The split falls just before the closing quote of the empty string. In {"data":""}
            // the field starts at 1 and is 9 long, so the split is 1 + 9 - 1 = 9 and the document
            // goes between the two quotes. Without inlining, the split is at the end and the
            // second part is empty.
            const std::size_t inlinedSize = inlined == Inlined::base64 ? (m->documentData->size() + 2) / 3 * 4
                                            : inlined == Inlined::text ? m->documentData->size() + 64
                                                                       : 0;
            script.reserve(script.size() + text.size() + inlinedSize + key.size() + 24);
            script += "window.sthvReceive";
            script += key;
            script += "?.(";
            script += text.substr(0, split);
            if (inlined == Inlined::base64) {
                appendBase64(script, *m->documentData);
            } else if (inlined == Inlined::text) {
                appendJSONStringContents(script, *m->documentData);
            }
            script += text.substr(split);
            script += ");";
        }
    }
    if (focus) {
        const std::string value = m->hasFocus ? "true" : "false";
        // A page without its own focus function gets a fallback that focuses the element with the
        // id "document", but only to give focus, not to take it away.
        script += "if(window.sthvReceiveFocus){window.sthvReceiveFocus({hasFocus:" + value + "});}else if(" + value +
                  "){document.getElementById('document')?.focus({preventScroll:true});}";
    }
    // The script's value tells whether the page takes the document (see notePageReceivesData).
    script += receiverProbe;
    return script;
}

void LocalHTMLViewController::deliver(const std::vector<std::string> &keys, bool fromPeerEdit)
{
    if (m->mediaDeliveryIsDeferred) {
        return; // the page gets the state of the moment its tab is selected
    }
    const auto script = deliveryScript(keys, fromPeerEdit);
    if (!script) {
        return;
    }
    // The navigation is noted now because the script finishes later, when another page may be
    // loaded; the completion ignores results that belong to an earlier one.
    const NavigationID navigation = m->navigation;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->view->evaluateJavaScript(*script, ScriptWorld::page, [weak, navigation](ScriptResult result) {
        auto self = weak.lock();
        if (!self || navigation == 0 || self->m->navigation != navigation) {
            return;
        }
        if (const auto *error = std::get_if<Error>(&result)) {
            viewerErrorLogger().log(LogType::Error, "localHTMLDeliveryFailed error=%{public}s", error->description());
            if (self->m_delegate) {
                self->m_delegate->viewerDidBecomeReady(*error);
            }
            return;
        }
        // The probe runs at the end of each delivery, even one that carries only a selection, so a
        // receiver defined late by the page is noticed without sending the document.
        if (const auto &value = std::get<std::optional<std::string>>(result)) {
            self->notePageReceivesData(*value == "true");
        }
        // Readiness is reported once, after the first successful delivery while a document is
        // held. The flag is set before the delegate is called, so a delivery started from within
        // that call does not report it again.
        if (!self->m->hasReportedReady && self->m->documentData) {
            self->m->hasReportedReady = true;
            if (self->m_delegate) {
                self->m_delegate->viewerDidBecomeReady(std::nullopt);
            }
        }
        self->restoreInspectorIfReady();
    });
}

bool LocalHTMLViewController::pageLacksDataReceiver() const
{
    // An unanswered probe counts as "may have a receiver", because an empty optional does not
    // equal false. An answer from an earlier navigation is ignored as well, so a new page is
    // always tried first.
    return m->navigation != 0 && m->receiverNavigation == m->navigation && m->pageReceivesData == false;
}

// A page without a data receiver (an editor page that only defines colouring, say) is not sent the document on
// every edit: for a large document that was a copy of all its text, escaped, and a script of its size for the page
// to read, each keystroke.
void LocalHTMLViewController::notePageReceivesData(bool receives)
{
    // The answer and its navigation are recorded before the delivery below. That delivery then
    // passes pageLacksDataReceiver and clears pageMissedData, so the next probe does not send the
    // document again.
    m->pageReceivesData = receives;
    m->receiverNavigation = m->navigation;
    if (receives && m->pageMissedData && m->pageIsReady) {
        deliver({"Data"});
    }
}

void LocalHTMLViewController::deliverInitialBridgeValues()
{
    // The document comes first because the restoration value, selection and scroll position refer
    // to it.
    deliver({"Data", "RestorationValue", "Selection", "Scroll", "Focus"});
}

void LocalHTMLViewController::deliverInitialBridgeValuesOrDefer()
{
    if (m->mediaWasHeldBack) {
        // Its page waited for the tab to be chosen: the tab is the selected one now.
        m->mediaWasHeldBack = false;
        viewerLogger().log(LogType::Default, "localHTMLMediaDeliveryResumed");
        deliverInitialBridgeValues();
        return;
    }
    // A sound or movie opened in a background tab is not read into its page (nor played) until the tab is chosen.
    if (handlesMediaClipboard() && m->documentData && !m->documentData->empty() && m->view->isSelectedTab() == false) {
        // While this flag is set deliver sends nothing at all. Values that change meanwhile are
        // only stored, and the full set goes out when the tab is selected.
        m->mediaDeliveryIsDeferred = true;
        viewerLogger().log(LogType::Default, "localHTMLMediaDeliveryDeferred");
        return;
    }
    deliverInitialBridgeValues();
}

void LocalHTMLViewController::resumeDeferredMediaDelivery()
{
    if (!m->mediaDeliveryIsDeferred || !m->pageIsReady || m->view->isSelectedTab() != true) {
        return;
    }
    // The flag must be cleared before delivering, or deliver would return at once.
    m->mediaDeliveryIsDeferred = false;
    viewerLogger().log(LogType::Default, "localHTMLMediaDeliveryResumed");
    deliverInitialBridgeValues();
}

void LocalHTMLViewController::storeAndDeliver(const std::string &key, nlohmann::json values)
{
    // Stored even when the page is not ready, so that the initial delivery includes it. The stored
    // copy is also what receivePageValue compares with to recognise the page's echo.
    m->values[key] = std::move(values);
    if (bridgeEnabled() && m->pageIsReady) {
        deliver({key});
    }
}

// ---- Values the owner sends ----

void LocalHTMLViewController::viewerReceiveSelection(std::int64_t location, std::int64_t length, bool backwards)
{
    storeAndDeliver("Selection", nlohmann::json{{"location", location}, {"length", length}, {"backwards", backwards}});
}

} // namespace quorvel
