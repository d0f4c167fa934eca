#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// Asks the system to back the whole 2 MB pages inside [storage, storage + bytes) with huge pages when they are
// first written. Filling tens of megabytes of new memory otherwise takes a page fault every 4 KB, which costs more
// than the copy itself (and far more on virtual machines). Only advice: nothing is written, and a system without
// transparent huge pages ignores it.
void adviseHugePages(void *storage, size_t bytes);

// Makes room for `count` characters that are about to be appended (size() stays), without filling the room, and
// advises huge pages for it.
template <typename Char>
void reserveForFilling(std::basic_string<Char> &text, size_t count)
{
    text.reserve(count);
    adviseHugePages(text.data() + text.size(), (text.capacity() - text.size()) * sizeof(Char));
}

} // namespace quorvel
