#pragma once
// Work split by index over the caller's thread and a few helper threads, for pieces that do not
// depend on one another (what a piece does and whether it throws depends on its index alone), so
// that spreading them gives what one plain loop from index 0 would give: the same results, and
// the same exception, the one of the lowest index that throws. Each thread takes the lowest index
// no thread has taken yet; once a piece throws, pieces above it that no thread has begun are
// skipped. Every helper has ended before `run` returns or throws, and a helper's system calls
// count toward the fault hook of the caller's thread.

#include <cstddef>
#include <functional>

namespace tavrix::IndexedWork {

// The helpers worth starting for `count` pieces when each thread should get at least
// `piecesPerThread` of them: at most `mostHelpers`, and fewer than the processors the system has.
[[nodiscard]] std::size_t helpersFor(std::size_t count, std::size_t piecesPerThread, std::size_t mostHelpers) noexcept;

// Calls `work(index, lane)` once for every index below `count`, on the caller's thread (lane 0)
// and on up to `helpers` helper threads (lanes 1 to `helpers`), so a caller can keep scratch state
// per lane; a thread that cannot be started leaves its share to the others. Rethrows, once every
// helper is joined, the exception of the lowest index whose piece threw.
void run(std::size_t count, std::size_t helpers, const std::function<void(std::size_t index, std::size_t lane)>& work);

} // namespace tavrix::IndexedWork
