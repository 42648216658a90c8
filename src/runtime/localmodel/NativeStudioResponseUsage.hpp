#pragma once
// Reads the token counters of an OpenAI-compatible chat reply into a token usage record.
// Never fails: a reply without usable counters gives the unavailable record.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/localmodel/NativeStudioTokenUsage.hpp"

namespace tavrix::NativeStudioResponseUsage {

// Measured (source local_runtime_response, evidence = SHA-256 of the whole body) when the body
// is at most 2,000,000 bytes of JSON whose "usage" object holds integer "prompt_tokens" and
// "completion_tokens" from 0 to 1,000,000,000; the unavailable record otherwise.
[[nodiscard]] NativeStudioTokenUsage parse(ByteView body, WallTime measuredAt);

} // namespace tavrix::NativeStudioResponseUsage
