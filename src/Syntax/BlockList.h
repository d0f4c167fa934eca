#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Syntax/UTF16Range.h"

namespace quorvel {

class BlockScanner;

// The child scanners of one block's parts, by part name. Most blocks never get one, so the table is only
// allocated when the first child is stored.
class PartScanners
{
public:
    using Table = std::map<std::string, std::shared_ptr<BlockScanner>, std::less<>>;
    using const_iterator = Table::const_iterator;

    PartScanners() = default;

    PartScanners(const PartScanners &other)
        : m_table(other.m_table ? std::make_unique<Table>(*other.m_table) : nullptr)
    {}

    PartScanners &operator=(const PartScanners &other)
    {
        m_table = other.m_table ? std::make_unique<Table>(*other.m_table) : nullptr;
        return *this;
    }

    PartScanners(PartScanners &&) noexcept = default;
    PartScanners &operator=(PartScanners &&) noexcept = default;

    bool empty() const { return !m_table || m_table->empty(); }

    size_t size() const { return m_table ? m_table->size() : 0; }

    const_iterator begin() const { return table().begin(); }

    const_iterator end() const { return table().end(); }

    const_iterator find(std::string_view name) const { return m_table ? m_table->find(name) : end(); }

    bool contains(std::string_view name) const { return m_table && m_table->contains(name); }

    const std::shared_ptr<BlockScanner> &at(std::string_view name) const;
    void insert_or_assign(std::string name, std::shared_ptr<BlockScanner> child);

    void clear() { m_table.reset(); }

private:
    const Table &table() const;

    std::unique_ptr<Table> m_table;
};

// The capture names of a syntax, kept once per distinct list for the life of the process (a definition has a
// few dozen lists), so that two blocks compare them by address and a block refers to them by a small key.
using CaptureNames = std::vector<std::string>;
const CaptureNames *internedCaptureNames(const CaptureNames &names);

// The key of an interned list (0 for none).
struct CaptureNamesKey
{
    uint16_t value = 0;

    bool operator==(const CaptureNamesKey &) const = default;
};

CaptureNamesKey captureNamesKey(const CaptureNames *interned);

// Plain text followed by one match. The plain text may hold matches that have no parts and leave the structures
// as they were: they colour nothing, and a scan from the block's start finds them again. Positions are not stored: a
// block's start follows from the lengths of the blocks before it. Millions of blocks make up a long text, so a block is
// 24 bytes and, for up to two small parts and a frame index below 2^24 - 1, holds them inline without any allocation of
// its own. More or larger parts, a larger frame index and child scanners are kept in an extension on the heap, which
// few blocks need.
class BlockScannerBlock
{
public:
    // A capture that took part in the match: its index in captureNames() and its range relative to the match
    // start. Parts are kept in captureNames() order.
    struct Part
    {
        uint32_t capture = 0;
        UTF16Range range;

        bool operator==(const Part &) const = default;
    };

    // The parts of a block, read in place.
    class Parts
    {
    public:
        class iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Part;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Part;

            iterator() = default;

            Part operator*() const { return m_block->partAt(m_index); }

            iterator &operator++()
            {
                ++m_index;
                return *this;
            }

            iterator operator++(int)
            {
                auto old = *this;
                ++m_index;
                return old;
            }

            bool operator==(const iterator &) const = default;

        private:
            friend class Parts;

            iterator(const BlockScannerBlock *block, size_t index)
                : m_block(block)
                , m_index(index)
            {}

            const BlockScannerBlock *m_block = nullptr;
            size_t m_index = 0;
        };

        iterator begin() const { return {m_block, 0}; }

        iterator end() const { return {m_block, size()}; }

        size_t size() const { return m_block->partCount(); }

        bool empty() const { return size() == 0; }

        Part operator[](size_t index) const { return m_block->partAt(index); }

        std::vector<Part> toVector() const { return {begin(), end()}; }

        bool operator==(const Parts &other) const;

    private:
        friend class BlockScannerBlock;

        explicit Parts(const BlockScannerBlock *block)
            : m_block(block)
        {}

        const BlockScannerBlock *m_block;
    };

    // `captureNames` (from internedCaptureNames) names the captures of the syntax whose match this is; none for
    // the plain block that ends a text whose rest nothing matched, and for a failed region.
    BlockScannerBlock(int64_t plainTextLength, int64_t length, std::span<const Part> parts,
                      const CaptureNames *captureNames, std::optional<int64_t> stackAfterIndex = {},
                      int64_t frameCountAfter = 0);
    BlockScannerBlock(int64_t plainTextLength, int64_t length, std::span<const Part> parts, CaptureNamesKey names);
    BlockScannerBlock(const BlockScannerBlock &other);
    BlockScannerBlock(BlockScannerBlock &&other) noexcept;
    BlockScannerBlock &operator=(const BlockScannerBlock &other);
    BlockScannerBlock &operator=(BlockScannerBlock &&other) noexcept;
    ~BlockScannerBlock();

    // Lengths in UTF-16 code units (a scanned text is shorter than 2^31 units).
    int32_t plainTextLength = 0;
    int32_t length = 0;
    // How many frames the scan had opened after this block.
    int32_t frameCountAfter = 0;

    // The frame on top of the stack after this block.
    std::optional<int32_t> stackAfterIndex() const
    {
        const int32_t index = storedStackIndex();
        return index < 0 ? std::nullopt : std::optional<int32_t>(index);
    }

    void setStackAfterIndex(std::optional<int64_t> index);

    // Child scanners of parts, by part name. Shared: a patch may hand a child on to the block that replaces this
    // one.
    const PartScanners &caches() const;
    PartScanners &editCaches();
    void setCaches(const PartScanners &caches);

    Parts parts() const { return Parts(this); }

    const CaptureNames &captureNames() const;

    const std::string &name(const Part &part) const { return captureNames()[part.capture]; }

    // The range of a capture that took part, relative to the match start.
    std::optional<UTF16Range> part(std::string_view name) const;

    // A stretch where the search failed (an ICU error or the time limit of an expression): uncoloured text that
    // the next retry scans again.
    bool isFailed() const { return m_names.value == 0 && length > 0; }

    // Equal match length, parts and capture names (what a patch compares when lining blocks up).
    bool sameMatch(const BlockScannerBlock &other) const;

private:
    // A part as most blocks have it, in three bytes: a capture index below 64, a start at most 63 units after the
    // match start, a length below 4096 (6, 6 and 12 bits, low to high).
    struct PackedPart
    {
        uint8_t bytes[3] = {};
    };

    // What the block holds in place when it has no extension: the frame index (24 bits, `noStack` for none)
    // and up to two packed parts.
    struct InlineState
    {
        uint8_t stack[3];
        PackedPart parts[2];
    };

    // The extension: child scanners, the frame index and the parts, which follow it in the same allocation
    // (four bytes each when they fit the form parts had before, else whole).
    struct Extension
    {
        PartScanners caches;
        int32_t stackAfterIndex = -1;
        uint32_t partCount : 31 = 0;
        uint32_t wideParts : 1 = 0;

        static Extension *create(std::span<const Part> parts, int32_t stackAfterIndex);
        static void destroy(Extension *extension);
        Extension *clone() const;
        Part part(size_t index) const;
    };

    static constexpr size_t inlinePartCapacity = 2;
    static constexpr uint32_t noStack = 0xFFFFFF;
    static constexpr uint8_t partCountMask = 0x3;
    static constexpr uint8_t extendedFlag = 0x4;

    bool extended() const { return (m_flags & extendedFlag) != 0; }

    // The frame index on top of the stack after this block, -1 for none.
    int32_t storedStackIndex() const;
    size_t partCount() const;
    Part partAt(size_t index) const;
    void storeParts(std::span<const Part> parts);
    Extension *extension() const;
    // Moves the parts and the frame index into an extension, if they are not in one yet.
    Extension &extend();
    void setExtension(Extension *extension);
    void release();
    // Moves the other block's inline state or extension here, leaving it with none. This block holds none.
    void take(BlockScannerBlock &other) noexcept;

    CaptureNamesKey m_names;
    uint8_t m_flags = 0; // inline part count, extended

    // The inline state, or the address of the extension.
    union
    {
        InlineState m_inline = {{0xFF, 0xFF, 0xFF}, {}};
        unsigned char m_extensionAddress[sizeof(Extension *)];
    };
};

// Storage for the large arrays of a scan (the chunks of a block list, the table of frames). A long text needs
// hundreds of megabytes of them, and filling that many fresh 4 KB pages one fault at a time costs more than the
// scan's searches: this storage comes in 2 MB regions that the kernel may back with huge pages.
namespace ScanStorage {

// One chunk of a block list: `bytes` is always the same, that of `BlockList::chunkTarget` blocks. Chunks are cut
// from shared regions, and a chunk given back is reused by the next one asked for; a region that holds no chunk
// is given back to the system (a few, 16 MB at most, are kept for the next scans). Thread-safe.
void *allocateChunk(size_t bytes);
void deallocateChunk(void *chunk, size_t bytes);

// An array of `bytes`, mapped on its own (with huge pages) when it is large. Thread-safe.
void *allocateArray(size_t bytes);
void deallocateArray(void *array, size_t bytes);

} // namespace ScanStorage

// Allocates a block list's chunks (vectors of exactly `Size` elements) from the scan storage, other sizes from
// the heap.
template <typename T, size_t Size>
struct ChunkAllocator
{
    using value_type = T;

    template <typename U>
    struct rebind
    {
        using other = ChunkAllocator<U, Size>;
    };

    ChunkAllocator() = default;

    template <typename U>
    ChunkAllocator(const ChunkAllocator<U, Size> &) noexcept
    {}

    T *allocate(size_t count)
    {
        if (count == Size) {
            return static_cast<T *>(ScanStorage::allocateChunk(Size * sizeof(T)));
        }
        return std::allocator<T>().allocate(count);
    }

    void deallocate(T *pointer, size_t count) noexcept
    {
        if (count == Size) {
            ScanStorage::deallocateChunk(pointer, Size * sizeof(T));
            return;
        }
        std::allocator<T>().deallocate(pointer, count);
    }

    bool operator==(const ChunkAllocator &) const = default;
};

// Allocates large arrays from the scan storage.
template <typename T>
struct LargeArrayAllocator
{
    using value_type = T;

    LargeArrayAllocator() = default;

    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U> &) noexcept
    {}

    T *allocate(size_t count)
    {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T *>(ScanStorage::allocateArray(count * sizeof(T)));
    }

    void deallocate(T *pointer, size_t count) noexcept { ScanStorage::deallocateArray(pointer, count * sizeof(T)); }

    bool operator==(const LargeArrayAllocator &) const = default;
};

// The blocks of one scanner, in text order. Block positions are not stored in the blocks; the list keeps them
// in chunks of a few hundred blocks with each chunk's text length, so that finding the block at a text position
// or at an index costs a binary search over the chunks plus a walk inside one chunk, and replacing a few blocks
// in the middle of a long text moves only one chunk's blocks. Blocks are held by value inside their chunk: a
// block keeps its address while its chunk keeps its size.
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

    static constexpr size_t chunkTarget = 512;
    // The blocks of one chunk.
    using Blocks = std::vector<Block, ChunkAllocator<Block, chunkTarget>>;

    // New blocks on their way into the list, gathered in chunks of the list's size so that a long scan neither
    // moves blocks while it grows nor again when the list takes them over.
    class Run
    {
    public:
        void push_back(Block &&block) { emplace_back(std::move(block)); }

        template <typename... Arguments>
        Block &emplace_back(Arguments &&...arguments)
        {
            if (m_chunks.empty() || m_chunks.back().size() >= chunkTarget) {
                m_chunks.emplace_back().reserve(chunkTarget);
            }
            ++m_size;
            return m_chunks.back().emplace_back(std::forward<Arguments>(arguments)...);
        }

        size_t size() const { return m_size; }

        std::vector<Blocks> &chunks() { return m_chunks; }

        const std::vector<Blocks> &chunks() const { return m_chunks; }

    private:
        std::vector<Blocks> m_chunks;
        size_t m_size = 0;
    };

    // Replaces blocks from ..< to by `blocks` (which it takes over).
    void replace(size_t from, size_t to, Run blocks);

private:
    struct Chunk
    {
        Blocks blocks;
        int64_t textLength = 0;
    };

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
