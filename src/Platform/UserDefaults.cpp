/*
 * Keeps settings as a JSON object in memory and rewrites the whole file after a change. The file
 * is read once, when a store is made for a path; later reads are answered from memory. One mutex
 * covers both the values and the writing, and the typed reads go through object(), which returns a
 * copy.
 */
#include "Platform/UserDefaults.h"

#include "Platform/BoundedJSON.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace quorvel {

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    static std::shared_ptr<UserDefaults> store = atPath(standardPath());
    return store;
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory()
{
    return std::shared_ptr<UserDefaults>(new UserDefaults(std::nullopt));
}

std::shared_ptr<UserDefaults> UserDefaults::atPath(std::filesystem::path file)
{
    // Loading needs no lock, because nobody else holds the store yet.
    auto store = std::shared_ptr<UserDefaults>(new UserDefaults(std::move(file)));
    store->load();
    return store;
}

std::filesystem::path UserDefaults::standardPath()
{
    return Paths::configHome() / "quorvel" / "settings.json";
}

UserDefaults::UserDefaults(std::optional<std::filesystem::path> file)
    : m_file(std::move(file))
{}

void UserDefaults::load()
{
    if (auto values =
            BoundedJSON::readFile(*m_file, limits, nlohmann::json::value_t::object, "settingsFileUnreadable")) {
        m_values = std::move(*values);
    }
}

// Callers hold m_mutex, so files are written in the order of the changes. A failed write is logged
// and the values stay in memory, to be written with the next change.
void UserDefaults::save()
{
    if (!m_file) {
        return;
    }
    try {
        Paths::createPrivateFolder(m_file->parent_path());
        // A string that is not UTF-8 is written with U+FFFD instead of failing the whole file.
        Paths::writeFileAtomically(*m_file,
                                   m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } catch (const Error &error) {
        Log::error("settingsWriteFailed", [&] { return LogFields{{"error", error.description()}}; });
    }
}

std::optional<nlohmann::json> UserDefaults::object(const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end()) {
        return std::nullopt;
    }
    return *found;
}

void UserDefaults::set(const std::string &key, nlohmann::json value)
{
    std::lock_guard lock(m_mutex);
    m_values[key] = std::move(value);
    save();
}

void UserDefaults::remove(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    // Removing a missing key leaves the file untouched.
    if (m_values.erase(key)) {
        save();
    }
}

std::optional<std::string> UserDefaults::string(const std::string &key) const
{
    auto value = object(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<int64_t> UserDefaults::integer(const std::string &key) const
{
    auto value = object(key);
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_float()) {
        double real = value->get<double>();
        // The negated test also rejects NaN. The bounds lie just inside the int64_t range, where
        // the cast is defined; it drops the fraction, so 2.9 gives 2 and -2.9 gives -2.
        if (!(real >= -9.2e18 && real <= 9.2e18)) {
            return std::nullopt;
        }
        return static_cast<int64_t>(real);
    }
    // A value such as 9223372036854775808 is reported as absent instead of wrapping to a negative
    // number.
    if (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return value->get<int64_t>();
}

} // namespace quorvel
