#pragma once
// Starting a child process by path with a clean start state, the one place that calls
// posix_spawn. The child:
//   - has no signal blocked, and SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE at their default
//     actions (whatever the parent blocks or ignores);
//   - leads a process group of its own, so the caller can stop it with everything it started;
//   - gets the caller's descriptors as its standard input, output and error (input: a
//     descriptor, /dev/null, or left as it is), and no other descriptor (closefrom(3));
//   - starts in the given folder, or in the caller's;
//   - gets exactly the given environment, the names in ascending order, and the executable's
//     path as argv[0].
// A failed step throws std::system_error with the errno the call returned; nothing is left
// running then.

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrix::Spawn {

// A pipe whose two ends close on exec (a child gets one only as a standard stream); a failure
// throws std::system_error with its errno.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
[[nodiscard]] Pipe makePipe();

struct Streams {
    // The child's standard input: this descriptor, or /dev/null with `nullInput`, or the
    // caller's own when neither is set.
    std::optional<int> input;
    bool nullInput = false;
    int output = 1;
    int error = 2;
};

// Starts the child and returns its id; the caller reaps it.
[[nodiscard]] pid_t start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                          const Environment& environment, const Streams& streams,
                          const std::optional<std::filesystem::path>& workingDirectory);

} // namespace tavrix::Spawn
