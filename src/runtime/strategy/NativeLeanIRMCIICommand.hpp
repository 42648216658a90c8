#pragma once
// The strategy command a person types into the Studio composer:
//   /lean-ir-mcii <analysis|pitch_outline|slide_spec> | audience | purpose | material
// parse() tells an ordinary prompt (nothing) from a strategy command (a command) and from a
// malformed one (invalidCommand, without saying which rule failed). The material may itself
// hold "|": everything after the third "|" belongs to it.
//
// NativeLeanIRMCIIError is shared by the whole strategy workflow; it carries no user-facing
// text, except that invalidCandidate carries its reason ("JSON object required") as message.
// Pure and stateless.

#include "runtime/foundation/Error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeLeanIRMCIIError, invalidCandidate, invalidCommand, missingSkill, changedSkill)

class NativeLeanIRMCIICommand {
  public:
    static constexpr std::string_view prefix = "/lean-ir-mcii";
    static constexpr std::size_t maximumPhraseBytes = 200;
    static constexpr std::size_t maximumMaterialBytes = 4'096;

    // Nothing when `text` is not a strategy command; throws Error<NativeLeanIRMCIIError>
    // {invalidCommand} when it starts like one but is malformed.
    [[nodiscard]] static std::optional<NativeLeanIRMCIICommand> parse(std::string_view text);

    [[nodiscard]] const std::string& mode() const noexcept { return mode_; }
    [[nodiscard]] const std::string& audience() const noexcept { return audience_; }
    [[nodiscard]] const std::string& purpose() const noexcept { return purpose_; }
    [[nodiscard]] const std::string& material() const noexcept { return material_; }

    friend bool operator==(const NativeLeanIRMCIICommand&, const NativeLeanIRMCIICommand&) = default;

  private:
    NativeLeanIRMCIICommand(std::string mode, std::string audience, std::string purpose, std::string material);

    std::string mode_;
    std::string audience_;
    std::string purpose_;
    std::string material_;
};

} // namespace tavrix
