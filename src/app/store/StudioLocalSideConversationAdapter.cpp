/*
 * Turns a run's roles into mailbox requests and tracks how far each role has got. The calls build
 * on one another: roles fills bindings_, claim needs a binding and fills claims_, and finish needs
 * both and fills completions_, from which reconcile sends again. Script traffic funnels through
 * exchange, which hands bytes or an exception_ptr to a continuation; command adds size checking
 * and reply parsing on top for claim and finish. Local refusals and failed exchanges reach the
 * caller through the same exception_ptr argument.
 */
#include "app/store/StudioLocalSideConversationAdapter.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include <QCoreApplication>
#include <optional>
#include <system_error>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
namespace Mailbox = StudioSideConversationMailbox;
using LocalSideConversationAdapterFailure = StudioSideConversationFailure;

namespace {

// Wraps a code as an exception_ptr without throwing, so an immediate refusal looks to the caller
// just like a failure caught with current_exception.
std::exception_ptr failure(LocalSideConversationAdapterFailure code) {
    return std::make_exception_ptr(Error<LocalSideConversationAdapterFailure>(code));
}

// The pointer aims into `object`, so it is valid only while that object lives unchanged; a missing
// key gives null instead of an exception.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing key or a value of another type counts as a mismatch, so a malformed reply is rejected
// without a JSON type error being thrown.
bool isString(const nlohmann::json& object, const char* key, const std::string& expected) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

} // namespace

// Working state of one roles call, shared by the queued continuations. Prompts and bindings gather
// here, so a failure halfway leaves bindings_ as it was.
struct StudioLocalSideConversationAdapter::Binder {
    std::vector<NativeAgentWorkflowRole> roles;
    std::size_t next = 0;
    std::map<std::string, Mailbox::Binding> bindings;
    std::function<void(std::vector<NativeAgentWorkflowRole>, std::exception_ptr)> done;
};

std::shared_ptr<StudioLocalSideConversationAdapter>
StudioLocalSideConversationAdapter::make(std::string runID, std::string mainID,
                                         std::map<std::string, std::string> roleSides, Transport transport) {
    return std::make_shared<StudioLocalSideConversationAdapter>(Private{}, std::move(runID), std::move(mainID),
                                                                std::move(roleSides), std::move(transport));
}

StudioSideConversationAdapter::Factory StudioLocalSideConversationAdapter::factory() {
    return [](const std::string& runID, const std::string& mainID, const std::map<std::string, std::string>& roleSides,
              Transport transport) -> std::shared_ptr<StudioSideConversationAdapter> {
        return make(runID, mainID, roleSides, std::move(transport));
    };
}

StudioLocalSideConversationAdapter::StudioLocalSideConversationAdapter(Private, std::string runID, std::string mainID,
                                                                       std::map<std::string, std::string> roleSides,
                                                                       Transport transport)
    : runID_(std::move(runID)), mainID_(std::move(mainID)), roleSides_(std::move(roleSides)),
      transport_(std::move(transport)) {}

// Arguments and transport are moved or copied into the worker's closure, so the worker reads no
// member of the adapter.
void StudioLocalSideConversationAdapter::exchange(std::vector<std::string> arguments,
                                                  std::function<void(Bytes, std::exception_ptr)> then) {
    GuiWorker::runCatching(
        QCoreApplication::instance(), "side conversation exchange",
        [transport = transport_, arguments = std::move(arguments)]() -> Bytes {
            // Checked inside the worker so that an empty transport arrives as invalidBinding
            // through `then`, like other transport failures, rather than as
            // std::bad_function_call.
            if (!transport) fail(LocalSideConversationAdapterFailure::invalidBinding);
            return transport(arguments);
        },
        // The adapter stays alive until its exchange has answered.
        [self = shared_from_this(), then = std::move(then)](Outcome<Bytes> outcome) {
            // On failure the bytes are just an empty placeholder, so a continuation has to look at
            // the error before it parses them.
            then(std::move(outcome.value).value_or(Bytes{}), outcome.error);
        });
}

// --- binding ---------------------------------------------------------------------------------------

void StudioLocalSideConversationAdapter::roles(
    const NativeAgentWorkflowPlan& plan,
    std::function<void(std::vector<NativeAgentWorkflowRole>, std::exception_ptr)> done) {
    // Holds `done` by reference, so it may only be used before `done` is moved into the binder
    // below.
    const auto refuse = [&done] { done({}, failure(LocalSideConversationAdapterFailure::invalidBinding)); };
    if (plan.runID != runID_ || plan.reviewedIntake) return refuse();
    std::set<std::string> roleIDs;
    for (const auto& role : plan.roles)
        roleIDs.insert(role.id);
    std::set<std::string> sideRoles;
    std::set<std::string> sides;
    for (const auto& [roleID, sideID] : roleSides_) {
        sideRoles.insert(roleID);
        sides.insert(sideID);
    }
    // Comparing sets alone would hide duplicates, hence the size checks. With roles a and b mapped
    // to s1 and s1, the role sets match but `sides` holds 1 entry against 2 mappings, so the plan
    // is refused. A plan listing role a twice fails because roleIDs is smaller than plan.roles. An
    // empty plan with no sides is refused by the last test.
    if (roleIDs != sideRoles || roleIDs.size() != plan.roles.size() || sides.size() != roleSides_.size() ||
        sides.empty())
        return refuse();
    auto binder = std::make_shared<Binder>();
    binder->roles = plan.roles;
    binder->done = std::move(done);
    bindNext(std::move(binder));
}

// One step of an asynchronous loop: it sends the request for role `next`, and the continuation
// advances the index and calls it again. With two roles it is entered at 0, 1 and 2, the last
// entry publishing the result.
void StudioLocalSideConversationAdapter::bindNext(std::shared_ptr<Binder> binder) {
    if (binder->next == binder->roles.size()) {
        bindings_ = std::move(binder->bindings);
        return binder->done(std::move(binder->roles), nullptr);
    }
    // at() cannot miss, because roles has already checked that the plan's role ids equal the keys
    // of roleSides_.
    const std::string sideID = roleSides_.at(binder->roles[binder->next].id);
    // Capturing plain `this` is enough here, since exchange holds a shared_ptr to the adapter
    // until this continuation has returned.
    exchange({"dispatch-packet", "--main-id", mainID_, "--side-id", sideID},
             [this, binder, sideID](Bytes bytes, std::exception_ptr error) {
                 try {
                     if (error) std::rethrow_exception(error);
                     auto packet = Mailbox::dispatchPacket(bytes, mainID_, sideID);
                     auto& role = binder->roles[binder->next];
                     std::string prompt = role.prompt;
                     prompt += referenceHeader;
                     prompt += packet.input;
                     // The limit covers the whole augmented prompt in bytes, not characters. The
                     // header takes 48 bytes, so a 10,000-byte prompt leaves room for 6,336 bytes
                     // of input; one byte more fails the entire binding.
                     if (prompt.size() > maximumPromptBytes) fail(LocalSideConversationAdapterFailure::invalidBinding);
                     role.prompt = std::move(prompt);
                     binder->bindings[role.id] = std::move(packet.binding);
                 } catch (...) {
                     // The first failure ends the chain: later roles are not asked for, and the
                     // caller gets no partial list.
                     return binder->done({}, std::current_exception());
                 }
                 ++binder->next;
                 bindNext(binder);
             });
}

// --- claim, finish, reconcile ----------------------------------------------------------------------

void StudioLocalSideConversationAdapter::claim(const std::string& roleID, const std::string& scopeDigest, Done done) {
    const auto binding = bindings_.find(roleID);
    if (binding == bindings_.end() || busy_.contains(roleID) || claims_.contains(roleID))
        return done(failure(LocalSideConversationAdapterFailure::busy));
    // Marked before the request goes out, so a second claim made while the reply is pending is
    // refused. The mark stays when the claim fails, which keeps the role from being claimed again.
    busy_.insert(roleID);
    // Copied because the continuation runs later, when another roles call may already have
    // replaced bindings_.
    const Mailbox::Binding bound = binding->second;
    std::string requestID;
    nlohmann::json request;
    try {
        // The random attempt value makes the request id unique to this claim, even for the same
        // run, role and scope.
        const auto attempt = PlatformJSON::compactSorted(nlohmann::json{
            {"run", runID_}, {"role", roleID}, {"scope", scopeDigest}, {"attempt", Uuid::random().uppercaseString()}});
        requestID = "dispatch-" + Mailbox::hash(asBytes(attempt));
        request =
            nlohmann::json{{"request_id", requestID}, {"op", "claim_execution"}, {"actor", bound.owner},
                           {"main_id", mainID_},      {"side_id", bound.sideID}, {"input_sha256", bound.inputSHA256},
                           {"run_id", runID_},        {"role_id", roleID}};
    } catch (...) {
        return done(std::current_exception());
    }
    command(request, [this, roleID, requestID, bound, done](nlohmann::json result, std::exception_ptr error) {
        if (error) return done(error);
        // The reply must confirm both the state and this very side. Otherwise no claim is stored,
        // and a later finish for the role is refused.
        if (!isString(result, "state", "dispatching") || !isString(result, "side_id", bound.sideID))
            return done(failure(LocalSideConversationAdapterFailure::incompleteReceipt));
        // The claim's request id is kept because finish sends it as dispatch_id and derives its
        // own request id from it.
        claims_[roleID] = requestID;
        done(nullptr);
    });
}

void StudioLocalSideConversationAdapter::finish(const std::string& roleID, const NativeStudioTaskCompletion& completion,
                                                Done done) {
    const auto binding = bindings_.find(roleID);
    const auto claimed = claims_.find(roleID);
    if (binding == bindings_.end() || claimed == claims_.end())
        return done(failure(LocalSideConversationAdapterFailure::invalidBinding));
    // An equal completion passes, which is what lets reconcile come through here again; a
    // different one is refused, so the first outcome recorded for a role stands.
    if (const auto stored = completions_.find(roleID); stored != completions_.end() && stored->second != completion)
        return done(failure(LocalSideConversationAdapterFailure::incompleteReceipt));
    // Stored ahead of encoding and sending, so a failure in either still leaves something for
    // reconcile to work from.
    completions_[roleID] = completion;
    nlohmann::json request;
    try {
        // A broker receipt in its own encoded form, "/" escaped; else the completion's summary.
        const auto receipt =
            completion.receipt
                ? PlatformJSON::compactSorted(completion.receipt->toJSON(), PlatformJSON::Slash::escaped)
                : PlatformJSON::compactSorted(nlohmann::json{
                      {"task_id", completion.taskID}, {"state", completion.state}, {"text", completion.text}});
        // Any other state is sent as "unconfirmed"; a completion in state "running", for example,
        // is not reported as an ending. The summary hashed when there is no receipt keeps the
        // original state.
        const bool known =
            completion.state == "succeeded" || completion.state == "failed" || completion.state == "cancelled";
        // Hashing the claim's id instead of a fresh random value gives each resend of this finish
        // the same request id.
        request = nlohmann::json{{"request_id", "finish-" + Mailbox::hash(asBytes(claimed->second))},
                                 {"op", "finish_execution"},
                                 {"actor", binding->second.owner},
                                 {"main_id", mainID_},
                                 {"side_id", binding->second.sideID},
                                 {"dispatch_id", claimed->second},
                                 {"state", known ? completion.state : std::string("unconfirmed")},
                                 {"response", completion.text},
                                 {"receipt_sha256", Mailbox::hash(asBytes(receipt))}};
    } catch (...) {
        return done(std::current_exception());
    }
    command(request, [done](nlohmann::json, std::exception_ptr error) { done(error); });
}

void StudioLocalSideConversationAdapter::reconcile(const std::string& roleID, Done done) {
    const auto stored = completions_.find(roleID);
    if (stored == completions_.end()) return done(failure(LocalSideConversationAdapterFailure::incompleteReceipt));
    // Taken as a copy because finish assigns to the same map entry that `stored` points at.
    const auto completion = stored->second;
    finish(roleID, completion, std::move(done));
}

// --- sessions and requests -------------------------------------------------------------------------

void StudioLocalSideConversationAdapter::snapshot(Reply done) {
    exchange({"sessions", "--main-id", mainID_}, [done](Bytes bytes, std::exception_ptr error) {
        nlohmann::json sessions;
        try {
            if (error) std::rethrow_exception(error);
            sessions = Mailbox::parseObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                            LocalSideConversationAdapterFailure::invalidBinding);
        } catch (...) {
            return done({}, std::current_exception());
        }
        done(std::move(sessions), nullptr);
    });
}

void StudioLocalSideConversationAdapter::command(const nlohmann::json& request, Reply done) {
    std::string text;
    try {
        if (!request.is_object()) fail(LocalSideConversationAdapterFailure::invalidBinding);
        text = PlatformJSON::compactSorted(request);
        // Measured on the encoded text, so JSON escapes and field names count too: 32,768 bytes
        // pass and 32,769 are refused before the transport is used.
        if (text.size() > maximumRequestBytes) fail(LocalSideConversationAdapterFailure::invalidBinding);
    } catch (...) {
        return done({}, std::current_exception());
    }
    exchange({"collaborate", "--request-json", std::move(text)}, [done](Bytes bytes, std::exception_ptr error) {
        nlohmann::json result;
        try {
            if (error) std::rethrow_exception(error);
            result = Mailbox::commandResult(bytes);
        } catch (...) {
            return done({}, std::current_exception());
        }
        done(std::move(result), nullptr);
    });
}

// --- the local transport ---------------------------------------------------------------------------

StudioSideConversationAdapter::Transport
StudioLocalSideConversationAdapter::localTransport(const fs::path& root, const fs::path& ledger,
                                                   const std::string& projectID) {
    const fs::path script = root / fs::path(std::string(scriptPath));
    // True when resolving links and dot segments changes nothing. The weak form accepts a path
    // whose tail does not exist, so a ledger file not yet created can pass. A relative path
    // normally fails, as its resolved form is absolute.
    const auto unlinked = [](const fs::path& path) {
        std::error_code error;
        const auto resolved = fs::weakly_canonical(path, error);
        return !error && resolved == path;
    };
    if (!ledger.is_absolute() || ledger != ledger.lexically_normal() || !unlinked(ledger) || !unlinked(root) ||
        !unlinked(script))
        fail(LocalSideConversationAdapterFailure::invalidBinding);
    std::error_code error;
    if (!fs::is_regular_file(script, error) || projectID.empty())
        fail(LocalSideConversationAdapterFailure::invalidBinding);
    const fs::path folder = ledger.parent_path();
    // The fixed arguments come before those of each call, giving for example: script, --ledger,
    // its path, --project-id, the id, sessions, --main-id, the main id.
    const std::vector<std::string> leading{script.native(), "--ledger", ledger.native(), "--project-id", projectID};
    // Everything is captured by value, so the transport can outlive this call, and each run
    // extends its own copy of the leading arguments.
    return [root, folder, leading](const std::vector<std::string>& arguments) {
        auto all = leading;
        all.insert(all.end(), arguments.begin(), arguments.end());
        return NativeOwnedPythonRuntime::validatorPacket(root, folder, folder, all, scriptSeconds);
    };
}

} // namespace tavrix
