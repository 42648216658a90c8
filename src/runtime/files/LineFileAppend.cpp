#include "files/LineFileAppend.hpp"

#include "foundation/Sys.hpp"
#include "foundation/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tavrix::LineFileAppend {

namespace {
[[noreturn]] void fail(int error) { throw std::system_error(error == 0 ? EIO : error, std::generic_category()); }
} // namespace

void appendLine(int directory, const std::string& name, std::string_view line) {
    UniqueFd file(sys::openat(directory, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) fail(errno);
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) fail(EINVAL);
    std::string bytes;
    if (st.st_size > 0) {
        char last = '\n';
        if (sys::pread(file.get(), &last, 1, st.st_size - 1) != 1) fail(errno);
        if (last != '\n') bytes.push_back('\n');
    }
    bytes += line;
    const auto cutBack = [&](int error) {
        if (sys::ftruncate(file.get(), st.st_size) == 0) (void)sys::fsync(file.get());
        fail(error);
    };
    const ssize_t written = sys::write(file.get(), bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) cutBack(written < 0 ? errno : EIO);
    if (sys::fsync(file.get()) != 0) cutBack(errno);
    if (!file.closeChecked()) fail(errno);
}

} // namespace tavrix::LineFileAppend
