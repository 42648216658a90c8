#pragma once
// The cognitive workflow adapter: one four-stage pipeline for a task, a public plan, a picture
// drawn from the plan's scene prompt, an audit of the picture by the fixed visual linter, and a
// read-back of the picture into a short answer. The adapter does no provider, model or process
// work: each stage is an operation the caller injects (none is bound by default). It checks
// what each operation returns before going on, stops at the first stage that fails, and reports
// the status, the stages that passed, the plan, the picture's digest and the answer.
//
// Operations run one after another on the calling thread, never in parallel; each may throw,
// and a throw becomes its stage's status (the error itself is dropped). A result that comes
// back but fails its check is refused without a retry. Nothing is written, nothing is kept
// between runs, and the provider's effect is never claimed (providerOutcomeVerified is false).
//
// Picture check: the PNG container only, no decoding. Signature, then chunks of big-endian
// length, four-letter type, data and CRC-32 (zlib's crc32 over type and data); IHDR first with
// length 13 and a size of 1 to 4096 on each side, some IDAT, an empty IEND that ends the bytes,
// and IHDR's size equal to the declared one. At most 8 MiB.

#include "runtime/cognitive/NativeCognitivePublicPlan.hpp"
#include "runtime/foundation/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeCognitiveGeneratedImage {
    Bytes bytes;           // the encoded picture
    std::string mediaType; // must be "image/png"
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const NativeCognitiveGeneratedImage&, const NativeCognitiveGeneratedImage&) = default;
};

struct NativeCognitiveVisualAudit {
    std::string auditor;     // the audit passes only for "FixedVisualLinter.audit()"
    std::string imageSHA256; // the digest of the picture the auditor examined
    std::int32_t exitCode = 0;
    double aiIndex = 0; // passes only at 0

    friend bool operator==(const NativeCognitiveVisualAudit&, const NativeCognitiveVisualAudit&) = default;
};

enum class NativeCognitiveWorkflowStage { plan, image, audit, reread };
[[nodiscard]] std::string_view rawValue(NativeCognitiveWorkflowStage stage) noexcept;

enum class NativeCognitiveWorkflowStatus {
    succeeded,             // "native_seam_pass"
    invalidTask,           // "invalid_task"
    capabilityUnavailable, // "capability_unavailable"
    planFailed,            // "plan_failed"
    invalidPublicPlan,     // "invalid_public_plan"
    imageGenerationFailed, // "image_generation_failed"
    imageUnavailable,      // "image_unavailable"
    imageAuditError,       // "image_audit_error"
    imageAuditFailed,      // "image_audit_failed"
    imageRereadFailed,     // "image_reread_failed"
};
[[nodiscard]] std::string_view rawValue(NativeCognitiveWorkflowStatus status) noexcept;

enum class NativeCognitivePNGValidation {
    validImage,
    invalidContainer,
    invalidChunk,
    invalidHeader,
    missingImageData,
    invalidEnd,
    dimensionMismatch,
};

struct NativeCognitiveWorkflowResult {
    NativeCognitiveWorkflowStatus status = NativeCognitiveWorkflowStatus::capabilityUnavailable;
    std::string provider;
    std::vector<NativeCognitiveWorkflowStage> completedStages;
    std::optional<NativeCognitivePublicPlan> publicPlan; // from the image stage on
    std::optional<std::string> imageSHA256;              // from the audit stage on
    std::optional<std::string> answer;                   // only when succeeded
    bool providerOutcomeVerified = false;                // always false

    friend bool operator==(const NativeCognitiveWorkflowResult&, const NativeCognitiveWorkflowResult&) = default;
};

class NativeCognitiveWorkflowAdapter {
  public:
    static constexpr std::string_view fixedAuditor = "FixedVisualLinter.audit()";
    static constexpr std::size_t maximumImageBytes = 8'388'608;

    using PlanOperation =
        std::function<NativeCognitivePublicPlan(const std::string& provider, const std::string& task)>;
    using GenerateImageOperation = std::function<NativeCognitiveGeneratedImage(
        const std::string& provider, const std::string& scenePrompt, const std::string& sceneSourceRole)>;
    using AuditImageOperation = std::function<NativeCognitiveVisualAudit(const NativeCognitiveGeneratedImage& image,
                                                                         const std::string& imageSHA256)>;
    using RereadImageOperation =
        std::function<std::string(const std::string& provider, const std::string& task,
                                  const NativeCognitiveGeneratedImage& image, const std::string& verbalSummary)>;

    // Every operation may be empty; the pipeline then never runs.
    NativeCognitiveWorkflowAdapter(std::set<std::string> enabledProviders, PlanOperation plan,
                                   GenerateImageOperation generateImage, AuditImageOperation auditImage,
                                   RereadImageOperation rereadImage);

    // One pass through the stages; never throws.
    [[nodiscard]] NativeCognitiveWorkflowResult run(const std::string& provider, const std::string& task) const;

    // The picture check on its own.
    [[nodiscard]] static NativeCognitivePNGValidation validatePNG(const NativeCognitiveGeneratedImage& image);

    [[nodiscard]] const std::set<std::string>& enabledProviders() const noexcept { return enabledProviders_; }

  private:
    std::set<std::string> enabledProviders_;
    PlanOperation plan_;
    GenerateImageOperation generateImage_;
    AuditImageOperation auditImage_;
    RereadImageOperation rereadImage_;
};

} // namespace tavrix
