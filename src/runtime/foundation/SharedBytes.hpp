#pragma once
// Read-only bytes that every copy shares instead of duplicating: either a byte buffer handed over
// whole or a slice of a larger block (a PageBlock holding several files' contents) kept alive
// with it. Compares and converts like the bytes it holds. Copies may be used from any thread.

#include "runtime/foundation/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrix {

class SharedBytes {
  public:
    SharedBytes() = default;
    explicit SharedBytes(Bytes bytes);
    // `bytes` lies inside memory that `owner` keeps alive.
    SharedBytes(std::shared_ptr<const void> owner, ByteView bytes) noexcept;

    [[nodiscard]] const std::uint8_t* data() const noexcept { return view_.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return view_.size(); }
    [[nodiscard]] bool empty() const noexcept { return view_.empty(); }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return view_.data(); }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return view_.data() + view_.size(); }
    [[nodiscard]] ByteView view() const noexcept { return view_; }
    operator ByteView() const noexcept { return view_; }
    [[nodiscard]] Bytes copy() const { return Bytes(begin(), end()); }

    // Equal when the bytes are.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept;

  private:
    std::shared_ptr<const void> owner_;
    ByteView view_;
};

} // namespace tavrix
