// The lock holder LockHeldElsewhere starts: takes an exclusive flock on a lock file (opened, or
// made 0600 when absent) or on a folder, writes "L" to standard output once it holds it, and lets
// go when its standard input ends (or gives a byte), `delay` milliseconds after that, by ending.
//
//   tavrix_test_lock_holder <path> [delay in milliseconds]
//
// Exits 0 after letting go, 1 when the lock could not be taken, 2 on a usage error.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const long delay = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    struct stat status {};
    const bool folder = ::stat(argv[1], &status) == 0 && S_ISDIR(status.st_mode);
    const int fd = folder ? ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    if (::write(STDOUT_FILENO, "L", 1) != 1) return 1;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 0;
}
