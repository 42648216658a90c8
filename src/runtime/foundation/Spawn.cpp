/*
 * Turns a description of a child into the action list, attributes and null-ended arrays that
 * posix_spawn takes, then starts it. start() goes through these in order, and each step passes
 * checkSpawnStep(), so the first failure throws and SpawnSetUp releases what was set up.
 * makePipe() supplies descriptors that a caller can name in Streams.
 */
#include "runtime/foundation/Spawn.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

namespace tavrix::Spawn {

namespace {

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// goes into the exception.
void checkSpawnStep(int result) {
    if (result != 0) throw std::system_error(result, std::generic_category());
}

// Each flag is set only after its init call succeeded, so the destructor never destroys an object
// that was not initialised. Copying is off because two copies would destroy the same object twice.
struct SpawnSetUp {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool haveActions = false;
    bool haveAttributes = false;
    SpawnSetUp() = default;
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;
    ~SpawnSetUp() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes) posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

Pipe makePipe() {
    int fds[2];
    // The flag is set as the pipe is made, so a child started by another thread at that moment
    // cannot inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

pid_t start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
            const Environment& environment, const Streams& streams,
            const std::optional<std::filesystem::path>& workingDirectory) {
    SpawnSetUp spawn;
    checkSpawnStep(posix_spawn_file_actions_init(&spawn.actions));
    spawn.haveActions = true;
    if (streams.input) {
        checkSpawnStep(posix_spawn_file_actions_adddup2(&spawn.actions, *streams.input, 0));
    } else if (streams.nullInput) {
        checkSpawnStep(posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0));
    }
    // The child carries out the actions in the order added. dup2 leaves close-on-exec off on the
    // new number, which is how a close-on-exec pipe end survives as a standard stream.
    checkSpawnStep(posix_spawn_file_actions_adddup2(&spawn.actions, streams.output, 1));
    checkSpawnStep(posix_spawn_file_actions_adddup2(&spawn.actions, streams.error, 2));
    if (workingDirectory) {
        // The change of folder comes before the exec, so a relative `executable` is looked up from
        // the new folder.
        checkSpawnStep(posix_spawn_file_actions_addchdir_np(&spawn.actions, workingDirectory->c_str()));
    }
    // Must follow the dup2 actions: their source descriptors are usually 3 or higher and would be
    // closed already.
    checkSpawnStep(posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3));
    checkSpawnStep(posix_spawnattr_init(&spawn.attributes));
    spawn.haveAttributes = true;
    sigset_t mask;
    sigemptyset(&mask);
    checkSpawnStep(posix_spawnattr_setsigmask(&spawn.attributes, &mask));
    sigset_t defaults;
    // An ignored signal stays ignored across exec, unlike a caught one, so these are reset by
    // name.
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&defaults, signal);
    checkSpawnStep(posix_spawnattr_setsigdefault(&spawn.attributes, &defaults));
    // Group 0 means a new group whose id is the child's own.
    checkSpawnStep(posix_spawnattr_setpgroup(&spawn.attributes, 0));
    // The mask, default set and group above take effect only with their flags here.
    checkSpawnStep(posix_spawnattr_setflags(&spawn.attributes,
                                            POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

    // The argument and environment vectors (the map keeps names in ascending order).
    std::vector<std::string> argvStorage;
    argvStorage.reserve(arguments.size() + 1);
    argvStorage.push_back(executable.native());
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envStorage;
    envStorage.reserve(environment.size());
    for (const auto& [name, value] : environment)
        envStorage.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.reserve(argvStorage.size() + 1);
    // Pointers are taken only once argvStorage is complete; a later push_back could move the
    // strings. "/bin/echo" with the argument "a" gives two pointers and the closing null.
    for (auto& item : argvStorage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(envStorage.size() + 1);
    for (auto& item : envStorage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    pid_t child = -1;
    checkSpawnStep(
        posix_spawn(&child, executable.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data()));
    return child;
}

} // namespace tavrix::Spawn
