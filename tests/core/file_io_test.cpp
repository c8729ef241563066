// The gathered write, without the host.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <numeric>
#include <unistd.h>
#include <vector>

#include "file_io.hpp"

namespace {

using namespace ttmex;

// Pieces of these lengths (empty ones among them, and a piece longer than one call's share)
// must land in the file one after another, byte for byte.
TEST(GatheredWrite, WritesEveryPieceInOrder)
{
    const std::vector<std::vector<std::size_t>> cases = {
        {},          {0},    {7},         {0, 0, 5, 0}, {28, 8, 0, 4, 2400},
        {1, 1, 1, 1, 1, 1}, {std::size_t{3} << 22, 5, std::size_t{1} << 23, 3}, {9, std::size_t{5} << 22}};
    for (const auto& lengths : cases) {
        const std::size_t total = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
        std::vector<unsigned char> bytes(total);
        for (std::size_t k = 0; k < total; ++k) bytes[k] = static_cast<unsigned char>(k * 131 + k / 977);
        std::vector<file_io::Piece> pieces;
        std::size_t at = 0;
        for (const std::size_t length : lengths) {
            pieces.push_back({length == 0 ? nullptr : bytes.data() + at, length});
            at += length;
        }
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const int fd = ::fileno(file);
        ASSERT_TRUE(file_io::write_all(fd, pieces, no_interrupt));
        std::vector<unsigned char> back(total + 1);
        EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(total));
        back.resize(total);
        EXPECT_TRUE(back == bytes) << "pieces: " << lengths.size() << ", bytes: " << total;
        std::fclose(file);
    }
}

TEST(GatheredWrite, ReportsAFailedCall)
{
    const char text[] = "abc";
    const file_io::Piece pieces[] = {{text, 3}, {text, 2}};
    errno = 0;
    EXPECT_FALSE(file_io::write_all(-1, pieces, no_interrupt));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
