// The agent definition drafts file read from outside bytes, on a scratch data root:
//  - a read and a create over the bytes fail only with the store's own load cases (or draftNotFound
//    / revisionConflict), and then the file is left byte for byte as it was;
//  - bytes that load decode, encode and decode again to the same bytes (parse -> write -> parse ->
//    write);
//  - a store that loads takes a new draft, and the file it writes reads back as the same drafts
//    plus the new one.
#include "FuzzSupport.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeAgentDefinitionDraftRuntime;
using Failure = NativeAgentDefinitionDraftRuntimeError;
using Store = NativeAgentDefinitionDraftStore;
namespace fuzz = tavrix::fuzz;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string name(Runtime::draftsFileName);
    folder.write(name, input);
    const Runtime runtime(folder.path());

    bool loads = true;
    try {
        (void)runtime.currentDraft("agent.draft");
    } catch (...) {
        fuzz::expectRefusal(
            {Failure::draftNotFound, Failure::durabilityFailure, Failure::invalidRequest, Failure::unsafeContent});
        try {
            throw;
        } catch (const Error<Failure>& failure) {
            loads = failure.code() == Failure::draftNotFound;
        }
    }
    fuzz::require(folder.read(name) == input, "a read changed the store");

    if (loads) {
        const Store stored = Store::decode(input);
        const std::string written = stored.encode();
        fuzz::require(Store::decode(written).encode() == written, "the store changed when read and written again");
    }

    NativeAgentDefinitionDraftInput draft;
    draft.draftID = "agent.fuzz.new";
    draft.goal = "fuzzed";
    std::optional<NativeAgentDefinitionDraftRevision> made;
    try {
        made = runtime.createDraft(draft);
    } catch (...) {
        fuzz::expectRefusal(
            {Failure::durabilityFailure, Failure::invalidRequest, Failure::unsafeContent, Failure::revisionConflict});
    }
    if (!made) {
        fuzz::require(folder.read(name) == input, "a refused create changed the store");
        return 0;
    }
    fuzz::require(loads, "a create went through over a store that does not load");
    const Store after = Store::decode(folder.read(name));
    fuzz::require(after.encode() == folder.read(name), "the written store is not in its canonical form");
    Store before = Store::decode(input);
    before.drafts.emplace(draft.draftID, after.drafts.at(draft.draftID));
    fuzz::require(before == after, "the create changed another draft");
    fuzz::require(runtime.currentDraft(draft.draftID) == *made, "the new draft does not read back");
    return 0;
}
