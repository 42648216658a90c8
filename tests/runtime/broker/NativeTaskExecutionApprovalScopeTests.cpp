// The approval scope binds every field that decides what runs under one digest.
#include "BrokerTestRequests.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Scope = NativeTaskExecutionApprovalScope;
using test::brokerRequest;

// The fields of a bound scope and its digest over the sorted compact unsigned form.
TEST(ApprovalScope, BindsTheRequest) {
    // This request gives no standard input, so the prompt itself is the input that gets digested.
    // It pins a model and not a declared one, which shows that the pinned model's text lands in
    // declaredModel.
    auto request = brokerRequest(NativeTaskExecutionProvider::codex, "Summarise");
    // The "/./" and the trailing slash are there to be removed: the scope has to hold
    // "/work/project", so two spellings of one path bind alike.
    request.workingDirectory = "/work/./project/";
    request.model = NativeTaskExecutionModel::gpt6Astra;
    const auto scope = Scope::bind(request);
    EXPECT_EQ(scope.schema, "tavrix.task_execution_approval_scope.v2");
    EXPECT_EQ(scope.inputSHA256, sha256Hex(std::string_view("Summarise")));
    EXPECT_EQ(scope.workingDirectory, "/work/project");
    EXPECT_EQ(scope.declaredModel, "gpt-6-astra");
    // The list is hashed as a JSON array, so element boundaries and order count: ["a b"] and
    // ["a","b"] have different digests, which joined text could not tell apart.
    EXPECT_EQ(scope.argvSHA256,
              sha256Hex(PlatformJSON::compactSorted(nlohmann::json(NativeTaskExecutionBrokerRuntime::argv(request)))));
    // Keys stand in sorted order, absent members are left out instead of written as null, and
    // scopeDigest itself is not part of the text. Adding, renaming or re-typing a member changes
    // every digest that carries it, so this literal has to change with it.
    const std::string unsignedText =
        "{\"argvSHA256\":\"" + *scope.argvSHA256 +
        "\",\"correlationID\":\"corr-1\",\"declaredModel\":\"gpt-6-astra\",\"idempotencyKey\":\"idem-1\","
        "\"inputSHA256\":\"" +
        scope.inputSHA256 +
        "\",\"provider\":\"codex\",\"schema\":\"tavrix.task_execution_approval_scope.v2\",\"stderrLimitBytes\":8192,"
        "\"stdoutLimitBytes\":65536,\"taskID\":\"task-1\",\"timeoutSeconds\":600,\"workingDirectory\":\"/work/"
        "project\"}";
    EXPECT_EQ(scope.scopeDigest, sha256Hex(std::string_view(unsignedText)));
    EXPECT_TRUE(isSha256Hex(scope.scopeDigest));
    // Binding depends on the request alone. If a time or random value entered the scope, the start
    // could never find the grant made for an equal request.
    EXPECT_EQ(Scope::bind(request), scope);
    EXPECT_TRUE(scope.matchesTextInput("Summarise"));
    // Input is compared exactly, without trimming: one trailing space is a different input.
    EXPECT_FALSE(scope.matchesTextInput("Summarise "));
}

// Changing any bound field changes the digest.
TEST(ApprovalScope, EveryBoundFieldChangesTheDigest) {
    auto base = brokerRequest(NativeTaskExecutionProvider::codex, "Summarise");
    base.workingDirectory = "/work/project";
    // The base needs an image because the "image digest" change below writes through imageInput,
    // which must hold a value for that.
    base.imageInput = NativeTaskExecutionImageInput{"/work/project/a.png", std::string(64, 'a')};
    const auto baseDigest = Scope::bind(base).scopeDigest;
    // Each row alters one request field, and the label names it in the failure output. A new field
    // that decides what runs needs a row here.
    const std::vector<std::pair<const char*, std::function<void(NativeTaskExecutionRequest&)>>> changes{
        {"prompt (input and argument list)", [](auto& r) { r.prompt = "Summarise!"; }},
        {"standard input", [](auto& r) { r.standardInput = toBytes("other"); }},
        {"argument list only (authority mode)",
         [](auto& r) { r.authorityMode = NativeTaskExecutionAuthorityMode::readOnly; }},
        {"command profile", [](auto& r) { r.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON; }},
        {"working directory", [](auto& r) { r.workingDirectory = "/work/other"; }},
        {"timeout", [](auto& r) { r.limits.timeoutSeconds += 1; }},
        {"stdout limit", [](auto& r) { r.limits.stdoutLimitBytes += 1; }},
        {"stderr limit", [](auto& r) { r.limits.stderrLimitBytes += 1; }},
        {"model", [](auto& r) { r.model = NativeTaskExecutionModel::gpt6Astra; }},
        {"declared model", [](auto& r) { r.declaredModel = "m"; }},
        {"image digest", [](auto& r) { r.imageInput->sha256 = std::string(64, 'b'); }},
        {"provider", [](auto& r) { r.provider = NativeTaskExecutionProvider::claude; }},
        {"task id", [](auto& r) { r.taskID = "task-2"; }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        // Every change starts from a fresh copy of the base. On a shared object the changes would
        // pile up, and a field without effect would hide behind the one changed before it.
        auto changed = base;
        change(changed);
        EXPECT_NE(Scope::bind(changed).scopeDigest, baseDigest);
    }
}

// Absent and empty declared models bind to different scopes; the declared model wins over the pinned one.
TEST(ApprovalScope, DeclaredModelPresence) {
    auto absent = brokerRequest();
    auto empty = absent;
    // An empty string is a present value and not the same as no value, so the two requests must
    // not share a grant.
    empty.declaredModel = "";
    const auto absentScope = Scope::bind(absent);
    EXPECT_EQ(absentScope.declaredModel, std::nullopt);
    // The member is omitted, not null. This is what makes the hashed text differ from that of the
    // empty model, which carries the key with "".
    EXPECT_FALSE(absentScope.toJSON().contains("declaredModel"));
    EXPECT_NE(Scope::bind(empty), absentScope);
    EXPECT_NE(Scope::bind(empty).scopeDigest, absentScope.scopeDigest);
    // Broker::validate refuses a request that sets both, but bind does not. Its choice between the
    // two is therefore checked on its own.
    auto both = absent;
    both.model = NativeTaskExecutionModel::gpt6Astra;
    both.declaredModel = "declared";
    EXPECT_EQ(Scope::bind(both).declaredModel, "declared");
}

// Prompt size is counted in UTF-8 bytes; identifiers and prompt must be present; a file scope comes first.
TEST(ApprovalScope, RefusedRequests) {
    // The limit is inclusive: 32768 bytes (32 KiB) still bind, and one byte more is refused.
    EXPECT_NO_THROW((void)Scope::bind(brokerRequest(NativeTaskExecutionProvider::codex, std::string(32768, 'x'))));
    EXPECT_THROW_CASE((void)Scope::bind(brokerRequest(NativeTaskExecutionProvider::codex, std::string(32769, 'x'))),
                      NativeTaskExecutionApprovalScopeError::invalidRequest);
    // Each character takes three bytes, so 10923 of them make 32769 bytes, one over the limit. A
    // check that counted characters would let this prompt through.
    std::string threeByte;
    for (int i = 0; i < 10923; ++i)
        threeByte += "\xea\xb0\x80";
    EXPECT_THROW_CASE((void)Scope::bind(brokerRequest(NativeTaskExecutionProvider::codex, threeByte)),
                      NativeTaskExecutionApprovalScopeError::invalidRequest);
    // Standard input does not stand in for a missing prompt.
    auto emptyPrompt = brokerRequest(NativeTaskExecutionProvider::codex, "");
    emptyPrompt.standardInput = toBytes("input");
    EXPECT_THROW_CASE((void)Scope::bind(emptyPrompt), NativeTaskExecutionApprovalScopeError::invalidRequest);
    // Pointers to members let one loop blank each identifier in turn, on a new request each time,
    // so that exactly one is empty.
    for (auto field : {&NativeTaskExecutionRequest::taskID, &NativeTaskExecutionRequest::correlationID,
                       &NativeTaskExecutionRequest::idempotencyKey}) {
        auto request = brokerRequest();
        request.*field = "";
        EXPECT_THROW_CASE((void)Scope::bind(request), NativeTaskExecutionApprovalScopeError::invalidRequest);
    }
    // This request breaks two rules at once. The empty task id alone would give invalidRequest, so
    // the file scope error proves which check runs first.
    auto scoped = brokerRequest();
    scoped.taskID = "";
    scoped.fileScope = NativeScopeDraft{};
    EXPECT_THROW_CASE((void)Scope::bind(scoped), NativeTaskExecutionBrokerError::fileScopeEnforcementUnsupported);
}

// With standard input, the input digest is that of the standard input.
TEST(ApprovalScope, StandardInputIsTheInput) {
    auto request = brokerRequest(NativeTaskExecutionProvider::codex, "prompt");
    request.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
    request.standardInput = toBytes("piped text");
    const auto scope = Scope::bind(request);
    // The digest follows the piped bytes, and the prompt no longer matches although the request
    // still carries it.
    EXPECT_TRUE(scope.matchesTextInput("piped text"));
    EXPECT_FALSE(scope.matchesTextInput("prompt"));
}

// Working directories are standardized by text: "." and trailing "/" vanish, links are kept.
TEST(ApprovalScope, WorkingDirectoryStandardization) {
    EXPECT_EQ(standardizedPath("/a/./b/"), "/a/b");
    // The double slash collapses and "b/.." cancels out, which leaves "/a/c".
    EXPECT_EQ(standardizedPath("/a//b/../c"), "/a/c");
    // A ".." at the root has nothing to remove and stays at the root.
    EXPECT_EQ(standardizedPath("/.."), "/");
    EXPECT_EQ(standardizedPath("/"), "/");
    // The link and its target are the same folder on disk, yet they bind to different scopes, so
    // approval of one spelling does not cover the other.
    test::TestSandbox sandbox;
    const auto real = test::makeDirectory(sandbox.work() / "real");
    std::filesystem::create_directory_symlink(real, sandbox.work() / "link");
    auto request = brokerRequest();
    request.workingDirectory = real;
    auto linked = request;
    linked.workingDirectory = sandbox.work() / "link";
    EXPECT_NE(Scope::bind(linked), Scope::bind(request));
}

// The JSON form round-trips, omits absent members and tolerates a foreign schema text and unknown keys.
TEST(ApprovalScope, JSONForm) {
    auto request = brokerRequest();
    request.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    request.imageInput = NativeTaskExecutionImageInput{"/w/a.png", std::string(64, 'c')};
    const auto scope = Scope::bind(request);
    auto json = scope.toJSON();
    EXPECT_EQ(json.at("authorityMode"), "read_only");
    // The request names no working directory, so the key is missing altogether.
    EXPECT_FALSE(json.contains("workingDirectory"));
    EXPECT_EQ(Scope::fromJSON(json), scope);
    json["schema"] = "tavrix.task_execution_approval_scope.v1";
    json["extra"] = 1;
    // Decoding keeps the schema text it was given and drops the unknown key. The result differs
    // from the original scope, so a caller can tell the two apart by comparing.
    const auto foreign = Scope::fromJSON(json);
    EXPECT_NE(foreign, scope);
    // Provider names are matched with their case: "codex" decodes and "Codex" does not.
    json["provider"] = "Codex";
    EXPECT_THROW_CASE((void)Scope::fromJSON(json), JSONDecodingError::dataCorrupted);
    // This starts again from the scope because json now holds a bad provider, which would raise
    // dataCorrupted.
    auto missing = scope.toJSON();
    missing.erase("scopeDigest");
    EXPECT_THROW_CASE((void)Scope::fromJSON(missing), JSONDecodingError::keyNotFound);
}

} // namespace
} // namespace tavrix
