#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/BoundedJSON.h"

namespace quorvel {

// The settings store: one JSON object in $XDG_CONFIG_HOME/quorvel/settings.json, read once and written
// atomically on every set. A corrupt file, or one over the size or nesting limits, is moved aside
// ("settings.json.corrupt-<time>") and reads as empty, so it is never overwritten silently. Safe for concurrent
// use.
class UserDefaults
{
public:
    // The store in the user's configuration folder, created at first use.
    static std::shared_ptr<UserDefaults> standard();
    // A store kept in memory only (tests).
    static std::shared_ptr<UserDefaults> inMemory();
    // A store backed by the given file.
    static std::shared_ptr<UserDefaults> atPath(std::filesystem::path file);

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The stored value, absent when the key is missing.
    std::optional<nlohmann::json> object(const std::string &key) const;
    void set(const std::string &key, nlohmann::json value);
    void remove(const std::string &key);

    // Typed reads: absent when missing or of another type.
    std::optional<std::string> string(const std::string &key) const;
    std::optional<int64_t> integer(const std::string &key) const;

    static std::filesystem::path standardPath();

    // What a settings file may hold: far more than the program ever writes.
    static constexpr BoundedJSON::Limits limits{.maximumBytes = std::size_t(1) << 20, .maximumDepth = 64};

private:
    explicit UserDefaults(std::optional<std::filesystem::path> file);
    void load();
    void save();

    std::optional<std::filesystem::path> m_file;
    mutable std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
};

} // namespace quorvel
