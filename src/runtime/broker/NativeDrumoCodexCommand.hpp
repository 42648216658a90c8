#pragma once
// The restricted Codex command profile: one non-interactive "exec" turn printing JSON
// events, pinned model, nothing kept, no user configuration, read-only sandbox, no
// colour, and 22 fixed configuration overrides. Only the prompt varies; the order of
// every text is part of the profile (approvals are bound to it by digest).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeDrumoCodexCommand {

inline constexpr std::string_view profileVersion = "drumo-codex-json-v1";

// The 22 "-c" override values, in order, each "key=value" in the agent's own syntax.
[[nodiscard]] const std::vector<std::string>& configuration();

// 58 texts: 12 leading arguments, "-c" and each override, then "--" and the prompt as passed.
[[nodiscard]] std::vector<std::string> arguments(const std::string& prompt);

} // namespace tavrix::NativeDrumoCodexCommand
