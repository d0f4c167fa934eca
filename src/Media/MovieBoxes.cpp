/*
 * Splits ranges of a borrowed byte span into boxes and reads big-endian values from it, throwing
 * Malformed when the structure does not hold. Callers descend by passing a box's body range back
 * to boxes. The budget belongs to the object and keeps falling across those calls, so it limits
 * the total number of box headers, not the number per level.
 */
#include "Media/MovieBoxes.h"

#include <algorithm>

#include "Platform/ByteOrder.h"

namespace quorvel {

std::uint8_t MovieBoxes::byte(std::size_t offset) const
{
    if (offset >= m_bytes.size()) {
        throw Malformed();
    }
    return m_bytes[offset];
}

std::uint32_t MovieBoxes::word(std::size_t offset) const
{
    // Testing the offset first keeps the subtraction from wrapping, whereas offset + 4 could
    // overflow.
    if (offset > m_bytes.size() || m_bytes.size() - offset < 4) {
        throw Malformed();
    }
    return readBigEndian32(m_bytes.data() + offset);
}

std::uint64_t MovieBoxes::doubleWord(std::size_t offset) const
{
    if (offset > m_bytes.size() || m_bytes.size() - offset < 8) {
        throw Malformed();
    }
    return (std::uint64_t(word(offset)) << 32) | word(offset + 4);
}

std::vector<MovieBoxes::Box> MovieBoxes::boxes(std::size_t lower, std::size_t upper)
{
    if (upper > m_bytes.size() || lower > upper) {
        throw Malformed();
    }
    std::vector<Box> list;
    std::size_t offset = lower;
    while (offset < upper) {
        if (--m_budget < 0) {
            throw Malformed();
        }
        const std::uint64_t remaining = upper - offset;
        if (remaining < 8) {
            throw Malformed();
        }
        const std::uint32_t sizeField = word(offset);
        const std::uint64_t headerLength = sizeField == 1 ? 16 : 8;
        if (remaining < headerLength) {
            throw Malformed();
        }
        std::uint64_t boxSize = sizeField;
        // Size 0 extends the box to the end of the range; size 1 means a 64-bit size follows the
        // type.
        if (sizeField == 0) {
            boxSize = remaining;
        } else if (sizeField == 1) {
            boxSize = doubleWord(offset + 8);
        }
        // A box at least as long as its header moves the offset forward, so the loop ends.
        if (boxSize < headerLength || boxSize > remaining) {
            throw Malformed();
        }
        Box box;
        std::copy_n(reinterpret_cast<const char *>(m_bytes.data() + offset + 4), 4, box.type.begin());
        box.bodyBegin = offset + headerLength;
        box.bodyEnd = offset + boxSize;
        list.push_back(box);
        offset += boxSize;
    }
    return list;
}

MovieBoxes::Box MovieBoxes::one(std::string_view type, const std::vector<Box> &list)
{
    const Box *found = nullptr;
    for (const Box &box : list) {
        if (box.is(type)) {
            if (found) {
                throw Malformed();
            }
            found = &box;
        }
    }
    if (!found) {
        throw Malformed();
    }
    return *found;
}

} // namespace quorvel
