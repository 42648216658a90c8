#pragma once
// Where a stored file stands: which file it is and how far it reaches, taken from fstat of an
// open descriptor. A store that remembers what it last verified (or wrote) keys that memory by
// the mark and trusts it only while the file's mark is unchanged. Another writer changes at
// least one field: a new file has a new inode, a write in place moves the change time (taken at
// nanoseconds, and no caller can set it back the way it can the modification time).

#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace tavrix {

struct FileMark {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    [[nodiscard]] static FileMark of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    // The mark of the open file; nothing when fstat fails.
    [[nodiscard]] static std::optional<FileMark> ofDescriptor(int descriptor);
    // The mark of `name` in the folder, not following a link; nothing when it cannot be read.
    [[nodiscard]] static std::optional<FileMark> ofName(int directory, const char* name);

    [[nodiscard]] bool sameFile(const FileMark& other) const { return device == other.device && inode == other.inode; }
    [[nodiscard]] bool unchanged(const FileMark& other) const {
        return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Empties a store's remembered file (its `forget()`) at the end of a step, unless the step set
// `kept` once it had reached its end: after any failure the next call reads the file again.
template <class Memory>
class ForgetUnlessKept {
  public:
    explicit ForgetUnlessKept(Memory& memory) : memory_(memory) {}
    ForgetUnlessKept(const ForgetUnlessKept&) = delete;
    ForgetUnlessKept& operator=(const ForgetUnlessKept&) = delete;
    ~ForgetUnlessKept() {
        if (!kept) memory_.forget();
    }

    bool kept = false;

  private:
    Memory& memory_;
};

} // namespace tavrix
