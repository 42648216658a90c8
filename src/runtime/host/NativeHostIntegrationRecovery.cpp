// Pointing an old copy of one of the product's hook commands at the embedded application's copy,
// and the host-aware layer over the transaction's recovery, inspection and staging diagnosis.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

namespace HCT = NativeHostConfigurationTransaction;
using JSON = nlohmann::json;
using Host = NativeHostIntegration::Host;
using Path = NativeHostIntegration::Path;

constexpr std::array<std::string_view, 8> interpreterWords{
    "python3", "python", "/usr/bin/python3", "/opt/homebrew/bin/python3", "sh", "/bin/sh", "bash", "/bin/bash"};
constexpr std::array<std::string_view, 4> scriptNames{"codex_session_init_hook.sh", "claude_code_session_init_hook.sh",
                                                      "tavrix_prompt_hook.py", "tavrix_host_context.py"};
constexpr std::string_view disqualifying = ";|&<>`$\\\n\r";

constexpr const char* unknownHost = "알 수 없는 호스트입니다.";

bool hookHost(Host host) { return host == Host::codex || host == Host::claude || host == Host::gemini; }

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The script file name a command runs by an absolute path, or nothing.
std::optional<std::string> scriptOf(const std::string& command) {
    if (command.find_first_of(disqualifying) != std::string::npos) {
        return std::nullopt;
    }
    const auto words = NativeHostIntegration::shellWords(command);
    if (!words) {
        return std::nullopt;
    }
    std::size_t first = 0;
    if (!words->empty() && among(interpreterWords, words->front())) {
        first = 1;
        if (words->front().find("python") != std::string::npos && words->size() > 1 && (*words)[1] == "-B") {
            first = 2;
        }
    }
    if (first >= words->size() || !(*words)[first].starts_with('/')) {
        return std::nullopt;
    }
    const std::string& script = (*words)[first];
    std::string name = script.substr(script.rfind('/') + 1);
    if (!among(scriptNames, name)) {
        return std::nullopt;
    }
    return name;
}

Host namedHost(const std::string& hostID) {
    const auto named = NativeHostIntegration::host(hostID);
    if (!named) {
        throw NativeHostIntegration::failure(unknownHost);
    }
    return *named;
}

} // namespace

std::vector<NativeHostIntegration::ReplacementCandidate>
NativeHostIntegration::replacementCandidates(const std::string& hostID) const {
    const auto named = host(hostID);
    if (!embeddedApplication || !named || !hookHost(*named)) {
        return {};
    }
    const std::optional<Bytes> bytes = HCT::read(config(*named), scope(*named));
    if (!bytes) {
        return {};
    }
    const NativeJSONSetting::Syntax syntax = settingsSyntax(*named);
    NativeJSONSetting::validateObject(*bytes, syntax);
    const JSON object = NativeJSONSetting::parsedObject(*bytes, syntax);
    if (!object.is_object()) {
        throw failure("JSON 최상위 값이 객체가 아닙니다.");
    }
    validateHooks(object);

    const std::string event = *named == Host::gemini ? "BeforeAgent" : "UserPromptSubmit";
    JSON groups = JSON::array();
    if (const auto hooks = object.find("hooks"); hooks != object.end() && hooks->is_object()) {
        if (const auto found = hooks->find(event);
            found != hooks->end() && found->is_array() &&
            std::all_of(found->begin(), found->end(), [](const JSON& group) { return group.is_object(); })) {
            groups = *found;
        }
    }

    const std::string source = sha256Hex(*bytes);
    const std::string product = command(*named);
    std::vector<ReplacementCandidate> candidates;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto entries = groups[g].find("hooks");
        if (entries == groups[g].end() || !entries->is_array() ||
            !std::all_of(entries->begin(), entries->end(), [](const JSON& entry) { return entry.is_object(); })) {
            continue;
        }
        for (std::size_t e = 0; e < entries->size(); ++e) {
            const JSON& entry = (*entries)[e];
            const auto found = entry.find("command");
            if (found == entry.end() || !found->is_string()) {
                continue;
            }
            const std::string& text = found->get_ref<const std::string&>();
            if (text == product) {
                continue;
            }
            const auto script = scriptOf(text);
            if (!script) {
                continue;
            }
            Bytes identified = *bytes;
            const std::string suffix = "\n" + hostID + ":" + std::to_string(g) + ":" + std::to_string(e);
            identified.insert(identified.end(), suffix.begin(), suffix.end());
            candidates.push_back(ReplacementCandidate{
                sha256Hex(identified),
                event + " · " + std::to_string(g + 1) + "/" + std::to_string(e + 1) + " · " + *script, text, source});
        }
    }
    return candidates;
}

NativeHostIntegration::InstallPlan NativeHostIntegration::prepareReplacement(const std::string& hostID,
                                                                             const std::string& candidateID) const {
    const std::vector<ReplacementCandidate> candidates = replacementCandidates(hostID);
    const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const ReplacementCandidate& candidate) {
        return candidate.id == candidateID;
    });
    if (chosen == candidates.end()) {
        throw failure("목록을 읽은 뒤 설정이 바뀌었거나 선택이 유효하지 않습니다.");
    }
    InstallPlan plan = prepareInstall(hostID, chosen->command);
    if (plan.beforeSHA256() != chosen->sourceSHA256) {
        throw failure("선택 이후 설정이 바뀌었습니다.");
    }
    return plan;
}

// ---- Recovery, inspection and diagnosis by host ----

NativeHostIntegration::RecoveryPlan NativeHostIntegration::prepareRecovery(const std::string& hostID,
                                                                           const Path& artifactDirectory) const {
    const Host named = namedHost(hostID);
    return RecoveryPlan{HCT::prepareRecovery(hostID, config(named), scope(named), artifactDirectory)};
}

HCT::Result NativeHostIntegration::applyRecovery(const RecoveryPlan& plan, const std::string& approvedDigest) const {
    const auto named = host(plan.hostID());
    if (approvedDigest != plan.digest() || !named || plan.scopeRoot() != scope(*named) ||
        plan.targetURL() != config(*named)) {
        throw failure("승인한 복구 대상·계획과 현재 요청이 다릅니다.");
    }
    return HCT::applyRecovery(plan.transaction, approvedDigest);
}

NativeHostIntegration::SelectedRecoveryPlan
NativeHostIntegration::prepareSelectedRecovery(const std::string& hostID, const Path& artifactDirectory,
                                               const std::string& sourceFileName) const {
    const Host named = namedHost(hostID);
    return SelectedRecoveryPlan{
        HCT::prepareSelectedRecovery(hostID, config(named), scope(named), artifactDirectory, sourceFileName)};
}

HCT::Result NativeHostIntegration::applySelectedRecovery(const SelectedRecoveryPlan& plan,
                                                         const std::string& approvedDigest) const {
    const auto named = host(plan.hostID());
    if (approvedDigest != plan.digest() || !named || plan.scopeRoot() != scope(*named) ||
        plan.targetURL() != config(*named)) {
        throw failure("승인한 선택 복구 대상·계획과 현재 요청이 다릅니다.");
    }
    return HCT::applySelectedRecovery(plan.transaction, approvedDigest);
}

NativeHostIntegration::AbsenceRecoveryPlan
NativeHostIntegration::prepareAbsenceRecovery(const std::string& hostID, const Path& artifactDirectory) const {
    const Host named = namedHost(hostID);
    return AbsenceRecoveryPlan{HCT::prepareAbsenceRecovery(hostID, config(named), scope(named), artifactDirectory)};
}

HCT::Result NativeHostIntegration::applyAbsenceRecovery(const AbsenceRecoveryPlan& plan,
                                                        const std::string& approvedDigest) const {
    const auto named = host(plan.hostID());
    if (approvedDigest != plan.digest() || !named || plan.scopeRoot() != scope(*named) ||
        plan.targetURL() != config(*named)) {
        throw failure("승인한 부재 복구 대상·계획과 현재 요청이 다릅니다.");
    }
    return HCT::applyAbsenceRecovery(plan.transaction, approvedDigest);
}

HCT::StagingDiagnosis NativeHostIntegration::diagnoseInstallStaging(const InstallPlan& plan,
                                                                    const Path& artifactDirectory) const noexcept {
    return HCT::diagnoseStaging(plan.transaction, artifactDirectory);
}

HCT::Inspection NativeHostIntegration::inspectInstallation(const std::string& hostID,
                                                           const Path& artifactDirectory) const {
    const Host named = namedHost(hostID);
    return HCT::inspect(hostID, config(named), scope(named), artifactDirectory);
}

HCT::ArtifactInspection NativeHostIntegration::inspectTransactionArtifacts(const std::string& hostID,
                                                                           const Path& artifactDirectory) const {
    const Host named = namedHost(hostID);
    return HCT::inspectArtifacts(hostID, config(named), scope(named), artifactDirectory);
}

} // namespace tavrix
