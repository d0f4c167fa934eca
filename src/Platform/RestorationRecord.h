#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window.h"

namespace quorvel::platform {

// The values one restorable object stored (the application, or one window's controller), each under a key of
// its owner's choosing and holding the bytes its owner encoded.
class RestorationCoder
{
public:
    void encodeData(const std::string &key, std::string bytes) { m_values[key] = std::move(bytes); }

    // Null when nothing is stored under `key`.
    const std::string *decodeData(const std::string &key) const
    {
        auto found = m_values.find(key);
        return found == m_values.end() ? nullptr : &found->second;
    }

    const std::map<std::string, std::string> &values() const { return m_values; }

    bool operator==(const RestorationCoder &) const = default;

private:
    std::map<std::string, std::string> m_values;
};

// Everything the restoration store holds: the application's values and one record per restorable window, in the
// order of the open documents.
struct RestorationRecord
{
    struct Window
    {
        std::string identifier;
        // The document's file; absent for an untitled document.
        std::optional<std::filesystem::path> fileURL;
        // The name of a file in the autosave folder holding the document's contents: an untitled document's, or
        // what a document's own file could not take.
        std::optional<std::string> autosavedContents;
        std::string documentType;
        std::optional<Rect> frame;
        RestorationCoder state;

        bool operator==(const Window &) const = default;
    };

    RestorationCoder application;
    std::vector<Window> windows;

    bool operator==(const RestorationRecord &) const = default;

    // The JSON text; absent when a value is no UTF-8 text (JSON cannot hold it).
    std::optional<std::string> encode() const;
    // Absent when `text` is no JSON object, or its "application" or "windows" has the wrong form. A window entry
    // that cannot be used is left out and described in `skipped`; a window whose own values have the wrong form
    // keeps only its document. Frames out of bounds are dropped.
    static std::optional<RestorationRecord> decode(std::string_view text, std::vector<std::string> *skipped = nullptr);
};

} // namespace quorvel::platform
