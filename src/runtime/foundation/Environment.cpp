/*
 * Copies the process environment into a map, looks names up in such maps, and splits search paths
 * into folders.
 */
#include "runtime/foundation/Environment.hpp"

#include <algorithm>
#include <unistd.h>

namespace tavrix {

Environment processEnvironment() {
    Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string item(*entry);
        // Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c".
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // emplace does not overwrite: if a name occurs twice, the first entry stays.
        env.emplace(item.substr(0, eq), item.substr(eq + 1));
    }
    return env;
}

std::optional<std::string> lookup(const Environment& environment, const std::string& name) {
    const auto it = environment.find(name);
    if (it == environment.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::string> searchPathFolders(std::string_view path) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further ':' the entry runs to the end of the text. "/a::/b" gives "/a", an
        // empty piece that is skipped, then "/b"; `start` then passes the size and ends the loop.
        const std::size_t end = std::min(path.find(':', start), path.size());
        if (end > start) folders.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

} // namespace tavrix
