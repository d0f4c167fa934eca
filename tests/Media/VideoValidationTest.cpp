/*
 * Checks which movies the video validator accepts and how it refuses the others. Small builders
 * put documents together box by box, a table pairs each document with a verdict, and one helper
 * turns the validator's exception into a value the loop can compare. The second test calls the
 * validator directly on mapped zero pages, because the size limit is too large a document to fill
 * by hand. The builders return plain byte vectors, so they nest freely and no state passes from
 * one row to the next.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "Media/MovieBoxBuilder.h"
#include "Media/VideoDocumentEdit.h"

namespace quorvel {
namespace {

using namespace quorvel::test;
using Failure = VideoDocumentEdit::Failure;

// Turns the two ways validate() can end into one comparable value: a normal return gives nullopt,
// a thrown Failure gives its case. Only Failure is caught, so another exception leaves the helper
// and fails the test instead of passing for a refusal.
std::optional<Failure::Case> validationOf(const BoxBytes &bytes)
{
    try {
        VideoDocumentEdit::validate(bytes);
        return std::nullopt;
    } catch (const Failure &failure) {
        return failure.value();
    }
}

// Takes the vector by value, so a shared body such as moovBody stays unchanged for the rows after
// it. With a count from 1 to 7 the added bytes are too few for the 8-byte header of a box.
BoxBytes withTrailing(BoxBytes bytes, std::size_t count)
{
    bytes.insert(bytes.end(), count, 0xEE);
    return bytes;
}

// Drops the 8 header bytes, a 32-bit size and a four-character type, so that a track's children
// can be wrapped again with something added. The box must have the compact header: one with a
// 64-bit size has 16 header bytes, and 8 of them would stay in the body.
BoxBytes bodyOf(const BoxBytes &box)
{
    return BoxBytes(box.begin() + 8, box.end());
}

// Joins `count` empty boxes into one run of siblings. They carry no content, so a row that uses
// them varies the number of boxes and little else.
BoxBytes frees(std::size_t count)
{
    BoxBytes out;
    for (std::size_t i = 0; i < count; ++i) {
        auto one = box("free");
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

TEST(VideoValidationTest, AppliesEveryBoxRule)
{
    // A moov body that is accepted as it stands. Rows that add something to it or wrap it
    // differently therefore test that one change.
    const BoxBytes moovBody = concat({movieHeader(), track()});
    // The payload must not be empty, since a movie whose only mdat is empty is refused. The rows
    // that count boxes could otherwise fail for that reason.
    const BoxBytes mdat = box("mdat", BoxBytes(16, 0x55));

    // The size rows append a damaged header to a valid movie. Size 7 is less than the 8 header
    // bytes; size 64 is more than the 8 bytes left. Size 1 announces a 64-bit size after the type,
    // so words({0, 15}) declares 15 bytes where the header alone takes 16, and the row with 4
    // bytes after the type has only 12 of those 16.
    struct Case
    {
        const char *name;
        BoxBytes bytes;
        // A flag is enough here because the refused rows all expect the same failure,
        // notSelfContained. The other failure, tooLarge, has its own test below.
        bool accepted;
    };

    // clang-format off
    const Case cases[] = {
        {"minimal self-contained movie", simpleMovie(), true},
        {"empty document", {}, false},
        {"not a movie", BoxBytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1}, false},
        {"1 trailing byte", withTrailing(simpleMovie(), 1), false},
        {"7 trailing bytes", withTrailing(simpleMovie(), 7), false},
        {"8 trailing zero bytes make an open box", concat({simpleMovie(), BoxBytes(8, 0)}), true},
        {"scrap at the end of moov", movie(box("moov", withTrailing(moovBody, 5))), false},
        {"scrap at the end of a track", movie(box("moov", concat({movieHeader(),
            box("trak", withTrailing(bodyOf(track()), 3))}))), false},
        {"scrap at the end of dinf", movie(box("moov", concat({movieHeader(),
            box("trak", box("mdia", box("minf", box("dinf", withTrailing(dataReferences({selfReference()}, 1), 4)))))}))), false},
        {"top-level mdat with size 0", movie(box("moov", moovBody), openBox("mdat", BoxBytes(32, 1))), true},
        {"size 0 inside moov runs to the end of moov", movie(box("moov", concat({moovBody, openBox("free", BoxBytes(9, 0))}))), true},
        {"size 1 with a valid large size", movie(largeBox("moov", moovBody), largeBox("mdat", BoxBytes(4, 2))), true},
        {"size 1 with fewer than 16 bytes left", concat({simpleMovie(), words({1}), BoxBytes{'f', 'r', 'e', 'e'}, BoxBytes(4, 0)}), false},
        {"size field 7", concat({simpleMovie(), words({7}), BoxBytes{'f', 'r', 'e', 'e'}}), false},
        {"size field 2", concat({simpleMovie(), words({2}), BoxBytes{'f', 'r', 'e', 'e'}}), false},
        {"box larger than its range", concat({simpleMovie(), words({64}), BoxBytes{'f', 'r', 'e', 'e'}}), false},
        {"64-bit size below the header", concat({simpleMovie(), words({1}), BoxBytes{'f', 'r', 'e', 'e'}, words({0, 15})}), false},
        {"only an empty mdat", movie(box("moov", moovBody), box("mdat")), false},
        {"no mdat", concat({box("ftyp", BoxBytes(8, 0)), box("moov", moovBody)}), false},
        {"an empty and a full mdat", concat({box("mdat"), simpleMovie()}), true},
        {"two moov", concat({simpleMovie(), box("moov", moovBody)}), false},
        {"moov only inside another box", movie(box("wide", box("moov", moovBody))), false},
        {"moov without trak", movie(box("moov", movieHeader())), false},
        {"reference movie", movie(box("moov", concat({moovBody, box("rmra", BoxBytes(8, 0))}))), false},
        {"compressed movie header", movie(box("moov", concat({box("cmov", BoxBytes(8, 0)), moovBody}))), false},
        {"two tracks", movie(box("moov", concat({moovBody, track()}))), true},
        {"second track external", movie(box("moov", concat({moovBody, track(dataReferences({selfReference("url ", 0)}, 1))}))), false},
        {"track with two mdia", movie(box("moov", concat({movieHeader(),
            box("trak", concat({bodyOf(track()), box("mdia")}))}))), false},
        {"track without dinf", movie(box("moov", concat({movieHeader(),
            box("trak", box("mdia", box("minf", box("stbl", BoxBytes(8, 0)))))}))), false},
        {"dref counts 2, holds 1", movie(box("moov", concat({movieHeader(), track(dataReferences({selfReference()}, 2))}))), false},
        {"dref counts 0, holds 0", movie(box("moov", concat({movieHeader(), track(dataReferences({}, 0))}))), false},
        {"dref with version and flags", movie(box("moov", concat({movieHeader(), track(dataReferences({selfReference()}, 1, 1))}))), false},
        {"dref body under 8 bytes", movie(box("moov", concat({movieHeader(), track(box("dref", words({0})))}))), false},
        {"url with flags 0", movie(box("moov", concat({movieHeader(), track(dataReferences({selfReference("url ", 0)}, 1))}))), false},
        {"url with a location", movie(box("moov", concat({movieHeader(),
            track(dataReferences({box("url ", concat({words({1}), BoxBytes{'a', '.', 'm', 'o', 'v', 0}}))}, 1))}))), false},
        {"urn entry", movie(box("moov", concat({movieHeader(), track(dataReferences({selfReference("urn ")}, 1))}))), false},
        {"alis with flags 1", movie(box("moov", concat({movieHeader(), track(dataReferences({selfReference("alis")}, 1))}))), true},
        {"url and alis", movie(box("moov", concat({movieHeader(),
            track(dataReferences({selfReference(), selfReference("alis")}, 2))}))), true},
        {"type that is not ASCII", movie(box("moov", concat({movieHeader(), track(dataReferences({selfReference("\xC3\xBArl")}, 1))}))), false},
        // 13 walked boxes in the movie; 2035 more inside moov make exactly 2048.
        {"2048 walked boxes", movie(box("moov", concat({moovBody, frees(2035)})), mdat), true},
        {"2049 walked boxes", movie(box("moov", concat({moovBody, frees(2036)})), mdat), false},
        {"unwalked boxes do not count", movie(box("moov", concat({movieHeader(),
            track(dataReferences({selfReference()}, 1), box("udta", frees(3000))), box("udta", frees(3000))}))), true},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Puts the row's name into a failure message; the checks in the loop are the same lines
        // for each row.
        SCOPED_TRACE(c.name);
        const auto failure = validationOf(c.bytes);
        if (c.accepted) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, Failure::notSelfContained);
        }
    }
}

// The size rule is applied before any box is read: a document one byte over the limit is refused whatever it
// holds, one of exactly the limit is examined. The pages are mapped but never touched.
TEST(VideoValidationTest, RefusesDocumentsAboveTheLimit)
{
    // The limit is asked of the validator, so the test follows when the limit changes.
    const std::size_t limit = std::size_t(VideoDocumentEdit::maximumBytes());
    // Anonymous pages read as zeros, and MAP_NORESERVE asks for no swap space to back them, so a
    // block this large costs address space and hardly any memory. The extra byte lets the same
    // mapping serve both lengths.
    void *memory = mmap(nullptr, limit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const auto *bytes = static_cast<const std::uint8_t *>(memory);
    try {
        VideoDocumentEdit::validate({bytes, limit + 1});
        // Reached only if validate() returned without throwing, which would otherwise pass
        // unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure, Failure::tooLarge);
    }
    // Zeros read as one box that runs to the end: examined, and refused as no movie.
    try {
        VideoDocumentEdit::validate({bytes, limit});
        ADD_FAILURE() << "accepted";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure, Failure::notSelfContained);
    }
    // The checks after the mapping succeeded are non-fatal, so control gets here even when one
    // fails. The length must be that of the mmap call, limit + 1.
    munmap(memory, limit + 1);
}

} // namespace
} // namespace quorvel
