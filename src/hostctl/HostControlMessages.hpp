#pragma once
// The sentences TavrixHostControl prints in a refusal's "message": what went wrong and what to
// do next, for a person or a script log. The runtime's cases carry no text of their own (or a
// Korean one, which is kept); here each case gets an English sentence that names the argument
// concerned where the command's arguments tell it. Commands a message suggests are written with
// their paths quoted for a POSIX shell; an argument a message repeats is cut as the command line
// cuts it (echoed). Nothing here reads or writes files.

#include "hostctl/HostControlCommandLine.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <string>
#include <string_view>

namespace tavrix::hostctl {

// `text` quoted for a POSIX shell: unchanged when it holds only characters no shell treats
// specially, else in single quotes (a single quote inside written as '\'').
[[nodiscard]] std::string shellQuoted(std::string_view text);
// An argument repeated in a message: echoed, then quoted for a shell.
[[nodiscard]] std::string quotedEcho(std::string_view text);

// The sentence for new content that does not read as the target's host reads it: where and why.
[[nodiscard]] std::string contentRefusal(const Invocation& invocation,
                                         const NativeHostConfigurationTransaction::ContentFault& fault);

// The message of a refusal whose case is `caseName`. `runtimeText` is the error's own text: kept
// when it is more than the case name (a fixed user-facing text). Otherwise `detail`, a finding of
// the caller's about the arguments (which one is at fault), when there is one; else the sentence
// for the case and command.
[[nodiscard]] std::string refusalMessage(const Invocation& invocation, std::string_view caseName,
                                         const std::string& runtimeText, const std::string& detail = {});

// The refusal of a host whose program's home variable is unusable: "CODEX_HOME is set to a path
// Codex cannot use (...)", with the value as set and what to do.
[[nodiscard]] std::string unusableHomeRefusal(const NativeOutsideToolHomes::UnusableHome& unusable);

// The command that writes the operating contract of `root`, for a message to suggest.
[[nodiscard]] std::string controlPlanePlanCommand(const std::string& root);

} // namespace tavrix::hostctl
