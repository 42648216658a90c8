// Planning and applying the install of the product's context hook into one host: the new file
// contents are built in memory with the single-value JSON editor in the host's own syntax (every
// byte outside the edited value stays, Gemini CLI's comments too), the files the hook relies on
// become the plan's dependencies, and the file is only ever changed by the host configuration
// transaction.
#include "runtime/foundation/Unicode.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
namespace HCT = NativeHostConfigurationTransaction;
using JSON = nlohmann::json;
using Host = NativeHostIntegration::Host;
using HostIntegrationInstallPath = NativeHostIntegration::Path;

constexpr std::size_t maximumRuntimeItems = 4096;
constexpr std::string_view hostIntegrationInstallContextScript = "tavrix_host_context.py";
constexpr std::string_view provenanceNote =
    " 원본 inode·속성은 보관하고 새 파일의 provenance는 생성된 값을 유지합니다.";
constexpr std::string_view alreadyInstalled = "이미 같은 맥락 설정이 있습니다. 변경하지 않았습니다.";

std::string_view summary(Host host) {
    switch (host) {
    case Host::codex:
        return "UserPromptSubmit에 Tavrix 맥락 훅을 추가합니다. 다른 설정은 보존합니다.";
    case Host::claude:
        return "Tavrix UserPromptSubmit 맥락 훅을 등록하거나 알려진 중복만 정리합니다. 다른 명령과 제한 조건은 "
               "보존합니다.";
    case Host::gemini:
        return "BeforeAgent에 Tavrix 맥락 훅을 추가합니다. 다른 설정과 Hook은 보존하며 활성화 정책을 별도로 "
               "확인합니다.";
    case Host::antigravity:
        return "GEMINI.md 끝에 Tavrix 정본과 맥락 도우미 경로를 덧붙입니다.";
    case Host::perplexity:
        return "tavrix_context와 tavrix_helper 경로를 설정합니다. 다른 필드의 원문은 보존합니다.";
    }
    return {};
}

bool hostIntegrationInstallHookHost(Host host) {
    return host == Host::codex || host == Host::claude || host == Host::gemini;
}

const char* eventOf(Host host) { return host == Host::gemini ? "BeforeAgent" : "UserPromptSubmit"; }

struct Settings {
    Bytes text;
    JSON object;
    NativeJSONSetting::Syntax syntax = NativeJSONSetting::Syntax::strict;
};

// The host settings text (the empty object for a missing file), checked in the host's own syntax:
// Gemini CLI's with its comments, which every edit below splices around.
Settings settingsText(const std::optional<Bytes>& current, Host host) {
    Settings settings{current ? *current : toBytes("{}"), JSON(), NativeHostIntegration::settingsSyntax(host)};
    NativeJSONSetting::validateObject(settings.text, settings.syntax);
    settings.object = NativeJSONSetting::parsedObject(settings.text, settings.syntax);
    if (!settings.object.is_object()) {
        throw NativeHostIntegration::failure("JSON 최상위 값이 객체가 아닙니다.");
    }
    NativeHostIntegration::validateHooks(settings.object);
    return settings;
}

// The groups of `event` when they are a list of objects, else none.
JSON eventGroups(const JSON& object, const char* event) {
    const auto hooks = object.find("hooks");
    if (hooks == object.end() || !hooks->is_object()) {
        return JSON::array();
    }
    const auto groups = hooks->find(event);
    if (groups == hooks->end() || !groups->is_array() ||
        !std::all_of(groups->begin(), groups->end(), [](const JSON& group) { return group.is_object(); })) {
        return JSON::array();
    }
    return *groups;
}

bool hostIntegrationInstallKeysWithin(const JSON& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return false;
        }
    }
    return true;
}

bool isExecutable(const HostIntegrationInstallPath& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

HostIntegrationInstallPath interpreterOf(const HostIntegrationInstallPath& application) {
    const HostIntegrationInstallPath interpreter = application / "Contents/Resources/tavrix-runtime/python/bin/python3";
    std::error_code error;
    HostIntegrationInstallPath resolved = fs::weakly_canonical(interpreter, error);
    return error ? interpreter : resolved;
}

Bytes mergedHook(const NativeHostIntegration& integration, const std::optional<Bytes>& current, Host host,
                 bool pluginSupplied) {
    const Settings settings = settingsText(current, host);
    if (host == Host::claude) {
        auto [entries, changed] = integration.consolidatedClaudeEntries(settings.object, pluginSupplied);
        if (changed) {
            return NativeJSONSetting::replacingJSONValue(settings.text, {"hooks", "UserPromptSubmit"}, entries,
                                                         settings.syntax);
        }
    }
    if (integration.hasContext(settings.object, host) || (host == Host::claude && pluginSupplied)) {
        return settings.text;
    }
    const char* event = eventOf(host);
    JSON groups = eventGroups(settings.object, event);
    groups.push_back(JSON{{"hooks", JSON::array({JSON{{"type", "command"},
                                                      {"command", integration.command(host)},
                                                      {"timeout", host == Host::gemini ? 5000 : 5}}})}});
    return NativeJSONSetting::replacingJSONValue(settings.text, {"hooks", event}, groups, settings.syntax);
}

Bytes replacingHook(const NativeHostIntegration& integration, const std::optional<Bytes>& current, Host host,
                    const std::string& previousCommand) {
    const Settings settings = settingsText(current, host);
    const char* event = eventOf(host);
    JSON groups = eventGroups(settings.object, event);
    const std::string expected = integration.command(host);
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const JSON& group = groups[g];
        const auto entries = group.find("hooks");
        if (entries == group.end() || !entries->is_array()) {
            continue;
        }
        for (std::size_t e = 0; e < entries->size(); ++e) {
            const JSON& hookEntry = (*entries)[e];
            if (!hookEntry.is_object()) {
                continue;
            }
            const auto command = hookEntry.find("command");
            const std::optional<std::string> text = command != hookEntry.end() && command->is_string()
                                                        ? std::optional(command->get<std::string>())
                                                        : std::nullopt;
            if (NativeHostIntegration::equivalentWrapperCommand(text, expected)) {
                throw NativeHostIntegration::failure(
                    "내장 Hook이 이미 있습니다. 중복 없는 별도 정리 계획이 필요합니다.");
            }
            if (text != previousCommand) {
                continue;
            }
            bool plain = hostIntegrationInstallKeysWithin(group, {"hooks", "matcher"}) &&
                         hostIntegrationInstallKeysWithin(hookEntry, {"type", "command", "timeout"});
            if (const auto matcher = group.find("matcher"); matcher != group.end()) {
                const std::string value = matcher->is_string() ? matcher->get<std::string>() : "__unknown__";
                plain = plain && (value.empty() || value == "*");
            }
            const auto type = hookEntry.find("type");
            plain = plain && type != hookEntry.end() && type->is_string() && type->get<std::string>() == "command";
            if (!plain) {
                throw NativeHostIntegration::failure(
                    "조건부·비활성 또는 알 수 없는 Hook 속성은 자동 교체하지 않습니다.");
            }
            matches.emplace_back(g, e);
        }
    }
    if (matches.size() != 1) {
        throw NativeHostIntegration::failure("선택한 기존 명령이 정확히 한 개여야 합니다.");
    }
    groups[matches[0].first]["hooks"][matches[0].second]["command"] = expected;
    return NativeJSONSetting::replacingJSONValue(settings.text, {"hooks", event}, groups, settings.syntax);
}

Bytes mergedAGY(const NativeHostIntegration& integration, const std::optional<Bytes>& current) {
    const std::string text = current ? std::string(current->begin(), current->end()) : std::string();
    if (!unicode::isValidUtf8(text)) {
        throw NativeHostIntegration::failure("GEMINI.md가 UTF-8이 아닙니다.");
    }
    const std::string agents = integration.agentsPath().native();
    if (text.find(agents) != std::string::npos) {
        return current ? *current : Bytes{};
    }
    return toBytes(text + "\n\n<!-- Tavrix context -->\nRead " + agents + " before Tavrix work. Context helper: " +
                   integration.asset(hostIntegrationInstallContextScript).native() + ".\n");
}

Bytes mergedPerplexity(const NativeHostIntegration& integration, const std::optional<Bytes>& current) {
    const Settings settings = settingsText(current, Host::perplexity);
    const std::string agents = integration.agentsPath().native();
    const auto context = settings.object.find("tavrix_context");
    if (context != settings.object.end() && context->is_string() && context->get<std::string>() == agents) {
        return settings.text;
    }
    const Bytes withContext = NativeJSONSetting::replacingJSONValue(settings.text, {"tavrix_context"}, agents);
    return NativeJSONSetting::replacingJSONValue(withContext, {"tavrix_helper"},
                                                 integration.asset(hostIntegrationInstallContextScript).native());
}

// The runtime files inside an embedded application: four fixed files, then every ".py" file of
// the "semantic" folder; no link is allowed in that folder.
std::vector<HostIntegrationInstallPath> embeddedRuntimeFiles(const HostIntegrationInstallPath& application) {
    const HostIntegrationInstallPath runtime = application / "Contents/Resources/tavrix-runtime";
    const HostIntegrationInstallPath semantic = runtime / "semantic";
    std::error_code error;
    const HostIntegrationInstallPath resolved = fs::weakly_canonical(semantic, error);
    if (error || resolved.lexically_normal() != semantic.lexically_normal()) {
        throw NativeHostIntegration::failure("앱 내부 운영 코드의 링크는 허용하지 않습니다.");
    }
    fs::recursive_directory_iterator it(semantic, fs::directory_options::none, error);
    if (error) {
        throw NativeHostIntegration::failure("앱 내부 운영 코드 목록을 읽지 못했습니다.");
    }
    std::vector<HostIntegrationInstallPath> files{runtime / "AGENTS.md", runtime / "SYSTEM_CONTRACT.md",
                                                  runtime / "semantic/core/work_contract.py",
                                                  runtime / "semantic/core/host_operating_context.py"};
    std::size_t count = 0;
    bool stopped = false;
    for (const fs::recursive_directory_iterator end; it != end;) {
        if (++count > maximumRuntimeItems) {
            throw NativeHostIntegration::failure("앱 내부 운영 코드 검사 한도를 초과했습니다.");
        }
        const fs::directory_entry& item = *it;
        const bool link = item.is_symlink(); // throws filesystem_error, passed on
        if (link) {
            throw NativeHostIntegration::failure("앱 내부 운영 코드의 링크는 허용하지 않습니다.");
        }
        const bool regular = fs::symlink_status(item.path()).type() == fs::file_type::regular;
        if (regular && item.path().extension() == ".py") {
            files.push_back(item.path());
        }
        it.increment(error);
        if (error) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        throw NativeHostIntegration::failure("앱 내부 운영 코드 목록을 끝까지 읽지 못했습니다.");
    }
    return files;
}

} // namespace

NativeHostIntegration::InstallPlan
NativeHostIntegration::prepareInstall(const std::string& hostID,
                                      const std::optional<std::string>& replacingCommand) const {
    const auto named = host(hostID);
    if (!named || !installed(*named)) {
        throw failure("설치된 대상 호스트를 지정해 주세요.");
    }
    const Host target = *named;
    if (replacingCommand &&
        (!embeddedApplication || replacingCommand->empty() || !hostIntegrationInstallHookHost(target))) {
        throw failure("명시 교체는 내장 앱과 정확한 기존 Hook 명령이 필요합니다.");
    }
    std::optional<HostIntegrationInstallPath> interpreter;
    if (embeddedApplication) {
        const HostIntegrationInstallPath& application = *embeddedApplication;
        std::error_code error;
        const HostIntegrationInstallPath canonical = fs::canonical(application, error);
        interpreter = interpreterOf(application);
        const bool canonicalLocation = application.is_absolute() && application == application.lexically_normal() &&
                                       application.native().back() != '/' && !error && canonical == application;
        if (!hostIntegrationInstallHookHost(target) || !canonicalLocation ||
            !interpreter->native().starts_with(application.native() + "/") || !isExecutable(*interpreter)) {
            throw failure("내장 호스트 실행 경로를 확인할 수 없습니다.");
        }
    }

    const std::optional<Bytes> current = HCT::read(config(target), scope(target));
    std::vector<HostIntegrationInstallPath> pluginFiles;
    Bytes after;
    if (target == Host::claude) {
        pluginFiles = pluginHookFiles(settingsText(current, target).object);
    }
    if (target == Host::antigravity) {
        after = mergedAGY(*this, current);
    } else if (target == Host::perplexity) {
        after = mergedPerplexity(*this, current);
    } else if (replacingCommand) {
        if (!pluginFiles.empty()) {
            throw failure("플러그인이 같은 맥락을 공급합니다. 별도 교체 계획이 필요합니다.");
        }
        after = replacingHook(*this, current, target, *replacingCommand);
    } else {
        after = mergedHook(*this, current, target, !pluginFiles.empty());
    }
    if (current && after == *current) {
        throw failure(std::string(alreadyInstalled));
    }

    std::vector<HostIntegrationInstallPath> gathered{agentsPath(), wrapper(target),
                                                     asset(hostIntegrationInstallContextScript)};
    gathered.insert(gathered.end(), pluginFiles.begin(), pluginFiles.end());
    if (hostIntegrationInstallHookHost(target)) {
        gathered.insert(gathered.end(), {root / "contracts/control-plane-activation-v2.json",
                                         root / "state/control-plane-ownership-v2.json",
                                         asset("control_plane_contract.py"), asset("tavrix_bundle_runtime.py")});
    }
    if (target == Host::codex || target == Host::claude) {
        gathered.push_back(asset("tavrix_prompt_hook.py"));
    }
    if (embeddedApplication) {
        const std::vector<HostIntegrationInstallPath> runtimeFiles = embeddedRuntimeFiles(*embeddedApplication);
        gathered.insert(gathered.end(), runtimeFiles.begin(), runtimeFiles.end());
        gathered.push_back(*interpreter);
    }
    std::vector<HostIntegrationInstallPath> dependencies;
    std::set<std::string> seen;
    for (const HostIntegrationInstallPath& path : gathered) {
        if (seen.insert(path.native()).second) {
            dependencies.push_back(path);
        }
    }

    InstallPlan plan{HCT::prepare(hostID, config(target), scope(target), current, after, dependencies,
                                  HCT::MetadataPolicy::retainOriginalProvenance),
                     replacingCommand, std::string()};
    plan.changeSummary =
        (replacingCommand ? std::string("선택한 기존 Hook 한 개의 명령을 내장 앱 경로로 교체합니다. 다른 명령과 설정은 "
                                        "보존합니다.")
                          : std::string(summary(target))) +
        std::string(provenanceNote);
    return plan;
}

HCT::Result NativeHostIntegration::applyInstall(const InstallPlan& plan, const std::string& approvedDigest) const {
    const auto named = host(plan.hostID());
    if (approvedDigest != plan.digest() || !named || plan.scopeRoot() != scope(*named) ||
        plan.targetURL() != config(*named)) {
        throw failure("승인한 대상·변경 계획과 현재 요청이 다릅니다.");
    }
    const InstallPlan fresh = prepareInstall(plan.hostID(), plan.replacedCommand);
    if (fresh.digest() != plan.digest()) {
        throw failure("미리보기 이후 대상 또는 연결 자산이 바뀌었습니다. 다시 확인해 주세요.");
    }
    return HCT::apply(plan.transaction, approvedDigest);
}

} // namespace tavrix
