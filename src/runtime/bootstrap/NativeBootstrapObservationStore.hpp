#pragma once
// Keeps the latest bootstrap observation in <root>/bootstrap-observation.json (0600, folder
// 0700). The default root is <data home>/Tavrix/observations, where the data home is the
// user's ($XDG_DATA_HOME, else $HOME/.local/share): a pure function of the environment that
// deliberately does not follow a test data root. A data home reached through a link is
// resolved first (the real path of its longest existing prefix); from "Tavrix" down every
// folder is opened without following links.
//
// JSON: the observation's pretty form with sorted keys, at most 65,536 bytes.
// Locking: flock on the root folder's own descriptor, exclusive for save, shared for load,
// both non-blocking: a lock held elsewhere gives `busy` at once, nothing is retried.
// Writing: the observation is validated and encoded before anything on disk is touched; then
// the file is replaced through an exclusive temporary ".bootstrap-<UUID>.tmp", renamed over
// it with the folder flushed, read back and compared. Readers see the old file or the new.
// A saver killed midway can leave its temporary behind; the next save removes such leftovers
// (regular files of the current user named exactly ".bootstrap-<UUID>.tmp") once it holds the
// exclusive lock, which every saver takes before it creates one. Loads leave them alone.
// Reading: the file must be a single-link regular file of the current user, 1 to 65,536 bytes,
// checked on the open descriptor before anything is read.
// Failures: invalidObservation (refused record; disk untouched), unsafeFilesystem (folder or
// file not safe), busy, writeOutcomeUncertain (the old file may or may not have been
// replaced). load() also throws std::system_error for a failed open (its errno) or read (EIO),
// and the decoder's errors. A pipe planted under the file's name never blocks a load.

#include "runtime/bootstrap/NativeBootstrapObservation.hpp"
#include "runtime/foundation/Environment.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavrix {

struct NativeBootstrapObservationStore {
    using Failure = NativeBootstrapObservationStoreFailure;
    static constexpr std::string_view fileName = "bootstrap-observation.json";
    static constexpr std::size_t maximumBytes = 65536;

    std::filesystem::path root;
    std::string name{fileName};

    explicit NativeBootstrapObservationStore(std::filesystem::path root_) : root(std::move(root_)) {}

    [[nodiscard]] static std::filesystem::path defaultRoot(const Environment& environment);

    void save(const NativeBootstrapObservation& observation) const;
    [[nodiscard]] std::optional<NativeBootstrapObservation> load() const;
};

} // namespace tavrix
