/*
 * Spreads indexed pieces of work over the calling thread and helper threads. The threads share one
 * counter that hands out indexes in rising order, and one stop mark that drops to the lowest index
 * that has thrown. Since every index below a thrown one was handed out earlier, those pieces still
 * finish, and a lower failure replaces a higher one. The kept exception is rethrown after the
 * join.
 */
#include "runtime/foundation/IndexedWork.hpp"

#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrix::IndexedWork {

std::size_t helpersFor(std::size_t count, std::size_t piecesPerThread, std::size_t mostHelpers) noexcept {
    const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
    // With 100 pieces, 30 per thread, 8 processors and at most 4 helpers: 100 / 30 = 3 threads, so
    // min(2, 7, 4) = 2 helpers.
    const std::size_t threads = count / std::max<std::size_t>(1, piecesPerThread);
    if (threads < 2) return 0;
    return std::min({threads - 1, processors - 1, mostHelpers});
}

void run(std::size_t count, std::size_t helpers, const std::function<void(std::size_t index, std::size_t lane)>& work) {
    helpers = std::min(helpers, count > 0 ? count - 1 : 0);
    if (helpers == 0) {
        for (std::size_t index = 0; index < count; ++index)
            work(index, 0);
        return;
    }

    std::atomic<std::size_t> next{0};
    // Pieces from this index on are not begun: the lowest index whose piece threw so far.
    std::atomic<std::size_t> stopAt{count};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto takePieces = [&](std::size_t lane) {
        for (;;) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= stopAt.load(std::memory_order_acquire)) return;
            try {
                work(index, lane);
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                // A piece with a higher index may fail first; the check under the lock keeps a
                // later, lower failure from losing to it.
                if (index < stopAt.load(std::memory_order_relaxed)) {
                    failure = std::current_exception();
                    stopAt.store(index, std::memory_order_release);
                }
            }
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(helpers);
    // Joined on every way out.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (auto& thread : threads)
                thread.join();
        }
    } joiner{threads};
    try {
        for (std::size_t lane = 1; lane <= helpers; ++lane) {
            threads.emplace_back([&takePieces, lane, context = fault::current()] {
                const fault::Share share(context);
                takePieces(lane);
            });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those there are, and this one, take every piece.
        noteDroppedError("indexed work helper threads");
    }
    takePieces(0);
    for (auto& thread : threads)
        thread.join();
    // The joiner's destructor still runs, and joining a thread twice would throw there, so it must
    // find the vector empty.
    threads.clear();
    if (failure) std::rethrow_exception(failure);
}

} // namespace tavrix::IndexedWork
