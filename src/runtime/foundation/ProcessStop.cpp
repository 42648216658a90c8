/*
 * Builds the whole line in memory, writes it to standard error through sys::write, and ends the
 * process whatever became of the writing.
 */
#include "runtime/foundation/ProcessStop.hpp"

#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sys.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tavrix {

void stopProcess(std::string_view message) noexcept {
    std::string line;
    try {
        line.assign(message);
        line.push_back('\n');
    } catch (...) {
        // Out of memory: still stop, with whatever fits.
        noteDroppedError("process stop message");
    }
    std::size_t written = 0;
    // A write may take only part of the line: when 4 of 10 bytes went out, the next round offers
    // the other 6. An error or a count of 0 ends the loop, since stopping matters more than the
    // message.
    while (written < line.size()) {
        const ssize_t n = sys::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    std::_Exit(EXIT_FAILURE);
}

} // namespace tavrix
