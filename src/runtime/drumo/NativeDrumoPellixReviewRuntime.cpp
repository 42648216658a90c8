#include "drumo/NativeDrumoPellixReviewRuntime.hpp"

#include "drumo/NativeDrumoModelBytes.hpp"

namespace tavrix {

std::string NativeDrumoPellixReviewRuntime::digest(const nlohmann::json& value) {
    return NativeDrumoModelBytes::digest(value);
}

std::string NativeDrumoPellixReviewRuntime::sha256(ByteView bytes) { return NativeDrumoModelBytes::sha256(bytes); }

std::string NativeDrumoPellixReviewRuntime::sha256(std::string_view text) {
    return NativeDrumoModelBytes::sha256(text);
}

} // namespace tavrix
