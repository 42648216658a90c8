#pragma once
// Test builds' count of the wrapped system calls (every sys:: wrapper passes the fault hook) made
// on the calling thread itself, armed or not: unlike fault::calls(), the calls of helper threads
// that share its count (fault::Share) are not among them, so a test can tell what a GUI thread did
// from what its workers did. Always 0 in builds without TAVRIX_FAULT_INJECTION.

namespace tavrix::fault {

// Wrapped calls made on this very thread since it started.
[[nodiscard]] long threadCalls() noexcept;

} // namespace tavrix::fault
