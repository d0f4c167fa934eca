#pragma once

#include <functional>
#include <string>

namespace quorvel::platform::Workspace {

// Hands a URL to the application the user chose for it (an http or https link goes to the default browser),
// through GIO. Answers whether the hand-over worked; the caller decides which URLs it may hand over.
bool open(const std::string &url);

// Replaces the hand-over for as long as it lives (tests). Main thread only; one at a time.
class ScopedLauncher
{
public:
    explicit ScopedLauncher(std::function<bool(const std::string &url)> launcher);
    ~ScopedLauncher();
    ScopedLauncher(const ScopedLauncher &) = delete;
    ScopedLauncher &operator=(const ScopedLauncher &) = delete;

private:
    std::function<bool(const std::string &)> m_previous;
};

} // namespace quorvel::platform::Workspace
