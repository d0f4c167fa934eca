#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

class BlockScannerBlock;

// The blocks of one scanner, in text order. Block positions are not stored in the blocks; the list keeps them
// in chunks of a few hundred blocks with each chunk's text length, so that finding the block at a text position
// or at an index costs a binary search over the chunks plus a walk inside one chunk, and replacing a few blocks
// in the middle of a long text moves only one chunk's pointers. Blocks are owned here and keep their address
// while they stay in the list.
class BlockList
{
public:
    using Block = BlockScannerBlock;

    BlockList();
    ~BlockList();
    BlockList(BlockList &&) noexcept;
    BlockList &operator=(BlockList &&) noexcept;

    size_t size() const { return m_size; }

    bool empty() const { return m_size == 0; }

    // Sum of plain and match lengths over all blocks.
    int64_t textLength() const { return m_textLength; }

    Block &operator[](size_t index) const;

    Block &back() const { return (*this)[m_size - 1]; }

    // Walks blocks in order, keeping each block's index and the text position where its plain text starts.
    class Cursor
    {
    public:
        bool atEnd() const { return m_index >= m_list->m_size; }

        size_t index() const { return m_index; }

        // Start of the block's plain text.
        int64_t start() const { return m_start; }

        // Start of the block's match.
        int64_t matchStart() const;
        int64_t end() const;
        Block &block() const;
        void advance();

    private:
        friend class BlockList;
        const BlockList *m_list = nullptr;
        size_t m_chunk = 0;
        size_t m_offset = 0;
        size_t m_index = 0;
        int64_t m_start = 0;
    };

    Cursor cursorAt(size_t index) const;
    // The first block whose end (start + plain + match length) is at or after `position`; at the end when none.
    Cursor firstEndingAtOrAfter(int64_t position) const;

    // Replaces blocks from ..< to by `blocks` (which it takes over).
    void replace(size_t from, size_t to, std::vector<std::unique_ptr<Block>> blocks);

private:
    struct Chunk
    {
        std::vector<std::unique_ptr<Block>> blocks;
        int64_t textLength = 0;
    };

    static constexpr size_t chunkTarget = 512;

    void rebuildIndex() const;
    std::pair<size_t, size_t> locate(size_t index) const; // chunk, offset

    std::vector<Chunk> m_chunks;
    size_t m_size = 0;
    int64_t m_textLength = 0;
    // Index of the first block and start position of each chunk; rebuilt after every replace.
    mutable std::vector<size_t> m_chunkFirstIndex;
    mutable std::vector<int64_t> m_chunkStart;
};

} // namespace quorvel
