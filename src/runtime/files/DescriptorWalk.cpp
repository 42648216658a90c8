/*
 * Splits path text into plain names and opens them one openat at a time, each relative to the
 * folder opened before it, so a link on the way makes that step fail instead of redirecting it.
 * openAbsolute feeds absoluteComponents into openFromRoot, which descends from "/" through
 * openChildDirectory; openBelow does its own splitting and starts from the caller's descriptor.
 * Failures travel as an invalid UniqueFd with the cause in errno.
 */
#include "runtime/files/DescriptorWalk.hpp"

#include "runtime/foundation/Sys.hpp"

#include <cerrno>

namespace tavrix::DescriptorWalk {

std::optional<std::vector<std::string>> absoluteComponents(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> components;
    std::size_t start = 1;
    // A trailing slash or a bare "/" still gives one last pass with an empty component, which is
    // skipped: "/a//b/" yields "a" and "b", and "/" yields an empty list.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..") {
            return std::nullopt;
        }
        if (!component.empty()) {
            components.emplace_back(component);
        }
        start = end + 1;
    }
    return components;
}

bool isSingleComponent(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

UniqueFd openChildDirectory(int parent, const std::string& name) {
    return UniqueFd(sys::openat(parent, name.c_str(), directoryFlags));
}

UniqueFd openChildDirectory(int parent, const std::string& name, std::optional<mode_t> createMode) {
    UniqueFd child = openChildDirectory(parent, name);
    if (child || errno != ENOENT || !createMode) {
        return child;
    }
    if (sys::mkdirat(parent, name.c_str(), *createMode) != 0 && errno != EEXIST) {
        return UniqueFd();
    }
    // Whoever created the name, it is opened with the same flags: after EEXIST it may be a link or
    // a file, and those are refused here.
    return openChildDirectory(parent, name);
}

UniqueFd openFromRoot(const std::vector<std::string>& components, std::optional<mode_t> createMode) {
    UniqueFd current(sys::openat(AT_FDCWD, "/", directoryFlags));
    if (!current) {
        return current;
    }
    for (const std::string& component : components) {
        UniqueFd child = openChildDirectory(current.get(), component, createMode);
        if (!child) {
            return UniqueFd();
        }
        current = std::move(child);
    }
    return current;
}

UniqueFd openAbsolute(std::string_view path, std::optional<mode_t> createMode) {
    const auto components = absoluteComponents(path);
    if (!components) {
        errno = EINVAL;
        return UniqueFd();
    }
    return openFromRoot(*components, createMode);
}

UniqueFd openBelow(int directory, std::string_view relative, int fileFlags) {
    UniqueFd folder;
    // Borrowed, not owned: first the caller's descriptor, which stays open, then the one `folder`
    // holds.
    int current = directory;
    std::size_t start = 0;
    while (true) {
        const auto end = relative.find('/', start);
        const std::string component(
            relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!isSingleComponent(component)) {
            errno = EINVAL;
            return UniqueFd();
        }
        if (end == std::string_view::npos) {
            return UniqueFd(sys::openat(current, component.c_str(), fileFlags | O_NOFOLLOW | O_CLOEXEC));
        }
        folder = openChildDirectory(current, component);
        if (!folder) return UniqueFd();
        current = folder.get();
        start = end + 1;
    }
}

} // namespace tavrix::DescriptorWalk
