// The gathered write and the close on a thread of its own, without the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file_io.hpp"

namespace {

using namespace ttmex;

// Lengths of pieces written together: empty ones among them, and pieces longer than one call's
// share (8 MiB).
const std::vector<std::vector<std::size_t>> piece_lengths = {
    {},          {0},    {7},         {0, 0, 5, 0}, {28, 8, 0, 4, 2400},
    {1, 1, 1, 1, 1, 1}, {std::size_t{3} << 22, 5, std::size_t{1} << 23, 3}, {9, std::size_t{5} << 22}};

// The pieces must land in the file one after another, byte for byte.
TEST(GatheredWrite, WritesEveryPieceInOrder)
{
    for (const auto& lengths : piece_lengths) {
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

// The user's interrupt is asked as often as when each section went out on its own: once for
// every piece before its first byte (the polls of one call all come before it), and at least
// once in every 8 MiB written.
TEST(GatheredWrite, PollsBeforeEachPieceAndEveryCallsShare)
{
    constexpr off_t share = off_t{1} << 23;
    for (const auto& lengths : piece_lengths) {
        const std::size_t total = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
        const std::vector<unsigned char> bytes(total, 0x3c);
        std::vector<file_io::Piece> pieces;
        std::vector<off_t> starts;
        std::size_t at = 0;
        for (const std::size_t length : lengths) {
            pieces.push_back({length == 0 ? nullptr : bytes.data() + at, length});
            if (length > 0) starts.push_back(static_cast<off_t>(at));
            at += length;
        }
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const int fd = ::fileno(file);
        std::vector<off_t> polled;  // the bytes written at each poll
        const InterruptPoll poll = [&] { polled.push_back(::lseek(fd, 0, SEEK_CUR)); };
        ASSERT_TRUE(file_io::write_all(fd, pieces, poll));
        for (std::size_t j = 0; j < starts.size(); ++j) {
            const auto before = std::count_if(polled.begin(), polled.end(), [&](off_t p) { return p <= starts[j]; });
            EXPECT_GE(static_cast<std::size_t>(before), j + 1)
                << "polls before the piece at byte " << starts[j] << " of " << total;
        }
        polled.push_back(static_cast<off_t>(total));
        for (std::size_t k = 1; k < polled.size(); ++k)
            EXPECT_LE(polled[k] - polled[k - 1], share) << "between polls at bytes " << polled[k - 1] << " and "
                                                        << polled[k] << " of " << total;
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

// A descriptor handed to a closing thread is closed (by the thread, or here where no thread can
// start), and the caller's signal mask is as it was: the thread's own mask, with every signal
// blocked, is set only around its start.
TEST(CloseOnOwnThread, ClosesTheDescriptorAndKeepsTheCallersSignals)
{
    sigset_t blocked, before, after;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    for (int round = 0; round < 20; ++round) {
        FILE* const temporary = std::tmpfile();
        ASSERT_NE(temporary, nullptr);
        file_io::FileDescriptor file(fcntl(fileno(temporary), F_DUPFD_CLOEXEC, 0));
        std::fclose(temporary);
        const int fd = file.fd;
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(file_io::close_on_own_thread(file)) << "no thread took the descriptor";
        EXPECT_EQ(file.fd, -1);
        // Nothing else opens a descriptor meanwhile; the bound only ends a hang.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fcntl(fd, F_GETFD) != -1 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
        for (int signal = 1; signal < NSIG; ++signal)
            EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal) || signal == SIGUSR1) << signal;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    file_io::FileDescriptor none;
    EXPECT_FALSE(file_io::close_on_own_thread(none));
}

}  // namespace
