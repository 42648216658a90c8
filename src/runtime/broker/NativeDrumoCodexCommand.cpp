/*
 * Builds the argument list for one agent run from a fixed head, the shared override list and the
 * caller's prompt. The list starts at the subcommand, so the program's own path is not in it.
 */
#include "runtime/broker/NativeDrumoCodexCommand.hpp"

namespace tavrix::NativeDrumoCodexCommand {

// The list is built once, on the first call, and the returned reference stays valid until the
// program exits. Text values carry their own inner quotes, while booleans and numbers stand bare.
const std::vector<std::string>& configuration() {
    static const std::vector<std::string> overrides{
        "approval_policy=\"never\"",
        "web_search=\"disabled\"",
        "apps._default.enabled=false",
        "project_doc_max_bytes=0",
        "shell_environment_policy.inherit=\"none\"",
        "features.apps=false",
        "features.plugins=false",
        "features.hooks=false",
        "features.shell_tool=false",
        "features.unified_exec=false",
        "features.multi_agent=false",
        "features.multi_agent_v2=false",
        "features.code_mode=false",
        "features.code_mode_host=false",
        "features.browser_use=false",
        "features.browser_use_external=false",
        "features.in_app_browser=false",
        "features.image_generation=false",
        "features.view_image=false",
        "features.skill_search=false",
        "features.skill_mcp_dependency_install=false",
        "features.skip_host_skill_discovery=true",
    };
    return overrides;
}

std::vector<std::string> arguments(const std::string& prompt) {
    std::vector<std::string> list{"exec",
                                  "--skip-git-repo-check",
                                  "--model",
                                  "gpt-6-astra",
                                  "--json",
                                  "--ephemeral",
                                  "--ignore-user-config",
                                  "--strict-config",
                                  "--sandbox",
                                  "read-only",
                                  "--color",
                                  "never"};
    // Each override needs its own "-c" directly before it, so 22 entries add 44 texts: 12 + 44 + 2
    // = 58.
    for (const auto& entry : configuration()) {
        list.emplace_back("-c");
        list.push_back(entry);
    }
    // Ends option parsing, so a prompt that begins with "-" is taken as text and not as a flag.
    list.emplace_back("--");
    list.push_back(prompt);
    return list;
}

} // namespace tavrix::NativeDrumoCodexCommand
