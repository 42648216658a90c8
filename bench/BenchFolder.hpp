#pragma once
// A fresh folder for one benchmark program's files: made once, under the temporary directory,
// with the given name prefix and a unique suffix.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrix::bench {

inline std::filesystem::path freshFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

} // namespace tavrix::bench
