#pragma once
// The task plan port: an ordered list of task steps, and optionally the data lineage
// between them, becomes one validated, ordered, digest-bound plan document
// ("tavrix.task_plan_port.v1", or ".v2" with lineage). It runs nothing, writes nothing
// and says so in fixed false flags. The same input always gives byte-identical JSON,
// and a v2 plan's own "steps" and "input_lineage" give that plan again.
// Stateless; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tavrix {

// The one refusal; the error's message is the snake-case code ("invalid_step", ...).
TAVRIX_ERROR_CASES(NativeTaskPlanPortError, invalid)

namespace NativeTaskPlanPortRuntime {

inline constexpr std::size_t maximumSteps = 128;
inline constexpr std::size_t maximumLineage = 4096;

// Steps: objects with exactly "step_id", "goal", "depends_on", "verification". Lineage
// entries: exactly "source_step", "source_field", "target_step", "target_field",
// "required_state". Absent lineage gives v1; any list (an empty one too) gives v2.
// Throws Error<NativeTaskPlanPortError>::invalid with the code as message, or the JSON
// writer's error.
[[nodiscard]] nlohmann::json createPlan(const std::vector<nlohmann::json>& steps,
                                        const std::optional<std::vector<nlohmann::json>>& inputLineage = std::nullopt);

// The code carried by a refusal.
[[nodiscard]] inline const std::string& code(const Error<NativeTaskPlanPortError>& error) { return error.message(); }

} // namespace NativeTaskPlanPortRuntime
} // namespace tavrix
