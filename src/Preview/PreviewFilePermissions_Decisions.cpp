/*
 * Converts permission decisions to JSON and back. toJSON writes the granted and stopped scopes as
 * arrays of raw values and the per-file decisions as an object keyed by path; fromJSON reads the
 * same shape through the helpers below. Reading is all or nothing: a missing member, an unknown
 * scope or one malformed file entry gives none for the whole set, so a caller never receives half
 * of the decisions.
 */
#include "Preview/PreviewFilePermissions.h"

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

using Scopes = PreviewFilePermissions::Scopes;
using Decisions = PreviewFilePermissions::Decisions;

nlohmann::json scopesJSON(const Scopes &scopes)
{
    auto array = nlohmann::json::array();
    for (auto scope : scopes) {
        array.push_back(PreviewFilePermissions::rawValue(scope));
    }
    return array;
}

// An empty array is valid and gives an empty set. A value that is no array, null included, or a
// single element that is no known scope name fails the whole list.
std::optional<Scopes> scopesFromJSON(const nlohmann::json &json)
{
    if (!json.is_array()) {
        return std::nullopt;
    }
    Scopes scopes;
    for (const auto &element : json) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        const auto scope = PreviewFilePermissions::scopeFromRawValue(element.get_ref<const std::string &>());
        if (!scope) {
            return std::nullopt;
        }
        scopes.insert(*scope);
    }
    return scopes;
}

// An optional member: absent and null both give none; any other type than `expected` fails.
template <typename T>
bool readOptional(const nlohmann::json &object, const char *key, nlohmann::json::value_t expected,
                  std::optional<T> &out)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return true;
    }
    // The type must match exactly, without conversion: a number where a boolean is expected fails
    // instead of being read as true or false.
    if (found->type() != expected) {
        return false;
    }
    out = found->get<T>();
    return true;
}

std::optional<Decisions::File> fileFromJSON(const nlohmann::json &json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto id = json.find("id");
    const auto allowed = json.find("allowed");
    if (id == json.end() || !id->is_string() || allowed == json.end() || !allowed->is_boolean()) {
        return std::nullopt;
    }
    // A string that does not parse as a UUID fails the entry, just as a missing id does.
    auto uuid = Uuid::fromString(id->get_ref<const std::string &>());
    if (!uuid) {
        return std::nullopt;
    }
    Decisions::File file{.id = *uuid, .allowed = allowed->get<bool>(), .targetPath = {}, .allowedWhileStopped = {}};
    if (!readOptional(json, "targetPath", nlohmann::json::value_t::string, file.targetPath) ||
        !readOptional(json, "allowedWhileStopped", nlohmann::json::value_t::boolean, file.allowedWhileStopped)) {
        return std::nullopt;
    }
    return file;
}

} // namespace

nlohmann::json PreviewFilePermissions::Decisions::toJSON() const
{
    auto filesJSON = nlohmann::json::object();
    for (const auto &[path, file] : files) {
        nlohmann::json entry = {{"id", file.id.uppercaseString()}, {"allowed", file.allowed}};
        // Optional members are written only when set, so an unset one is absent from the JSON and
        // readOptional gives none for it again.
        if (file.targetPath) {
            entry["targetPath"] = *file.targetPath;
        }
        if (file.allowedWhileStopped) {
            entry["allowedWhileStopped"] = *file.allowedWhileStopped;
        }
        filesJSON[path] = std::move(entry);
    }
    return {{"grants", scopesJSON(grants)}, {"stopped", scopesJSON(stopped)}, {"files", std::move(filesJSON)}};
}

std::optional<PreviewFilePermissions::Decisions> PreviewFilePermissions::Decisions::fromJSON(const nlohmann::json &json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto grants = json.find("grants");
    const auto stopped = json.find("stopped");
    const auto files = json.find("files");
    // All three members are required, even when empty. The array check for the two scope lists
    // happens in scopesFromJSON; members with other names are ignored.
    if (grants == json.end() || stopped == json.end() || files == json.end() || !files->is_object()) {
        return std::nullopt;
    }
    Decisions decisions;
    auto grantSet = scopesFromJSON(*grants);
    auto stoppedSet = scopesFromJSON(*stopped);
    if (!grantSet || !stoppedSet) {
        return std::nullopt;
    }
    decisions.grants = std::move(*grantSet);
    decisions.stopped = std::move(*stoppedSet);
    for (const auto &[path, value] : files->items()) {
        auto file = fileFromJSON(value);
        if (!file) {
            return std::nullopt;
        }
        decisions.files.emplace(path, std::move(*file));
    }
    return decisions;
}

} // namespace quorvel
