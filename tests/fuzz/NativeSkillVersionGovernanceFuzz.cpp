// The reader of skill version governance requests and the evaluation behind it. Bytes are either
// refused with the JSON readers' own errors, or give a request whose JSON form reads back equal and
// writes the same bytes again. A read request is either refused with a governance case, or answered
// with a state the service itself accepts, whose digest is the response's after digest, with a
// receipt exactly when that digest moved, and a response that reads back equal from its JSON.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/skill/NativeSkillVersionGovernanceRuntime.hpp"

#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeSkillVersionGovernanceRuntime;
using Request = NativeSkillVersionGovernanceRequest;
using Response = NativeSkillVersionGovernanceResponse;
using fuzz::require;

void checkResponse(const Request& request) {
    Response response;
    try {
        response = Runtime().evaluate(request);
    } catch (...) {
        fuzz::expectRefusal<NativeSkillVersionGovernanceError>(
            {NativeSkillVersionGovernanceError::invalidRequest, NativeSkillVersionGovernanceError::staleState,
             NativeSkillVersionGovernanceError::invalidHistory,
             NativeSkillVersionGovernanceError::invalidDependencySnapshot,
             NativeSkillVersionGovernanceError::invalidCandidate,
             NativeSkillVersionGovernanceError::sameTrustClaimMismatch,
             NativeSkillVersionGovernanceError::unknownVersion, NativeSkillVersionGovernanceError::invalidTransition});
        return;
    }
    try {
        Runtime::validateState(response.state);
    } catch (...) {
        fuzz::broken("a response carries a state the service refuses");
    }
    require(response.stateAfterDigest == Runtime::stateDigest(response.state), "after digest is not the state's");
    require(response.receipt.has_value() == (response.stateAfterDigest != response.stateBeforeDigest),
            "receipt without a change, or a change without a receipt");
    require(Response::fromJSON(response.json()) == response, "response reads back differently");
    require(Runtime().evaluate(request) == response, "the same request answered differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    Request request;
    try {
        request = Request::read(bytes);
    } catch (const Error<NativeJSONSettingError>& error) {
        require(error.code() == NativeJSONSettingError::invalid, "settings reader refused unexpectedly");
        return 0;
    } catch (const Error<NativeHandoffJSONInvalid>&) {
        return 0;
    } catch (const Error<JSONDecodingError>&) {
        return 0;
    } catch (...) {
        fuzz::broken("request refused with a foreign error");
    }
    const std::string first = NativeHandoffJSON::render(request.json());
    const Request again = Request::read(toBytes(first));
    require(again == request, "request written back reads differently");
    require(NativeHandoffJSON::render(again.json()) == first, "request writes differently the second time");
    checkResponse(request);
    return 0;
}
