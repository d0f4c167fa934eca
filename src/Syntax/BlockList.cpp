#include "Syntax/BlockList.h"

#include <algorithm>
#include <cassert>

#include "Syntax/BlockScanner.h"

namespace quorvel {

namespace {

int64_t extent(const BlockScannerBlock &block)
{
    return block.plainTextLength + block.length;
}

} // namespace

BlockList::BlockList() = default;
BlockList::~BlockList() = default;
BlockList::BlockList(BlockList &&) noexcept = default;
BlockList &BlockList::operator=(BlockList &&) noexcept = default;

void BlockList::rebuildIndex() const
{
    m_chunkFirstIndex.resize(m_chunks.size());
    m_chunkStart.resize(m_chunks.size());
    size_t index = 0;
    int64_t start = 0;
    for (size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        m_chunkFirstIndex[chunk] = index;
        m_chunkStart[chunk] = start;
        index += m_chunks[chunk].blocks.size();
        start += m_chunks[chunk].textLength;
    }
}

std::pair<size_t, size_t> BlockList::locate(size_t index) const
{
    assert(index < m_size);
    const auto found = std::upper_bound(m_chunkFirstIndex.begin(), m_chunkFirstIndex.end(), index);
    const size_t chunk = static_cast<size_t>(found - m_chunkFirstIndex.begin()) - 1;
    return {chunk, index - m_chunkFirstIndex[chunk]};
}

BlockScannerBlock &BlockList::operator[](size_t index) const
{
    const auto [chunk, offset] = locate(index);
    return *m_chunks[chunk].blocks[offset];
}

BlockList::Cursor BlockList::cursorAt(size_t index) const
{
    Cursor cursor;
    cursor.m_list = this;
    if (index >= m_size) {
        cursor.m_chunk = m_chunks.size();
        cursor.m_index = m_size;
        cursor.m_start = m_textLength;
        return cursor;
    }
    const auto [chunk, offset] = locate(index);
    cursor.m_chunk = chunk;
    cursor.m_offset = offset;
    cursor.m_index = index;
    int64_t start = m_chunkStart[chunk];
    const auto &blocks = m_chunks[chunk].blocks;
    for (size_t i = 0; i < offset; ++i) {
        start += extent(*blocks[i]);
    }
    cursor.m_start = start;
    return cursor;
}

BlockList::Cursor BlockList::firstEndingAtOrAfter(int64_t position) const
{
    // The chunk holding the answer is the last one that starts before `position` (a block that ends at or after
    // it may start in an earlier chunk only if that chunk ends at or after it too).
    size_t chunk = 0;
    if (!m_chunks.empty()) {
        const auto found = std::lower_bound(m_chunkStart.begin(), m_chunkStart.end(), position);
        chunk = found == m_chunkStart.begin() ? 0 : static_cast<size_t>(found - m_chunkStart.begin()) - 1;
    }
    Cursor cursor;
    cursor.m_list = this;
    if (m_chunks.empty()) {
        return cursor;
    }
    cursor.m_chunk = chunk;
    cursor.m_offset = 0;
    cursor.m_index = m_chunkFirstIndex[chunk];
    cursor.m_start = m_chunkStart[chunk];
    while (!cursor.atEnd() && cursor.end() < position) {
        cursor.advance();
    }
    return cursor;
}

int64_t BlockList::Cursor::matchStart() const
{
    return m_start + block().plainTextLength;
}

int64_t BlockList::Cursor::end() const
{
    return m_start + extent(block());
}

BlockScannerBlock &BlockList::Cursor::block() const
{
    return *m_list->m_chunks[m_chunk].blocks[m_offset];
}

void BlockList::Cursor::advance()
{
    m_start += extent(block());
    ++m_index;
    if (++m_offset >= m_list->m_chunks[m_chunk].blocks.size()) {
        ++m_chunk;
        m_offset = 0;
    }
}

void BlockList::replace(size_t from, size_t to, std::vector<std::unique_ptr<Block>> blocks)
{
    assert(from <= to && to <= m_size);
    if (m_chunks.empty()) {
        m_chunks.emplace_back();
        rebuildIndex();
    }
    // The removed stretch may span several chunks: gather the affected chunks into one, splice there, then cut
    // it back into chunks of the target size.
    size_t firstChunk = m_chunks.size() - 1;
    size_t firstOffset = m_chunks.back().blocks.size();
    if (from < m_size) {
        std::tie(firstChunk, firstOffset) = locate(from);
    }
    size_t lastChunk = firstChunk;
    if (to > from) {
        lastChunk = locate(to - 1).first;
    }

    std::vector<std::unique_ptr<Block>> merged;
    if (firstChunk == lastChunk) {
        auto &chunkBlocks = m_chunks[firstChunk].blocks;
        const auto first = chunkBlocks.begin() + static_cast<ptrdiff_t>(firstOffset);
        const auto last = first + static_cast<ptrdiff_t>(to - from);
        for (auto it = first; it != last; ++it) {
            m_chunks[firstChunk].textLength -= extent(**it);
            m_textLength -= extent(**it);
        }
        const bool fits = chunkBlocks.size() - (to - from) + blocks.size() <= 2 * chunkTarget;
        if (fits && blocks.size() == to - from) {
            for (size_t i = 0; i < blocks.size(); ++i) {
                m_chunks[firstChunk].textLength += extent(*blocks[i]);
                m_textLength += extent(*blocks[i]);
                first[static_cast<ptrdiff_t>(i)] = std::move(blocks[i]);
            }
            rebuildIndex();
            return;
        }
        if (fits) {
            for (const auto &block : blocks) {
                m_chunks[firstChunk].textLength += extent(*block);
                m_textLength += extent(*block);
            }
            const auto at = chunkBlocks.erase(first, last);
            chunkBlocks.insert(at, std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
            m_size = m_size - (to - from) + blocks.size();
            if (chunkBlocks.empty() && m_chunks.size() > 1) {
                m_chunks.erase(m_chunks.begin() + static_cast<ptrdiff_t>(firstChunk));
            }
            rebuildIndex();
            return;
        }
    }

    for (size_t chunk = firstChunk; chunk <= lastChunk; ++chunk) {
        auto &chunkBlocks = m_chunks[chunk].blocks;
        for (size_t i = 0; i < chunkBlocks.size(); ++i) {
            const size_t index = m_chunkFirstIndex[chunk] + i;
            if (index >= from && index < to) {
                m_textLength -= extent(*chunkBlocks[i]);
                continue;
            }
            merged.push_back(std::move(chunkBlocks[i]));
        }
    }
    // Insert the new blocks where the removed ones were: after the kept blocks of firstChunk before `from`.
    const size_t insertAt = firstOffset;
    for (const auto &block : blocks) {
        m_textLength += extent(*block);
    }
    merged.insert(merged.begin() + static_cast<ptrdiff_t>(insertAt), std::make_move_iterator(blocks.begin()),
                  std::make_move_iterator(blocks.end()));
    m_size = m_size - (to - from) + blocks.size();

    std::vector<Chunk> rebuilt;
    for (size_t i = 0; i < merged.size(); i += chunkTarget) {
        Chunk chunk;
        const size_t stop = std::min(merged.size(), i + chunkTarget);
        for (size_t j = i; j < stop; ++j) {
            chunk.textLength += extent(*merged[j]);
            chunk.blocks.push_back(std::move(merged[j]));
        }
        rebuilt.push_back(std::move(chunk));
    }
    m_chunks.erase(m_chunks.begin() + static_cast<ptrdiff_t>(firstChunk),
                   m_chunks.begin() + static_cast<ptrdiff_t>(lastChunk) + 1);
    m_chunks.insert(m_chunks.begin() + static_cast<ptrdiff_t>(firstChunk), std::make_move_iterator(rebuilt.begin()),
                    std::make_move_iterator(rebuilt.end()));
    if (m_chunks.empty()) {
        m_chunks.emplace_back();
    }
    rebuildIndex();
}

} // namespace quorvel
