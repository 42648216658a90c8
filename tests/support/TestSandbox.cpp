/*
 * Builds and tears down a private folder tree for tests, and holds the file helpers they share.
 * The constructor creates the tree first and then points the environment at it, recording each
 * variable's old value in saved_. The destructor replays saved_ before deleting the tree. Since
 * the environment belongs to the whole process, nested sandboxes must end in reverse order of
 * creation.
 */
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::test {

namespace fs = std::filesystem;

namespace {
fs::path temporaryBase() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp. If links cannot be resolved, the
    // unresolved path is used.
    fs::path base = (tmp != nullptr && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
    std::error_code ec;
    fs::path real = fs::canonical(base, ec);
    return ec ? base : real;
}
} // namespace

TestSandbox::TestSandbox() {
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // folder name afterwards.
    std::string pattern = (temporaryBase() / "tavrix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    base_ = fs::canonical(pattern);
    ::chmod(base_.c_str(), 0700);
    // Each level has its own call, parents first, because makeDirectory sets the mode only on the
    // last path component.
    makeDirectory(root());
    makeDirectory(home());
    makeDirectory(home() / ".local");
    makeDirectory(home() / ".local" / "share");
    makeDirectory(home() / ".config");
    makeDirectory(runtimeDir());
    makeDirectory(work());
    setVariable("TAVRIX_TEST_DATA_ROOT", root().string());
    setVariable("HOME", home().string());
    setVariable("XDG_DATA_HOME", (home() / ".local" / "share").string());
    setVariable("XDG_CONFIG_HOME", (home() / ".config").string());
    setVariable("XDG_RUNTIME_DIR", runtimeDir().string());
    setVariable("TAVRIX_TEST_DATA_ANCHOR", "");
    for (const char* outside : {"CODEX_HOME", "CLAUDE_CONFIG_DIR", "GEMINI_CLI_HOME"})
        clearVariable(outside);
}

TestSandbox::~TestSandbox() {
    for (const auto& [name, value] : saved_) {
        // No value means the variable did not exist and is unset again; one that was set but empty
        // comes back as empty.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    removeTree(base_);
}

void TestSandbox::saveVariable(const std::string& name) {
    // Only the first value is kept. Saving again on a second change would record the sandbox's own
    // value as the old one.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
}

void TestSandbox::setVariable(const std::string& name, const std::string& value) {
    saveVariable(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void TestSandbox::clearVariable(const std::string& name) {
    saveVariable(name);
    ::unsetenv(name.c_str());
}

void removeTree(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present and gets
    // removed.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return;
    }
    // A link to a folder is not a folder here: the link is removed and its target left alone. Real
    // folders get 0700 before listing, since their entries cannot be read or removed without those
    // permissions.
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        ::chmod(path.c_str(), 0700);
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            removeTree(entry.path());
        }
    }
    fs::remove(path, ec);
}

fs::path makeDirectory(const fs::path& path, unsigned mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // An existing folder is accepted and also gets `mode`. The chmod undoes the umask as well:
    // with umask 022, mkdir turns 0777 into 0755.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        throw std::runtime_error("mkdir failed: " + path.string());
    }
    ::chmod(path.c_str(), mode);
    return path;
}

void writeFile(const fs::path& path, std::string_view contents, unsigned mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // open applies `mode` only to a new file, and less the umask; the fchmod below makes it exact
    // for an existing file too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("open failed: " + path.string());
    }
    std::size_t written = 0;
    // write may take only part of the data: if 4 of 10 bytes go out, the next call sends 6 from
    // offset 4. Empty contents skip the loop and leave an empty file.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n <= 0) {
            throw std::runtime_error("write failed: " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    std::ignore = ::fsync(fd);
    // Test support may close directly; the runtime's rule does not bind test helpers.
    std::ignore = ::close(fd);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void setFileTimes(const fs::path& path, long long seconds, long nanoseconds) {
    // The first entry is the access time, the second the modification time.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed: " + path.string());
    }
}

unsigned fileMode(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("lstat failed: " + path.string());
    }
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 gives 0600.
    return st.st_mode & 07777;
}

} // namespace tavrix::test
