/*
 * Turns a document window's state into JSON text and back. Encoding writes seven keys every time
 * and the others only when they are set. Decoding demands those seven, reads the others through
 * `readOptional`, and returns either a complete state or nothing, so a damaged record cannot come
 * back half filled.
 */
#include "Documents/DocumentWindowState.h"

#include <cmath>

#include "Platform/BoundedJSON.h"
#include "Platform/FileURL.h"
#include "Platform/Uuid.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

namespace {

// A JSON number that is a whole 64-bit integer (written as 3 or 3.0).
std::optional<int64_t> integer(const nlohmann::json &value)
{
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. 3.0 gives
        // 3, while 3.5 fails the `trunc` test.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
            return static_cast<int64_t>(number);
        }
    }
    return std::nullopt;
}

// Whole numbers count too: 12 reads as 12.0.
std::optional<double> finiteNumber(const nlohmann::json &value)
{
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// An optional key: absent or null reads as absent; `read` gives absent for a value of the wrong form, which
// fails the whole record.
template <typename T, typename Read>
bool readOptional(const nlohmann::json &object, const char *key, std::optional<T> &field, Read read)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        field.reset();
        return true;
    }
    auto value = read(*found);
    if (!value) {
        // Means present but malformed, unlike the true returned for a missing key; `field` keeps
        // what it held.
        return false;
    }
    field = std::move(*value);
    return true;
}

} // namespace

std::string DocumentWindowState::newWindowID()
{
    return Uuid::random().uppercaseString();
}

std::optional<std::string> DocumentWindowState::encode() const
{
    // Tested beforehand because `dump` does not fail on NaN or infinity but writes null, and
    // `decode` would then reject the whole record over a null scroll value.
    if (!std::isfinite(scrollX) || !std::isfinite(scrollY) ||
        (folderBrowserWidth && !std::isfinite(*folderBrowserWidth))) {
        return std::nullopt;
    }
    nlohmann::json json = {
        {"windowID", windowID},
        {"selectionLocation", selectionLocation},
        {"selectionLength", selectionLength},
        {"selectionBackwards", selectionBackwards},
        {"scrollX", scrollX},
        {"scrollY", scrollY},
        {"hasBeenUsed", hasBeenUsed},
    };
    // An unset value leaves no key, which reads back as unset. A set but empty one, such as a list
    // without lines, is still written, so the two stay distinct.
    if (bookmarkedLines) {
        json["bookmarkedLines"] = *bookmarkedLines;
    }
    if (untitledData) {
        // The bytes need not be UTF-8, which `dump` insists on. Base64 turns them into ASCII, four
        // characters for every three bytes, and `limits` allows for that growth.
        json["untitledData"] = toBase64(*untitledData);
    }
    if (explicitNewStyle) {
        json["explicitNewStyle"] = *explicitNewStyle;
    }
    if (viewerRestorationValue) {
        json["viewerRestorationValue"] = *viewerRestorationValue;
    }
    if (imagePermissions) {
        // The decisions go in as a nested object, unchanged, not as a string of JSON.
        json["imagePermissions"] = {{"documentPath", imagePermissions->documentPath},
                                    {"decisions", imagePermissions->decisions}};
    }
    if (displayType) {
        json["displayType"] = *displayType;
    }
    if (folderBrowserVisible) {
        json["folderBrowserVisible"] = *folderBrowserVisible;
    }
    if (folderBrowserFolder) {
        const auto url = FileURL::fromPath(*folderBrowserFolder);
        // A folder without a URL form fails the whole record; the key is not silently left out.
        if (!url) {
            return std::nullopt;
        }
        json["folderBrowserFolder"] = *url;
    }
    if (folderBrowserWidth) {
        json["folderBrowserWidth"] = *folderBrowserWidth;
    }
    if (saveError) {
        json["saveError"] = *saveError;
    }
    try {
        return json.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt; // a text that is not UTF-8
    }
}

// Works from the outside in: size, depth and syntax first, then the required keys, then the
// optional ones. Keys it does not know are ignored, so a record with additional keys still reads.
std::optional<DocumentWindowState> DocumentWindowState::decode(std::string_view value)
{
    const auto parsed = BoundedJSON::parse(value, limits);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const auto &json = *parsed;
    // Gives a pointer into `parsed`, or null for a missing key. A key that holds JSON null gets
    // past this lookup and fails the type tests below.
    auto required = [&](const char *key) -> const nlohmann::json * {
        const auto found = json.find(key);
        return found == json.end() ? nullptr : &*found;
    };
    const auto *windowID = required("windowID");
    const auto *location = required("selectionLocation");
    const auto *length = required("selectionLength");
    const auto *backwards = required("selectionBackwards");
    const auto *scrollX = required("scrollX");
    const auto *scrollY = required("scrollY");
    const auto *hasBeenUsed = required("hasBeenUsed");
    if (!windowID || !location || !length || !backwards || !scrollX || !scrollY || !hasBeenUsed) {
        return std::nullopt;
    }
    // The type is tested first because `get<std::string>` throws on a value that is not a string.
    const auto id = windowID->is_string() ? Uuid::fromString(windowID->get<std::string>()) : std::nullopt;
    if (!id || !backwards->is_boolean() || !hasBeenUsed->is_boolean()) {
        return std::nullopt;
    }
    // Only the form is checked, not the range: a location of -1 passes here and is raised to 0
    // when the restored selection is applied.
    const auto locationValue = integer(*location);
    const auto lengthValue = integer(*length);
    const auto x = finiteNumber(*scrollX);
    const auto y = finiteNumber(*scrollY);
    if (!locationValue || !lengthValue || !x || !y) {
        return std::nullopt;
    }
    DocumentWindowState state;
    // Replaces the random ID a new state starts with. Upper case brings an ID stored in lower case
    // to the same form that `newWindowID` produces.
    state.windowID = id->uppercaseString();
    state.selectionLocation = *locationValue;
    state.selectionLength = *lengthValue;
    state.selectionBackwards = backwards->get<bool>();
    state.scrollX = *x;
    state.scrollY = *y;
    state.hasBeenUsed = hasBeenUsed->get<bool>();

    const auto text = [](const nlohmann::json &field) {
        return field.is_string() ? std::optional<std::string>(field.get<std::string>()) : std::nullopt;
    };
    const auto boolean = [](const nlohmann::json &field) {
        return field.is_boolean() ? std::optional<bool>(field.get<bool>()) : std::nullopt;
    };
    // The chain stops at the first malformed value. Fields read before it are already filled in,
    // which does no harm because `state` is then discarded.
    const bool readable =
        readOptional(json, "bookmarkedLines", state.bookmarkedLines,
                     [](const nlohmann::json &field) -> std::optional<std::vector<int64_t>> {
                         if (!field.is_array()) {
                             return std::nullopt;
                         }
                         // An empty array gives an empty list, not an absent one.
                         std::vector<int64_t> lines;
                         for (const auto &line : field) {
                             const auto number = integer(line);
                             // One bad entry fails the whole record: [3, 4.0] gives 3 and 4, but
                             // [3, 4.5] is refused.
                             if (!number) {
                                 return std::nullopt;
                             }
                             lines.push_back(*number);
                         }
                         return lines;
                     }) &&
        readOptional(json, "untitledData", state.untitledData,
                     [](const nlohmann::json &field) -> std::optional<std::string> {
                         // Text that is not valid Base64 counts as a wrong form, just as a number
                         // in this place would.
                         return field.is_string() ? fromBase64(field.get<std::string>()) : std::nullopt;
                     }) &&
        readOptional(json, "explicitNewStyle", state.explicitNewStyle, boolean) &&
        readOptional(json, "viewerRestorationValue", state.viewerRestorationValue, text) &&
        readOptional(json, "imagePermissions", state.imagePermissions,
                     [](const nlohmann::json &field) -> std::optional<ImagePermissionRestoration> {
                         if (!field.is_object()) {
                             return std::nullopt;
                         }
                         const auto path = field.find("documentPath");
                         const auto decisions = field.find("decisions");
                         // Both keys must be there, and only the outer form of the decisions is
                         // checked: an empty object passes, an array does not.
                         if (path == field.end() || decisions == field.end() || !path->is_string() ||
                             !decisions->is_object()) {
                             return std::nullopt;
                         }
                         return ImagePermissionRestoration{path->get<std::string>(), *decisions};
                     }) &&
        readOptional(json, "displayType", state.displayType, text) &&
        readOptional(json, "folderBrowserVisible", state.folderBrowserVisible, boolean) &&
        readOptional(json, "folderBrowserFolder", state.folderBrowserFolder,
                     [](const nlohmann::json &field) -> std::optional<std::filesystem::path> {
                         // A string that yields no path also fails the record, so a folder is
                         // never restored from a malformed URL.
                         return field.is_string() ? FileURL::toPath(field.get<std::string>()) : std::nullopt;
                     }) &&
        readOptional(json, "folderBrowserWidth", state.folderBrowserWidth, finiteNumber) &&
        readOptional(json, "saveError", state.saveError, text);
    if (!readable) {
        return std::nullopt;
    }
    return state;
}

} // namespace quorvel
