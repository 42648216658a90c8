#pragma once
// The Pellix review's constants and digest functions, shared with the review's records.

#include "foundation/Bytes.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tavrix {

class NativeDrumoPellixReviewRuntime {
public:
    static constexpr std::string_view actionID = "ACT_DRUMO_PELLIX_COLLECTIVE_PROVIDER_EXECUTE";
    static constexpr std::string_view permissionID = "drumo.pellix.collective.provider-execution";

    // SHA-256 of the value's compact sorted JSON text, "/" not escaped.
    [[nodiscard]] static std::string digest(const nlohmann::json& value);
    [[nodiscard]] static std::string sha256(ByteView bytes);
    [[nodiscard]] static std::string sha256(std::string_view text);
};

} // namespace tavrix
