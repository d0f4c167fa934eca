#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quorvel {

// A reader of the box (atom) structure that MP4 and QuickTime files share. It reads the bytes where they lie,
// checks every offset against the bounds before it reads, and counts the box headers it reads against a budget,
// so malformed or hostile input costs a bounded amount of work and never reads outside the document.
class MovieBoxes
{
public:
    // Thrown for every structural fault: a truncated or overlong box, a scrap too short for a header, the
    // budget used up, a missing or repeated box where exactly one is required.
    class Malformed : public std::runtime_error
    {
    public:
        Malformed()
            : std::runtime_error("malformed movie boxes")
        {}
    };

    struct Box
    {
        std::array<char, 4> type{};
        std::size_t bodyBegin = 0; // first byte after the header
        std::size_t bodyEnd = 0;   // one past the last byte of the box

        bool is(std::string_view fourCharacters) const
        {
            return fourCharacters.size() == 4 && std::string_view(type.data(), 4) == fourCharacters;
        }

        std::size_t bodySize() const { return bodyEnd - bodyBegin; }
    };

    static constexpr int defaultBudget = 2048;

    explicit MovieBoxes(std::span<const std::uint8_t> bytes, int budget = defaultBudget)
        : m_bytes(bytes)
        , m_budget(budget)
    {}

    std::size_t size() const { return m_bytes.size(); }

    // The boxes that fill [lower, upper) exactly, in file order.
    std::vector<Box> boxes(std::size_t lower, std::size_t upper);

    std::vector<Box> children(const Box &box) { return boxes(box.bodyBegin, box.bodyEnd); }

    // The single box of `type` in `list`; none or several is Malformed.
    static Box one(std::string_view type, const std::vector<Box> &list);

    // Big-endian unsigned values; Malformed when they do not lie inside the document.
    std::uint32_t word(std::size_t offset) const;
    std::uint64_t doubleWord(std::size_t offset) const;
    std::uint8_t byte(std::size_t offset) const;

    int remainingBudget() const { return m_budget; }

private:
    std::span<const std::uint8_t> m_bytes;
    int m_budget;
};

} // namespace quorvel
