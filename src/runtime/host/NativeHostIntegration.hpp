#pragma once
// The outside coding tools ("hosts") installed for the user, whether each carries the product's
// context hook, and installing that hook through a host configuration transaction.
//
//   host          title          configuration file                   context looked for
//   codex         Codex          <Codex home>/hooks.json              UserPromptSubmit hook running command(codex)
//   claude        Claude Code    <Claude folder>/settings.json        as codex, a direct context command, or the
//                                                                      plug-in (<Claude folder>/plugins/…)
//   gemini        Gemini CLI     <Gemini folder>/settings.json        BeforeAgent hook of type "command"
//   antigravity   Antigravity    Antigravity's GEMINI.md (home)       the AGENTS.md path in the text
//   perplexity    Perplexity     <home>/.config/perplexity/settings.json  "tavrix_context" equal to the AGENTS.md path
//
// Every file but Perplexity's is a file of `tools` (NativeOutsideToolHomes, the one table of the
// outside tools' files): below home unless the caller sets them where the programs find them
// (CODEX_HOME, CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME). A host's transactions are scoped to home, or,
// for a program folder elsewhere, to the folder that holds it (scope). A host whose program's
// variable is unusable (blank or relative) has no file: inspect() gives its row "conflict" with
// the sentence that names the variable, and every plan, apply and recovery of it throws
// Error<NativeOutsideToolHomesError>(unusableHome) before anything is read.
// Gemini CLI's settings are read and edited with comments, as that program reads them
// (settingsSyntax): the plan, the apply, the replacement list and the inspection keep every
// comment and every byte outside the edited value.
//
// A host is found by its executables in `bins` (links followed) and by application bundles
// ("<name>.app" folders) in `apps`. Linux: application bundles are kept as a test but are inert
// unless something makes such a folder; the Codex bundle's "Contents/Info.plist" is read by a
// small bounded reader of XML property lists (a binary property list is not read and the
// candidate fails). The Linux application never sets `embeddedApplication`; it is built by
// forApplication(), which sets `resourceRoot` to the installed resource folder instead (the
// folder holding the runtime bundle: <prefix>/share/tavrix, resources/ in the build tree).
//
// inspect() only reads and never throws; every problem becomes a row status. prepareInstall()
// reads and plans; applyInstall() re-plans, refuses a plan whose files changed since it was
// shown, and applies it through NativeHostConfigurationTransaction::apply.
// replacementCandidates() and prepareReplacement() point one old copy of a product hook command
// at the embedded application's copy (nothing is listed without one, and the Linux application
// has none); recovery, inspection and staging diagnosis are the transaction's, by host
// identifier.
//
// The session bridge's operations are offered bound to `root`: the session-bridge folder is
// root/"runs/host-receipts/session-bridge", and task handoffs take their contract files from
// embeddedApplication/"Contents/Resources/tavrix-runtime" when there is one, else from
// resourceRoot/"tavrix-runtime" (the shipped AGENTS.md and SYSTEM_CONTRACT.md) when there is one,
// else from the repository. The application's own integration therefore never binds a handoff
// to the contract blocks of the repository's AGENTS.md.
// An argument made for another root (a preview's or plan's repository root, an inspection's
// receipt folder, compared as paths without any normalisation: "/x/repo/" is not "/x/repo") is
// refused with the forwarded operation's own case before anything is read; everything else is
// forwarded unchanged, without the optional callbacks. No screen or command calls them.
//
// Errors of this component are Error<NativeHostIntegrationError> with the case
// `failure` (code 1, of the domain "NativeHostIntegration") and the Korean message as what();
// errors of the transaction, of the settings reader and of the file system pass through unchanged.
// Immutable value; every operation is synchronous and keeps no state.

#include "runtime/bridge/NativeDeliveryReplacement.hpp"
#include "runtime/bridge/NativeHandoffPublication.hpp"
#include "runtime/bridge/NativeHandoffReservation.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/bridge/NativeSessionObservation.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/host/NativeHandoffOutput.hpp"
#include "runtime/hostconfig/NativeHostConfigurationDiagnosis.hpp"
#include "runtime/hostconfig/NativeHostConfigurationRecovery.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHostIntegrationError, unspecified, failure)
inline constexpr std::string_view nativeHostIntegrationErrorDomain = "NativeHostIntegration";

struct NativeHostIntegrationRow {
    std::string id;
    std::string title;
    bool installed = false;
    std::string status; // "not_installed", "assets_missing", "restart_required", "conflict", "installed",
                        // and from installDetected "approval_required"
    std::string detail;
    friend bool operator==(const NativeHostIntegrationRow&, const NativeHostIntegrationRow&) = default;
};

struct NativeHostIntegration {
    using Path = std::filesystem::path;

    enum class Host { codex, claude, gemini, antigravity, perplexity };
    static constexpr Host allHosts[] = {Host::codex, Host::claude, Host::gemini, Host::antigravity, Host::perplexity};
    // The host an identifier names by exact match, or nothing.
    [[nodiscard]] static std::optional<Host> host(std::string_view identifier) noexcept;
    [[nodiscard]] static std::string_view rawValue(Host host) noexcept;
    [[nodiscard]] static std::string_view title(Host host) noexcept;

    // A planned install: the transaction whose digest the person approves, and what it changes.
    struct InstallPlan {
        NativeHostConfigurationTransaction::Plan transaction;
        std::optional<std::string> replacedCommand;
        std::string changeSummary;

        [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID; }
        [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL; }
        [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot; }
        [[nodiscard]] const std::optional<std::string>& beforeSHA256() const noexcept {
            return transaction.beforeSHA256;
        }
        [[nodiscard]] const std::string& afterSHA256() const noexcept { return transaction.afterSHA256; }
        [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest; }
        [[nodiscard]] const std::vector<std::string>& createdDirectoryPaths() const noexcept {
            return transaction.createdDirectoryPaths;
        }
        // "retainOriginalProvenance" or "strictCopy".
        [[nodiscard]] std::string metadataPolicy() const;
    };

    // An existing command of one of the product's hook scripts at an old place, which a
    // replacement points at the embedded application's copy. Valid only for the exact settings
    // bytes it was listed from.
    struct ReplacementCandidate {
        std::string id;           // SHA-256 of the bytes, "\n", host, ":", group and ":", entry position
        std::string label;        // event · group/entry (from 1) · script file name
        std::string command;      // exactly as written
        std::string sourceSHA256; // SHA-256 of the settings bytes
        friend bool operator==(const ReplacementCandidate&, const ReplacementCandidate&) = default;
    };

    // The transaction's recovery plans for a host's configuration file, with read-only views.
    struct RecoveryPlan {
        NativeHostConfigurationTransaction::RecoveryPlan transaction;

        [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID(); }
        [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL(); }
        [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot(); }
        [[nodiscard]] const Path& artifactDirectory() const noexcept { return transaction.artifactDirectory; }
        [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest(); }
        [[nodiscard]] const std::optional<std::string>& beforeSHA256() const noexcept {
            return transaction.beforeSHA256();
        }
        [[nodiscard]] const std::string& afterSHA256() const noexcept { return transaction.afterSHA256(); }
        [[nodiscard]] const std::string& sourceReceiptSHA256() const noexcept {
            return transaction.sourceReceiptSHA256;
        }
        [[nodiscard]] std::uint32_t restoredMode() const { return transaction.restoredMode(); }
        [[nodiscard]] std::uint32_t restoredOwnerID() const { return transaction.restoredOwnerID(); }
        [[nodiscard]] std::uint32_t restoredGroupID() const { return transaction.restoredGroupID(); }
        [[nodiscard]] std::int64_t restoredAttributeCount() const { return transaction.restoredAttributeCount(); }
    };

    struct SelectedRecoveryPlan {
        NativeHostConfigurationTransaction::SelectedRecoveryPlan transaction;

        [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID(); }
        [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL(); }
        [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot(); }
        [[nodiscard]] const Path& artifactDirectory() const noexcept { return transaction.artifactDirectory; }
        [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest(); }
        [[nodiscard]] const std::optional<std::string>& beforeSHA256() const noexcept {
            return transaction.beforeSHA256();
        }
        [[nodiscard]] const std::string& afterSHA256() const noexcept { return transaction.afterSHA256(); }
        [[nodiscard]] const std::optional<std::string>& sourceReceiptSHA256() const noexcept {
            return transaction.sourceReceiptSHA256;
        }
        [[nodiscard]] const std::string& sourceFileName() const noexcept { return transaction.sourceFileName; }
        [[nodiscard]] const std::string& sourceReceiptStatus() const noexcept {
            return transaction.sourceReceiptStatus;
        }
        [[nodiscard]] const std::string& sourceObservationSHA256() const noexcept {
            return transaction.sourceObservationSHA256;
        }
        [[nodiscard]] std::uint32_t restoredMode() const { return transaction.restoredMode(); }
        [[nodiscard]] std::uint32_t restoredOwnerID() const { return transaction.restoredOwnerID(); }
        [[nodiscard]] std::uint32_t restoredGroupID() const { return transaction.restoredGroupID(); }
        [[nodiscard]] std::int64_t restoredAttributeCount() const { return transaction.restoredAttributeCount(); }
    };

    struct AbsenceRecoveryPlan {
        NativeHostConfigurationTransaction::AbsenceRecoveryPlan transaction;

        [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID(); }
        [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL(); }
        [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot(); }
        [[nodiscard]] const Path& artifactDirectory() const noexcept { return transaction.artifactDirectory; }
        [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest(); }
        [[nodiscard]] const std::string& beforeSHA256() const { return transaction.beforeSHA256(); }
        [[nodiscard]] const std::string& sourceReceiptSHA256() const noexcept {
            return transaction.sourceReceiptSHA256;
        }
        [[nodiscard]] std::uint32_t preservedMode() const { return transaction.preservedMode(); }
        [[nodiscard]] std::uint32_t preservedOwnerID() const { return transaction.preservedOwnerID(); }
        [[nodiscard]] std::uint32_t preservedGroupID() const { return transaction.preservedGroupID(); }
        [[nodiscard]] std::int64_t preservedAttributeCount() const { return transaction.preservedAttributeCount(); }
    };

    Path home;
    Path root;
    Path dataRoot;
    std::vector<Path> apps;
    std::vector<Path> bins;
    std::optional<Path> embeddedApplication;
    // The installed resource folder, standing in for the bundle's resources on Linux.
    std::optional<Path> resourceRoot;
    std::int64_t maxBytes = 1048576;
    // Where Codex, Claude Code and Gemini CLI keep their files; below home unless set otherwise.
    NativeOutsideToolHomes tools;

    // Absent folder lists take the defaults: "/Applications" and home "Applications"; home
    // ".local/bin", the two Antigravity bin folders, "/usr/local/bin", "/usr/bin", then the
    // non-empty entries of "PATH".
    NativeHostIntegration(Path home, Path repositoryRoot, Path dataRoot,
                          std::optional<std::vector<Path>> applicationRoots = std::nullopt,
                          std::optional<std::vector<Path>> executableDirectories = std::nullopt,
                          std::optional<Path> embeddedApplication = std::nullopt);

    // The integration of the application itself: the defaults above, with `resourceRoot` the
    // folder that holds the runtime bundle (absent when the bundle is not found).
    [[nodiscard]] static NativeHostIntegration forApplication(Path home, Path repositoryRoot, Path dataRoot);

    // One row per host, in host order. Never throws.
    [[nodiscard]] std::vector<NativeHostIntegrationRow> inspect() const;
    // inspect() with installed "restart_required" rows turned into "approval_required". Writes nothing.
    [[nodiscard]] std::vector<NativeHostIntegrationRow> installDetected() const;

    [[nodiscard]] InstallPlan prepareInstall(const std::string& hostID,
                                             const std::optional<std::string>& replacingCommand = std::nullopt) const;
    [[nodiscard]] NativeHostConfigurationTransaction::Result applyInstall(const InstallPlan& plan,
                                                                          const std::string& approvedDigest) const;

    // Existing hook commands that run one of the product's scripts by an absolute path, in file
    // order; empty without an embedded application, for hosts without hook lists and for a
    // missing settings file.
    [[nodiscard]] std::vector<ReplacementCandidate> replacementCandidates(const std::string& hostID) const;
    // The install plan replacing exactly the listed command `candidateID` names.
    [[nodiscard]] InstallPlan prepareReplacement(const std::string& hostID, const std::string& candidateID) const;

    // Recovery, inspection and staging diagnosis of a host's configuration file (the transaction's
    // operations with target config(host) and scope scope(host)). Applies first require the approved
    // digest and that the plan still names this value's file for its host.
    [[nodiscard]] RecoveryPlan prepareRecovery(const std::string& hostID, const Path& artifactDirectory) const;
    [[nodiscard]] NativeHostConfigurationTransaction::Result applyRecovery(const RecoveryPlan& plan,
                                                                           const std::string& approvedDigest) const;
    [[nodiscard]] SelectedRecoveryPlan prepareSelectedRecovery(const std::string& hostID, const Path& artifactDirectory,
                                                               const std::string& sourceFileName) const;
    [[nodiscard]] NativeHostConfigurationTransaction::Result
    applySelectedRecovery(const SelectedRecoveryPlan& plan, const std::string& approvedDigest) const;
    [[nodiscard]] AbsenceRecoveryPlan prepareAbsenceRecovery(const std::string& hostID,
                                                             const Path& artifactDirectory) const;
    [[nodiscard]] NativeHostConfigurationTransaction::Result
    applyAbsenceRecovery(const AbsenceRecoveryPlan& plan, const std::string& approvedDigest) const;
    [[nodiscard]] NativeHostConfigurationTransaction::StagingDiagnosis
    diagnoseInstallStaging(const InstallPlan& plan, const Path& artifactDirectory) const noexcept;
    [[nodiscard]] NativeHostConfigurationTransaction::Inspection
    inspectInstallation(const std::string& hostID, const Path& artifactDirectory) const;
    [[nodiscard]] NativeHostConfigurationTransaction::ArtifactInspection
    inspectTransactionArtifacts(const std::string& hostID, const Path& artifactDirectory) const;

    // Session bridge operations bound to `root` (see above).
    [[nodiscard]] Path sessionBridgeDirectory() const;
    [[nodiscard]] std::optional<Path> contractRoot() const;
    [[nodiscard]] NativeSessionObservation::Inspection
    inspectSessionObservation(const std::string& fileName, const std::string& hostID, const std::string& sessionSHA256,
                              const std::string& cwdSHA256, double now) const;
    // invalidSelection for an inspection of another folder.
    [[nodiscard]] NativeSessionObservation::Inspection
    revalidateSessionObservation(const NativeSessionObservation::Inspection& inspection, double now) const;
    [[nodiscard]] NativeSessionBrokerSnapshot::Snapshot inspectSessionBroker(double now) const;
    [[nodiscard]] NativeSessionBrokerSnapshot::Preflight prepareBrokerHandoff(const NativeTaskHandoff::Preview& preview,
                                                                              double now) const;
    [[nodiscard]] NativeTaskHandoff::Preview prepareTaskHandoff(const std::string& handoffRelativePath,
                                                                const std::vector<std::string>& selectedEvidencePaths,
                                                                const NativeSessionObservation::Inspection& source,
                                                                const NativeSessionObservation::Inspection& target,
                                                                double now) const;
    // bindingMismatch for a preview of another root.
    [[nodiscard]] NativeTaskHandoff::Preview revalidateTaskHandoff(const NativeTaskHandoff::Preview& preview,
                                                                   double now) const;
    [[nodiscard]] NativeHandoffPublication::Plan prepareHandoffPublication(const NativeTaskHandoff::Preview& preview,
                                                                           double now) const;
    [[nodiscard]] NativeHandoffPublication::Receipt
    executeHandoffPublication(const NativeHandoffPublication::Plan& plan, const std::string& approvedDigest,
                              double now) const;
    [[nodiscard]] NativeHandoffReservation::Plan prepareHandoffReservation(const NativeTaskHandoff::Preview& preview,
                                                                           const std::string& offerSHA256,
                                                                           double now) const;
    [[nodiscard]] NativeHandoffReservation::Receipt
    executeHandoffReservation(const NativeHandoffReservation::Plan& plan, const std::string& approvedDigest,
                              double now) const;
    [[nodiscard]] NativeHandoffOutput::Plan prepareHandoffOutput(const NativeTaskHandoff::Preview& preview,
                                                                 const std::string& offerSHA256,
                                                                 NativeHandoffOutput::Format format, double now) const;
    [[nodiscard]] NativeHandoffOutput::Receipt
    executeHandoffOutput(const NativeHandoffOutput::Plan& plan, const std::string& approvedDigest, double now,
                         const NativeHandoffOutput::WriteOutput& writeOutput) const;
    // The replacement offer is made at `now`.
    [[nodiscard]] NativeDeliveryReplacement::Plan prepareDeliveryReplacement(const NativeTaskHandoff::Preview& preview,
                                                                             const std::string& originalOfferSHA256,
                                                                             double now) const;
    [[nodiscard]] NativeDeliveryReplacement::Receipt
    executeDeliveryReplacement(const NativeDeliveryReplacement::Plan& plan, const std::string& approvedDigest,
                               const std::string& allowOriginalOfferSHA256, const std::string& allowTargetHost,
                               const std::string& allowTargetSessionSHA256, bool acknowledgeDuplicateDeliveryRisk,
                               bool quiescentDeliveryConfirmed, double now) const;

    // The shared operations of inspection and install.
    // The host's configuration file; throws unusableHome for a program whose variable is unusable.
    [[nodiscard]] Path config(Host host) const;
    // The program whose folder holds the host's file (codex, claude, gemini), or nothing.
    [[nodiscard]] static std::optional<NativeOutsideToolHomes::Program> program(Host host) noexcept;
    // The host program's unusable home variable, or nothing.
    [[nodiscard]] const std::optional<NativeOutsideToolHomes::UnusableHome>& unusableHome(Host host) const;
    // How the host reads its JSON settings file: with comments for Gemini CLI, else strictly.
    [[nodiscard]] static NativeJSONSetting::Syntax settingsSyntax(Host host) noexcept;
    // The scope root of the host's transactions: home, or the folder holding its program folder.
    [[nodiscard]] Path scope(Host host) const;
    [[nodiscard]] std::string command(Host host) const;
    [[nodiscard]] bool installed(Host host) const;
    [[nodiscard]] NativeHostIntegrationRow inspect(Host host) const;
    // The AGENTS.md the hooks point the hosts at.
    [[nodiscard]] Path agentsPath() const;
    [[nodiscard]] Path asset(std::string_view name) const;
    [[nodiscard]] Path wrapper(Host host) const;
    // The bytes of a host file: links followed (at most 16), a regular file, at most maxBytes.
    [[nodiscard]] Bytes boundedData(const Path& path) const;
    [[nodiscard]] Path resolvedTarget(const Path& path) const;
    // The manifest and hook file of the product's Claude plug-in when it is enabled in `settings`
    // and supplies the product's hook; else empty. Never throws.
    [[nodiscard]] std::vector<Path> pluginHookFiles(const nlohmann::json& settings) const;
    // The bounded read of a host's JSON settings file in its syntax, checked by validateHooks.
    [[nodiscard]] nlohmann::json settingsObject(Host host) const;
    [[nodiscard]] bool hasContext(const nlohmann::json& object, Host host) const;
    [[nodiscard]] bool directClaudeContextCommand(const std::optional<std::string>& command) const;
    // The "UserPromptSubmit" groups without repeated product context entries, and whether any went.
    [[nodiscard]] std::pair<nlohmann::json, bool> consolidatedClaudeEntries(const nlohmann::json& object,
                                                                            std::optional<bool> pluginSupplied) const;

    // Words of a command line: quotes group and are dropped, no escapes; nothing for an open quote.
    [[nodiscard]] static std::optional<std::vector<std::string>> shellWords(std::string_view text);
    [[nodiscard]] static bool equivalentWrapperCommand(const std::optional<std::string>& actual,
                                                       const std::string& expected);
    [[nodiscard]] static bool hasCommand(const nlohmann::json& object, const std::string& command);
    static void validateHooks(const nlohmann::json& object);
    [[nodiscard]] static Error<NativeHostIntegrationError> failure(std::string message);
};

// The bundle identifier of an XML property list whose top value is a dictionary, or nothing
// (any other text, a binary list or a nesting deeper than 64 levels).
[[nodiscard]] std::optional<std::string> propertyListBundleIdentifier(std::string_view text);

} // namespace tavrix
