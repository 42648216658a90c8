#pragma once
// The two record forms of the session-bridge publisher whose names come from the record
// itself: a render claim under "claim-" + its idempotency key + ".json" and a replacement
// under "replacement-" + the original claim's idempotency key + ".json". Before any system
// call the key must be 64 and the token 24 lower-case hex digits, the bytes 1 to 16384 long,
// and the bytes must parse as a broker record that passes NativeBrokerRecordIndex for that
// name; any refusal is unsafePath. Then ExclusivePublication::publish writes it (through
// ".pending-<token>", never replacing a name) and its errors pass on.

#include "runtime/files/ExclusivePublication.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace tavrix::ExclusivePublication {

[[nodiscard]] std::string publishClaim(ByteView bytes, const std::string& key, const std::string& token, int directory,
                                       const std::filesystem::path& directoryPath, const Binding& expected,
                                       const std::function<void(Phase)>& hook = {});
[[nodiscard]] std::string publishReplacement(ByteView bytes, const std::string& key, const std::string& token,
                                             int directory, const std::filesystem::path& directoryPath,
                                             const Binding& expected, const std::function<void(Phase)>& hook = {});

} // namespace tavrix::ExclusivePublication
