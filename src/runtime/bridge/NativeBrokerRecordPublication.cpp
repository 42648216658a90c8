/*
 * Checks the bytes of a claim or replacement in full before handing them to publish. Both public
 * functions differ only in the name prefix, and publishNamed reports a refusal by the parser or
 * the record rules as unsafePath.
 */
#include "runtime/bridge/NativeBrokerRecordPublication.hpp"

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

namespace tavrix::ExclusivePublication {

namespace {

std::string publishNamed(std::string_view prefix, ByteView bytes, const std::string& key, const std::string& token,
                         int directory, const std::filesystem::path& directoryPath, const Binding& expected,
                         const std::function<void(Phase)>& hook) {
    // The key becomes part of a file name and the token is passed on to publish, so their form is
    // settled first; the size limit also bounds what the parser gets.
    if (!isLowerHex(key, 64) || !isLowerHex(token, 24) || bytes.empty() || bytes.size() > maximumRecordBytes) {
        fail(Failure::unsafePath);
    }
    const std::string finalName = std::string(prefix) + key + ".json";
    try {
        // The name built from the caller's key must agree with the key inside the record. A claim
        // given to publishReplacement fails here, because its schema demands the prefix "claim-".
        // Errors of types not caught below pass through.
        NativeBrokerRecordIndex::validateRecord(NativeBrokerJSON::parse(Bytes(bytes.begin(), bytes.end())), finalName);
    } catch (const Error<NativeBrokerJSONInvalid>&) {
        fail(Failure::unsafePath);
    } catch (const Error<NativeJSONSettingError>&) { // the parser's strict check
        fail(Failure::unsafePath);
    } catch (const Error<NativeBrokerRecordIndexInvalid>&) {
        fail(Failure::unsafePath);
    }
    return publish(bytes, finalName, token, directory, directoryPath, expected, hook);
}

} // namespace

std::string publishClaim(ByteView bytes, const std::string& key, const std::string& token, int directory,
                         const std::filesystem::path& directoryPath, const Binding& expected,
                         const std::function<void(Phase)>& hook) {
    return publishNamed("claim-", bytes, key, token, directory, directoryPath, expected, hook);
}

std::string publishReplacement(ByteView bytes, const std::string& key, const std::string& token, int directory,
                               const std::filesystem::path& directoryPath, const Binding& expected,
                               const std::function<void(Phase)>& hook) {
    return publishNamed("replacement-", bytes, key, token, directory, directoryPath, expected, hook);
}

} // namespace tavrix::ExclusivePublication
