#pragma once
// Counts this process's open descriptors, for tests that check nothing is left open.

#include <filesystem>
#include <iterator>

namespace tavrix::test {

[[nodiscard]] inline std::size_t openDescriptorCount() {
    namespace fs = std::filesystem;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

} // namespace tavrix::test
