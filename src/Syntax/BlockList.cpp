#include "Syntax/BlockList.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

namespace quorvel {

// MARK: - Part scanners

const PartScanners::Table &PartScanners::table() const
{
    static const Table empty;
    return m_table ? *m_table : empty;
}

const std::shared_ptr<BlockScanner> &PartScanners::at(std::string_view name) const
{
    const auto found = find(name);
    if (found == end()) {
        throw std::out_of_range("no child scanner for this part");
    }
    return found->second;
}

void PartScanners::insert_or_assign(std::string name, std::shared_ptr<BlockScanner> child)
{
    if (!m_table) {
        m_table = std::make_unique<Table>();
    }
    m_table->insert_or_assign(std::move(name), std::move(child));
}

// MARK: - Block

const CaptureNames *internedCaptureNames(const CaptureNames &names)
{
    static std::mutex lock;
    static std::set<CaptureNames> lists;
    std::lock_guard guard(lock);
    return &*lists.insert(names).first;
}

static_assert(sizeof(BlockScannerBlock) <= 64, "a block should stay small: a long text holds millions");

BlockScannerBlock::BlockScannerBlock(int64_t plainTextLength, int64_t length, std::span<const Part> parts,
                                     const CaptureNames *captureNames, std::optional<int64_t> stackAfterIndex,
                                     int64_t frameCountAfter)
    : plainTextLength(static_cast<int32_t>(plainTextLength))
    , length(static_cast<int32_t>(length))
    , stackAfterIndex(stackAfterIndex)
    , frameCountAfter(static_cast<int32_t>(frameCountAfter))
    , m_captureNames(captureNames)
{
    storeParts(parts);
}

BlockScannerBlock::BlockScannerBlock(const BlockScannerBlock &other)
    : plainTextLength(other.plainTextLength)
    , length(other.length)
    , caches(other.caches)
    , stackAfterIndex(other.stackAfterIndex)
    , frameCountAfter(other.frameCountAfter)
    , m_captureNames(other.m_captureNames)
{
    storeParts(other.parts().toVector());
}

BlockScannerBlock::BlockScannerBlock(BlockScannerBlock &&other) noexcept
    : plainTextLength(other.plainTextLength)
    , length(other.length)
    , caches(std::move(other.caches))
    , stackAfterIndex(other.stackAfterIndex)
    , frameCountAfter(other.frameCountAfter)
    , m_captureNames(other.m_captureNames)
{
    takeParts(other);
}

BlockScannerBlock &BlockScannerBlock::operator=(const BlockScannerBlock &other)
{
    if (this != &other) {
        *this = BlockScannerBlock(other);
    }
    return *this;
}

BlockScannerBlock &BlockScannerBlock::operator=(BlockScannerBlock &&other) noexcept
{
    if (this == &other) {
        return *this;
    }
    releaseParts();
    plainTextLength = other.plainTextLength;
    length = other.length;
    caches = std::move(other.caches);
    stackAfterIndex = other.stackAfterIndex;
    frameCountAfter = other.frameCountAfter;
    m_captureNames = other.m_captureNames;
    takeParts(other);
    return *this;
}

void BlockScannerBlock::takeParts(BlockScannerBlock &other) noexcept
{
    m_partCount = other.m_partCount;
    m_partsUnpacked = other.m_partsUnpacked;
    if (partsOnHeap()) {
        m_heapParts = other.m_heapParts;
        other.m_partCount = 0;
        other.m_partsUnpacked = false;
    } else {
        std::copy(std::begin(other.m_inlineParts), std::end(other.m_inlineParts), std::begin(m_inlineParts));
    }
}

BlockScannerBlock::~BlockScannerBlock()
{
    releaseParts();
}

void BlockScannerBlock::releaseParts()
{
    if (partsOnHeap()) {
        delete[] m_heapParts;
    }
    m_partCount = 0;
    m_partsUnpacked = false;
}

void BlockScannerBlock::storeParts(std::span<const Part> parts)
{
    if (parts.size() > std::numeric_limits<uint16_t>::max()) {
        throw std::length_error("too many parts in one block");
    }
    m_partCount = static_cast<uint16_t>(parts.size());
    const bool packs = std::all_of(parts.begin(), parts.end(), [](const Part &part) {
        return part.capture <= std::numeric_limits<uint16_t>::max() &&
               part.range.location >= std::numeric_limits<int16_t>::min() &&
               part.range.location <= std::numeric_limits<int16_t>::max() && part.range.length >= 0 &&
               part.range.length <= std::numeric_limits<uint32_t>::max();
    });
    m_partsUnpacked = !packs;
    if (partsOnHeap()) {
        m_heapParts = new Part[parts.size()];
        std::copy(parts.begin(), parts.end(), m_heapParts);
        return;
    }
    std::fill(std::begin(m_inlineParts), std::end(m_inlineParts), PackedPart{});
    for (size_t i = 0; i < parts.size(); ++i) {
        m_inlineParts[i] = {static_cast<uint16_t>(parts[i].capture), static_cast<int16_t>(parts[i].range.location),
                            static_cast<uint32_t>(parts[i].range.length)};
    }
}

BlockScannerBlock::Part BlockScannerBlock::partAt(size_t index) const
{
    assert(index < m_partCount);
    if (partsOnHeap()) {
        return m_heapParts[index];
    }
    const auto &packed = m_inlineParts[index];
    return {packed.capture, {packed.location, static_cast<int64_t>(packed.length)}};
}

bool BlockScannerBlock::Parts::operator==(const Parts &other) const
{
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

const CaptureNames &BlockScannerBlock::captureNames() const
{
    static const CaptureNames none;
    return m_captureNames ? *m_captureNames : none;
}

std::optional<UTF16Range> BlockScannerBlock::part(std::string_view name) const
{
    const auto &names = captureNames();
    for (size_t i = 0; i < m_partCount; ++i) {
        const auto found = partAt(i);
        if (names[found.capture] == name) {
            return found.range;
        }
    }
    return std::nullopt;
}

bool BlockScannerBlock::sameMatch(const BlockScannerBlock &other) const
{
    if (length != other.length || parts() != other.parts()) {
        return false;
    }
    return m_captureNames == other.m_captureNames || captureNames() == other.captureNames();
}

// MARK: - List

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
    return const_cast<Block &>(m_chunks[chunk].blocks[offset]);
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
        start += extent(blocks[i]);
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
    return const_cast<Block &>(m_list->m_chunks[m_chunk].blocks[m_offset]);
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

void BlockList::replace(size_t from, size_t to, Run run)
{
    assert(from <= to && to <= m_size);
    int64_t addedLength = 0;
    for (const auto &blocks : run.chunks()) {
        for (const auto &block : blocks) {
            addedLength += extent(block);
        }
    }

    // All blocks at once (a first scan): the run's chunks become the list's.
    if (from == 0 && to == m_size) {
        m_chunks.clear();
        for (auto &blocks : run.chunks()) {
            if (blocks.empty()) {
                continue;
            }
            Chunk chunk;
            for (const auto &block : blocks) {
                chunk.textLength += extent(block);
            }
            chunk.blocks = std::move(blocks);
            m_chunks.push_back(std::move(chunk));
        }
        m_size = run.size();
        m_textLength = addedLength;
        rebuildIndex();
        return;
    }

    // The removed stretch may span several chunks: gather the affected chunks' kept blocks and the new ones, and
    // cut them back into chunks of the target size. A stretch inside one chunk that leaves it a sensible size is
    // spliced in place.
    size_t firstChunk = m_chunks.size() - 1;
    size_t firstOffset = m_chunks.back().blocks.size();
    if (from < m_size) {
        std::tie(firstChunk, firstOffset) = locate(from);
    }
    size_t lastChunk = firstChunk;
    if (to > from) {
        lastChunk = locate(to - 1).first;
    }
    const size_t count = run.size();

    if (firstChunk == lastChunk) {
        auto &chunk = m_chunks[firstChunk];
        const auto first = chunk.blocks.begin() + static_cast<ptrdiff_t>(firstOffset);
        const auto last = first + static_cast<ptrdiff_t>(to - from);
        int64_t removedLength = 0;
        for (auto it = first; it != last; ++it) {
            removedLength += extent(*it);
        }
        if (chunk.blocks.size() - (to - from) + count <= 2 * chunkTarget) {
            chunk.textLength += addedLength - removedLength;
            m_textLength += addedLength - removedLength;
            if (count == to - from) {
                auto at = first;
                for (auto &blocks : run.chunks()) {
                    at = std::move(blocks.begin(), blocks.end(), at);
                }
            } else {
                auto at = chunk.blocks.erase(first, last);
                for (auto &blocks : run.chunks()) {
                    at = chunk.blocks.insert(at, std::make_move_iterator(blocks.begin()),
                                             std::make_move_iterator(blocks.end()));
                    at += static_cast<ptrdiff_t>(blocks.size());
                }
                m_size = m_size - (to - from) + count;
                if (chunk.blocks.empty() && m_chunks.size() > 1) {
                    m_chunks.erase(m_chunks.begin() + static_cast<ptrdiff_t>(firstChunk));
                }
            }
            rebuildIndex();
            return;
        }
    }

    std::vector<Chunk> rebuilt;
    auto emit = [&rebuilt](Block &&block) {
        if (rebuilt.empty() || rebuilt.back().blocks.size() >= chunkTarget) {
            rebuilt.emplace_back().blocks.reserve(chunkTarget);
        }
        rebuilt.back().textLength += extent(block);
        rebuilt.back().blocks.push_back(std::move(block));
    };
    int64_t removedLength = 0;
    for (size_t chunk = firstChunk; chunk <= lastChunk; ++chunk) {
        auto &blocks = m_chunks[chunk].blocks;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const size_t index = m_chunkFirstIndex[chunk] + i;
            if (index == from) {
                for (auto &newBlocks : run.chunks()) {
                    for (auto &block : newBlocks) {
                        emit(std::move(block));
                    }
                }
            }
            if (index >= from && index < to) {
                removedLength += extent(blocks[i]);
                continue;
            }
            emit(std::move(blocks[i]));
        }
    }
    if (from >= m_chunkFirstIndex[lastChunk] + m_chunks[lastChunk].blocks.size()) {
        // Appending after the last block.
        for (auto &newBlocks : run.chunks()) {
            for (auto &block : newBlocks) {
                emit(std::move(block));
            }
        }
    }
    m_textLength += addedLength - removedLength;
    m_size = m_size - (to - from) + count;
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
