#pragma once
// The nesting scan that workflow readers run on raw bytes before any parser sees them.

#include <cstddef>
#include <string_view>

namespace tavrix::NativeAgentWorkflowScan {

// False when an opening "[" or "{" outside a JSON string raises the depth above `limit`.
// Inside strings a backslash escapes the next byte; nothing else is judged.
[[nodiscard]] bool nestingWithin(std::string_view bytes, std::size_t limit) noexcept;

} // namespace tavrix::NativeAgentWorkflowScan
