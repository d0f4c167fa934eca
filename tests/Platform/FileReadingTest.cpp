#include "Platform/FileReading.h"

#include <chrono>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/FileError.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

int codeOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const Error &error) {
        EXPECT_EQ(error.domain(), FileError::domain);
        return error.code();
    }
    return 0;
}

TEST(FileReadingTest, ReadsWholeFilesAndLimitedProbes)
{
    test::TemporaryFolder folder;
    const auto path = folder.write("a.bin", std::string(100, 'x'));
    EXPECT_EQ(FileReading::readRegularFile(path).bytes, std::string(100, 'x'));
    auto probe = FileReading::readRegularFile(path, 10);
    EXPECT_EQ(probe.bytes.size(), 10u);
    EXPECT_TRUE(probe.truncated);
    probe = FileReading::readRegularFile(path, 100);
    EXPECT_EQ(probe.bytes.size(), 100u);
    EXPECT_FALSE(probe.truncated);
    EXPECT_EQ(FileReading::readRegularFile(folder.write("empty", "")).bytes, "");
}

// Bytes that show a piece out of place: each position's byte depends on where it is, NUL and high bytes included.
std::string patterned(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
    }
    return bytes;
}

// The file is read in pieces: sizes around a piece's edges and larger than the storage advised for huge pages
// read back exactly, with a limit before, at and after the end.
TEST(FileReadingTest, EverySizeReadsBackExactlyWithAndWithoutALimit)
{
    test::TemporaryFolder folder;
    const size_t piece = 65536;
    const size_t sizes[] = {0, 1, piece - 1, piece, piece + 1, 3 * piece + 7, (size_t(4) << 20) + 3};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = patterned(size);
        const auto path = folder.write("f" + std::to_string(size), bytes);
        const auto whole = FileReading::readRegularFile(path);
        EXPECT_TRUE(whole.bytes == bytes);
        EXPECT_FALSE(whole.truncated);
        EXPECT_EQ(whole.stamp, *FileReading::stamp(path));
        for (const size_t limit : {size_t(0), size / 2, size, size + 1, piece + 1}) {
            SCOPED_TRACE(limit);
            const auto probe = FileReading::readRegularFile(path, limit);
            EXPECT_TRUE(probe.bytes == bytes.substr(0, limit));
            EXPECT_EQ(probe.truncated, limit < size);
        }
    }
}

// Files whose size changes between the look at their size and the read: what the read finds is what is returned.
// /proc files claim no bytes and hold some (a file that grew); /sys files claim a page and hold a line (one that
// shrank). A read that fails is an error, never a shorter file.
TEST(FileReadingTest, AFileIsReadAsItIsWhenItsSizeChangesAndAFailedReadIsAnError)
{
    const auto grown = FileReading::readRegularFile("/proc/self/cmdline");
    EXPECT_EQ(grown.stamp.size, 0);
    EXPECT_FALSE(grown.bytes.empty());
    EXPECT_EQ(grown.bytes.back(), '\0');
    EXPECT_EQ(codeOf([] { FileReading::readRegularFile("/proc/self/cmdline", std::nullopt, 1); }),
              FileError::readTooLarge)
        << "grown past the largest size while read";
    const auto limited = FileReading::readRegularFile("/proc/self/cmdline", 2);
    EXPECT_EQ(limited.bytes, grown.bytes.substr(0, 2));
    EXPECT_TRUE(limited.truncated);

    const std::filesystem::path shrunk = "/sys/devices/system/cpu/online";
    if (std::filesystem::exists(shrunk)) {
        const auto line = FileReading::readRegularFile(shrunk);
        EXPECT_GT(line.stamp.size, static_cast<off_t>(line.bytes.size()));
        EXPECT_FALSE(line.bytes.empty());
        EXPECT_EQ(line.bytes.back(), '\n');
    }

    // Reading a process's memory from address 0 fails with EIO.
    EXPECT_EQ(codeOf([] { FileReading::readRegularFile("/proc/self/mem"); }), FileError::readUnknown);
}

// A terabyte of holes: reading it would never end, so a refusal proves that nothing was read.
TEST(FileReadingTest, AFileOverTheLargestSizeIsRefusedBeforeItIsRead)
{
    test::TemporaryFolder folder;
    const auto path = folder.write("huge.txt", "x");
    std::filesystem::resize_file(path, std::uintmax_t(1) << 40);
    EXPECT_EQ(codeOf([&] { FileReading::readRegularFile(path, std::nullopt, 1000); }), FileError::readTooLarge);
    std::filesystem::resize_file(path, 1000);
    EXPECT_EQ(FileReading::readRegularFile(path, std::nullopt, 1000).bytes.size(), 1000u);
    EXPECT_EQ(FileReading::largestDocumentSize("public.plain-text"), FileReading::largestTextDocument);
    EXPECT_EQ(FileReading::largestDocumentSize("public.python-script"), FileReading::largestTextDocument);
    EXPECT_EQ(FileReading::largestDocumentSize("public.png"), FileReading::largestBinaryDocument);
    EXPECT_EQ(FileReading::largestDocumentSize("public.data"), FileReading::largestDataDocument);
    EXPECT_EQ(FileReading::largestDocumentSize("public.item"), FileReading::largestBinaryDocument);
}

TEST(FileReadingTest, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    test::TemporaryFolder folder;
    const auto fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(codeOf([&] { FileReading::readRegularFile(fifo, 65537); }), FileError::readUnsupportedScheme);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(codeOf([&] { FileReading::readRegularFile("/dev/zero", 16); }), FileError::readUnsupportedScheme);
    EXPECT_EQ(codeOf([&] { FileReading::readRegularFile(folder.path()); }), FileError::readUnsupportedScheme);
    EXPECT_EQ(codeOf([&] { FileReading::readRegularFile(folder / "missing"); }), FileError::readNoSuchFile);
}

} // namespace
} // namespace quorvel
