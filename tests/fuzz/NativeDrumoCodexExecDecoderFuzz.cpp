// The Codex event-stream decoder refuses bytes only with its own four errors; what it accepts
// it reports with the digests of exactly those bytes, and a stream written again from the
// decoded thread id and message decodes to the same two texts.
#include "FuzzSupport.hpp"
#include "runtime/drumo/NativeDrumoCodexExecDecoder.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Failure = tavrix::NativeDrumoCodexExecDecoderError;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<tavrix::NativeDrumoCodexExecDecodedOutput> output;
    try {
        output = tavrix::NativeDrumoCodexExecDecoder::decode(input);
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>(
            {Failure::invalidStream, Failure::invalidLifecycle, Failure::invalidItem, Failure::invalidFinalMessage});
        return 0;
    }
    namespace Bytes = tavrix::NativeDrumoModelBytes;
    tavrix::fuzz::require(output->rawStreamSHA256 == Bytes::sha256(input), "raw stream digest");
    tavrix::fuzz::require(output->finalMessageSHA256 == Bytes::sha256(std::string_view(output->finalMessage)),
                          "final message digest");
    const std::string written = R"({"type":"thread.started","thread_id":)" +
                                tavrix::PlatformJSON::quoted(output->threadID) + "}\n" + R"({"type":"turn.started"})" +
                                "\n" + R"({"type":"item.completed","item":{"id":"m","type":"agent_message","text":)" +
                                tavrix::PlatformJSON::quoted(output->finalMessage) + "}}\n" +
                                R"({"type":"turn.completed"})" + "\n";
    if (written.size() <= tavrix::NativeDrumoCodexExecDecoder::maximumStreamBytes) {
        const auto again = tavrix::NativeDrumoCodexExecDecoder::decode(written);
        tavrix::fuzz::require(again.threadID == output->threadID && again.finalMessage == output->finalMessage,
                              "written again, the stream decodes alike");
    }
    return 0;
}
