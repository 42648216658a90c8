/*
 * Walks the raw bytes once, tracking string state and bracket depth, so deep nesting is refused
 * without recursion or allocation.
 */
#include "runtime/workflow/NativeAgentWorkflowScan.hpp"

namespace tavrix::NativeAgentWorkflowScan {

bool nestingWithin(std::string_view bytes, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" fails at the third bracket, where depth becomes 3.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard keeps a stray closer from wrapping the unsigned depth.
            --depth;
        }
    }
    return true;
}

} // namespace tavrix::NativeAgentWorkflowScan
