// A provider's reply read as a cognitive public plan: a reply is refused only by giving no plan;
// an accepted plan written in the platform JSON writer's compact form reads back as the same
// plan, and writing that again gives the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/cognitive/NativeCognitivePublicPlan.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    using tavrix::NativeCognitivePublicPlan;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto plan = NativeCognitivePublicPlan::parse(text);
    if (!plan) return 0;
    fuzz::require(plan->sceneSourceRole == "synthetic", "accepted another scene source role");
    fuzz::require(!plan->milestones.empty() && plan->milestones.size() <= 5, "accepted a milestone count out of range");
    const auto written = tavrix::PlatformJSON::compactSorted(plan->toJSON());
    const auto again = NativeCognitivePublicPlan::parse(written);
    fuzz::require(again == plan, "a written plan does not read back as itself");
    fuzz::require(tavrix::PlatformJSON::compactSorted(again->toJSON()) == written, "writing a plan twice differs");
    return 0;
}
