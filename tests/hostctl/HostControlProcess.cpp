/*
 * Runs the built tool with its three standard streams redirected to files in the scratch folder,
 * waits for it to end and reads the files back. With files instead of pipes, the child cannot
 * block on a full pipe while the parent only waits.
 */
#include "HostControlProcess.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrix::test::hostctl {

// The first line break must be the last character: "{}\n" passes, with size 3 and the break at 2.
// A failed check does not stop the caller, which gets an empty object when parsing fails.
json HostControlRun::object() const {
    EXPECT_TRUE(!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1)
        << "standard output is not one line: " << out;
    try {
        const json parsed = json::parse(out);
        EXPECT_TRUE(parsed.is_object()) << out;
        return parsed;
    } catch (const json::exception& error) {
        ADD_FAILURE() << "standard output is not JSON (" << error.what() << "): " << out << "\nstandard error: " << err;
        return json::object();
    }
}

HostControlRun runHostControl(const std::vector<std::string>& arguments, const fs::path& scratch,
                              const std::string& standardInput, const fs::path& workingDirectory) {
    static int counter = 0;
    if (!fs::exists(scratch)) makeDirectory(scratch);
    // A new number for each run in this test process keeps a later run from overwriting an earlier
    // one's files.
    const std::string stem = (scratch / std::to_string(++counter)).native();
    const std::string in = stem + ".in", out = stem + ".out", err = stem + ".err";
    writeFile(in, standardInput);

    const std::string program = TAVRIX_TEST_BINARY_DIR "/src/hostctl/TavrixHostControl";
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into `words`, which must stay unchanged until the spawn.
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so the stream files are opened before the folder
    // changes.
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = 0;
    // Passing `environ` lets variables a test has set reach the child.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    HostControlRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << program;
        return run;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

} // namespace tavrix::test::hostctl
