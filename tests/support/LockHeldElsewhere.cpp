/*
 * Starts the holder program with a pipe on its standard input and another on its standard output,
 * and blocks in the constructor until the holder reports the lock or ends. Closing the write end
 * of its input is the signal to let go. The destructor and release() both go through
 * exitedCleanly, which reaps the child once and keeps the verdict for later calls.
 */
#include "support/LockHeldElsewhere.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavrix::test {

LockHeldElsewhere::LockHeldElsewhere(const std::filesystem::path& lock, std::chrono::milliseconds releaseDelay) {
    int input[2];
    int output[2];
    // With O_CLOEXEC, other programs started meanwhile do not inherit the write end, which would
    // keep the holder's input from ending.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        (void)::close(input[0]);
        (void)::close(input[1]);
        return;
    }
    std::vector<std::string> arguments = {TAVRIX_TEST_LOCK_HOLDER, lock.string(), std::to_string(releaseDelay.count())};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes on 0 and 1 do not carry the close-on-exec flag, so they survive the
    // exec.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // Nothing else of this process reaches the holder, not even a descriptor without O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    (void)::close(input[0]);
    (void)::close(output[1]);
    if (spawned == 0) {
        child_ = pid;
        release_ = input[1];
    } else {
        (void)::close(input[1]);
    }
    // This process's copy of output[1] is closed by now, so a holder that ends without a word
    // gives a read of 0 instead of blocking for good.
    char byte = 0;
    ssize_t got = -1;
    if (child_ > 0) {
        do {
            got = ::read(output[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
    }
    (void)::close(output[0]);
    held_ = got == 1 && byte == 'L';
    if (!held_) release();
}

LockHeldElsewhere::~LockHeldElsewhere() { release(); }

void LockHeldElsewhere::releaseLater() noexcept {
    if (release_ < 0) return;
    (void)::close(release_);
    // Cleared so that a second call cannot close an unrelated descriptor that was given the same
    // number.
    release_ = -1;
}

bool LockHeldElsewhere::exitedCleanly() {
    releaseLater();
    if (child_ > 0) {
        int status = 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(child_, &status, 0);
        } while (ended < 0 && errno == EINTR);
        // held_ is read here before it is cleared below; child_ = -1 then makes later calls return
        // this stored verdict.
        exitedCleanly_ = held_ && ended == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child_ = -1;
        held_ = false;
    }
    return exitedCleanly_;
}

} // namespace tavrix::test
