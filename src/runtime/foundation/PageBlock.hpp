#pragma once
// A block of zero-filled memory mapped straight from the kernel for one owner, for large buffers
// that are filled once and then kept (pinned file contents). Where transparent huge pages exist,
// the block starts on a huge-page boundary and every whole huge page of it is asked for, so it
// is made present in a few steps instead of one fault per small page; every page is present and
// writable when the constructor returns (a kernel that refuses the hints leaves the pages to fault
// in on first touch). Unmapped when destroyed. Not copyable or movable; share it by pointer.

#include <cstddef>
#include <cstdint>

namespace tavrix {

class PageBlock {
public:
    // `bytes` zero-filled bytes (none for 0); std::bad_alloc when the kernel refuses the mapping.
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
