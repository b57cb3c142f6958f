// A write into a file that can be undone: whatever it went over comes back,
// however large, through a handle that may read the file; through one that
// may only write, the old length alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "EnvGuard.h"
#include "OwnedSignals.h"
#include "TempDir.h"
#include "platform/pundo.h"

namespace {

// From this size on, an allocation of this test's process fails (0: none
// does), as it fails under a tight address-space limit.
std::atomic<size_t> refuseFrom{0};

}  // namespace

void* operator new(size_t n) {
    const size_t limit = refuseFrom.load();
    if (limit != 0 && n >= limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// What the replacement above takes from malloc goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr size_t kMiB = 1u << 20;

// n bytes that differ from one offset to the next, drawn from seed.
std::string Bytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 24);
    }
    return out;
}

// The file with the bytes at offset at written over what it held.
std::string WrittenOver(std::string old, size_t at, const std::string& bytes) {
    if (old.size() < at + bytes.size())
        old.resize(at + bytes.size());
    old.replace(at, bytes.size(), bytes);
    return old;
}

TEST(UndoableWrite, PutsBackWhatItWentOverAndTheOldLength) {
    // A file of 12 MiB; writes that stay in it, that go on past its end, or
    // that start at its end, short ones and ones too large for their old
    // bytes to be kept in memory alone.
    const struct {
        const char* what;
        size_t at;
        size_t n;
    } cases[] = {
        {"a short write at the start", 0, 10},
        {"9 MiB at the start", 0, 9 * kMiB},
        {"past the old end", 0, 14 * kMiB},
        {"across the old end", 11 * kMiB, 3 * kMiB},
        {"an append", 12 * kMiB, kMiB},
        {"nothing", 5, 0},
    };
    TempDir dir;
    EnvGuard spills("TMPDIR", dir.Path());
    const std::string old = Bytes(12 * kMiB, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("f", old);
        const int fd = ::open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            plat::UndoableWrite write(fd);
            EXPECT_EQ(static_cast<off_t>(old.size()), write.OldLength());
            const std::string bytes = Bytes(c.n, 2);
            ASSERT_EQ(1, write.Write(static_cast<off_t>(c.at), bytes.data(), bytes.size()));
            ASSERT_TRUE(dir.Read("f") == WrittenOver(old, c.at, bytes));
            EXPECT_EQ(1, write.Undo());
        }
        ::close(fd);
        EXPECT_TRUE(dir.Read("f") == old);
    }
}

TEST(UndoableWrite, AWriteWhoseOldBytesCannotBeKeptStopsBeforeThem) {
    // Beyond what is kept in memory, the old bytes go to a temporary file in
    // TMPDIR, which here cannot be made: the write fails before it goes over
    // them, and the undo puts back what went before.
    TempDir dir;
    EnvGuard spills("TMPDIR", dir.File("missing"));
    const std::string old = Bytes(12 * kMiB, 3);
    dir.Write("f", old);
    const int fd = ::open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        plat::UndoableWrite write(fd);
        const std::string bytes = Bytes(9 * kMiB, 4);
        EXPECT_EQ(0, write.Write(0, bytes.data(), bytes.size()));
        EXPECT_EQ(1, write.Undo());
    }
    ::close(fd);
    EXPECT_TRUE(dir.Read("f") == old);
}

TEST(UndoableWrite, MemoryThatCannotBeHadFailsTheWriteBeforeItsFirstByte) {
    // The old bytes of a write of 3 MiB would be kept in memory, but no
    // allocation of more than 1.5 MiB can be had: the write fails at once
    // (ENOMEM), the file as it was, and nothing ends the program.
    TempDir dir;
    EnvGuard spills("TMPDIR", dir.Path());
    const std::string old = Bytes(3 * kMiB, 5);
    dir.Write("f", old);
    const int fd = ::open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        const std::string bytes = Bytes(3 * kMiB, 6);
        plat::UndoableWrite write(fd);
        int written = -1;
        refuseFrom.store(kMiB + kMiB / 2);
        try {
            written = write.Write(0, bytes.data(), bytes.size());
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "the write ended by std::bad_alloc";
        }
        const int error = errno;
        refuseFrom.store(0);
        EXPECT_EQ(0, written);
        EXPECT_EQ(ENOMEM, error);
        EXPECT_TRUE(dir.Read("f") == old);
    }
    ::close(fd);
}

TEST(UndoableWrite, AWriteAskedToGiveUpWritesNoFurtherPiece) {
    // A load's interrupt has asked the write window to give up before a
    // write of several pieces: none of them goes in.
    InterruptedInProcess interrupted;
    plat::InterruptScope load;
    TempDir dir;
    EnvGuard spills("TMPDIR", dir.Path());
    const std::string old = Bytes(3 * kMiB, 7);
    dir.Write("f", old);
    const int fd = ::open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        plat::WriteWindow window;
        SendToSelf(SIGINT);
        ASSERT_TRUE(plat::EndSignalCame());
        plat::UndoableWrite write(fd);
        const std::string bytes = Bytes(3 * kMiB, 8);
        EXPECT_EQ(0, write.Write(0, bytes.data(), bytes.size()));
        EXPECT_EQ(EINTR, errno);
        EXPECT_TRUE(dir.Read("f") == old);
    }
    ::close(fd);
}

TEST(UndoableWrite, AHandleThatMayOnlyWritePutsBackTheOldLengthAlone) {
    TempDir dir;
    dir.Write("f", "old content\r\n");
    const int fd = ::open(dir.File("f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        plat::UndoableWrite write(fd);
        ASSERT_EQ(1, write.Write(0, "a new and longer content\r\n", 26));
        EXPECT_EQ(1, write.Undo());
    }
    ::close(fd);
    EXPECT_EQ("a new and lon", dir.Read("f"));
}

}  // namespace
