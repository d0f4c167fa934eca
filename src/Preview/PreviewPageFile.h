#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Platform/Error.h"
#include "Preview/PreviewFilePermissions.h"

namespace quorvel {

// A web viewer's page file, written away from the main thread. Each page asks for a write with `request()` on the
// main thread and hands `write` to the engine's background queue, which runs one job at a time in order; a write
// whose request is no longer the newest does nothing, and the main thread drops its outcome, so an older page never
// replaces a newer one on disk or on screen.
class PreviewPageFile
{
public:
    PreviewPageFile(std::filesystem::path folder, std::filesystem::path file);

    // Main thread: the next page's number; every write asked for before it is superseded.
    std::uint64_t request() { return ++m_latest; }

    bool isLatest(std::uint64_t request) const { return m_latest.load() == request; }

    struct Outcome
    {
        bool superseded = false;     // a newer page was asked for (or the viewer closed): nothing was written
        std::optional<Error> error;  // the write failed; the old file is untouched
        bool inserted = false;       // the run's element went into the page
        std::size_t bytes = 0;       // what the file holds
        bool startsWithMark = false; // it starts with a UTF-8 byte-order mark
    };

    // Any thread: the page `html` (UTF-8; ill-formed bytes are written as U+FFFD) with the run's element inserted
    // and, with `addsMark`, a byte-order mark in front unless it has one, written atomically into the folder (made
    // first, private to the user).
    Outcome write(std::uint64_t request, std::string_view html, const PreviewFilePermissions::RunPlan &plan,
                  bool addsMark) const;

    // Main thread: no page is written any more. Any thread, after the writes under way: the folder goes.
    void close() { m_latest = 0; }

    void removeFolder() const;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    std::atomic<std::uint64_t> m_latest{0};
};

} // namespace quorvel
