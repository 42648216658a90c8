#pragma once
// Decodes the captured standard output of one restricted Codex run (one JSON object per
// line) into its thread id and its one final agent message, with the digests of the raw
// stream and of that message. Exactly one shape is accepted: "thread.started" first, then
// "turn.started", items of type "reasoning" and "agent_message" only, exactly one completed
// agent message whose text is a JSON object holding just "artifact" (an object) and
// "review", and "turn.completed" last. Anything else is refused with the first violation's
// error; nothing is repaired, skipped or guessed. Pure: no files, clock or shared state.
//
// Bounds: at most 65,536 bytes of UTF-8 and 1 to 512 lines; each line and the final
// message are parsed with a bounded nesting depth.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDrumoCodexExecDecoderError, invalidStream, invalidLifecycle, invalidItem, invalidFinalMessage)

// A decoded stream never claims an observed model or a proven provider execution.
struct NativeDrumoCodexExecDecodedOutput {
    NativeDrumoCodexExecDecodedOutput(std::string thread, std::string message, std::string rawDigest,
                                      std::string messageDigest)
        : threadID(std::move(thread)), finalMessage(std::move(message)), rawStreamSHA256(std::move(rawDigest)),
          finalMessageSHA256(std::move(messageDigest)) {}

    std::string threadID;
    std::string finalMessage;
    std::string rawStreamSHA256;
    std::string finalMessageSHA256;

    [[nodiscard]] const std::optional<std::string>& observedModel() const noexcept { return observedModel_; }
    [[nodiscard]] bool providerExecutionProven() const noexcept { return false; }

    bool operator==(const NativeDrumoCodexExecDecodedOutput&) const = default;

  private:
    std::optional<std::string> observedModel_;
};

namespace NativeDrumoCodexExecDecoder {

inline constexpr std::size_t maximumStreamBytes = 65536;
inline constexpr std::size_t maximumLines = 512;
inline constexpr std::size_t maximumFinalMessageBytes = 65536;
inline constexpr std::size_t maximumFieldBytes = 256;

[[nodiscard]] NativeDrumoCodexExecDecodedOutput decode(ByteView stream);
[[nodiscard]] NativeDrumoCodexExecDecodedOutput decode(std::string_view stream);

} // namespace NativeDrumoCodexExecDecoder
} // namespace tavrix
