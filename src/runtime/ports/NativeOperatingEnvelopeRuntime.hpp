#pragma once
// Checks that one message at the product's operating boundary has the shape its kind requires,
// and names it by its digest. Five kinds, each with the keys it must carry and the keys it must
// never carry (a raw request, a secret, an implicit grant, an authenticated activation, a verified
// effect, silence as approval, a callback as proof of an effect, an automatic retry, a source
// deletion); no message may say its instruction is a grant.
//
// Digest: SHA-256 of the platform's compact sorted JSON ("/" unescaped) of the whole message.
// Pure; the rule table is built once and never changes. Nothing is performed or kept.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeOperatingEnvelopeRuntime {

TAVRIX_ERROR_CASES(ErrorCase, missing, forbidden, unknownMessage, instructionIsGrant, invalidJSON)

// The refusal. `missing` and `forbidden` carry the keys concerned, sorted; two errors are equal
// when case and keys are.
class Error : public ::tavrix::Error<ErrorCase> {
  public:
    explicit Error(ErrorCase errorCase, std::vector<std::string> keys = {});

    [[nodiscard]] const std::vector<std::string>& keys() const noexcept { return keys_; }

    friend bool operator==(const Error& a, const Error& b) noexcept {
        return a.code() == b.code() && a.keys_ == b.keys_;
    }

  private:
    std::vector<std::string> keys_;
};

// The digest of `message` (a JSON object) once it has every required key of `kind`, none of its
// forbidden keys, and no "instruction_is_grant" true. Kinds: "OperatingRequest",
// "ObservationReceipt", "DecisionProposal", "EffectReceipt", "PortFailure" (exact).
[[nodiscard]] std::string validate(std::string_view kind, const nlohmann::json& message);

// The digest of an object or array whose leaves are strings, finite numbers, booleans or null
// (invalidJSON otherwise; the writer's own refusal of a too deep value passes through).
[[nodiscard]] std::string digest(const nlohmann::json& value);

} // namespace tavrix::NativeOperatingEnvelopeRuntime
