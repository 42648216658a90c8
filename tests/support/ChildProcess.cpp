/*
 * Starts a program with posix_spawnp and blocks until it ends to get its exit status, and
 * separately walks PATH entry by entry to look for an executable.
 */
#include "support/ChildProcess.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrix::test {

std::optional<int> runToCompletion(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& standardOutput) {
    if (arguments.empty()) return std::nullopt;
    std::vector<char*> argv;
    // The pointers borrow the strings in `arguments`, which outlive the spawn; the cast only meets
    // the char* signature.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // The error number is the return value, not errno, and pid means nothing unless it is 0, so
    // waitpid must not be reached after a failure.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // A signal can interrupt the wait with EINTR; giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool isOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry is passed over, not taken as the current folder: "/bin::/usr/bin" tries
        // two folders.
        if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace tavrix::test
