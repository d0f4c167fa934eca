#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

// Builds box trees byte by byte for the self-containment tests and the fuzzer's seeds.
using BoxBytes = std::vector<std::uint8_t>;

inline void appendWord(BoxBytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(std::uint8_t(value >> shift));
    }
}

inline BoxBytes concat(std::initializer_list<BoxBytes> parts)
{
    BoxBytes out;
    for (const auto &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline void appendType(BoxBytes &out, std::string_view type)
{
    out.insert(out.end(), type.begin(), type.end());
}

// A box with a 32-bit size.
inline BoxBytes box(std::string_view type, const BoxBytes &body = {})
{
    BoxBytes out;
    appendWord(out, std::uint32_t(8 + body.size()));
    appendType(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A box whose size field is 0: it runs to the end of whatever encloses it.
inline BoxBytes openBox(std::string_view type, const BoxBytes &body = {})
{
    BoxBytes out;
    appendWord(out, 0);
    appendType(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A box whose size field is 1, with the real size in 64 bits.
inline BoxBytes largeBox(std::string_view type, const BoxBytes &body = {})
{
    BoxBytes out;
    appendWord(out, 1);
    appendType(out, type);
    const std::uint64_t size = 16 + body.size();
    appendWord(out, std::uint32_t(size >> 32));
    appendWord(out, std::uint32_t(size));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline BoxBytes words(std::initializer_list<std::uint32_t> values)
{
    BoxBytes out;
    for (auto value : values) {
        appendWord(out, value);
    }
    return out;
}

inline BoxBytes selfReference(std::string_view type = "url ", std::uint32_t flags = 1)
{
    return box(type, words({flags}));
}

inline BoxBytes dataReferences(const std::vector<BoxBytes> &entries, std::uint32_t count,
                               std::uint32_t versionAndFlags = 0)
{
    BoxBytes body = words({versionAndFlags, count});
    for (const auto &entry : entries) {
        body.insert(body.end(), entry.begin(), entry.end());
    }
    return box("dref", body);
}

// A track whose media lies in its own file, with `extraInMinf` appended to the media information box.
inline BoxBytes track(const BoxBytes &dref = dataReferences({selfReference()}, 1), const BoxBytes &extraInMinf = {})
{
    return box("trak", concat({box("tkhd", BoxBytes(84, 0)),
                               box("mdia", concat({box("mdhd", BoxBytes(24, 0)),
                                                   box("minf", concat({box("dinf", dref), box("stbl", BoxBytes(8, 0)),
                                                                       extraInMinf}))}))}));
}

inline BoxBytes movieHeader()
{
    return box("mvhd", BoxBytes(100, 0));
}

inline BoxBytes movie(const BoxBytes &moov, const BoxBytes &mdat = box("mdat", BoxBytes(16, 0x55)))
{
    return concat({box("ftyp", concat({BoxBytes{'i', 's', 'o', 'm'}, words({0x200})})), moov, mdat});
}

inline BoxBytes simpleMovie()
{
    return movie(box("moov", concat({movieHeader(), track()})));
}

} // namespace quorvel::test
