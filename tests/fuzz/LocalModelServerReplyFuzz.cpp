// A local model server's replies, read as the Studio reads them, in both protocols:
//  - the health, model-list and model-id readers never throw; ids come only from a valid list;
//  - the ids, written again as a list of that protocol, read back as the same ids, and that
//    list is a fixed point (read -> write -> read -> write, byte-identical);
//  - the answer reader refuses only with invalidResponse (a reply that is not JSON, nests too
//    deep or holds a number beyond the double range included).
#include "FuzzSupport.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace {

using tavrix::NativeStudioLocalLLMProtocol;

std::string written(const std::set<std::string>& ids, NativeStudioLocalLLMProtocol protocol) {
    const bool ollama = protocol == NativeStudioLocalLLMProtocol::ollama;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : ids)
        list.push_back({{ollama ? "name" : "id", id}});
    return nlohmann::json{{ollama ? "models" : "data", list}}.dump();
}

tavrix::ByteView view(const std::string& text) {
    return tavrix::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    using Runtime = tavrix::NativeStudioLocalLLMRuntime;
    const tavrix::ByteView body(data, size);
    (void)Runtime::healthIsValid(body);
    for (const auto protocol : {NativeStudioLocalLLMProtocol::openAICompatible, NativeStudioLocalLLMProtocol::ollama}) {
        const bool valid = Runtime::modelPayloadIsValid(body, protocol);
        const auto ids = Runtime::modelIDs(body, protocol);
        fuzz::require(valid || ids.empty(), "ids from a list that is not valid");
        const std::string first = written(ids, protocol);
        fuzz::require(Runtime::modelPayloadIsValid(view(first), protocol), "a written list is not valid");
        const auto again = Runtime::modelIDs(view(first), protocol);
        fuzz::require(again == ids, "written ids read back otherwise");
        fuzz::require(written(again, protocol) == first, "writing again changes the list");
        try {
            (void)Runtime::responseText(body, protocol);
        } catch (...) {
            fuzz::expectRefusal<tavrix::NativeStudioLocalLLMError>(
                {tavrix::NativeStudioLocalLLMError::invalidResponse});
        }
    }
    return 0;
}
