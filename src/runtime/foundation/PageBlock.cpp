#include "runtime/foundation/PageBlock.hpp"

#include <atomic>
#include <cstdio>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrix {

namespace {

std::size_t roundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// The last large block given back, kept for the next one of about its size: reusing it costs no
// faults and no clearing, while the kernel may still take its pages back at any time (lazily
// freed), which makes them read as zero.
struct Spare {
    std::uint8_t* data;
    std::size_t mappedBytes;
};
std::atomic<Spare*> spare{nullptr};

void unmap(Spare* block) {
    if (block != nullptr) {
        (void)::munmap(block->data, block->mappedBytes);
        delete block;
    }
}

} // namespace

std::size_t PageBlock::pageBytes() noexcept {
    static const std::size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return page;
}

std::size_t PageBlock::hugePageBytes() noexcept {
    static const std::size_t bytes = [] {
        std::size_t size = 0;
        if (FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
            unsigned long long value = 0;
            if (std::fscanf(file, "%llu", &value) == 1 && value > 0 && (value & (value - 1)) == 0) {
                size = static_cast<std::size_t>(value);
            }
            std::fclose(file);
        }
        return size;
    }();
    return bytes;
}

PageBlock::PageBlock(std::size_t bytes) : size_(bytes) {
    if (bytes == 0) {
        return;
    }
    const std::size_t page = pageBytes();
    if (bytes > SIZE_MAX / 2) {
        throw std::bad_alloc();
    }
    mappedBytes_ = roundUp(bytes, page);
    const std::size_t huge = hugePageBytes();
    if (huge > 0 && mappedBytes_ >= huge) {
        Spare* const kept = spare.exchange(nullptr);
        if (kept != nullptr && kept->mappedBytes >= mappedBytes_ && kept->mappedBytes / 2 <= mappedBytes_) {
            data_ = kept->data;
            mappedBytes_ = kept->mappedBytes;
            delete kept;
            (void)::madvise(data_, mappedBytes_, MADV_POPULATE_WRITE);
            return;
        }
        unmap(kept);
    }
    // A block of at least one huge page is mapped with room to start on a huge-page boundary;
    // the unaligned head and tail are given back at once.
    const bool aligned = huge > page && mappedBytes_ >= huge;
    const std::size_t request = aligned ? mappedBytes_ + huge - page : mappedBytes_;
    void* const mapped = ::mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* start = static_cast<std::uint8_t*>(mapped);
    if (aligned) {
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        const std::size_t head = roundUp(address, huge) - address;
        const std::size_t tail = request - head - mappedBytes_;
        if (head > 0) {
            (void)::munmap(start, head);
        }
        start += head;
        if (tail > 0) {
            (void)::munmap(start + mappedBytes_, tail);
        }
        (void)::madvise(start, mappedBytes_ / huge * huge, MADV_HUGEPAGE);
    }
    data_ = start;
    // Only a hint: a kernel without it faults the pages in as they are first written.
    (void)::madvise(data_, mappedBytes_, MADV_POPULATE_WRITE);
}

PageBlock::~PageBlock() {
    if (data_ == nullptr) {
        return;
    }
    const std::size_t huge = hugePageBytes();
    if (huge > 0 && mappedBytes_ >= huge) {
        Spare* const block = new (std::nothrow) Spare{data_, mappedBytes_};
        if (block != nullptr && ::madvise(data_, mappedBytes_, MADV_FREE) == 0) {
            unmap(spare.exchange(block));
            return;
        }
        delete block;
    }
    (void)::munmap(data_, mappedBytes_);
}

} // namespace tavrix
