#include "runtime/background/NativeBackgroundProcessRuntime.hpp"

#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <map>
#include <signal.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tavrix {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

using JSON = nlohmann::json;

constexpr std::array<std::pair<BackgroundProcessCategory, std::string_view>, 7> titles{{
    {BackgroundProcessCategory::all, "전체"},
    {BackgroundProcessCategory::aiHost, "AI 호스트"},
    {BackgroundProcessCategory::mcpServer, "MCP 서버"},
    {BackgroundProcessCategory::localLLM, "로컬 LLM (8080/11434)"},
    {BackgroundProcessCategory::daemonService, "백그라운드 데몬"},
    {BackgroundProcessCategory::orphanProcess, "고아·위험 프로세스"},
    {BackgroundProcessCategory::other, "기타 프로세스"},
}};

constexpr std::array<std::string_view, 7> caseNames{"all",           "aiHost",        "mcpServer", "localLLM",
                                                    "daemonService", "orphanProcess", "other"};

[[noreturn]] void invalid() { fail(BackgroundProcessCodingError::invalidDocument); }

template <class T>
T member(const JSON& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) invalid();
    try {
        return object.at(key).get<T>();
    } catch (const JSON::exception&) {
        invalid();
    }
}

template <class T>
std::optional<T> optionalMember(const JSON& object, const char* key) {
    if (!object.is_object()) invalid();
    if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
    return member<T>(object, key);
}

// A whole number that fits 64 signed bits. An unsigned JSON number is an integer too, and one
// above the signed range (2^64-1) would read as a negative value: it is refused.
std::int64_t integerMember(const JSON& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number_integer()) invalid();
    const JSON& value = object.at(key);
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        invalid();
    }
    return value.get<std::int64_t>();
}

std::int32_t int32Member(const JSON& object, const char* key) {
    const auto value = integerMember(object, key);
    if (value < INT32_MIN || value > INT32_MAX) invalid();
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> optionalInt32(const JSON& object, const char* key) {
    if (!object.is_object()) invalid();
    if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
    return int32Member(object, key);
}

double numberMember(const JSON& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number()) invalid();
    return object.at(key).get<double>();
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [text](std::string_view w) { return contains(text, w); });
}

// One code point of already validated UTF-8 at `at`; its length in `size`.
char32_t codePoint(std::string_view text, std::size_t at, std::size_t& size) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        size = 1;
        return byte;
    }
    size = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    char32_t value = byte & (0x3F >> (size - 1));
    for (std::size_t i = 1; i < size && at + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return value;
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Pieces of `text` between runs of characters for which `separator` holds; empty pieces kept
// when `keepEmpty`.
template <class Separator>
std::vector<std::string_view> split(std::string_view text, Separator separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t size = 1;
        const char32_t c = codePoint(text, at, size);
        if (separator(c)) {
            if (keepEmpty || at > start) pieces.push_back(text.substr(start, at - start));
            start = at + size;
        }
        at += size;
    }
    if (keepEmpty || start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

template <class T>
std::optional<T> number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

using OrphanTest = NativeBackgroundProcessRuntime::OrphanTest;

std::optional<BackgroundProcessRecord> parseRow(std::string_view line, const OrphanTest& isOrphan) {
    const auto pieces = split(line, isSpace, false);
    if (pieces.size() < 7) return std::nullopt;
    const auto pid = number<std::int32_t>(pieces[0]);
    const auto ppid = number<std::int32_t>(pieces[1]);
    const auto cpu = number<double>(pieces[2]);
    const auto rss = number<double>(pieces[4]);
    if (!pid || !ppid || !cpu || !rss) return std::nullopt;

    std::string command(pieces[6]);
    for (std::size_t i = 7; i < pieces.size(); ++i) {
        command += ' ';
        command += pieces[i];
    }
    const std::string lower = lowered(command);
    const double size = *rss / 1024.0;

    static constexpr std::array<std::string_view, 17> watchList{"tavrix",
                                                                "claude",
                                                                "codex",
                                                                "gemini",
                                                                "antigravity",
                                                                "llamafile",
                                                                "ollama",
                                                                "mcp",
                                                                "glintmoor",
                                                                "vantelkit",
                                                                "vossel",
                                                                "chrome-devtools",
                                                                "node",
                                                                "python3",
                                                                "uvicorn",
                                                                "gunicorn",
                                                                NativeBackgroundProcessRuntime::makerDomainWord};
    const bool watched =
        std::any_of(watchList.begin(), watchList.end(), [&lower](std::string_view w) { return contains(lower, w); });
    if (!watched && size < 100 && *cpu < 15) return std::nullopt;

    const auto adopted = [&] { return isOrphan ? isOrphan(*pid, *ppid) : *ppid == 1; };
    BackgroundProcessCategory category = BackgroundProcessCategory::other;
    bool orphan = false;
    std::optional<std::int32_t> port;
    if (containsAny(lower, {"llamafile", "ollama", "8080", "11434"})) {
        category = BackgroundProcessCategory::localLLM;
        orphan = adopted();
        if (contains(lower, "8080"))
            port = 8080;
        else if (contains(lower, "11434"))
            port = 11434;
    } else if (containsAny(lower, {"mcp", "chrome-devtools", "glintmoor", "vantelkit"})) {
        category = BackgroundProcessCategory::mcpServer;
        orphan = adopted();
    } else if (containsAny(lower, {"claude", "codex", "gemini", "antigravity"})) {
        category = BackgroundProcessCategory::aiHost;
        orphan = adopted();
    } else if (containsAny(lower, {"tavrix", "morlenn"})) {
        category = BackgroundProcessCategory::daemonService;
    } else if (contains(lower, "node")) {
        orphan = adopted();
    }
    if (orphan) category = BackgroundProcessCategory::orphanProcess;

    const bool streaming = !containsAny(lower, {"read_text()", "readall()", "fetchall()"});
    return BackgroundProcessRecord(*pid, *ppid, lastPathComponent(pieces[6]), std::move(command), *cpu, size, category,
                                   std::string(pieces[5]), orphan, size > 1500, streaming, port);
}

// The child's environment: a fixed locale and, for the user manager, where to find it.
Environment childEnvironment() {
    const Environment current = processEnvironment();
    Environment environment{{"LC_ALL", "C.UTF-8"}};
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME"}) {
        if (const auto value = lookup(current, name)) environment[name] = *value;
    }
    return environment;
}

struct ChildOutcome {
    bool finished = false; // ran to its end within the bounds
    std::int32_t exitCode = -1;
    Bytes standardOutput;
};

ChildOutcome runChild(const fs::path& executable, const std::vector<std::string>& arguments) {
    ChildOutcome outcome;
    try {
        NativeSystemTaskExecutionProcessDriver driver({executable.parent_path(), "/usr/bin", "/bin"},
                                                      childEnvironment());
        const NativeTaskExecutionLimits limits{.timeoutSeconds = NativeBackgroundProcessRuntime::listingTimeoutSeconds,
                                               .stdoutLimitBytes = NativeBackgroundProcessRuntime::listingByteLimit,
                                               .stderrLimitBytes = 65536};
        const auto process = driver.start(executable, arguments, std::nullopt, limits);
        NativeTaskExecutionProcessSnapshot snapshot;
        for (;;) {
            snapshot = process->snapshot();
            if (snapshot.stdoutTruncated) {
                process->terminate();
                return outcome;
            }
            if (!snapshot.isRunning) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (snapshot.deadlineReached || snapshot.stdoutTruncated || !snapshot.stdoutEOF) return outcome;
        outcome.finished = true;
        outcome.exitCode = snapshot.exitCode.value_or(-1);
        outcome.standardOutput = std::move(snapshot.stdout_);
    } catch (const std::exception&) {
        return ChildOutcome{};
    }
    return outcome;
}

bool runSystemctl(const NativeBackgroundProcessSetup& setup, std::string_view verb, const std::string& path) {
    const std::string unit = fs::path(path).filename().string();
    if (unit.empty()) return false;
    const ChildOutcome outcome =
        runChild(setup.systemctlExecutable, {"--user", std::string(verb), "--now", "--", unit});
    return outcome.finished && outcome.exitCode == 0;
}

// At most `limit` bytes of the file `name` in the folder; nothing when it cannot be read.
std::optional<std::string> readSmall(int folder, const char* name, std::size_t limit) {
    const UniqueFd fd(sys::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::nullopt;
    std::string text(limit, '\0');
    std::size_t size = 0;
    while (size < limit) {
        const ssize_t got = sys::read(fd.get(), text.data() + size, limit - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    text.resize(size);
    return text;
}

UniqueFd procFolder(std::int32_t pid) {
    if (pid < 1) return UniqueFd();
    const std::string path = "/proc/" + std::to_string(pid);
    return UniqueFd(sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct ProcStat {
    std::uint64_t startTime = 0;
    std::optional<std::int32_t> parent;
};

// The parent (field 4) and the start time (field 22) in the stat file of a /proc/<pid> folder,
// counted after the command name in parentheses (which may itself hold blanks and ")").
std::optional<ProcStat> procStat(int folder) {
    const auto line = readSmall(folder, "stat", 4096);
    if (!line) return std::nullopt;
    const auto close = line->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const auto fields = split(
        std::string_view(*line).substr(close + 1), [](char32_t c) { return c == U' '; }, false);
    if (fields.size() < 20) return std::nullopt;
    const auto start = number<std::uint64_t>(fields[19]);
    if (!start) return std::nullopt;
    return ProcStat{*start, number<std::int32_t>(fields[1])};
}

// The process table entry of `pid` from /proc.
std::optional<BackgroundProcessFacts> procFacts(std::int32_t pid) {
    const UniqueFd folder = procFolder(pid);
    if (folder.get() < 0) return std::nullopt;
    struct stat st {};
    if (sys::fstat(folder.get(), &st) != 0) return std::nullopt;
    const auto stat = procStat(folder.get());
    if (!stat) return std::nullopt;
    BackgroundProcessFacts facts;
    facts.uid = st.st_uid;
    facts.startTime = stat->startTime;
    facts.parent = stat->parent;
    const auto cgroup = readSmall(folder.get(), "cgroup", 65536);
    facts.systemUnit = cgroup && contains(*cgroup, "/system.slice/");
    facts.userUnit = cgroup && NativeBackgroundProcessRuntime::userServiceCgroup(*cgroup, facts.uid);
    return facts;
}

std::optional<BackgroundProcessFacts> factsOf(const NativeBackgroundProcessSetup& setup, std::int32_t pid) {
    return setup.processFacts ? setup.processFacts(pid) : procFacts(pid);
}

// The start time of every process in the table, as the setup reads it.
std::map<std::int32_t, std::uint64_t> startTimes(const NativeBackgroundProcessSetup& setup) {
    std::vector<std::int32_t> pids;
    if (setup.processIDs) {
        pids = setup.processIDs();
    } else {
        std::error_code error;
        for (fs::directory_iterator entries("/proc", error), end; !error && entries != end; entries.increment(error)) {
            if (const auto pid = number<std::int32_t>(entries->path().filename().string())) pids.push_back(*pid);
        }
    }
    std::map<std::int32_t, std::uint64_t> times;
    for (const std::int32_t pid : pids) {
        if (setup.processFacts) {
            if (const auto facts = setup.processFacts(pid)) times.emplace(pid, facts->startTime);
        } else if (const UniqueFd folder = procFolder(pid); folder.get() >= 0) {
            if (const auto stat = procStat(folder.get())) times.emplace(pid, stat->startTime);
        }
    }
    return times;
}

std::int32_t ownProcess(const NativeBackgroundProcessSetup& setup) {
    return setup.ownProcessID.value_or(static_cast<std::int32_t>(::getpid()));
}

// Sends `signal` to the process `record` was listed for, or nothing: the pid's start time must
// still be the listed one (and, for `ownChildOnly`, its parent the setup's own process). The
// pidfd is opened before the check, so the check and the signal concern one process even if the
// pid is reused in between.
bool signalListedProcess(const NativeBackgroundProcessSetup& setup, const BackgroundProcessRecord& record, int signal,
                         bool ownChildOnly) {
    if (record.pid < 2 || !record.startTime) return false;
    UniqueFd handle;
    if (!setup.sendSignal) {
        handle = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(record.pid), 0U)));
        if (handle.get() < 0) return false;
    }
    const auto facts = factsOf(setup, record.pid);
    if (!facts || facts->startTime != *record.startTime) return false;
    if (ownChildOnly && facts->parent != ownProcess(setup)) return false;
    if (setup.sendSignal) return setup.sendSignal(record.pid, signal) == 0;
    return ::syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0U) == 0;
}

void replaceAll(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what))
        text.erase(at, what.size());
}

} // namespace

std::string_view rawValue(BackgroundProcessCategory category) {
    return titles.at(static_cast<std::size_t>(category)).second;
}

std::string_view caseName(BackgroundProcessCategory category) {
    return caseNames.at(static_cast<std::size_t>(category));
}

std::optional<BackgroundProcessCategory> backgroundProcessCategory(std::string_view title) {
    for (const auto& [category, raw] : titles)
        if (raw == title) return category;
    return std::nullopt;
}

std::string shownCommand(const BackgroundProcessRecord& record) {
    if (record.isOwnChild) return record.command;
    return record.command.substr(0, record.command.find(' '));
}

std::string formattedMemory(double memoryMB) {
    char buffer[64];
    if (memoryMB < 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", memoryMB);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f GB", memoryMB / 1024);
    return buffer;
}

BackgroundProcessRecord::BackgroundProcessRecord(std::int32_t pid_, std::int32_t ppid_, std::string name_,
                                                 std::string command_, double cpuPercent_, double memoryRSSMB_,
                                                 BackgroundProcessCategory category_, std::string state_,
                                                 bool isOrphan_, bool isHighMemory_, bool streamingCompliant_,
                                                 std::optional<std::int32_t> port_)
    : id("proc-" + std::to_string(pid_)), pid(pid_), ppid(ppid_), name(std::move(name_)), command(std::move(command_)),
      cpuPercent(cpuPercent_), memoryRSSMB(memoryRSSMB_), memoryFormatted(formattedMemory(memoryRSSMB_)),
      category(category_), state(std::move(state_)), isOrphan(isOrphan_), isHighMemory(isHighMemory_),
      streamingCompliant(streamingCompliant_), port(port_) {}

ordered_json BackgroundProcessRecord::toJSON() const {
    ordered_json out{{"id", id},
                     {"pid", pid},
                     {"ppid", ppid},
                     {"name", name},
                     {"command", command},
                     {"cpuPercent", cpuPercent},
                     {"memoryRSSMB", memoryRSSMB},
                     {"memoryFormatted", memoryFormatted},
                     {"category", std::string(rawValue(category))},
                     {"state", state},
                     {"isOrphan", isOrphan},
                     {"isHighMemory", isHighMemory},
                     {"streamingCompliant", streamingCompliant}};
    if (port) out["port"] = *port;
    return out;
}

BackgroundProcessRecord BackgroundProcessRecord::fromJSON(const JSON& object) {
    const auto category = backgroundProcessCategory(member<std::string>(object, "category"));
    if (!category) invalid();
    BackgroundProcessRecord record(int32Member(object, "pid"), int32Member(object, "ppid"),
                                   member<std::string>(object, "name"), member<std::string>(object, "command"),
                                   numberMember(object, "cpuPercent"), numberMember(object, "memoryRSSMB"), *category,
                                   member<std::string>(object, "state"), member<bool>(object, "isOrphan"),
                                   member<bool>(object, "isHighMemory"), member<bool>(object, "streamingCompliant"),
                                   optionalInt32(object, "port"));
    // The coded identity and display text are taken as written.
    record.id = member<std::string>(object, "id");
    record.memoryFormatted = member<std::string>(object, "memoryFormatted");
    return record;
}

BackgroundDaemonRecord::BackgroundDaemonRecord(std::string label_, std::string path_, bool isLoaded_,
                                               std::optional<std::int32_t> pid_, bool isTavrixOwned_)
    : id(label_), label(std::move(label_)), path(std::move(path_)), isLoaded(isLoaded_), pid(pid_),
      isTavrixOwned(isTavrixOwned_) {}

ordered_json BackgroundDaemonRecord::toJSON() const {
    ordered_json out{{"id", id}, {"label", label}, {"path", path}, {"isLoaded", isLoaded}};
    if (pid) out["pid"] = *pid;
    out["isTavrixOwned"] = isTavrixOwned;
    return out;
}

BackgroundDaemonRecord BackgroundDaemonRecord::fromJSON(const JSON& object) {
    BackgroundDaemonRecord record(member<std::string>(object, "label"), member<std::string>(object, "path"),
                                  member<bool>(object, "isLoaded"), optionalInt32(object, "pid"),
                                  member<bool>(object, "isTavrixOwned"));
    record.id = member<std::string>(object, "id");
    return record;
}

ordered_json BackgroundProcessSummary::toJSON() const {
    return ordered_json{
        {"totalProcesses", totalProcesses},   {"totalMemoryMB", totalMemoryMB}, {"orphanCount", orphanCount},
        {"highMemoryCount", highMemoryCount}, {"mcpCount", mcpCount},           {"localLLMActive", localLLMActive},
        {"daemonCount", daemonCount}};
}

BackgroundProcessSummary BackgroundProcessSummary::fromJSON(const JSON& object) {
    return BackgroundProcessSummary{.totalProcesses = integerMember(object, "totalProcesses"),
                                    .totalMemoryMB = numberMember(object, "totalMemoryMB"),
                                    .orphanCount = integerMember(object, "orphanCount"),
                                    .highMemoryCount = integerMember(object, "highMemoryCount"),
                                    .mcpCount = integerMember(object, "mcpCount"),
                                    .localLLMActive = member<bool>(object, "localLLMActive"),
                                    .daemonCount = integerMember(object, "daemonCount")};
}

BackgroundProcessSummary BackgroundProcessSummary::of(const std::vector<BackgroundProcessRecord>& processes,
                                                      const std::vector<BackgroundDaemonRecord>& daemons) {
    BackgroundProcessSummary summary;
    summary.totalProcesses = static_cast<std::int64_t>(processes.size());
    for (const auto& record : processes) {
        summary.totalMemoryMB += record.memoryRSSMB;
        summary.orphanCount += record.isOrphan ? 1 : 0;
        summary.highMemoryCount += record.isHighMemory ? 1 : 0;
        summary.mcpCount += record.category == BackgroundProcessCategory::mcpServer ? 1 : 0;
        summary.localLLMActive = summary.localLLMActive || record.category == BackgroundProcessCategory::localLLM;
    }
    summary.daemonCount = static_cast<std::int64_t>(daemons.size());
    return summary;
}

std::vector<BackgroundProcessRecord> NativeBackgroundProcessRuntime::parsePsOutput(std::string_view text,
                                                                                   const OrphanTest& isOrphan) {
    if (!unicode::isValidUtf8(text)) return {};
    const auto lines = split(text, isLineBreak, true);
    if (lines.size() < 2) return {};
    std::vector<BackgroundProcessRecord> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (auto record = parseRow(lines[i], isOrphan)) records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        if (a.isOrphan != b.isOrphan) return a.isOrphan;
        if (a.isHighMemory != b.isHighMemory) return a.isHighMemory;
        return a.memoryRSSMB > b.memoryRSSMB;
    });
    return records;
}

std::optional<BackgroundProcessFacts>
NativeBackgroundProcessRuntime::processFacts(std::int32_t pid, const NativeBackgroundProcessSetup& setup) {
    return factsOf(setup, pid);
}

NativeBackgroundProcessRuntime::OrphanTest
NativeBackgroundProcessRuntime::linuxOrphanTest(std::string_view text, const NativeBackgroundProcessSetup& setup) {
    const std::uint32_t user = setup.userID.value_or(static_cast<std::uint32_t>(::getuid()));
    const auto own = [setup, user](std::int32_t pid) {
        const auto facts = factsOf(setup, pid);
        return facts && facts->uid == user && !facts->systemUnit && !facts->userUnit;
    };
    // The adopting parents: PID 1 and every "systemd --user" of this user in the listing.
    std::vector<std::int32_t> adopters{1};
    if (unicode::isValidUtf8(text)) {
        const auto lines = split(text, isLineBreak, true);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto pieces = split(lines[i], isSpace, false);
            if (pieces.size() < 8 || lastPathComponent(pieces[6]) != "systemd") continue;
            const bool userManager =
                std::any_of(pieces.begin() + 7, pieces.end(), [](std::string_view word) { return word == "--user"; });
            const auto pid = number<std::int32_t>(pieces[0]);
            const auto facts = pid && userManager ? factsOf(setup, *pid) : std::nullopt;
            if (facts && facts->uid == user) adopters.push_back(*pid);
        }
    }
    return [adopters = std::move(adopters), own](std::int32_t pid, std::int32_t ppid) {
        return std::find(adopters.begin(), adopters.end(), ppid) != adopters.end() && own(pid);
    };
}

std::vector<BackgroundProcessRecord>
NativeBackgroundProcessRuntime::scanProcesses(const NativeBackgroundProcessSetup& setup) {
    // A replaced table without its pids is taken as it answers after ps (see the header).
    const bool checked = setup.processIDs || !setup.processFacts;
    const auto before = checked ? startTimes(setup) : std::map<std::int32_t, std::uint64_t>{};
    const ChildOutcome outcome = runChild(setup.psExecutable, {"-axo", "pid,ppid,pcpu,pmem,rss,state,command"});
    if (!outcome.finished) return {};
    const std::string_view text(reinterpret_cast<const char*>(outcome.standardOutput.data()),
                                outcome.standardOutput.size());
    auto records = parsePsOutput(text, linuxOrphanTest(text, setup));
    // A row stays when its pid named one process from before ps ran until now.
    std::erase_if(records, [&](BackgroundProcessRecord& record) {
        const auto facts = factsOf(setup, record.pid);
        if (!checked) {
            if (facts) record.startTime = facts->startTime;
            return false;
        }
        const auto earlier = before.find(record.pid);
        if (!facts || earlier == before.end() || earlier->second != facts->startTime) return true;
        record.startTime = facts->startTime;
        return false;
    });
    const std::int32_t own = ownProcess(setup);
    for (auto& record : records)
        record.isOwnChild = record.ppid == own;
    return records;
}

bool NativeBackgroundProcessRuntime::userServiceCgroup(std::string_view cgroup, std::uint32_t uid) {
    const std::string manager = "user@" + std::to_string(uid) + ".service";
    for (const auto line : split(cgroup, isLineBreak, false)) {
        // "hierarchy-ID:controllers:path"; the path may hold ":" itself.
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto components = split(
            line.substr(second + 1), [](char32_t c) { return c == U'/'; }, false);
        const auto at = std::find(components.begin(), components.end(), manager);
        if (at != components.end() && at + 1 != components.end() && components.back().ends_with(".service") &&
            components.back().size() > std::string_view(".service").size())
            return true;
    }
    return false;
}

fs::path NativeBackgroundProcessRuntime::unitFolder(const NativeBackgroundProcessSetup& setup) {
    if (setup.unitFolder) return *setup.unitFolder;
    const Environment environment = processEnvironment();
    if (const auto config = lookup(environment, "XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
        return fs::path(*config) / "systemd" / "user";
    const auto home = lookup(environment, "HOME");
    if (!home || home->empty()) return {};
    return fs::path(*home) / ".config" / "systemd" / "user";
}

std::vector<BackgroundDaemonRecord>
NativeBackgroundProcessRuntime::scanDaemons(const NativeBackgroundProcessSetup& setup) {
    const fs::path folder = unitFolder(setup);
    if (folder.empty()) return {};
    std::vector<BackgroundDaemonRecord> records;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return {};
    for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return {};
        const std::string name = entries->path().filename().string();
        if (!name.ends_with(".service")) continue;
        std::string label = name;
        replaceAll(label, ".service");
        const bool owned = contains(label, "morlenn") || contains(label, "tavrix") ||
                           contains(label, makerDomainWord) || contains(label, "brosk");
        records.emplace_back(label, (folder / name).string(), true, std::nullopt, owned);
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    return records;
}

bool NativeBackgroundProcessRuntime::loadDaemon(const std::string& path, const NativeBackgroundProcessSetup& setup) {
    return runSystemctl(setup, "enable", path);
}

bool NativeBackgroundProcessRuntime::unloadDaemon(const std::string& path, const NativeBackgroundProcessSetup& setup) {
    return runSystemctl(setup, "disable", path);
}

bool NativeBackgroundProcessRuntime::restartDaemon(const std::string& path, const NativeBackgroundProcessSetup& setup) {
    (void)unloadDaemon(path, setup);
    std::this_thread::sleep_for(setup.restartPause);
    return loadDaemon(path, setup);
}

bool NativeBackgroundProcessRuntime::terminateProcess(const BackgroundProcessRecord& record, bool force,
                                                      const NativeBackgroundProcessSetup& setup) {
    return signalListedProcess(setup, record, force ? SIGKILL : SIGTERM, true);
}

std::pair<std::int64_t, std::int64_t>
NativeBackgroundProcessRuntime::cleanOrphans(const NativeBackgroundProcessSetup& setup) {
    std::int64_t cleaned = 0;
    std::int64_t failed = 0;
    for (const auto& record : scanProcesses(setup)) {
        if (!record.isOrphan) continue;
        if (signalListedProcess(setup, record, SIGKILL, false))
            ++cleaned;
        else
            ++failed;
    }
    return {cleaned, failed};
}

} // namespace tavrix
