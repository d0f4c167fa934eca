#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::Bundle {

inline constexpr const char *applicationID = "org.quorvel.Quorvel";
inline constexpr const char *displayName = "Quorvel";
inline constexpr const char *version = "0.1.0";

// The application's bundle identifier; absent only when a test takes it away.
std::optional<std::string> identifier();
void setIdentifierForTesting(std::optional<std::string> identifier);

// The running executable (the real path of /proc/self/exe) and the folder that holds it.
std::filesystem::path executablePath();
std::filesystem::path applicationFolder();

// The resources folder: QUORVEL_RESOURCES when set, else "resources" next to the executable (the build tree),
// else the installed share folder.
std::filesystem::path resourcesFolder();

} // namespace quorvel::Bundle
