#pragma once
// The inventory of background work on this computer: the processes that matter to the product
// (AI command-line hosts, MCP servers, local model servers, our own background programs and
// anything heavy), classified and flagged, and the user's systemd user units. Every call looks
// afresh and answers with plain values; nothing throws (a failure is an empty list or false).
//
// Children are started through the process driver with a fixed argument list, never a shell:
// "/bin/ps -axo pid,ppid,pcpu,pmem,rss,state,command" under LC_ALL=C.UTF-8 (procps prints bytes
// it cannot decode as "?"), at most 10 s and 1 MiB; a listing cut short or late is a failed scan.
// Units live in $XDG_CONFIG_HOME/systemd/user (or ~/.config/systemd/user); a unit is loaded with
// "systemctl --user enable --now -- <file name>" and unloaded with "disable --now".
// Every outside path, the process table and the signal call can be replaced.
//
// A listed process carries its start time from the process table (/proc/<pid>/stat, field 22),
// read once before ps runs and once after: a row whose pid was not there before, or whose start
// time changed (the pid was reused while ps ran), is left out of the listing, so a row and its
// start time always describe one process.
// A signal goes only to that process: the runtime opens a pidfd for the pid, reads the start
// time again, and signals through the pidfd when it is unchanged; a pid that has ended or now
// names another process gets nothing, and the call answers false.
//
// Stopping one process: only a child of this process (one it started and has not reaped, so its
// pid cannot be taken by another) may be stopped; its parent is read with its start time, and a
// process of any other parent gets nothing. What the page may show of a command is shownCommand:
// another program's arguments (and the environment some programs print after them) can hold keys
// and tokens, so of any process but our own child only the program is shown.
//
// Orphans on Linux: a user's orphaned process is adopted by the nearest child subreaper, which in
// a systemd session is the user's own "systemd --user", not PID 1. A process whose kind may be an
// orphan is one when its parent is PID 1 or a "systemd --user" of the current user, and it is the
// current user's own, not run by the system manager (its cgroup under "/system.slice/") and not a
// service of the user's own manager (its cgroup's leaf a ".service" under "user@<uid>.service",
// such as a local model server run as a user unit); so a system service under PID 1, a user
// unit's process, or another user's process, never is.

#include "runtime/foundation/Error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(BackgroundProcessCodingError, invalidDocument)

// The raw value of each case is its Korean title; `all` means no filtering and is never a
// record's category.
enum class BackgroundProcessCategory { all, aiHost, mcpServer, localLLM, daemonService, orphanProcess, other };

inline constexpr std::array<BackgroundProcessCategory, 7> allBackgroundProcessCategories{
    BackgroundProcessCategory::all,           BackgroundProcessCategory::aiHost,
    BackgroundProcessCategory::mcpServer,     BackgroundProcessCategory::localLLM,
    BackgroundProcessCategory::daemonService, BackgroundProcessCategory::orphanProcess,
    BackgroundProcessCategory::other};

[[nodiscard]] std::string_view rawValue(BackgroundProcessCategory category);
// The case name ("aiHost"), for identifiers.
[[nodiscard]] std::string_view caseName(BackgroundProcessCategory category);
// Exactly the seven titles; anything else is absent.
[[nodiscard]] std::optional<BackgroundProcessCategory> backgroundProcessCategory(std::string_view title);

// "%.1f MB" below 1024 MiB, else "%.2f GB".
[[nodiscard]] std::string formattedMemory(double memoryMB);

// What the process table says about one process.
struct BackgroundProcessFacts {
    std::uint32_t uid = 0;
    std::uint64_t startTime = 0;          // clock ticks after boot
    bool systemUnit = false;              // run by the system manager
    bool userUnit = false;                // a service of this user's own "systemd --user"
    std::optional<std::int32_t> parent{}; // the parent's pid; absent when unknown
};

struct BackgroundProcessRecord {
    BackgroundProcessRecord(std::int32_t pid, std::int32_t ppid, std::string name, std::string command,
                            double cpuPercent, double memoryRSSMB, BackgroundProcessCategory category,
                            std::string state, bool isOrphan, bool isHighMemory, bool streamingCompliant,
                            std::optional<std::int32_t> port);

    std::string id; // "proc-" and the pid
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::string name;
    std::string command;
    double cpuPercent = 0;
    double memoryRSSMB = 0;
    std::string memoryFormatted;
    BackgroundProcessCategory category = BackgroundProcessCategory::other;
    std::string state;
    bool isOrphan = false;
    bool isHighMemory = false;
    bool streamingCompliant = true;
    std::optional<std::int32_t> port;
    // The process's start time when it was listed; not coded (a decoded record signals nothing).
    std::optional<std::uint64_t> startTime;
    // Listed as a child of this process, the only kind the page offers to stop; not coded.
    bool isOwnChild = false;

    bool operator==(const BackgroundProcessRecord&) const = default;
    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    // Throws BackgroundProcessCodingError::invalidDocument for a missing or mistyped key.
    [[nodiscard]] static BackgroundProcessRecord fromJSON(const nlohmann::json& json);
};

struct BackgroundDaemonRecord {
    BackgroundDaemonRecord(std::string label, std::string path, bool isLoaded, std::optional<std::int32_t> pid,
                           bool isTavrixOwned);

    std::string id; // the label
    std::string label;
    std::string path;
    bool isLoaded = true;
    std::optional<std::int32_t> pid;
    bool isTavrixOwned = false;

    bool operator==(const BackgroundDaemonRecord&) const = default;
    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    [[nodiscard]] static BackgroundDaemonRecord fromJSON(const nlohmann::json& json);
};

struct BackgroundProcessSummary {
    std::int64_t totalProcesses = 0;
    double totalMemoryMB = 0;
    std::int64_t orphanCount = 0;
    std::int64_t highMemoryCount = 0;
    std::int64_t mcpCount = 0;
    bool localLLMActive = false;
    std::int64_t daemonCount = 0;

    bool operator==(const BackgroundProcessSummary&) const = default;
    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    [[nodiscard]] static BackgroundProcessSummary fromJSON(const nlohmann::json& json);
    // The counts of one scan.
    [[nodiscard]] static BackgroundProcessSummary of(const std::vector<BackgroundProcessRecord>& processes,
                                                     const std::vector<BackgroundDaemonRecord>& daemons);
};

// Where the inventory looks and how it signals; the defaults are the machine's own.
struct NativeBackgroundProcessSetup {
    std::filesystem::path psExecutable = "/bin/ps";
    std::filesystem::path systemctlExecutable = "/usr/bin/systemctl";
    // Absent: $XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user.
    std::optional<std::filesystem::path> unitFolder;
    // The process table; nothing for a pid that is gone. Absent: /proc (the stat line, the owner
    // of /proc/<pid>, its cgroup).
    std::function<std::optional<BackgroundProcessFacts>(std::int32_t pid)> processFacts;
    // The pids of the process table, read before ps runs. Absent: the numeric entries of /proc;
    // with a replaced `processFacts` and no pids, no row is checked against a reading before ps.
    std::function<std::vector<std::int32_t>()> processIDs;
    // The user whose processes can be orphans; absent: the real user ID of this process.
    std::optional<std::uint32_t> userID;
    // Replaces the signal (0 on success), sent once the start time was checked. Absent: through
    // a pidfd opened before the check.
    std::function<int(std::int32_t pid, int signal)> sendSignal;
    std::chrono::milliseconds restartPause{300};
    // The process whose children may be stopped; absent: this process.
    std::optional<std::int32_t> ownProcessID;
};

// The part of `record`'s command a person is shown: the whole command line of our own child;
// of any other process the program alone (the command's first word).
[[nodiscard]] std::string shownCommand(const BackgroundProcessRecord& record);

class NativeBackgroundProcessRuntime {
  public:
    NativeBackgroundProcessRuntime() = delete;

    static constexpr std::int64_t listingTimeoutSeconds = 10;
    static constexpr std::int64_t listingByteLimit = 1 << 20;
    // Our maker's domain word: watched in commands, and a unit label holding it is ours.
    static constexpr std::string_view makerDomainWord = "pelor";

    [[nodiscard]] static std::vector<BackgroundProcessRecord>
    scanProcesses(const NativeBackgroundProcessSetup& setup = {});
    [[nodiscard]] static std::vector<BackgroundDaemonRecord>
    scanDaemons(const NativeBackgroundProcessSetup& setup = {});
    [[nodiscard]] static bool loadDaemon(const std::string& path, const NativeBackgroundProcessSetup& setup = {});
    [[nodiscard]] static bool unloadDaemon(const std::string& path, const NativeBackgroundProcessSetup& setup = {});
    // Unload (its outcome ignored), pause, load: the load's outcome.
    [[nodiscard]] static bool restartDaemon(const std::string& path, const NativeBackgroundProcessSetup& setup = {});
    // SIGKILL when forced, else SIGTERM, to the process `record` was listed for, when it is a
    // child of the setup's own process. False without signalling for pids below 2, a record
    // without a start time, a pid whose process ended or was replaced since, or a process whose
    // parent is another.
    [[nodiscard]] static bool terminateProcess(const BackgroundProcessRecord& record, bool force,
                                               const NativeBackgroundProcessSetup& setup = {});
    // A fresh scan, then SIGKILL to every orphan as terminateProcess sends it: (cleaned, failed).
    [[nodiscard]] static std::pair<std::int64_t, std::int64_t>
    cleanOrphans(const NativeBackgroundProcessSetup& setup = {});

    // Whether a listed process (pid, ppid) whose kind may be an orphan is one.
    using OrphanTest = std::function<bool(std::int32_t pid, std::int32_t ppid)>;
    // The listing text (header line first) as sorted, admitted records; without `isOrphan` a
    // process is an orphan when its parent is PID 1.
    [[nodiscard]] static std::vector<BackgroundProcessRecord> parsePsOutput(std::string_view text,
                                                                            const OrphanTest& isOrphan = {});
    // The orphan rule above for one listing.
    [[nodiscard]] static OrphanTest linuxOrphanTest(std::string_view text, const NativeBackgroundProcessSetup& setup);
    // The process table entry of `pid` as the setup reads it.
    [[nodiscard]] static std::optional<BackgroundProcessFacts> processFacts(std::int32_t pid,
                                                                            const NativeBackgroundProcessSetup& setup);
    // Whether a /proc/<pid>/cgroup text places the process in a service of the user manager of
    // `uid`: some line's path has a "user@<uid>.service" component and ends in a later component
    // named "*.service".
    [[nodiscard]] static bool userServiceCgroup(std::string_view cgroup, std::uint32_t uid);
    // The unit folder the setup names.
    [[nodiscard]] static std::filesystem::path unitFolder(const NativeBackgroundProcessSetup& setup);
};

} // namespace tavrix
