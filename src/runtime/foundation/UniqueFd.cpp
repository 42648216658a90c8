/*
 * Closes the owned descriptor, ignoring the result in reset() and reporting it in closeChecked().
 */
#include "runtime/foundation/UniqueFd.hpp"

#include <unistd.h>

namespace tavrix {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::closeChecked() noexcept {
    if (fd_ < 0) {
        return true;
    }
    const int rc = ::close(fd_);
    // Cleared even if close failed, so the destructor cannot close that number again.
    fd_ = -1;
    return rc == 0;
}

} // namespace tavrix
