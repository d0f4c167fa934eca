#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// A found or selected stretch of text, in UTF-16 units.
struct FindRange
{
    int64_t location = 0;
    int64_t length = 0;

    int64_t end() const { return location + length; }

    bool operator==(const FindRange &) const = default;
};

struct FindOptions
{
    bool matchCase = false;
    bool wrapAround = true;

    bool operator==(const FindOptions &) const = default;
};

// Finds a string in UTF-16 text a piece at a time, so that a search through a very large text never holds up the
// main loop: start() sets the search up, step() looks at no more than a budget of units per call and answers
// once the search is over. Without Match Case, letters compare by their simple case folding. Main thread.
class TextFinder
{
public:
    enum class Direction : uint8_t
    {
        forward,
        backward,
    };

    struct Outcome
    {
        std::optional<FindRange> match; // absent: not found
        bool wrapped = false;           // the match lies before the start (forward) or after it (backward)

        bool operator==(const Outcome &) const = default;
    };

    // Forward: the first match that begins at or after `from`; backward: the last match that ends at or before it.
    void start(std::u16string needle, FindOptions options, int64_t from, Direction direction);

    bool isSearching() const { return m_searching; }

    // Searches on for at most `budget` units of `text` (the text the search began with). Answers the outcome once
    // the search has ended, nothing while it goes on.
    std::optional<Outcome> step(std::u16string_view text, int64_t budget);

    // Every match that lies wholly inside [begin, end) of `text`, in order, for highlighting what is visible.
    static std::vector<FindRange> matches(std::u16string_view text, std::u16string_view needle, bool matchCase,
                                          int64_t begin, int64_t end, size_t limit = 1000);

private:
    std::u16string m_needle;
    FindOptions m_options;
    Direction m_direction = Direction::forward;
    int64_t m_from = 0;
    // The next start position to look at (forward), or the end of the start positions still to look at
    // (backward).
    int64_t m_position = 0;
    bool m_begun = false;
    bool m_wrapped = false;
    bool m_searching = false;
};

} // namespace quorvel::platform
