#pragma once
// The operating-context document a receiving host session is given when it takes over a
// task another session offered: the product's fixed operating rules, the task handoff
// packet, the render claim and the contract digests, rendered canonically either as the
// document itself ("packet") or wrapped as a hook's additional context ("hook").
//
// Before anything is rendered the claim, the preview and the reservation must belong
// together (invalidBinding) and the packet and both contracts must be usable and match the
// preview's contract digest (invalidContract). Every flag the document sets itself that
// speaks of proof, receipt or verification is false. A pure function of its arguments.

#include "runtime/bridge/NativeHandoffReservation.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrix::NativeHostContextPayload {

TAVRIX_ERROR_CASES(Failure, invalidBinding, invalidContract, outputTooLarge)

enum class Format { packet, hook };

// "packet", "hook".
[[nodiscard]] std::string_view rawValue(Format format) noexcept;
[[nodiscard]] std::optional<Format> format(std::string_view rawValue) noexcept;

// Output bytes, the final line feed included, are at most this many.
inline constexpr std::size_t maximumOutputBytes = 32768;

inline constexpr std::string_view schema = "tavrix.host_operating_context.v2";
inline constexpr std::string_view hookTextPrefix = "[Tavrix operating context]\n";

// The canonical bytes of the document (or of its hook wrapper) and one line feed.
// Throws Error<Failure>; a canonical-encoding error of the packet or of the output
// (Error<NativeBrokerJSONInvalid>) passes through.
[[nodiscard]] Bytes encode(const NativeTaskHandoff::Preview& preview, const NativeHandoffReservation::Plan& reservation,
                           Format format);

} // namespace tavrix::NativeHostContextPayload
