/*
 * Keeps the blocks of a text in chunks and finds them by index or by text position. A block
 * records how much text it spans, not where it starts, so replace can change a stretch without
 * touching the blocks after it; rebuildIndex then sums the chunks' sizes and lengths into the
 * tables that locate and the cursors search. Blocks hold a few small parts inline and move to a
 * heap extension when something does not fit, and they refer to their capture names by a 16-bit
 * key into interned lists. The chunk pool and the interned lists are shared by the whole process,
 * each behind its own lock; the list itself takes none.
 */
#include "Syntax/BlockList.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>

#include <sys/mman.h>

namespace quorvel {

// MARK: - Scan storage

namespace ScanStorage {

namespace {

// AddressSanitizer watches heap memory only: under it, all storage comes from the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool fromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool fromHeap = true;
#else
constexpr bool fromHeap = false;
#endif
#else
constexpr bool fromHeap = false;
#endif

constexpr size_t hugePage = size_t{2} << 20;
// Regions that hold no chunk are kept for the next scan up to this many (16 MB), and given back beyond.
constexpr size_t keptEmptyRegions = 8;
// Arrays from this size on are mapped on their own.
constexpr size_t largeArray = size_t{1} << 20;

// Rounds up by division, so `unit` need not be a power of two; an exact multiple stays as it is.
// With a unit of 2 MB, 3 MB becomes 4 MB and 2 MB stays 2 MB.
constexpr size_t roundedUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// `bytes` (a multiple of the huge page size) of fresh memory starting at a huge-page boundary.
void *mapAligned(size_t bytes)
{
    // mmap promises page alignment only, so one huge page extra is mapped and the ends are
    // trimmed. For 2 MB, 4 MB are mapped: if they start at 5 MB, the aligned start is 6 MB, and 1
    // MB is given back before it and 1 MB after it. What stays is exactly `bytes` long, which lets
    // callers unmap it with the start and size alone.
    const size_t mapped = bytes + hugePage;
    void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundedUp(start, hugePage);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    if (const uintptr_t tail = start + mapped - (aligned + bytes); tail > 0) {
        munmap(reinterpret_cast<void *>(aligned + bytes), tail);
    }
    void *region = reinterpret_cast<void *>(aligned);
    // A hint whose result is ignored: where huge pages are not to be had, the memory works the
    // same with ordinary pages.
    madvise(region, bytes, MADV_HUGEPAGE);
    return region;
}

// A huge page cut into chunks. It starts with this header; its chunks follow, handed out in order the first time
// (so that no page is touched before it is needed) and from the list of returned chunks after that.
struct Region
{
    Region *previous = nullptr; // in the list of regions with room
    Region *next = nullptr;
    void *returned = nullptr; // returned chunks, each holding the address of the next
    size_t used = 0;
    size_t cut = 0;
    bool listed = false;
};

// The first chunk begins at a multiple of 64 bytes past the header. On a 64-bit system the header
// takes 48 bytes, so that is offset 64; the position of later chunks follows from the chunk size.
constexpr size_t chunkOffset = roundedUp(sizeof(Region), 64);

// Pool of chunks of one single size. A region is in the `withRoom` list exactly while it has a
// chunk to hand out; full regions are in no list and are found again through the address of a
// chunk that comes back. `emptyCount` is the number of regions with no chunk in use, and the lock
// covers all of this, headers included.
struct Regions
{
    std::mutex lock;
    size_t chunkBytes = 0;
    size_t chunksPerRegion = 0;
    Region *withRoom = nullptr;
    size_t emptyCount = 0;

    void link(Region *region)
    {
        region->previous = nullptr;
        region->next = withRoom;
        if (withRoom) {
            withRoom->previous = region;
        }
        withRoom = region;
        region->listed = true;
    }

    // The region's own `previous` and `next` stay as they were, so `listed` is what tells whether
    // it is in the list; link sets both pointers afresh.
    void unlink(Region *region)
    {
        (region->previous ? region->previous->next : withRoom) = region->next;
        if (region->next) {
            region->next->previous = region->previous;
        }
        region->listed = false;
    }

    // Room means either a returned chunk or space that was not cut yet, so both must be used up.
    bool full(const Region *region) const { return !region->returned && region->cut == chunksPerRegion; }

    void *allocate(size_t bytes)
    {
        std::lock_guard guard(lock);
        // The first request fixes the chunk size for the life of the process. With 64 KB chunks a
        // region holds (2097152 - 64) / 65536 = 31 of them. A first size too big for a region
        // gives 0 chunks, and from then on every request is refused and left to the heap.
        if (chunkBytes == 0) {
            chunkBytes = bytes;
            chunksPerRegion = (hugePage - chunkOffset) / bytes;
        }
        if (bytes != chunkBytes || chunksPerRegion == 0) {
            return nullptr;
        }
        // A new region counts as empty for a moment; the check on `used` below takes it off the
        // count again, the same way as for a kept empty region that is put back to use.
        if (!withRoom) {
            link(new (mapAligned(hugePage)) Region);
            ++emptyCount;
        }
        Region *region = withRoom;
        if (region->used == 0) {
            --emptyCount;
        }
        void *chunk = nullptr;
        // Returned chunks go out before new ones are cut, the latest first. The first word of such
        // a chunk holds the address of the next one, so it has to be read before the caller gets
        // the chunk and writes over it.
        if (region->returned) {
            chunk = region->returned;
            region->returned = *static_cast<void **>(chunk);
        } else {
            chunk = reinterpret_cast<char *>(region) + chunkOffset + region->cut * chunkBytes;
            ++region->cut;
        }
        ++region->used;
        // Taking the full region out here is what lets the next call use the head of the list
        // without looking for room.
        if (full(region)) {
            unlink(region);
        }
        return chunk;
    }

    // False for a chunk that did not come from here.
    bool deallocate(void *chunk, size_t bytes)
    {
        std::lock_guard guard(lock);
        // The size alone tells where a chunk came from: a request of the pool's size gets a pool
        // chunk or an exception, and any other size was refused. The caller must therefore pass
        // the size it allocated with.
        if (bytes != chunkBytes || chunksPerRegion == 0) {
            return false;
        }
        // Regions start at a multiple of 2 MB, so clearing the low 21 bits of a chunk's address
        // gives its header: 0x40010040 leads to 0x40000000.
        auto *region = reinterpret_cast<Region *>(reinterpret_cast<uintptr_t>(chunk) & ~(hugePage - 1));
        *static_cast<void **>(chunk) = region->returned;
        region->returned = chunk;
        --region->used;
        // An unlisted region was full; the chunk just returned gives it room, so allocate may find
        // it again.
        if (!region->listed) {
            link(region);
        }
        if (region->used == 0) {
            // With eight empty regions already kept, this one goes back to the system. It must
            // leave the list first, since the links are in the header that is unmapped with it.
            // Keeping a few avoids mapping and unmapping a region again and again when use hovers
            // around its edge.
            if (emptyCount >= keptEmptyRegions) {
                unlink(region);
                munmap(region, hugePage);
            } else {
                ++emptyCount;
            }
        }
        return true;
    }
};

Regions &regions()
{
    static auto *shared = new Regions; // never destroyed: chunks may be returned during exit
    return *shared;
}

} // namespace

// The heap serves only sizes the pool refuses; when mapping a new region fails, std::bad_alloc
// goes to the caller without a try at the heap.
void *allocateChunk(size_t bytes)
{
    if (!fromHeap) {
        if (void *chunk = regions().allocate(bytes)) {
            return chunk;
        }
    }
    return ::operator new(bytes);
}

// `bytes` must be the size given to allocateChunk: it decides between the pool and operator
// delete.
void deallocateChunk(void *chunk, size_t bytes)
{
    if (fromHeap || !regions().deallocate(chunk, bytes)) {
        ::operator delete(chunk);
    }
}

// Large arrays take whole huge pages of their own and are not pooled: 1.5 MB occupies 2 MB and 3
// MB occupies 4 MB.
void *allocateArray(size_t bytes)
{
    if (fromHeap || bytes < largeArray) {
        return ::operator new(bytes);
    }
    return mapAligned(roundedUp(bytes, hugePage));
}

// Both the threshold and the rounding are worked out again from `bytes`, so it must equal the size
// allocated; a different one could pick the wrong way to free or unmap the wrong length.
void deallocateArray(void *array, size_t bytes)
{
    if (fromHeap || bytes < largeArray) {
        ::operator delete(array);
        return;
    }
    munmap(array, roundedUp(bytes, hugePage));
}

} // namespace ScanStorage

// MARK: - Part scanners

const PartScanners::Table &PartScanners::table() const
{
    // Without a table of its own, an object reads this shared empty one, so lookups need no null
    // check and objects without children allocate nothing.
    static const Table empty;
    return m_table ? *m_table : empty;
}

// Throws for a name that has no child; callers that expect a missing one use find. The reference
// is into the table, so it lasts as long as that entry does.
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

namespace {

// Keys are 16 bits wide and 0 stands for no names, which leaves 1 to 65535 for lists.
constexpr size_t captureNameListLimit = std::numeric_limits<uint16_t>::max();
constexpr size_t listsPerPage = 256;

// The interned lists. A list's slot (and the page holding it) is written once, before its key is handed out, and
// read without the lock.
struct InternedLists
{
    using Page = std::array<const CaptureNames *, listsPerPage>;

    std::mutex lock;
    // A std::set does not move its elements, so the address of a list here stays valid and can
    // serve as its identity in `keys`, in `pages` and with callers.
    std::set<CaptureNames> lists;
    std::map<const CaptureNames *, uint16_t> keys;
    std::array<std::unique_ptr<Page>, (captureNameListLimit + 1) / listsPerPage> pages;

    // Null for a key whose page was not made yet or whose slot was not filled. Takes no lock, so
    // it depends on callers passing keys they were handed.
    const CaptureNames *at(uint16_t key) const
    {
        const auto &page = pages[key / listsPerPage];
        return page ? (*page)[key % listsPerPage] : nullptr;
    }
};

InternedLists &internedLists()
{
    static auto *shared = new InternedLists; // never destroyed: blocks may be read during exit
    return *shared;
}

} // namespace

// Equal lists give the same pointer, which stays valid for the rest of the process because an
// accepted list is not removed. The pointer can be turned into a block's key with captureNamesKey.
const CaptureNames *internedCaptureNames(const CaptureNames &names)
{
    auto &interned = internedLists();
    std::lock_guard guard(interned.lock);
    const auto [found, inserted] = interned.lists.insert(names);
    if (inserted) {
        // The list was already inserted to find out whether it is new, so it is taken out again
        // before throwing; otherwise a later call would find it and return a list that has no key.
        if (interned.keys.size() >= captureNameListLimit) {
            interned.lists.erase(found);
            throw std::length_error("too many distinct lists of capture names");
        }
        // Keys count up from 1. Key 300, for example, is in page 300 / 256 = 1 at slot 300 % 256 =
        // 44. Pages are allocated as keys reach them, so a few lists cost one page.
        const auto key = static_cast<uint16_t>(interned.keys.size() + 1);
        auto &page = interned.pages[key / listsPerPage];
        if (!page) {
            page = std::make_unique<InternedLists::Page>();
        }
        (*page)[key % listsPerPage] = &*found;
        interned.keys.emplace(&*found, key);
    }
    return &*found;
}

// Looks the list up by address, not by content: an equal copy that did not come from
// internedCaptureNames throws. Null gives the default key, meaning no names.
CaptureNamesKey captureNamesKey(const CaptureNames *interned)
{
    if (!interned) {
        return {};
    }
    auto &lists = internedLists();
    std::lock_guard guard(lists.lock);
    const auto found = lists.keys.find(interned);
    if (found == lists.keys.end()) {
        throw std::invalid_argument("capture names that were not interned");
    }
    return {found->second};
}

static_assert(sizeof(BlockScannerBlock) == 24, "a block should stay small: a long text holds millions");

namespace {

constexpr uint32_t packedCaptureLimit = 63;
constexpr int64_t packedLocationLimit = 63;
constexpr int64_t packedLengthLimit = 4095;

// Whether a part fits the three bytes of the inline form: 6 bits for the capture, 6 for the
// location and 12 for the length. A negative location or a length of 4096 does not.
bool packs(const BlockScannerBlock::Part &part)
{
    return part.capture <= packedCaptureLimit && part.range.location >= 0 &&
           part.range.location <= packedLocationLimit && part.range.length >= 0 &&
           part.range.length <= packedLengthLimit;
}

} // namespace

namespace {

// A part in the four bytes an extension keeps it in when it fits.
struct NarrowPart
{
    uint8_t capture = 0;
    int8_t location = 0;
    uint16_t length = 0;
};

// The wider test for parts in an extension. Unlike the inline form it takes locations below zero,
// down to -128, and lengths up to 65535.
bool isNarrow(const BlockScannerBlock::Part &part)
{
    return part.capture <= std::numeric_limits<uint8_t>::max() &&
           part.range.location >= std::numeric_limits<int8_t>::min() &&
           part.range.location <= std::numeric_limits<int8_t>::max() && part.range.length >= 0 &&
           part.range.length <= std::numeric_limits<uint16_t>::max();
}

} // namespace

// Allocates the header and the parts as one piece of memory, the parts right behind the header.
// One part that is not narrow makes all of them wide, so that part i can be found by
// multiplication. Three narrow parts add 12 bytes. The result is owned by the caller and must be
// freed with destroy.
BlockScannerBlock::Extension *BlockScannerBlock::Extension::create(std::span<const Part> parts, int32_t stackAfterIndex)
{
    static_assert(sizeof(Extension) % alignof(Part) == 0, "the parts follow the extension");
    // The count shares a 32-bit word with the wide flag, which leaves 31 bits for it.
    if (parts.size() > (size_t{1} << 31) - 1) {
        throw std::length_error("too many parts in one block");
    }
    const bool wide = !std::all_of(parts.begin(), parts.end(), isNarrow);
    const size_t bytes = sizeof(Extension) + parts.size() * (wide ? sizeof(Part) : sizeof(NarrowPart));
    auto *extension = new (::operator new(bytes)) Extension;
    extension->stackAfterIndex = stackAfterIndex;
    extension->partCount = static_cast<uint32_t>(parts.size()) & 0x7FFFFFFF;
    extension->wideParts = wide ? 1 : 0;
    auto *tail = reinterpret_cast<unsigned char *>(extension + 1);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (wide) {
            new (tail + i * sizeof(Part)) Part(parts[i]);
        } else {
            new (tail + i * sizeof(NarrowPart))
                NarrowPart{static_cast<uint8_t>(parts[i].capture), static_cast<int8_t>(parts[i].range.location),
                           static_cast<uint16_t>(parts[i].range.length)};
        }
    }
    return extension;
}

void BlockScannerBlock::Extension::destroy(Extension *extension)
{
    // Parts are trivially destructible.
    extension->~Extension();
    ::operator delete(extension);
}

// Widens the parts and lets create choose the form again; the values are the same, so the choice
// is too. The copy is not owned by any block yet when the caches are copied, so a failure there
// has to free it by hand.
BlockScannerBlock::Extension *BlockScannerBlock::Extension::clone() const
{
    std::vector<Part> parts;
    parts.reserve(partCount);
    for (size_t i = 0; i < partCount; ++i) {
        parts.push_back(part(i));
    }
    auto *copy = create(parts, stackAfterIndex);
    try {
        copy->caches = caches;
    } catch (...) {
        destroy(copy);
        throw;
    }
    return copy;
}

// Returns a widened copy, so callers see the same type whichever form is stored. The index is not
// checked here.
BlockScannerBlock::Part BlockScannerBlock::Extension::part(size_t index) const
{
    const auto *tail = reinterpret_cast<const unsigned char *>(this + 1);
    if (wideParts) {
        return *std::launder(reinterpret_cast<const Part *>(tail + index * sizeof(Part)));
    }
    const auto &narrow = *std::launder(reinterpret_cast<const NarrowPart *>(tail + index * sizeof(NarrowPart)));
    return {narrow.capture, {narrow.location, static_cast<int64_t>(narrow.length)}};
}

// Resolves the names to their key first, which takes the lock of the interned lists and throws for
// a list that was not interned. The stack index is set after the parts because storing parts
// starts with none; if that step throws, the block is already constructed and its destructor frees
// the extension.
BlockScannerBlock::BlockScannerBlock(int64_t plainTextLength, int64_t length, std::span<const Part> parts,
                                     const CaptureNames *captureNames, std::optional<int64_t> stackAfterIndex,
                                     int64_t frameCountAfter)
    : BlockScannerBlock(plainTextLength, length, parts, captureNamesKey(captureNames))
{
    this->frameCountAfter = static_cast<int32_t>(frameCountAfter);
    setStackAfterIndex(stackAfterIndex);
}

// For callers that already have the key: it needs no lock and no lookup per block.
BlockScannerBlock::BlockScannerBlock(int64_t plainTextLength, int64_t length, std::span<const Part> parts,
                                     CaptureNamesKey names)
    : plainTextLength(static_cast<int32_t>(plainTextLength))
    , length(static_cast<int32_t>(length))
    , m_names(names)
{
    storeParts(parts);
}

// An extension has one owner, so the copy gets its own clone. Inline blocks just copy their bytes.
BlockScannerBlock::BlockScannerBlock(const BlockScannerBlock &other)
    : plainTextLength(other.plainTextLength)
    , length(other.length)
    , frameCountAfter(other.frameCountAfter)
    , m_names(other.m_names)
{
    if (other.extended()) {
        setExtension(other.extension()->clone());
    } else {
        m_flags = other.m_flags;
        m_inline = other.m_inline;
    }
}

BlockScannerBlock::BlockScannerBlock(BlockScannerBlock &&other) noexcept
    : plainTextLength(other.plainTextLength)
    , length(other.length)
    , frameCountAfter(other.frameCountAfter)
    , m_names(other.m_names)
{
    take(other);
}

BlockScannerBlock &BlockScannerBlock::operator=(const BlockScannerBlock &other)
{
    // The copy is made in full before this block changes, so a failed allocation leaves it as it
    // was.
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
    // The old extension must be freed before take overwrites its address.
    release();
    plainTextLength = other.plainTextLength;
    length = other.length;
    frameCountAfter = other.frameCountAfter;
    m_names = other.m_names;
    take(other);
    return *this;
}

BlockScannerBlock::~BlockScannerBlock()
{
    release();
}

// The address is kept as plain bytes and copied in and out with memcpy, which asks for no
// alignment. Meaningful only while extended() holds.
BlockScannerBlock::Extension *BlockScannerBlock::extension() const
{
    Extension *extension = nullptr;
    std::memcpy(&extension, m_extensionAddress, sizeof extension);
    return extension;
}

// Writes over the previous storage without freeing it: the block must not own an extension at this
// point, and anything still needed from the inline form must have been read. The flags no longer
// carry a part count afterwards.
void BlockScannerBlock::setExtension(Extension *extension)
{
    std::memcpy(m_extensionAddress, &extension, sizeof extension);
    m_flags = extendedFlag;
}

// Builds the extension from the inline parts and stack index before setExtension replaces them. A
// block does not shrink back on its own, even when its caches are cleared later; assigning to it
// replaces the storage.
BlockScannerBlock::Extension &BlockScannerBlock::extend()
{
    if (!extended()) {
        setExtension(Extension::create(parts().toVector(), storedStackIndex()));
    }
    return *extension();
}

// Moves the inline bytes, or the extension's address when there is one, since both are covered by
// this copy. The other block is then reset to no parts and no stack index, so its destructor does
// not free the extension a second time. Its lengths and names stay.
void BlockScannerBlock::take(BlockScannerBlock &other) noexcept
{
    m_flags = other.m_flags;
    std::memcpy(&m_inline, &other.m_inline, sizeof m_inline);
    other.m_flags = 0;
    other.m_inline = {{0xFF, 0xFF, 0xFF}, {}};
}

void BlockScannerBlock::release()
{
    if (extended()) {
        Extension::destroy(extension());
    }
    m_flags = 0;
    m_inline = {{0xFF, 0xFF, 0xFF}, {}};
}

// The inline index is three bytes, lowest first; both forms report a missing index as -1.
int32_t BlockScannerBlock::storedStackIndex() const
{
    if (extended()) {
        return extension()->stackAfterIndex;
    }
    const uint32_t index =
        uint32_t{m_inline.stack[0]} | uint32_t{m_inline.stack[1]} << 8 | uint32_t{m_inline.stack[2]} << 16;
    return index == noStack ? -1 : static_cast<int32_t>(index);
}

void BlockScannerBlock::setStackAfterIndex(std::optional<int64_t> index)
{
    const int32_t stored = index ? static_cast<int32_t>(*index) : -1;
    // An index that does not fit below the inline marker for "none" needs the extension; stored
    // inline, it would be read back as missing or cut to 24 bits.
    if (!extended() && stored >= static_cast<int32_t>(noStack)) {
        extend();
    }
    if (extended()) {
        extension()->stackAfterIndex = stored;
        return;
    }
    const uint32_t packed = stored < 0 ? noStack : static_cast<uint32_t>(stored);
    m_inline.stack[0] = static_cast<uint8_t>(packed);
    m_inline.stack[1] = static_cast<uint8_t>(packed >> 8);
    m_inline.stack[2] = static_cast<uint8_t>(packed >> 16);
}

void BlockScannerBlock::storeParts(std::span<const Part> parts)
{
    // Only a new block stores parts: it holds none yet, and no frame.
    assert(!extended() && partCount() == 0);
    // One part too many, or one that does not pack, sends all parts to the extension. It starts
    // without a stack index, which the constructor may set afterwards.
    if (parts.size() > inlinePartCapacity || !std::all_of(parts.begin(), parts.end(), packs)) {
        setExtension(Extension::create(parts, -1));
        return;
    }
    m_flags = static_cast<uint8_t>(parts.size());
    std::fill(std::begin(m_inline.parts), std::end(m_inline.parts), PackedPart{});
    for (size_t i = 0; i < parts.size(); ++i) {
        // Capture 5, location 10 and length 300 give 5 + 640 + 1228800 = 1229445, or 0x12C285,
        // stored as the bytes 85, C2, 12. partAt undoes this: the low 6 bits are 5, the next 6 are
        // 10 and the rest is 300.
        const uint32_t packed = parts[i].capture | static_cast<uint32_t>(parts[i].range.location) << 6 |
                                static_cast<uint32_t>(parts[i].range.length) << 12;
        m_inline.parts[i] = {
            {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed >> 16)}};
    }
}

size_t BlockScannerBlock::partCount() const
{
    return extended() ? extension()->partCount : (m_flags & partCountMask);
}

BlockScannerBlock::Part BlockScannerBlock::partAt(size_t index) const
{
    assert(index < partCount());
    if (extended()) {
        return extension()->part(index);
    }
    const auto &bytes = m_inline.parts[index].bytes;
    const uint32_t packed = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
    return {packed & 0x3F, {static_cast<int64_t>(packed >> 6 & 0x3F), static_cast<int64_t>(packed >> 12)}};
}

const PartScanners &BlockScannerBlock::caches() const
{
    static const PartScanners none;
    return extended() ? extension()->caches : none;
}

// Gives even an inline block an extension, which allocates; to only read, use caches().
PartScanners &BlockScannerBlock::editCaches()
{
    return extend().caches;
}

void BlockScannerBlock::setCaches(const PartScanners &caches)
{
    // Assigning an empty set to an inline block would allocate an extension for nothing, so empty
    // caches only clear one that is already there.
    if (!caches.empty()) {
        editCaches() = caches;
    } else if (extended()) {
        extension()->caches.clear();
    }
}

bool BlockScannerBlock::Parts::operator==(const Parts &other) const
{
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

const CaptureNames &BlockScannerBlock::captureNames() const
{
    static const CaptureNames none;
    const CaptureNames *names = m_names.value == 0 ? nullptr : internedLists().at(m_names.value);
    return names ? *names : none;
}

// Goes through the parts in stored order, so if several parts carry the name, the first one wins.
// The names list must cover each part's capture number.
std::optional<UTF16Range> BlockScannerBlock::part(std::string_view name) const
{
    const auto &names = captureNames();
    const size_t count = partCount();
    for (size_t i = 0; i < count; ++i) {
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
    // Equal keys settle it quickly. Different keys can still mean the same names in one case: a
    // block without names and one whose interned list is empty. Text before the match, stack
    // index, frame count and caches play no part in the comparison.
    return m_names == other.m_names || captureNames() == other.captureNames();
}

// MARK: - List

namespace {

// All the text a block accounts for: the plain text before its match and the match itself. Block
// starts are sums of these.
int64_t extent(const BlockScannerBlock &block)
{
    return block.plainTextLength + block.length;
}

} // namespace

BlockList::BlockList() = default;
BlockList::~BlockList() = default;
BlockList::BlockList(BlockList &&) noexcept = default;
BlockList &BlockList::operator=(BlockList &&) noexcept = default;

// Must run after every change to the chunks and before the next locate or cursor. It visits
// chunks, not blocks. Chunks of 3 and 2 blocks with 40 and 10 units of text give first indexes 0
// and 3 and starts 0 and 40.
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
    // Finds the first chunk that begins after `index` and steps back one. With first indexes 0 and
    // 3, index 2 gives chunk 0, offset 2, and index 3 gives chunk 1, offset 0.
    const auto found = std::upper_bound(m_chunkFirstIndex.begin(), m_chunkFirstIndex.end(), index);
    const size_t chunk = static_cast<size_t>(found - m_chunkFirstIndex.begin()) - 1;
    return {chunk, index - m_chunkFirstIndex[chunk]};
}

// The block may be changed through this reference, but not its two lengths: the chunk's text
// length and the start tables are not updated from here.
BlockScannerBlock &BlockList::operator[](size_t index) const
{
    const auto [chunk, offset] = locate(index);
    return const_cast<Block &>(m_chunks[chunk].blocks[offset]);
}

BlockList::Cursor BlockList::cursorAt(size_t index) const
{
    Cursor cursor;
    cursor.m_list = this;
    // An index past the last block gives the end cursor, placed where advance arrives after the
    // last block: one past the last chunk, with the whole text length as its start.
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
    // The table gives the start of the chunk; only the blocks before this one in the same chunk
    // are added up.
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
        // lower_bound, not upper_bound, so that a chunk starting exactly at `position` is not
        // chosen: with starts 0, 40 and 90, position 40 leads to chunk 0, whose last block ends at
        // 40 and is the answer.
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

// Must not be called at the end, since it reads the current block. It moves on by one chunk at
// most, which relies on there being no empty chunk between others.
void BlockList::Cursor::advance()
{
    m_start += extent(block());
    ++m_index;
    if (++m_offset >= m_list->m_chunks[m_chunk].blocks.size()) {
        ++m_chunk;
        m_offset = 0;
    }
}

// Swaps the blocks from `from` up to but not including `to` for those of `run`, which is used up;
// equal bounds insert. There are three ways: taking over the whole run, splicing within one chunk,
// or rebuilding the chunks concerned. Each ends with rebuildIndex. References and cursors into the
// list should not be used across this call.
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
        // Chunks are taken as the run made them, without cutting them to the target size. Empty
        // ones are left out, and each length is summed before the blocks are moved away.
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
    // An empty list took the branch above, so there is a last chunk here. These defaults stand for
    // appending: one past the last block of the last chunk.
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
        // Measured first, since the blocks are overwritten or erased below.
        int64_t removedLength = 0;
        for (auto it = first; it != last; ++it) {
            removedLength += extent(*it);
        }
        // A chunk may grow to twice the target before it is cut up, so small edits seldom cause a
        // rebuild. A chunk of 100 blocks where 3 make way for 5 is judged by its new size, 102.
        if (chunk.blocks.size() - (to - from) + count <= 2 * chunkTarget) {
            chunk.textLength += addedLength - removedLength;
            m_textLength += addedLength - removedLength;
            // As many new blocks as old ones: they are moved into the same places, so nothing
            // shifts and the block count stays.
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
                    // insert returns the first new block, so this steps behind them and the next
                    // piece follows in order. Only the elements were moved from; `blocks` itself
                    // keeps its size.
                    at += static_cast<ptrdiff_t>(blocks.size());
                }
                m_size = m_size - (to - from) + count;
                // Keeps empty chunks out from between others, which the cursors count on.
                if (chunk.blocks.empty() && m_chunks.size() > 1) {
                    m_chunks.erase(m_chunks.begin() + static_cast<ptrdiff_t>(firstChunk));
                }
            }
            rebuildIndex();
            return;
        }
    }

    std::vector<Chunk> rebuilt;
    // Adds a block to the last rebuilt chunk and opens a new one when that has reached the target,
    // so all rebuilt chunks but the last are filled to it.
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
            // Indexes here are those from before the change: the table still describes the old
            // chunks, which stay in place until the loop is done.
            const size_t index = m_chunkFirstIndex[chunk] + i;
            // The new blocks go in just before the old block at `from`, whether that one is
            // removed or, for a pure insertion, kept.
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
    // True only when `from` is the old block count; the loop above then met no block with that
    // index, so the new ones are still waiting.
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
    // The old chunks, now holding moved-from and removed blocks, make way for the rebuilt ones at
    // the same place; the chunks on either side keep their blocks as they are.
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
