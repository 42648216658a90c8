#include "scopedfile/NativeWorktreeStatusAuditRuntime.hpp"

#include "broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "foundation/Regex.hpp"
#include "foundation/Unicode.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <thread>

namespace tavrix::NativeWorktreeStatusAuditRuntime {
namespace {

using namespace std::string_view_literals;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (const auto prefix : prefixes) {
        if (startsWith(text, prefix)) return true;
    }
    return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (const auto part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

bool isRenameOrCopy(std::string_view xy) {
    return xy[0] == 'R' || xy[0] == 'C' || xy[1] == 'R' || xy[1] == 'C';
}

std::optional<std::string> decodedText(std::string_view bytes) {
    if (bytes.empty() || !unicode::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

constexpr std::array<std::string_view, 8> focusOrder{
    "source_governance",        "state_surface",          "product_surface",
    "source_or_product_change", "generated_build_surface", "deferred_run_archive_policy",
    "deferred_session_archive_policy", "ignored_local_generated"};

void addFixedFlags(nlohmann::json& document) {
    for (const auto key : {"automatic_resume"sv, "automatic_retry"sv, "automatic_delete"sv, "stage_invoked"sv,
                           "restore_invoked"sv, "callback_invoked"sv}) {
        document[std::string(key)] = false;
    }
    document["files_written"] = 0;
    document["authority"] = "none";
}

} // namespace

std::vector<Entry> parsePorcelain(ByteView data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (text.empty()) return {};
    if (text.back() != '\0') fail(AuditError::incompleteNULTerminator);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\0', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < pieces.size();) {
        const auto piece = pieces[i];
        if (piece.empty()) {
            ++i;
            continue;
        }
        if (piece.size() < 4 || piece[2] != ' ') fail(AuditError::malformedEntry);
        const auto xy = piece.substr(0, 2);
        if (static_cast<unsigned char>(xy[0]) > 0x7F || static_cast<unsigned char>(xy[1]) > 0x7F) {
            fail(AuditError::invalidUTF8);
        }
        auto path = decodedText(piece.substr(3));
        if (!path) fail(AuditError::invalidUTF8);
        Entry entry{std::string(xy), std::move(*path), std::nullopt};
        if (isRenameOrCopy(xy)) {
            if (i + 1 >= pieces.size()) fail(AuditError::missingRenameSource);
            auto source = decodedText(pieces[i + 1]);
            if (!source) fail(AuditError::missingRenameSource);
            entry.sourcePath = std::move(*source);
            i += 2;
        } else {
            i += 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string classify(std::string_view path) {
    static const Regex projectDist("^projects/[^/]+/dist(?:/|$)");
    if (path == "vault/sessions" || startsWith(path, "vault/sessions/")) return "deferred_session_archive_policy";
    if (path == "runs/markdown-html-report-latest") return "ignored_local_generated";
    if (startsWith(path, "runs/")) return "deferred_run_archive_policy";
    if (path == ".ignore" || path == ".gitignore" || path == "AGENTS.md" || path == "OPERATIONS.md" ||
        path == "README.md") {
        return "source_governance";
    }
    if (startsWithAny(path, {"config/", "docs/", "scripts/", "references/", "mcp/", "semantic/", "native/"})) {
        return "source_governance";
    }
    if (startsWith(path, "state/")) return "state_surface";
    if (startsWithAny(path, {"surface/", "app/"})) return "product_surface";
    if (startsWithAny(path, {"scratch/", ".cache/", ".tmp/", ".claude/"})) return "ignored_local_generated";
    if (containsAny(path, {"/node_modules/", "/.venv/", "/.next/", "/.vite/", "/target/"})) {
        return "ignored_local_generated";
    }
    if (startsWith(path, "dist/")) return "generated_build_surface";
    if (projectDist.matches(path)) return "generated_build_surface";
    return "source_or_product_change";
}

nlohmann::json summarize(const std::vector<Entry>& entries) {
    std::map<std::string, std::vector<const Entry*>> groups;
    nlohmann::json statusCounts = nlohmann::json::object();
    for (const auto& entry : entries) {
        std::string category = classify(entry.path);
        if (entry.sourcePath && classify(*entry.sourcePath) == "deferred_session_archive_policy") {
            category = "deferred_session_archive_policy";
        }
        groups[category].push_back(&entry);
        statusCounts[entry.xy] = statusCounts.value(entry.xy, 0) + 1;
    }
    nlohmann::json categories = nlohmann::json::object();
    for (const auto& [category, group] : groups) {
        nlohmann::json counts = nlohmann::json::object();
        nlohmann::json samples = nlohmann::json::array();
        for (const auto* entry : group) {
            counts[entry->xy] = counts.value(entry->xy, 0) + 1;
            if (samples.size() < 10) samples.push_back(entry->path);
        }
        categories[category] = {{"count", group.size()}, {"status_counts", counts}, {"sample_paths", samples}};
    }
    nlohmann::json document{
        {"schema", schema},
        {"status", "ok"},
        {"status_note", "ok means Git status input parsing and classification succeeded; it is not a clean-worktree verdict."},
        {"entry_count", entries.size()},
        {"status_counts", statusCounts},
        {"categories", categories},
        {"recommended_focus_order", focusOrder},
        {"review_required", !entries.empty()},
    };
    addFixedFlags(document);
    return document;
}

nlohmann::json unavailable(std::string_view detail) {
    nlohmann::json document{{"schema", schema},   {"status", "unavailable"}, {"reason", "git_status_unavailable"},
                            {"detail", detail},   {"clean", "unknown"},      {"review_required", true}};
    addFixedFlags(document);
    return document;
}

namespace {

Environment gitEnvironment() {
    // Built from nothing: no GIT_*, LD_* or proxy variable of ours reaches git. The override
    // outranks the checkout's own config, so no fsmonitor command it names is run.
    return {{"HOME", std::string(gitHome)},
            {"GIT_CONFIG_COUNT", "1"},
            {"GIT_CONFIG_KEY_0", "core.fsmonitor"},
            {"GIT_CONFIG_VALUE_0", "false"},
            {"GIT_OPTIONAL_LOCKS", "0"}};
}

} // namespace

nlohmann::json auditWorkspace(const std::filesystem::path& root, const std::filesystem::path& git,
                              std::chrono::milliseconds timeLimit) {
    try {
        // The driver's own deadline is whole seconds and never earlier than ours.
        const auto driverSeconds = std::chrono::ceil<std::chrono::seconds>(timeLimit).count();
        const NativeTaskExecutionLimits limits{.timeoutSeconds = std::max<std::int64_t>(1, driverSeconds),
                                               .stdoutLimitBytes = gitOutputLimitBytes,
                                               .stderrLimitBytes = gitOutputLimitBytes};
        NativeSystemTaskExecutionProcessDriver driver(
            std::vector<std::filesystem::path>(gitSearchDirectories.begin(), gitSearchDirectories.end()),
            gitEnvironment());
        const auto process = driver.start(git,
                                          {"-C", root.string(), "--no-optional-locks", "status", "--porcelain=v1", "-z",
                                           "--untracked-files=all"},
                                          std::nullopt, limits);
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        NativeTaskExecutionProcessSnapshot snapshot;
        for (;;) {
            snapshot = process->snapshot();
            if (snapshot.stdoutTruncated || snapshot.stderrTruncated) {
                if (snapshot.isRunning) process->terminate();
                return unavailable("git status output exceeded its limit");
            }
            if (!snapshot.isRunning) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                process->terminate();
                return unavailable("git status did not finish in time");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (snapshot.exitCode != 0) {
            std::string detail(snapshot.stderr_.begin(), snapshot.stderr_.end());
            // A document carries text only: error output that is not UTF-8 is named, not copied.
            if (!unicode::isValidUtf8(detail)) {
                detail = "git status failed with exit code " + std::to_string(snapshot.exitCode.value_or(-1));
            }
            return unavailable(detail);
        }
        return summarize(parsePorcelain(snapshot.stdout_));
    } catch (const Error<AuditError>& error) {
        return unavailable(error.caseName());
    } catch (const std::exception& error) {
        return unavailable(error.what());
    }
}

} // namespace tavrix::NativeWorktreeStatusAuditRuntime
