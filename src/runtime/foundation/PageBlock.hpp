#pragma once
// A block of memory mapped straight from the kernel for one owner, for large buffers that are
// filled whole and then kept (pinned file contents). Where transparent huge pages exist, a block
// of at least one huge page starts on a huge-page boundary and its whole huge pages are asked
// for, so it is made present in a few steps instead of one fault per small page; every page is
// present and writable when the constructor returns (a kernel that refuses the hints leaves the
// pages to fault in on first touch). A fresh block reads as zero.
//
// The last such large block given back is kept, lazily freed (the kernel may take its pages at
// any time), and handed to the next block of about its size, which then costs neither faults nor
// clearing: such a block holds unspecified bytes (zero, or what its last owner left), so callers
// write every byte they read. Smaller blocks are unmapped when destroyed. Not copyable or
// movable; share it by pointer. Blocks may be made and destroyed on any thread.

#include <cstddef>
#include <cstdint>

namespace tavrix {

class PageBlock {
  public:
    // `bytes` bytes (none for 0); std::bad_alloc when the kernel refuses the mapping.
    explicit PageBlock(std::size_t bytes);
    ~PageBlock();
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    [[nodiscard]] std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    // The size of a small page, and of a transparent huge page (0 when the kernel has none).
    [[nodiscard]] static std::size_t pageBytes() noexcept;
    [[nodiscard]] static std::size_t hugePageBytes() noexcept;

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    // The mapping as made, rounded to whole pages.
    std::size_t mappedBytes_ = 0;
};

} // namespace tavrix
