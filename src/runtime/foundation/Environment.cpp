#include "runtime/foundation/Environment.hpp"

#include <unistd.h>

namespace tavrix {

Environment processEnvironment() {
    Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string item(*entry);
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            continue;
        }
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

} // namespace tavrix
