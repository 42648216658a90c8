#pragma once
// Thin wrappers over the file-system system calls the runtime uses. They behave
// exactly like the calls they wrap (return value and errno), and in builds with
// TAVRIX_FAULT_INJECTION a test can make the Nth wrapped call on its thread fail
// (see FaultInjection.hpp). Runtime code calls these, never the raw calls, for
// anything that writes, syncs, links, renames or creates.

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace tavrix::sys {

int openat(int dirfd, const char* name, int flags, mode_t mode = 0);
int mkdirat(int dirfd, const char* name, mode_t mode);
int fstat(int fd, struct stat* st);
int fstatat(int dirfd, const char* name, struct stat* st, int flags);
ssize_t read(int fd, void* buffer, std::size_t count);
ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset);
ssize_t write(int fd, const void* buffer, std::size_t count);
ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
int fsync(int fd);
int ftruncate(int fd, off_t length);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, gid_t group);
int renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname);
// flags: RENAME_NOREPLACE (exclusive) or RENAME_EXCHANGE (swap).
int renameat2(int olddirfd, const char* oldname, int newdirfd, const char* newname, unsigned flags);
int linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname, int flags);
int unlinkat(int dirfd, const char* name, int flags);
int dup(int fd);
int flock(int fd, int operation);
// Extended attributes by descriptor.
ssize_t flistxattr(int fd, char* list, std::size_t size);
ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size);
int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
int fremovexattr(int fd, const char* name);
// ioctl with a pointer argument (for example FS_IOC_GETFLAGS).
int ioctl(int fd, unsigned long request, void* argument);

} // namespace tavrix::sys
