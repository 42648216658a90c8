/*
 * Holds an owner and a view together, so the viewed memory lives as long as some copy does; empty
 * input keeps neither.
 */
#include "runtime/foundation/SharedBytes.hpp"

#include <cstring>

namespace tavrix {

SharedBytes::SharedBytes(Bytes bytes) {
    if (bytes.empty()) {
        return;
    }
    auto held = std::make_shared<const Bytes>(std::move(bytes));
    // The view is taken from the buffer in its final place, after the move, so it points into what
    // owner_ keeps alive.
    view_ = ByteView(*held);
    owner_ = std::move(held);
}

SharedBytes::SharedBytes(std::shared_ptr<const void> owner, ByteView bytes) noexcept
    : owner_(std::move(owner)), view_(bytes) {}

bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    // Slices at the same address are equal without being read, and memcmp never gets the null
    // pointer of an empty view.
    return a.size() == b.size() &&
           (a.data() == b.data() || a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace tavrix
