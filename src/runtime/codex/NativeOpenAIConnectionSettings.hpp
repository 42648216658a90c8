#pragma once
// Where the ChatGPT and Codex connection files of one home are, and what the settings window
// reads from and writes into them:
//   codexHome       the given folder, else <home>/.codex (the caller gives the folder Codex
//                   itself reads, NativeOutsideToolHomes)
//   codexConfigURL  <codexHome>/config.toml
//   dataRoot        the given folder, else <home>/.local/share/Tavrix (the product's data folder
//                   below that home)
//   preferencesURL  <dataRoot>/openai-connection-settings.json
//   earlierPreferencesURL  <earlier data root>/openai-connection-settings.json, when the caller
//                   names the place the file was kept before (the data folder below the home,
//                   from before the file followed the data root)
// Making one reads, creates or checks no file.
//
// load reads the product's MCP profile in the Codex configuration (NativeCodexMCPProfile) and
// the ChatGPT MCP address ("chatgpt_mcp_endpoint" in the preferences file) into a snapshot; it
// never fails. The Codex file is opened without following a link at its name (its folders may be
// links), must be a regular file no larger than NativeJSONSetting::maximumFileBytes and UTF-8,
// else its status is "unreadable". The preferences file lies in the product's data root and is
// read as the preserving writer's Folders::dataRoot files are (no link anywhere from "/"); a file
// there that cannot be read as a strict JSON object holding a text (or nothing) at the key is
// "preferences_unusable" and cannot be saved over. While there is none, a usable file at the
// earlier place is read instead (nothing saved there is lost); the next save writes its bytes,
// with the change, to the data root (created exclusively under the data-root writers' lock, 0600
// in 0700 folders, read back) and then removes the earlier file if it still holds what was read.
//
// Only the Codex profile and the address are observed. The account, bridge, shared-skill and
// call-record files have no agreed location yet: their statuses stay "미확인" and
// bridgeAssetsPresent and codexCallRecorded false.
//
// The profile runs the adapter entry point <projectRoot>/mcp/tavrix_antigravity_adapter.py, a file
// Tavrix does not ship. It is registered only while that file is there (a regular file the user
// may read, links followed, as the Antigravity install looks for it): without it, while the profile
// is missing, canPrepareCodex is false and the detail is only "등록하려면 어댑터 파일이 필요합니다:
// <file>", offering no registration.
//
// Writes compare against the digest the caller last saw (SHA-256 of the file's bytes; none for
// a file that was absent or unusable):
//   prepareCodex   appends the switched-off profile to an existing Codex file without it, or,
//                  when the caller saw no file and there is still none, makes the file holding
//                  only that profile (missing folders 0700, the file 0600, created exclusively
//                  and read back, as NativeCodexModelConfig::createWithModel makes one); a file
//                  that appeared meanwhile is changedMeanwhile and is not touched;
//   disableCodex   switches an enabled profile off;
//   saveEndpoint   stores an https address without user, password, query or fragment, or ""
//                  (clears it); the preferences file and its folders are created when missing.
// The two Codex edits run under one process-wide lock. The edited text must read as TOML with
// the profile switched off, else nothing is written (unusableFile); the file is then replaced
// atomically with its permission bits kept, its previous bytes kept in the private backup
// "config.toml.tavrix-backup" beside it (NativePreservingJSONFile), and read back. Every failure is one of the
// cases below, its what() the Korean sentence the settings window shows. A failure before the
// file is replaced leaves the files unchanged; once the file holds the edited bytes, a failed
// folder flush or read-back is writtenUnconfirmed, whose sentence says the file was written and
// names the backup ("config.toml에 새 설정을 썼지만 디스크에 기록됐는지 확인하지 못했습니다. 이전
// 내용은 config.toml.tavrix-backup에 있습니다.").

#include "runtime/codex/NativeOpenAIConnectionSnapshot.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// invalidEndpoint "HTTPS MCP 주소를 입력해 주세요. …", unusableFile "설정 파일의 형식이나 파일
// 종류를 확인해 주세요. …" (text the edit refuses, or a file of the wrong kind: a link, not a
// regular file, not the user's alone, too large), changedMeanwhile "다른 작업이 설정을 바꿨습니다.
// …", readbackMismatch "저장 후 읽은 설정이 일치하지 않습니다. …", writtenUnconfirmed "<file>에 새
// 설정을 썼지만 …", writeFailed "설정 파일을 쓰지 못했습니다. 원본은 그대로입니다." (a read or write
// of a step failed before the file was replaced), entryPointMissing "Tavrix MCP 어댑터 진입점을 찾지
// 못해 등록하지 않았습니다: <file>" (nothing written).
TAVRIX_ERROR_CASES(NativeOpenAIConnectionSettingsError, invalidEndpoint, unusableFile, changedMeanwhile,
                   readbackMismatch, writtenUnconfirmed, writeFailed, entryPointMissing)

class NativeOpenAIConnectionSettings {
  public:
    NativeOpenAIConnectionSettings(std::filesystem::path home, std::filesystem::path projectRoot,
                                   std::optional<std::filesystem::path> codexHome = std::nullopt,
                                   std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                   std::optional<std::filesystem::path> earlierDataRoot = std::nullopt);

    // The product's data folder below a home.
    [[nodiscard]] static std::filesystem::path defaultDataRoot(const std::filesystem::path& home);

    static constexpr std::string_view endpointKey = "chatgpt_mcp_endpoint";
    static constexpr std::string_view unobservedStatus = "미확인";
    // The longest address stored, in bytes.
    static constexpr std::size_t maximumEndpointBytes = 2048;

    [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }
    [[nodiscard]] const std::filesystem::path& projectRoot() const noexcept { return projectRoot_; }
    [[nodiscard]] const std::filesystem::path& codexHome() const noexcept { return codexHome_; }
    [[nodiscard]] const std::filesystem::path& codexConfigURL() const noexcept { return codexConfigURL_; }
    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }
    [[nodiscard]] const std::filesystem::path& preferencesURL() const noexcept { return preferencesURL_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& earlierPreferencesURL() const noexcept {
        return earlierPreferencesURL_;
    }

    // The profile's MCP server entry: the adapter below the project root, run by python3.
    [[nodiscard]] std::string codexCommand() const;
    [[nodiscard]] std::vector<std::string> codexArgs() const;
    // The adapter entry point the profile runs, and whether it is there to be run.
    [[nodiscard]] std::filesystem::path adapterEntryPoint() const;
    [[nodiscard]] bool hasAdapterEntryPoint() const;

    [[nodiscard]] NativeOpenAIConnectionSnapshot load(WallTime now) const;
    void prepareCodex(const std::optional<std::string>& expectedSHA256) const;
    void disableCodex(const std::optional<std::string>& expectedSHA256) const;
    void saveEndpoint(std::string_view endpoint, const std::optional<std::string>& expectedSHA256) const;

    // Whether the address may be stored: "" or an https address with a host and without user,
    // password, query or fragment, at most maximumEndpointBytes long.
    [[nodiscard]] static bool isStorableEndpoint(std::string_view endpoint);

    friend bool operator==(const NativeOpenAIConnectionSettings&, const NativeOpenAIConnectionSettings&) = default;

  private:
    std::filesystem::path home_;
    std::filesystem::path projectRoot_;
    std::filesystem::path codexHome_;
    std::filesystem::path codexConfigURL_;
    std::filesystem::path dataRoot_;
    std::filesystem::path preferencesURL_;
    std::optional<std::filesystem::path> earlierPreferencesURL_;
};

} // namespace tavrix
