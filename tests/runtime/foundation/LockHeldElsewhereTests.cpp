// The tests' lock holder in another process (tests/support/LockHeldElsewhere): it holds its lock
// until let go, and keeps none of the test process's descriptors meanwhile.
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// Whether another open file description gets the lock at once.
bool lockIsFree(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    (void)::close(fd);
    return free;
}

// A lock file and a folder are held from construction until release(), and are free once it returns.
TEST(LockHeldElsewhereTest, HoldsUntilReleased) {
    test::TestSandbox sandbox;
    const fs::path file = sandbox.work() / "store.lock";
    const fs::path folder = test::makeDirectory(sandbox.work() / "state");
    for (const auto& [label, path] : {std::pair{"a lock file it makes", file}, std::pair{"a folder", folder}}) {
        SCOPED_TRACE(label);
        test::LockHeldElsewhere holder(path);
        ASSERT_TRUE(holder.held());
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held elsewhere";
        holder.release();
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "free once released";
        (void)::close(fd);
        EXPECT_FALSE(holder.held());
    }
    EXPECT_EQ(test::fileMode(file), 0600U);
}

// A holder made while another thread holds a pipe's write end and a lock it lets go by closing its
// descriptor keeps neither: once that thread closes them, the pipe's reader sees its end and the
// lock is free, at once, while the holder still holds its own lock. Descriptors made without
// O_CLOEXEC are not passed on either.
TEST(LockHeldElsewhereTest, KeepsNoneOfTheTestProcessDescriptors) {
    for (const auto& [label, flags] : {std::pair{"O_CLOEXEC", O_CLOEXEC}, std::pair{"inheritable", 0}}) {
        SCOPED_TRACE(label);
        test::TestSandbox sandbox;
        const fs::path closedLock = sandbox.work() / "let-go-by-close.lock";
        test::writeFile(closedLock, "");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, flags), 0);

        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool holderMade = false;
        bool closed = false;
        std::thread other([&] {
            const int lock = ::open(closedLock.c_str(), O_RDWR | flags);
            const bool locked = lock >= 0 && ::flock(lock, LOCK_EX) == 0;
            std::unique_lock guard(mutex);
            holding = locked;
            changed.notify_all();
            changed.wait(guard, [&] { return holderMade; });
            (void)::close(ends[1]);
            if (lock >= 0) (void)::close(lock); // no LOCK_UN: the lock goes with its last descriptor
            closed = true;
            changed.notify_all();
        });
        {
            std::unique_lock guard(mutex);
            changed.wait(guard, [&] { return holding; });
        }
        test::LockHeldElsewhere holder(sandbox.work() / "held.lock");
        EXPECT_TRUE(holder.held());
        {
            std::unique_lock guard(mutex);
            holderMade = true;
            changed.notify_all();
            changed.wait(guard, [&] { return closed; });
        }
        other.join();

        pollfd reader{ends[0], POLLIN, 0};
        EXPECT_EQ(::poll(&reader, 1, 0), 1) << "the pipe's write end is still open somewhere";
        EXPECT_NE(reader.revents & POLLHUP, 0);
        char byte = 0;
        EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "end of file";
        EXPECT_TRUE(lockIsFree(closedLock)) << "the lock is still held through a copy of its descriptor";
        EXPECT_FALSE(lockIsFree(sandbox.work() / "held.lock")) << "the holder's own lock";
        (void)::close(ends[0]);
        EXPECT_TRUE(holder.exitedCleanly());
    }
}

// A holder with a delay, asked to let go without waiting, ends with success and the lock is free
// once its end has been waited for.
TEST(LockHeldElsewhereTest, AskedToLetGoLaterItEndsWithSuccess) {
    test::TestSandbox sandbox;
    const fs::path path = sandbox.work() / "later.lock";
    test::LockHeldElsewhere holder(path, std::chrono::milliseconds(200));
    ASSERT_TRUE(holder.held());
    holder.releaseLater();
    EXPECT_TRUE(holder.exitedCleanly());
    EXPECT_TRUE(lockIsFree(path));
}

} // namespace
} // namespace tavrix
