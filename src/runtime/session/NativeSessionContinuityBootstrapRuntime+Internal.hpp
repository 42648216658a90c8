#pragma once
// Shared between the source files of the session continuity runtime; not for other callers.

#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrix {

struct NativeSessionContinuityBootstrapRuntime::OpenedRoot {
    UniqueFd fd;
};

// Held exclusively by every writer from before its temporary file exists until after the
// rename; taking it also removes what killed writers left (see the runtime's header).
struct NativeSessionContinuityBootstrapRuntime::WriterLock {
    FileLock lock;
};

namespace session_detail {
// One JSON value and nothing after it, read strictly (a repeated key, a byte-order mark or a
// bad escape is refused); Error<StrictJSONReaderError> otherwise.
[[nodiscard]] nlohmann::json parseStrict(std::string_view text);
} // namespace session_detail

} // namespace tavrix
