#include "broker/NativeTaskExecutionBrokerRuntime.hpp"

#include "drumo/NativeDrumoCodexCommand.hpp"

namespace tavrix {

namespace {

std::vector<std::string> codexArguments(const NativeTaskExecutionRequest& request) {
    if (request.commandProfile == NativeTaskExecutionCommandProfile::drumoRestrictedJSON) {
        return NativeDrumoCodexCommand::arguments(request.prompt);
    }
    if (request.commandProfile == NativeTaskExecutionCommandProfile::projectResponderStdin) {
        // The task text comes on standard input; the prompt is not an argument.
        return {"exec",     "--ignore-user-config", "--disable", "plugins",   "--disable", "remote_plugin",
                "--disable", "apps",                "--disable", "hooks",     "--skip-git-repo-check",
                "--sandbox", "read-only",           "--ephemeral", "-"};
    }
    std::vector<std::string> list{"exec", "--skip-git-repo-check"};
    if (request.authorityMode) {
        list.insert(list.end(), {"--sandbox", "read-only"});
    }
    if (request.model) {
        list.insert(list.end(), {"--model", std::string(rawValue(*request.model))});
    } else if (request.declaredModel) {
        list.insert(list.end(), {"--model", *request.declaredModel});
    }
    list.push_back(request.prompt);
    if (request.imageInput) {
        list.insert(list.end(), {"--image", request.imageInput->fileURL.string()});
    }
    return list;
}

std::vector<std::string> claudeArguments(const NativeTaskExecutionRequest& request) {
    std::vector<std::string> list{"--print", "--output-format", "text"};
    if (request.authorityMode) {
        list.insert(list.end(), {"--permission-mode", "plan"});
    }
    if (request.declaredModel) {
        list.insert(list.end(), {"--model", *request.declaredModel});
    }
    list.push_back(request.prompt);
    return list;
}

std::vector<std::string> geminiArguments(const NativeTaskExecutionRequest& request) {
    std::vector<std::string> list{"--prompt", request.prompt, "--output-format", "text", "--approval-mode", "plan"};
    if (request.declaredModel) {
        list.insert(list.end(), {"--model", *request.declaredModel});
    }
    return list;
}

} // namespace

std::vector<std::string> NativeTaskExecutionBrokerRuntime::argv(const NativeTaskExecutionRequest& request) {
    switch (request.provider) {
    case NativeTaskExecutionProvider::codex: return codexArguments(request);
    case NativeTaskExecutionProvider::claude: return claudeArguments(request);
    case NativeTaskExecutionProvider::gemini: return geminiArguments(request);
    }
    return {};
}

} // namespace tavrix
