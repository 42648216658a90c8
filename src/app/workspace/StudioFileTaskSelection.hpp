#pragma once
// The Studio task a file read or create belongs to: the task's file-access scope draft and the
// folder the person chose as that scope's local root. The permission sheet hands one to the
// read and create models; a file is named to the runtimes by its path below `root`.

#include "runtime/intake/NativeScopeDraft.hpp"

#include <filesystem>
#include <string>

namespace tavrix {

struct StudioFileTaskSelection {
    NativeScopeDraft scope;
    std::filesystem::path root;

    // The part of `file`'s path after `root` and "/": both absolute, the root not "/", the file
    // strictly below it. Anything else throws NativeScopedFileReadError::invalidScope. Pure: no
    // file is opened and no link resolved (the runtimes refuse links when they open).
    [[nodiscard]] std::string relativePath(const std::filesystem::path& file) const;

    friend bool operator==(const StudioFileTaskSelection&, const StudioFileTaskSelection&) = default;
};

} // namespace tavrix
