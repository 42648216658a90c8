// The first writes into a fresh data root on a real full file system: a tmpfs mounted in a mount
// namespace of a child process of its own, out of blocks or out of inodes. The session store's
// list save, a journal and a start record, the approval ledger's first grant and the folder walk
// each tell a full disk as a full disk, with their sentences, and never call the folder unsafe.
// Mounting needs root: for anyone else the rows are left out, saying so.
#include "runtime/broker/BrokerTestRequests.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeStudioFullDiskTests {
namespace {

namespace fs = std::filesystem;

struct Fullness {
    const char* label;
    // The tmpfs's options.
    const char* options;
    bool inodes; // filled by files until no inode is left, else by one file until no block is
};

// What one writer said: its case, its errno and its sentence, on one line.
struct Said {
    std::string writer;
    std::string caseName;
    int errorNumber = 0;
    std::string sentence;
};

// Fills the file system at `folder`: files until no inode is left, or one file until no block is.
bool fill(const fs::path& folder, bool inodes) {
    if (inodes) {
        for (int index = 0;; ++index) {
            const int fd = ::open((folder / ("inode-" + std::to_string(index))).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return errno == ENOSPC;
            ::close(fd);
        }
    }
    const int fd = ::open((folder / "blocks").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string chunk(65'536, 'x');
    for (;;) {
        const ssize_t written = ::write(fd, chunk.data(), chunk.size());
        if (written < 0) {
            const int error = errno;
            ::close(fd);
            return error == ENOSPC;
        }
        if (written == 0) break;
    }
    ::close(fd);
    return false;
}

// The child: a private mount of a small tmpfs at `folder`, filled, then each writer once; every
// writer's outcome on a line of `out`. Ends with 0, or 2 when the file system could not be made.
[[noreturn]] void runFull(const fs::path& folder, const Fullness& fullness, int out) {
    const auto say = [out](const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(out, text.data(), text.size());
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, fullness.options) != 0 ||
        !fill(folder, fullness.inodes)) {
        say("unmade " + std::to_string(errno));
        ::_exit(2);
    }
    const auto attempt = [&](const std::string& writer, const std::function<void()>& write) {
        try {
            write();
            say(writer + "\tnothing\t0\t");
        } catch (const TypedError& error) {
            say(writer + "\t" + std::string(error.caseName()) + "\t" + std::to_string(error.errorNumber()) + "\t" +
                error.what());
        } catch (const std::exception& error) {
            say(writer + "\tother\t0\t" + error.what());
        }
    };
    auto running = test::finishedRecord("task-run", "");
    running.state = "running";
    attempt("list save", [&] { (void)NativeStudioSessionStore(folder / "list").save({}, 0, std::nullopt); });
    attempt("journal",
            [&] { NativeStudioSessionStore(folder / "journal").preserveCompletion(test::finishedRecord("a")); });
    attempt("start record", [&] {
        NativeStudioSessionStore(folder / "start")
            .preserveStart({running, test::conversation("session-1", {running.id})});
    });
    attempt("approval ledger", [&] {
        NativeTaskExecutionApprovalAuthorityRuntime authority(folder / "approvals");
        authority.confirm(authority.prepare(test::brokerRequest()));
    });
    attempt("folder walk", [&] {
        std::ignore = SecureDirectory::openRoot(
            folder / "walk" / "store", true, 0700,
            SecureDirectory::UnsafeUnlessStorage{NativeStudioSessionStoreError::unsafeFilesystem, [](int error) {
                                                     return Error<NativeStudioSessionStoreError>(
                                                         NativeStudioSessionStoreError::durabilityFailure, "storage",
                                                         error);
                                                 }});
    });
    ::_exit(0);
}

class FullDiskTest : public test::SandboxTest, public ::testing::WithParamInterface<Fullness> {};

void PrintTo(const Fullness& fullness, std::ostream* out) { *out << fullness.label; }

// Out of blocks, a writer fails at its first write of bytes (the folders and names still fit, so
// the walk alone succeeds); out of inodes, at the first folder or file it makes. Either way each
// writer says a full disk.
TEST_P(FullDiskTest, FirstWritesTellAFullDisk) {
    const Fullness& fullness = GetParam();
    if (test::leftOutUnlessRoot(std::string("a tmpfs out of ") + (fullness.inodes ? "inodes" : "blocks") +
                                " (mounting needs root)"))
        return;
    const fs::path folder = sandbox.work() / "full";
    fs::create_directories(folder);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        runFull(folder, fullness, pipe[1]);
    }
    ::close(pipe[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        ASSERT_GT(got, 0);
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;

    std::vector<Said> said;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Said one;
        std::istringstream fields(line);
        std::string number;
        std::getline(fields, one.writer, '\t');
        std::getline(fields, one.caseName, '\t');
        std::getline(fields, number, '\t');
        std::getline(fields, one.sentence);
        one.errorNumber = std::stoi(number);
        said.push_back(std::move(one));
    }
    ASSERT_EQ(said.size(), 5u) << out;
    for (const auto& one : said) {
        SCOPED_TRACE(one.writer);
        // Folders take no blocks on a tmpfs: out of blocks, the walk makes its folder.
        if (one.writer == "folder walk" && !fullness.inodes) {
            EXPECT_EQ(one.caseName, "nothing") << one.sentence;
            continue;
        }
        EXPECT_EQ(one.caseName, "durabilityFailure") << one.sentence;
        EXPECT_EQ(one.errorNumber, ENOSPC);
        if (one.writer != "folder walk") {
            EXPECT_TRUE(one.sentence.starts_with("디스크가 가득 차서")) << one.sentence;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullDiskTest,
                         ::testing::Values(Fullness{"out_of_blocks", "size=256k,nr_inodes=4096,mode=0700", false},
                                           Fullness{"out_of_inodes", "size=8m,nr_inodes=64,mode=0700", true}),
                         [](const ::testing::TestParamInfo<Fullness>& row) { return std::string(row.param.label); });

} // namespace
} // namespace tavrix::NativeStudioFullDiskTests
