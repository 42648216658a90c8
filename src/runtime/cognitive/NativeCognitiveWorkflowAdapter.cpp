/*
 * Drives a task through four injected operations: a plan, an image drawn from it, an audit of that
 * image and a final answer read from it. run checks what each operation returns before going on,
 * and stops at the first failure with the stages completed so far still in the result. The image
 * has to pass validatePNG, and its digest then ties the audit to those very bytes.
 */
#include "runtime/cognitive/NativeCognitiveWorkflowAdapter.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <zlib.h>

namespace tavrix {

namespace {

using Stage = NativeCognitiveWorkflowStage;
using CognitiveWorkflowAdapterStatus = NativeCognitiveWorkflowStatus;
using PNG = NativeCognitivePNGValidation;

constexpr std::size_t kCognitiveWorkflowAdapterMaximumTextBytes = 32768;
constexpr std::size_t kMaximumPlanTextBytes = 1200;
constexpr std::size_t kCognitiveWorkflowAdapterMaximumMilestoneBytes = 240;
constexpr std::size_t kCognitiveWorkflowAdapterMaximumMilestones = 5;
constexpr std::int64_t kCognitiveWorkflowAdapterMaximumSide = 4096;
// The shortest chunk sequence validatePNG can walk to its end: 8 signature bytes, 25 for the
// header chunk (12 + 13) and 12 for the empty end chunk make 45. Such a file still fails, as
// missingImageData.
constexpr std::size_t kMinimumImageBytes = 45; // more than 44
constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Non-blank after trimming white space and line breaks; the untrimmed UTF-8 within the limit.
bool cognitiveWorkflowAdapterValidText(const std::string& text, std::size_t maximumBytes) {
    return text.size() <= maximumBytes && !unicode::isBlank(text);
}

// Repeats the limits of the plan's own parser because plan_ is injected and may return a plan that
// never went through it. Unlike that parser, it also admits the role "evidence_bound".
bool validPlan(const NativeCognitivePublicPlan& plan) {
    if (plan.milestones.empty() || plan.milestones.size() > kCognitiveWorkflowAdapterMaximumMilestones) return false;
    for (const auto& milestone : plan.milestones) {
        if (!cognitiveWorkflowAdapterValidText(milestone, kCognitiveWorkflowAdapterMaximumMilestoneBytes)) return false;
    }
    return cognitiveWorkflowAdapterValidText(plan.verbalSummary, kMaximumPlanTextBytes) &&
           cognitiveWorkflowAdapterValidText(plan.scenePrompt, kMaximumPlanTextBytes) &&
           (plan.sceneSourceRole == "synthetic" || plan.sceneSourceRole == "evidence_bound");
}

// Four bytes at `offset` as a big-endian value; nothing when fewer than four remain.
std::optional<std::uint32_t> readUInt32(const Bytes& bytes, std::size_t offset) {
    // The offset is compared first so the subtraction cannot wrap: with 45 bytes, offset 42 leaves
    // 3 and gives nothing.
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// The PNG chunk CRC: CRC-32 (reflected 0xEDB88320, all-ones start, inverted) of type and data.
std::uint32_t chunkCRC(const std::uint8_t* kind, const std::uint8_t* payload, std::size_t length) {
    // A null buffer makes crc32_z return its start value; each further call continues from the
    // last, so type and data count as one run. payload must not be null even at length 0, or zlib
    // would start over and drop the type bytes.
    uLong crc = ::crc32_z(0L, Z_NULL, 0);
    crc = ::crc32_z(crc, kind, 4);
    crc = ::crc32_z(crc, payload, length);
    return static_cast<std::uint32_t>(crc);
}

bool inSideRange(std::int64_t side) { return side >= 1 && side <= kCognitiveWorkflowAdapterMaximumSide; }

bool isKind(const std::uint8_t* kind, const char* name) { return std::memcmp(kind, name, 4) == 0; }

} // namespace

std::string_view rawValue(NativeCognitiveWorkflowStage stage) noexcept {
    switch (stage) {
    case Stage::plan:
        return "plan";
    case Stage::image:
        return "image";
    case Stage::audit:
        return "audit";
    case Stage::reread:
        return "reread";
    }
    return {};
}

std::string_view rawValue(NativeCognitiveWorkflowStatus status) noexcept {
    switch (status) {
    case CognitiveWorkflowAdapterStatus::succeeded:
        return "native_seam_pass";
    case CognitiveWorkflowAdapterStatus::invalidTask:
        return "invalid_task";
    case CognitiveWorkflowAdapterStatus::capabilityUnavailable:
        return "capability_unavailable";
    case CognitiveWorkflowAdapterStatus::planFailed:
        return "plan_failed";
    case CognitiveWorkflowAdapterStatus::invalidPublicPlan:
        return "invalid_public_plan";
    case CognitiveWorkflowAdapterStatus::imageGenerationFailed:
        return "image_generation_failed";
    case CognitiveWorkflowAdapterStatus::imageUnavailable:
        return "image_unavailable";
    case CognitiveWorkflowAdapterStatus::imageAuditError:
        return "image_audit_error";
    case CognitiveWorkflowAdapterStatus::imageAuditFailed:
        return "image_audit_failed";
    case CognitiveWorkflowAdapterStatus::imageRereadFailed:
        return "image_reread_failed";
    }
    return {};
}

NativeCognitiveWorkflowAdapter::NativeCognitiveWorkflowAdapter(std::set<std::string> enabledProviders,
                                                               PlanOperation plan, GenerateImageOperation generateImage,
                                                               AuditImageOperation auditImage,
                                                               RereadImageOperation rereadImage)
    : enabledProviders_(std::move(enabledProviders)), plan_(std::move(plan)), generateImage_(std::move(generateImage)),
      auditImage_(std::move(auditImage)), rereadImage_(std::move(rereadImage)) {}

// Walks the chunks from the signature to the end chunk, checking lengths, checksums and the
// header, without decompressing any pixel data.
NativeCognitivePNGValidation NativeCognitiveWorkflowAdapter::validatePNG(const NativeCognitiveGeneratedImage& image) {
    const Bytes& bytes = image.bytes;
    // The size test must precede the signature comparison, which reads eight bytes without looking
    // at the length.
    if (image.mediaType != "image/png" || bytes.size() < kMinimumImageBytes || bytes.size() > maximumImageBytes ||
        !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) || !inSideRange(image.width) ||
        !inSideRange(image.height)) {
        return PNG::invalidContainer;
    }

    std::size_t offset = kSignature.size();
    bool first = true;
    bool sawImageData = false;
    std::uint32_t headerWidth = 0;
    std::uint32_t headerHeight = 0;
    for (;;) {
        // offset stands at the start of a chunk and never passes the end, so the subtraction
        // cannot wrap. A chunk costs 12 bytes besides its data: length, type and checksum at 4
        // each. Data running out before an end chunk lands here.
        if (bytes.size() - offset < 12) return PNG::invalidEnd;
        const std::uint32_t length = *readUInt32(bytes, offset);
        // Subtracting, instead of adding length to offset, avoids overflow. With 60 bytes and a
        // chunk at 33, 60 - 33 - 12 leaves 15, so a length of 15 fits and 16 is refused.
        if (length > maximumImageBytes || bytes.size() - offset - 12 < length) return PNG::invalidChunk;
        const std::uint8_t* kind = bytes.data() + offset + 4;
        const std::uint8_t* payload = kind + 4;
        const auto stored = readUInt32(bytes, offset + 8 + length);
        if (!stored || *stored != chunkCRC(kind, payload, length)) return PNG::invalidChunk;

        if (first) {
            if (!isKind(kind, "IHDR") || length != 13) return PNG::invalidHeader;
            headerWidth = *readUInt32(bytes, offset + 8);
            headerHeight = *readUInt32(bytes, offset + 12);
            if (!inSideRange(headerWidth) || !inSideRange(headerHeight)) return PNG::invalidHeader;
            first = false;
        } else if (isKind(kind, "IDAT")) {
            sawImageData = true;
        } else if (isKind(kind, "IEND")) {
            if (length != 0) return PNG::invalidEnd;
            // The end chunk must close the buffer: bytes appended after it are refused, even if
            // the picture before it is complete.
            if (offset + 12 != bytes.size()) return PNG::invalidEnd;
            if (!sawImageData) return PNG::missingImageData;
            if (headerWidth != image.width || headerHeight != image.height) return PNG::dimensionMismatch;
            return PNG::validImage;
        }
        // Chunks of other types are stepped over once their checksum has passed. After the header,
        // 8 + 12 + 13 puts offset at 33.
        offset += 12 + std::size_t{length};
    }
}

NativeCognitiveWorkflowResult NativeCognitiveWorkflowAdapter::run(const std::string& provider,
                                                                  const std::string& task) const {
    NativeCognitiveWorkflowResult result;
    result.provider = provider;
    // Returns a copy of the shared result, so the stages, plan and digest recorded before a
    // failure reach the caller along with the status.
    const auto stop = [&](CognitiveWorkflowAdapterStatus status) {
        result.status = status;
        return result;
    };

    // All four operations are required up front, so a missing later one is found before the first
    // has run.
    if (!enabledProviders_.contains(provider) || !plan_ || !generateImage_ || !auditImage_ || !rereadImage_) {
        return stop(CognitiveWorkflowAdapterStatus::capabilityUnavailable);
    }
    if (!cognitiveWorkflowAdapterValidText(task, kCognitiveWorkflowAdapterMaximumTextBytes))
        return stop(CognitiveWorkflowAdapterStatus::invalidTask);

    std::optional<NativeCognitivePublicPlan> plan;
    try {
        plan = plan_(provider, task);
    } catch (...) {
        return stop(CognitiveWorkflowAdapterStatus::planFailed);
    }
    if (!validPlan(*plan)) return stop(CognitiveWorkflowAdapterStatus::invalidPublicPlan);
    result.completedStages.push_back(Stage::plan);
    result.publicPlan = plan;

    std::optional<NativeCognitiveGeneratedImage> image;
    try {
        image = generateImage_(provider, plan->scenePrompt, plan->sceneSourceRole);
    } catch (...) {
        return stop(CognitiveWorkflowAdapterStatus::imageGenerationFailed);
    }
    // The particular verdict is dropped: whatever validatePNG objected to, the caller sees
    // imageUnavailable.
    if (validatePNG(*image) != PNG::validImage) return stop(CognitiveWorkflowAdapterStatus::imageUnavailable);
    result.completedStages.push_back(Stage::image);
    // Taken once, from the bytes that passed validation. The auditor receives it and has to return
    // the same value, which keeps an audit of another image from counting.
    const std::string imageSHA256 = sha256Hex(ByteView(image->bytes));
    result.imageSHA256 = imageSHA256;

    std::optional<NativeCognitiveVisualAudit> audit;
    try {
        audit = auditImage_(*image, imageSHA256);
    } catch (...) {
        return stop(CognitiveWorkflowAdapterStatus::imageAuditError);
    }
    // The index must be exactly zero: 0.01 is refused, and so is NaN, which compares unequal to
    // everything.
    if (audit->auditor != fixedAuditor || audit->imageSHA256 != imageSHA256 || audit->exitCode != 0 ||
        audit->aiIndex != 0.0) {
        return stop(CognitiveWorkflowAdapterStatus::imageAuditFailed);
    }
    result.completedStages.push_back(Stage::audit);

    std::optional<std::string> answer;
    try {
        answer = rereadImage_(provider, task, *image, plan->verbalSummary);
    } catch (...) {
        return stop(CognitiveWorkflowAdapterStatus::imageRereadFailed);
    }
    // A blank or too long answer shares its status with an operation that threw, and is not stored
    // in the result.
    if (!cognitiveWorkflowAdapterValidText(*answer, kCognitiveWorkflowAdapterMaximumTextBytes))
        return stop(CognitiveWorkflowAdapterStatus::imageRereadFailed);
    result.completedStages.push_back(Stage::reread);
    result.answer = std::move(answer);
    return stop(CognitiveWorkflowAdapterStatus::succeeded);
}

} // namespace tavrix
