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
