#include "workflow/NativeAgentWorkflowScan.hpp"

namespace tavrix::NativeAgentWorkflowScan {

bool nestingWithin(std::string_view bytes, std::size_t limit) noexcept {
    std::size_t depth = 0;
    std::size_t i = 0;
    while (true) {
        i = bytes.find_first_of("\"[]{}", i);
        if (i == std::string_view::npos) return true;
        const char c = bytes[i++];
        if (c == '"') {
            // Inside a string: a backslash escapes the next byte, an unescaped quote closes it.
            while (true) {
                i = bytes.find_first_of("\"\\", i);
                if (i == std::string_view::npos) return true;
                if (bytes[i] == '\\') {
                    i += 2;
                    if (i > bytes.size()) return true;
                    continue;
                }
                ++i;
                break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (depth > 0) {
            --depth;
        }
    }
}

} // namespace tavrix::NativeAgentWorkflowScan
