/*
 * Maps the shell's bootstrap states to their fixed text names and tells the starting states from
 * those in which a bootstrap ends.
 */
#include "app/shell/SessionContinuityRuntime.hpp"

namespace tavrix {

std::string_view text(ShellBootstrapState state) noexcept {
    switch (state) {
    case ShellBootstrapState::cold_start:
        return "cold_start";
    case ShellBootstrapState::authority_acquired:
        return "authority_acquired";
    case ShellBootstrapState::snapshot_validated:
        return "snapshot_validated";
    case ShellBootstrapState::shell_usable_cached:
        return "shell_usable_cached";
    case ShellBootstrapState::checking:
        return "checking";
    case ShellBootstrapState::ready:
        return "ready";
    case ShellBootstrapState::degraded:
        return "degraded";
    case ShellBootstrapState::blocked:
        return "blocked";
    }
    // Reached only by a value outside the enumeration, which is named as the blocked state. Having
    // no default case lets the compiler warn when a new state is not handled.
    return "blocked";
}

bool isStartingState(ShellBootstrapState state) noexcept {
    switch (state) {
    case ShellBootstrapState::cold_start:
    case ShellBootstrapState::authority_acquired:
    case ShellBootstrapState::snapshot_validated:
    case ShellBootstrapState::shell_usable_cached:
    case ShellBootstrapState::checking:
        return true;
    case ShellBootstrapState::ready:
    case ShellBootstrapState::degraded:
    case ShellBootstrapState::blocked:
        return false;
    }
    // An unknown value counts as not starting, in line with text() calling it blocked.
    return false;
}

} // namespace tavrix
