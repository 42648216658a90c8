/*
 * Checks the receipt verifier from end to end, on a full set of files written to a sandbox. The
 * fixture keeps the binding, request and receipt as editable JSON, seals them with matching
 * digests, writes them out and runs the verifier on the result. A test normally starts from a
 * consistent run, breaks one thing and compares the outcome string. Whether the change comes
 * before or after prepare() decides what it tests: before, the digests and sizes are computed over
 * the changed data; after, the documents no longer agree with each other or with the files.
 */
#include "runtime/foundation/Sha256.hpp"
#include "runtime/responder/NativeProjectResponderReceiptVerifier.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"
#include "support/TestSandbox.hpp"

#include <cctype>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using VerifierFailure = NativeProjectResponderVerificationError;
using JSON = nlohmann::json;

// "ok", the case name, or "invalidContract:<code>".
std::string receiptVerifierOutcome(const std::function<void()>& call) {
    // Only verification errors become text. Another exception, such as one from the JSON library,
    // goes through and fails the test.
    try {
        call();
        return "ok";
    } catch (const Error<VerifierFailure>& error) {
        // invalidContract covers many faults, so its message is kept as part of the outcome, as in
        // "invalidContract:context_refs_required".
        if (error.code() == VerifierFailure::invalidContract) return "invalidContract:" + error.message();
        return std::string(error.caseName());
    }
}

void receiptVerifierWrite(const fs::path& path, const std::string& text) {
    // Binary mode matters because the receipt records exact byte counts and digests of what is
    // written here.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

std::string receiptVerifierSha(const std::string& text) { return sha256Hex(std::string_view(text)); }

// One consistent "claude" run: a project under the repository, a profile under an agent root, the
// request and receipt and their artifacts under repository/runs. Tests change the documents and
// call write() (or prepare(), more changes, writeDocuments()) before verify().
class NativeProjectResponderReceiptVerifierTest : public test::SandboxTest {
  public:
    // Tests also call this in the middle of a run to get back to a consistent state, so it resets
    // the fields and writes the files again. Links and folders that a test has added are not
    // removed.
    void SetUp() override {
        // The spaces in front and the newline at the end are there on purpose: the answer must
        // come back exactly as written, and the digest of the trimmed text must be refused.
        answerText = "  The answer.\n";
        answerArtifact.reset();
        streamArtifact.reset();
        sealBinding = true;
        // Resolves links in the sandbox path itself. Otherwise a linked temporary folder could
        // make the paths in the binding fail the confinement checks for a reason no test intended.
        base = fs::canonical(sandbox.work());
        repo = base / "repo";
        project = repo / "proj";
        agents = base / "agents";
        runs = repo / "runs";
        // create_directories accepts folders that already exist, which it must, as this runs more
        // than once per test.
        for (const auto& folder : {project / "docs", agents, runs})
            fs::create_directories(folder);
        // These texts are repeated in the binding below, where their digests are taken. Changing
        // one here without the other breaks the consistent run that the tests start from.
        receiptVerifierWrite(agents / "rep.toml", "id = \"rep\"\n");
        receiptVerifierWrite(project / "SOT.md", "The source of truth.\n");
        receiptVerifierWrite(project / "docs" / "c1.md", "context one\n");

        // Has no binding_sha256 yet; prepare() adds it. The context ref is relative to the
        // project, while the profile and source refs are absolute, so a test that moves the
        // project must also change the source ref.
        binding = {
            {"schema", "morlenn.project_responder_binding.v1"},
            {"project_id", "proj"},
            {"project_root", project.string()},
            {"project_root_sha256", receiptVerifierSha(project.string())},
            {"representative_id", "rep"},
            {"representative_kind", "agent"},
            {"representative_config_ref", (agents / "rep.toml").string()},
            {"representative_config_sha256", receiptVerifierSha("id = \"rep\"\n")},
            {"canonical_sot_ref", (project / "SOT.md").string()},
            {"canonical_sot_sha256", receiptVerifierSha("The source of truth.\n")},
            {"default_provider", "claude"},
            {"skills", JSON::array({"answer"})},
            {"required_outputs", JSON::array({"reply"})},
            {"write_boundary", {{"project_surface_read_only", true}, {"note", "x"}}},
            {"context_refs", JSON::array({{{"path", "docs/c1.md"}, {"sha256", receiptVerifierSha("context one\n")}}})},
            {"missing_optional_refs", JSON::array()},
            {"session_id", nullptr}};
        // One list serves both documents, because the receipt must repeat the request's command
        // element by element.
        const std::vector<std::string> command{"claude", "-p", "--output-format", "text"};
        // The binding is not in here yet; prepare() copies it in once it is sealed.
        request = {{"schema", "morlenn.project_responder_request.v1"},
                   {"requested_provider", "claude"},
                   {"default_provider", "claude"},
                   {"model", nullptr},
                   {"authority_mode", "read_only"},
                   {"source_session_sha256", nullptr},
                   {"session_required", false},
                   {"question_sha256", receiptVerifierSha("What changed?")},
                   {"prompt_sha256", receiptVerifierSha("prompt")},
                   {"command", command},
                   {"reasoning_effort", "low"}};
        // The two times use different notations, "Z" and a fraction with "+00:00", and lie 4.5
        // seconds apart. The binding digest and the artifact members are missing until prepare()
        // fills them in.
        receipt = {{"schema", "morlenn.project_responder_receipt.v2"},
                   {"request_id", "run-1"},
                   {"project_id", "proj"},
                   {"representative_id", "rep"},
                   {"requested_provider", "claude"},
                   {"default_provider", "claude"},
                   {"authority_mode", "read_only"},
                   {"source_session_sha256", nullptr},
                   {"session_required", false},
                   {"question_sha256", receiptVerifierSha("What changed?")},
                   {"prompt_sha256", receiptVerifierSha("prompt")},
                   {"command", command},
                   {"started_at", "2026-01-02T03:04:05Z"},
                   {"finished_at", "2026-01-02T03:04:09.5+00:00"},
                   {"exit_code", 0},
                   {"status", "answered_local_cli"},
                   {"provider_cli_response_observed", true},
                   {"model_identity_verified", false},
                   {"host_session_binding_observed", false},
                   {"binding_stable_after_run", true},
                   {"answer_truncated_in_output", false},
                   {"agent_binding_acknowledged", true},
                   {"response_contract_schema", "morlenn.project_responder_answer.v1"},
                   {"answer_text_sha256", receiptVerifierSha(answerText)}};
    }

    // The structured answer document for the sealed binding.
    [[nodiscard]] std::string structuredAnswer(const std::string& text) const {
        // Needs a sealed binding, so prepare() must have run at least once since SetUp(). The
        // method is const, and looking up an absent key in a const nlohmann object is undefined
        // behaviour, not an insertion of null.
        return JSON{{"schema", "morlenn.project_responder_answer.v1"},
                    {"project_id", "proj"},
                    {"representative_id", "rep"},
                    {"binding_sha256", binding["binding_sha256"]},
                    {"answer", text}}
            .dump();
    }

    // The prefix names the file and the three receipt members that describe it. Existing values
    // are overwritten, so a test that wants a wrong size, digest or ref must set it after
    // prepare().
    void writeArtifact(const std::string& prefix, const std::string& bytes) {
        const fs::path file = runs / (prefix + ".out");
        receiptVerifierWrite(file, bytes);
        receipt[prefix + "_ref"] = file.string();
        receipt[prefix + "_bytes"] = bytes.size();
        receipt[prefix + "_sha256"] = receiptVerifierSha(bytes);
    }

    // Seals the binding (unless told not to), fills the receipt's binding digest and writes the
    // artifacts with their sizes and digests.
    void prepare() {
        if (sealBinding) {
            // The digest can't cover itself, so it is taken out of a copy first. nlohmann objects
            // keep their keys sorted by default and dump() adds no white space, which gives one
            // fixed text for the same members.
            JSON unsealed = binding;
            unsealed.erase("binding_sha256");
            binding["binding_sha256"] = receiptVerifierSha(unsealed.dump());
        }
        // This is a copy. A change made to the binding after this point does not reach the request
        // on disk unless prepare() runs again.
        request["binding"] = binding;
        receipt["binding_sha256"] = binding["binding_sha256"];
        // Without an explicit artifact the answer is the structured document, built here because
        // it quotes the digest just sealed.
        writeArtifact("answer", answerArtifact ? *answerArtifact : structuredAnswer(answerText));
        writeArtifact("stderr", "a warning\n");
        // The receipt has no provider_stream members unless a stream is set, and their mere
        // presence is refused for providers without one.
        if (streamArtifact) writeArtifact("provider_stream", *streamArtifact);
    }

    void writeDocuments() {
        // The indentation is part of the file's bytes, so an expected document digest must be
        // taken from dump(2) as well.
        receiptVerifierWrite(runs / "request.json", request.dump(2));
        receiptVerifierWrite(runs / "receipt.json", receipt.dump(2));
    }

    void write() {
        prepare();
        writeDocuments();
    }

    // Every result also keeps the five last flags false, and is sessionless exactly when the
    // request on disk names no source session.
    NativeProjectResponderConsumption verify(std::function<void()> afterDocumentsRead = {}) const {
        // The agent folder is the only agent root, and the last argument, the list of extra
        // project roots, is empty. If the verifier throws, the checks after this statement do not
        // run.
        auto consumption = NativeProjectResponderReceiptVerifier(std::move(afterDocumentsRead))
                               .verify(runs / "request.json", runs / "receipt.json", repo, {agents}, {});
        EXPECT_FALSE(consumption.hostSessionBindingObserved);
        EXPECT_FALSE(consumption.modelIdentityVerified);
        EXPECT_FALSE(consumption.providerOutcomeVerified);
        EXPECT_FALSE(consumption.productAutomaticConnectionEnabled);
        EXPECT_FALSE(consumption.inspectionWroteRecords);
        // Reads the request back from disk and not from the fixture, since some tests write the
        // file by hand or change the JSON after writing it.
        std::ifstream stored(runs / "request.json", std::ios::binary);
        const auto written = JSON::parse(stored);
        EXPECT_EQ(consumption.sessionlessRequest, written.at("source_session_sha256").is_null());
        return consumption;
    }

    // Runs the verifier afresh on what is on disk at that moment, so it can be called again after
    // a change.
    [[nodiscard]] std::string outcome() const {
        return receiptVerifierOutcome([&] { (void)verify(); });
    }

    // An unanswered run: what a consistent receipt says when there is no structured answer.
    void sayUnanswered(bool observed) {
        // Status, acknowledgement, schema and text digest have to change together, or the receipt
        // contradicts itself. The argument is separate because a run can show a response that is
        // still no structured answer.
        receipt["agent_binding_acknowledged"] = false;
        receipt["response_contract_schema"] = nullptr;
        receipt["answer_text_sha256"] = nullptr;
        receipt["provider_cli_response_observed"] = observed;
        receipt["status"] = "failed_or_unverified";
    }

    // Provider and command go into both documents, so that the receipt still repeats the request.
    // The binding's default provider stays "claude". The stream reaches the disk at the next
    // prepare().
    void useStreamProvider(const std::string& provider, std::vector<std::string> command, const std::string& stream) {
        request["requested_provider"] = provider;
        receipt["requested_provider"] = provider;
        request["command"] = command;
        receipt["command"] = command;
        streamArtifact = stream;
    }

    // Public, because the test tables hold functions that change the fixture through a reference
    // to this class, and a derived test may not reach protected members that way.
    fs::path base, repo, project, agents, runs;
    JSON binding, request, receipt;
    std::string answerText = "  The answer.\n";
    std::optional<std::string> answerArtifact;
    std::optional<std::string> streamArtifact;
    // When false, prepare() keeps whatever digest the binding already has, so a later change to a
    // member goes unsealed.
    bool sealBinding = true;
};

TEST_F(NativeProjectResponderReceiptVerifierTest, ConsumesAConsistentAnsweredRun) {
    write();
    // Goes in through the manual invocation type, where the other tests call the verifier
    // directly, so this is the place where that path is covered.
    const auto consumption =
        NativeProjectResponderManualInvocation{NativeProjectResponderReceiptVerifier()}.consumeSelectedRun(
            runs / "request.json", runs / "receipt.json", repo, {agents}, {});
    // The first two digests are of the documents' bytes as written, the third is the binding's
    // own.
    const NativeProjectResponderConsumption expected(receiptVerifierSha(request.dump(2)),
                                                     receiptVerifierSha(receipt.dump(2)),
                                                     binding["binding_sha256"].get<std::string>(), "proj", "rep",
                                                     "claude", true, answerText, true, true, false, true);
    EXPECT_EQ(consumption, expected);
    EXPECT_EQ(consumption.answer, "  The answer.\n");
    EXPECT_FALSE(consumption.hostSessionBindingObserved || consumption.modelIdentityVerified ||
                 consumption.providerOutcomeVerified || consumption.productAutomaticConnectionEnabled ||
                 consumption.inspectionWroteRecords);

    // A session-bound request is not sessionless.
    const std::string session = receiptVerifierSha("session");
    // Both documents get the same value. Changing only one would end in identityMismatch before
    // the flag could be looked at.
    request["source_session_sha256"] = session;
    receipt["source_session_sha256"] = session;
    write();
    EXPECT_FALSE(verify().sessionlessRequest);
}

TEST_F(NativeProjectResponderReceiptVerifierTest, ChecksRootsAndDocumentsFirst) {
    write();
    // Neither document exists and the list of agent roots is empty. The outcome is about the empty
    // list, which shows that the roots are judged before the documents are opened.
    EXPECT_EQ(receiptVerifierOutcome([&] {
                  (void)NativeProjectResponderReceiptVerifier().verify(runs / "absent.json", runs / "absent.json", repo,
                                                                       {}, {});
              }),
              "unsafePath");
    // The documents are fine here; the agent root does not exist.
    EXPECT_EQ(receiptVerifierOutcome([&] {
                  (void)NativeProjectResponderReceiptVerifier().verify(runs / "request.json", runs / "receipt.json",
                                                                       repo, {base / "no-agents"}, {});
              }),
              "missingPath");
    // The content is a valid request, but the file lies in base, one level above the repository.
    receiptVerifierWrite(base / "request.json", request.dump());
    EXPECT_EQ(receiptVerifierOutcome([&] {
                  (void)NativeProjectResponderReceiptVerifier().verify(base / "request.json", runs / "receipt.json",
                                                                       repo, {agents}, {});
              }),
              "pathOutsideAllowedRoots");

    // The document limit is 524288 bytes: white space up to it passes, one byte more does not.
    std::string padded = request.dump();
    // Fills up with spaces after the closing brace, where JSON allows them, so only the size of
    // the file changes.
    padded.resize(524288, ' ');
    receiptVerifierWrite(runs / "request.json", padded);
    EXPECT_EQ(outcome(), "ok");
    receiptVerifierWrite(runs / "request.json", padded + " ");
    EXPECT_EQ(outcome(), "unsafeOrOversizedFile");
}

TEST_F(NativeProjectResponderReceiptVerifierTest, RefusesDocumentsThatBreakTheirContracts) {
    // Each change is made before write(), so the binding is sealed and copied with the fault in
    // it, and the digests agree. The outcome is then due to the named fault and not to a broken
    // seal. Neighbouring rows show the order of the checks: a session id of the wrong type, 5, has
    // its own code, while the string "abc" passes the type check and fails the binding contract.
    const struct {
        std::string name;
        std::function<void(NativeProjectResponderReceiptVerifierTest&)> change;
        std::string outcome;
    } cases[] = {
        {"extra request member", [](auto& t) { t.request["note"] = "x"; }, "invalidContract:invalid_request_fields"},
        {"missing request member", [](auto& t) { t.request.erase("model"); }, "invalidContract:invalid_request_fields"},
        {"request schema", [](auto& t) { t.request["schema"] = "morlenn.project_responder_request.v2"; },
         "invalidContract:invalid_request_schema"},
        {"v1 receipt schema", [](auto& t) { t.receipt["schema"] = "morlenn.project_responder_receipt.v1"; },
         "invalidContract:v2_receipt_required"},
        {"old receipt member set", [](auto& t) { t.receipt.erase("answer_text_sha256"); },
         "invalidContract:invalid_receipt_fields"},
        {"string session id", [](auto& t) { t.binding["session_id"] = "abc"; },
         "invalidContract:invalid_binding_contract"},
        {"numeric session id", [](auto& t) { t.binding["session_id"] = 5; }, "invalidContract:invalid_session_id"},
        {"extra binding member", [](auto& t) { t.binding["extra"] = 1; }, "invalidContract:invalid_binding_contract"},
        {"binding provider", [](auto& t) { t.binding["default_provider"] = "antigravity"; },
         "invalidContract:invalid_read_only_agent_binding"},
        {"read-only as text", [](auto& t) { t.binding["write_boundary"]["project_surface_read_only"] = "true"; },
         "invalidContract:invalid_read_only_agent_binding"},
        {"representative kind", [](auto& t) { t.binding["representative_kind"] = "skill"; },
         "invalidContract:invalid_read_only_agent_binding"},
        {"project id", [](auto& t) { t.binding["project_id"] = "-proj"; }, "invalidContract:invalid_project_id"},
        {"trailing slash digest",
         [](auto& t) { t.binding["project_root_sha256"] = receiptVerifierSha(t.project.string() + "/"); },
         "identityMismatch"},
        {"upper-case digest",
         [](auto& t) {
             // The same digest in upper case is malformed, not a mismatch, hence the different
             // outcome from the row above. The cast to unsigned char is needed because toupper is
             // undefined for negative values.
             std::string digest = t.binding["project_root_sha256"];
             for (auto& c : digest)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             t.binding["project_root_sha256"] = digest;
         },
         "invalidContract:invalid_project_root_sha256"},
        {"profile outside the agent roots",
         [](auto& t) { t.binding["representative_config_ref"] = (t.project / "SOT.md").string(); },
         "pathOutsideAllowedRoots"},
        {"profile digest", [](auto& t) { t.binding["representative_config_sha256"] = receiptVerifierSha("other"); },
         "invalidContract:representative_config_hash_mismatch"},
        {"source digest", [](auto& t) { t.binding["canonical_sot_sha256"] = "x"; },
         "invalidContract:invalid_canonical_sot_sha256"},
        {"no context refs", [](auto& t) { t.binding["context_refs"] = JSON::array(); },
         "invalidContract:context_refs_required"},
        {"context ref with size", [](auto& t) { t.binding["context_refs"][0]["size"] = 12; },
         "invalidContract:invalid_context_ref"},
        {"context ref not an object", [](auto& t) { t.binding["context_refs"][0] = "docs/c1.md"; },
         "invalidContract:context_ref_object_required"},
        {"context ref digest", [](auto& t) { t.binding["context_refs"][0]["sha256"] = receiptVerifierSha("x"); },
         "invalidContract:context_ref_hash_mismatch"},
        {"authority", [](auto& t) { t.request["authority_mode"] = "workspace_write"; },
         "invalidContract:request_authority_mismatch"},
        {"session required", [](auto& t) { t.request["session_required"] = true; },
         "invalidContract:request_authority_mismatch"},
        {"source session", [](auto& t) { t.request["source_session_sha256"] = "abc"; },
         "invalidContract:invalid_source_session_sha256"},
        {"question digest", [](auto& t) { t.request["question_sha256"] = 1; },
         "invalidContract:invalid_question_sha256"},
        {"request default provider", [](auto& t) { t.request["default_provider"] = "codex"; },
         "invalidContract:request_provider_or_command_mismatch"},
        {"requested provider", [](auto& t) { t.request["requested_provider"] = "ollama"; },
         "invalidContract:request_provider_or_command_mismatch"},
        {"empty command element", [](auto& t) { t.request["command"][1] = ""; },
         "invalidContract:request_provider_or_command_mismatch"},
        {"empty command", [](auto& t) { t.request["command"] = JSON::array(); },
         "invalidContract:request_provider_or_command_mismatch"},
    };
    for (const auto& c : cases) {
        // Starts each row from the consistent state; without it the faults of earlier rows would
        // add up.
        SetUp();
        c.change(*this);
        write();
        EXPECT_EQ(outcome(), c.outcome) << c.name;
    }
}

TEST_F(NativeProjectResponderReceiptVerifierTest, BindsTheBindingByItsCanonicalDigest) {
    write();
    // Reordered members and added white space leave the digest as it is.
    std::vector<std::string> names;
    // items() gives the names in sorted order, and walking them backwards below gives the exact
    // reverse.
    for (const auto& item : binding.items())
        names.push_back(item.key());
    std::string reordered = "{\n  \"binding\" :  {";
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // The values are indented too, so the text differs from the sealed one both in member
        // order and in white space.
        reordered += std::string(it == names.rbegin() ? "" : " ,\n ") + JSON(*it).dump() + ":" + binding[*it].dump(4);
    }
    reordered += "}";
    // The remaining members follow the binding, which is already written and would otherwise
    // appear twice.
    for (const auto& item : request.items()) {
        if (item.key() != "binding") reordered += ",\n" + JSON(item.key()).dump() + " : " + item.value().dump();
    }
    reordered += "}\n";
    receiptVerifierWrite(runs / "request.json", reordered);
    // The binding still matches its digest, so the digest is computed from the parsed members in
    // their canonical form and not from the text in the file.
    EXPECT_EQ(verify().bindingSHA256, binding["binding_sha256"].get<std::string>());

    // A member changed after the digest was taken, even one never examined otherwise.
    sealBinding = false;
    // With sealing off, request and receipt both carry the old digest and agree with each other.
    // Only computing the digest again from the members can show the change.
    binding["skills"] = JSON::array({"answer", "more"});
    write();
    EXPECT_EQ(outcome(), "bindingDigestMismatch");
}

TEST_F(NativeProjectResponderReceiptVerifierTest, ConfinesTheProjectDirectory) {
    // Reached through a link inside the repository.
    fs::create_directory_symlink(project, repo / "projLink");
    // The root's digest is taken for the linked spelling too, so the link is the one fault left.
    binding["project_root"] = (repo / "projLink").string();
    binding["project_root_sha256"] = receiptVerifierSha((repo / "projLink").string());
    write();
    EXPECT_EQ(outcome(), "unsafePath");

    // Named through a link above the repository.
    SetUp();
    // By its name, repoLink/proj lies outside the repository, although the link leads into it. The
    // root's digest is left as it was, and the outcome shows that the location is judged before
    // the digest.
    fs::create_directory_symlink(repo, base / "repoLink");
    binding["project_root"] = (base / "repoLink" / "proj").string();
    write();
    EXPECT_EQ(outcome(), "pathOutsideAllowedRoots");

    // A project root of its own holds it too.
    SetUp();
    // A full copy of the project outside the repository. The context ref is relative and moves
    // along with it; the root, its digest and the source ref have to be set anew.
    const fs::path elsewhere = base / "projects" / "proj";
    fs::create_directories(elsewhere);
    fs::copy(project, elsewhere, fs::copy_options::recursive);
    binding["project_root"] = elsewhere.string();
    binding["project_root_sha256"] = receiptVerifierSha(elsewhere.string());
    binding["canonical_sot_ref"] = (elsewhere / "SOT.md").string();
    write();
    // The same documents are refused while the copy lies under no allowed root and accepted once
    // its parent folder is given as a project root.
    EXPECT_EQ(outcome(), "pathOutsideAllowedRoots");
    EXPECT_EQ(NativeProjectResponderReceiptVerifier()
                  .verify(runs / "request.json", runs / "receipt.json", repo, {agents}, {base / "projects"})
                  .projectID,
              "proj");
}

TEST_F(NativeProjectResponderReceiptVerifierTest, TheReceiptMustRepeatTheRequest) {
    // These changes touch the receipt alone, so the request stays valid. A session_required of 0
    // is not the same as false. A run may finish in the very second it started but not one second
    // earlier: 03:04:04 comes before the start at 03:04:05.
    const struct {
        std::string name;
        std::function<void(JSON&)> change;
        std::string outcome;
    } cases[] = {
        {"command element", [](JSON& r) { r["command"][2] = "--output-format=json"; }, "identityMismatch"},
        {"session required as 0", [](JSON& r) { r["session_required"] = 0; }, "identityMismatch"},
        {"source session", [](JSON& r) { r["source_session_sha256"] = receiptVerifierSha("s"); }, "identityMismatch"},
        {"project id", [](JSON& r) { r["project_id"] = "other"; }, "identityMismatch"},
        {"request id", [](JSON& r) { r["request_id"] = "run 1"; }, "invalidContract:invalid_request_id"},
        {"same times", [](JSON& r) { r["finished_at"] = r["started_at"]; }, "ok"},
        {"finished a second early", [](JSON& r) { r["finished_at"] = "2026-01-02T03:04:04Z"; },
         "invalidContract:invalid_execution_receipt"},
        {"started not a date", [](JSON& r) { r["started_at"] = "soon"; }, "invalidContract:invalid_started_at"},
        {"model identity", [](JSON& r) { r["model_identity_verified"] = true; },
         "invalidContract:invalid_execution_receipt"},
        {"host session", [](JSON& r) { r["host_session_binding_observed"] = true; },
         "invalidContract:invalid_execution_receipt"},
        {"exit code text", [](JSON& r) { r["exit_code"] = "0"; }, "invalidContract:invalid_execution_receipt"},
        {"truncation flag", [](JSON& r) { r["answer_truncated_in_output"] = nullptr; },
         "invalidContract:invalid_execution_receipt"},
    };
    for (const auto& c : cases) {
        SetUp();
        // The change has to follow prepare(), and prepare() must not run again afterwards, or it
        // would overwrite part of what the row has set.
        prepare();
        c.change(receipt);
        writeDocuments();
        EXPECT_EQ(outcome(), c.outcome) << c.name;
    }
}

TEST_F(NativeProjectResponderReceiptVerifierTest, ChecksArtifactsAgainstTheReceipt) {
    // The row with -1 and a null ref shows that the size must be valid even when no file is named.
    // An absent answer ref and a null one are different faults. For claude, a stream member is
    // refused even when its value is null.
    const struct {
        std::string name;
        std::function<void(JSON&)> change;
        std::string outcome;
    } cases[] = {
        {"size off by one", [](JSON& r) { r["answer_bytes"] = r["answer_bytes"].get<int>() + 1; }, "artifactMismatch"},
        {"negative size, null ref",
         [](JSON& r) {
             r["answer_bytes"] = -1;
             r["answer_ref"] = nullptr;
         },
         "invalidContract:invalid_answer_bytes"},
        {"no answer ref", [](JSON& r) { r.erase("answer_ref"); }, "invalidContract:missing_answer_ref"},
        {"null answer ref", [](JSON& r) { r["answer_ref"] = nullptr; }, "invalidContract:v2_answer_ref_required"},
        {"stderr ref outside", [](JSON& r) { r["stderr_ref"] = "/etc/hostname"; }, "pathOutsideAllowedRoots"},
        {"claude with a stream member", [](JSON& r) { r["provider_stream_ref"] = nullptr; },
         "invalidContract:unexpected_provider_stream"},
    };
    for (const auto& c : cases) {
        SetUp();
        prepare();
        // prepare() has just set the size, digest and ref of the artifacts, so the row's change
        // must come after it to have an effect.
        c.change(receipt);
        writeDocuments();
        EXPECT_EQ(outcome(), c.outcome) << c.name;
    }
    // A "codex" run is no stream provider either, although it is not the binding's provider.
    SetUp();
    // Set in both documents, so that the receipt still repeats the request.
    request["requested_provider"] = "codex";
    receipt["requested_provider"] = "codex";
    write();
    EXPECT_EQ(verify().requestedProvider, "codex");
    // The value is null and the run is still refused: the presence of the member counts, not what
    // it holds.
    receipt["provider_stream_ref"] = nullptr;
    writeDocuments();
    EXPECT_EQ(outcome(), "invalidContract:unexpected_provider_stream");

    // Without standard error the run still passes, unverified there.
    SetUp();
    prepare();
    // The size and digest of standard error stay in the receipt and remain well formed; only the
    // ref is gone.
    receipt["stderr_ref"] = nullptr;
    writeDocuments();
    EXPECT_FALSE(verify().stderrArtifactVerified);
}

TEST_F(NativeProjectResponderReceiptVerifierTest, ChecksTheAntigravityStream) {
    const std::vector<std::string> command{"antigravity", "run"};
    // The stream's response is the answer artifact; blank lines and other events are passed over.
    useStreamProvider("antigravity", command, "");
    // Run once with an empty stream just to seal the binding, since the structured answer quotes
    // its digest. write() below prepares again and arrives at the same digest, because the binding
    // has not changed in between.
    prepare();
    // Mixes a CRLF ending, an empty line and a line of spaces ahead of the result. The response is
    // the answer document encoded once more as a JSON string, so it has to be decoded before it is
    // compared with the artifact.
    streamArtifact = "{\"event\":\"start\",\"t\":1.5}\r\n\n   \n{\"event\":\"result\",\"result\":{\"status\":"
                     "\"SUCCESS\",\"response\":" +
                     JSON(structuredAnswer(answerText)).dump() + "}}\n";
    write();
    const auto consumption = verify();
    EXPECT_TRUE(consumption.providerStreamArtifactVerified);
    EXPECT_TRUE(consumption.semanticBindingVerified);
    EXPECT_EQ(consumption.answer, answerText);

    // One ERROR result, no answer: passes as unanswered when the receipt says so.
    const std::string errorResult = "{\"event\":\"result\",\"result\":{\"status\":\"ERROR\",\"response\":\"no\"}}\n";
    // The "before" change is made ahead of prepare(), so sizes and digests follow it; the "after"
    // change touches the finished receipt. An empty function means no change at that point.
    const struct {
        std::string name;
        std::function<void(NativeProjectResponderReceiptVerifierTest&)> before;
        std::function<void(JSON&)> after;
        std::string outcome;
    } cases[] = {
        {"unanswered", {}, {}, "ok"},
        {"lines end at U+2028 and U+0085 too",
         [&](auto& t) {
             // The bytes are U+2028 and U+0085 in UTF-8. Between U+0085 and the vertical tab
             // stands only U+3000, an ideographic space, so that piece must count as a blank line
             // and not as a broken event.
             t.streamArtifact =
                 "{\"event\":\"start\",\"n\":123456789}\xe2\x80\xa8{\"event\":\"progress\"}\xc2\x85\u3000\v" +
                 errorResult;
         },
         {},
         "ok"},
        {"every break kind at chunk edges",
         [&](auto& t) {
             // Events of 20 to 48 bytes, so the breaks fall on both sides of 16-byte edges.
             const auto event = [](std::size_t size) {
                 // The frame around the filler is 20 bytes long, so event(20) has no filler and
                 // event(31) has eleven letters. A size below 20 would wrap around, as the type is
                 // unsigned.
                 return "{\"event\":\"p\",\"x\":\"" + std::string(size - 20, 'y') + "\"}";
             };
             // One break of each kind: CRLF, vertical tab, form feed, U+2029, a lone CR and
             // U+0085. A break that went unnoticed would join two events into one line that is not
             // valid JSON.
             t.streamArtifact = event(20) + "\r\n" + event(31) + "\v" + event(32) + "\f" + event(33) + "\xe2\x80\xa9" +
                                event(47) + "\r" + event(48) + "\xc2\x85" + errorResult;
         },
         {},
         "ok"},
        {"two results",
         [&](auto& t) { t.streamArtifact = errorResult + errorResult; },
         {},
         "invalidContract:invalid_provider_stream_result"},
        {"no result",
         [](auto& t) { t.streamArtifact = "{\"event\":\"start\"}\n"; },
         {},
         "invalidContract:invalid_provider_stream_result"},
        {"result not an object",
         [](auto& t) { t.streamArtifact = "{\"event\":\"result\",\"result\":\"x\"}"; },
         {},
         "invalidContract:invalid_provider_stream_result"},
        {"line not an object",
         [&](auto& t) { t.streamArtifact = "[1]\n" + errorResult; },
         {},
         "invalidContract:provider_event_object_required"},
        {"not UTF-8",
         [&](auto& t) { t.streamArtifact = "\xff\n" + errorResult; },
         {},
         "invalidContract:invalid_provider_stream"},
        {"answer where the stream has none", [](auto& t) { t.answerArtifact = "x"; }, {}, "artifactMismatch"},
        {"exit 1 with an answer", [](auto& t) { t.answerArtifact = "partial"; }, [](JSON& r) { r["exit_code"] = 1; },
         "artifactMismatch"},
        {"exit 1 with an empty answer", {}, [](JSON& r) { r["exit_code"] = 1; }, "ok"},
        {"no stream bytes member",
         {},
         [](JSON& r) { r.erase("provider_stream_bytes"); },
         "invalidContract:provider_stream_required"},
        {"null stream ref",
         {},
         [](JSON& r) { r["provider_stream_ref"] = nullptr; },
         "invalidContract:provider_stream_required"},
        {"receipt claims an answer",
         {},
         [](JSON& r) { r["agent_binding_acknowledged"] = true; },
         "semanticBindingMismatch"},
    };
    for (const auto& c : cases) {
        SetUp();
        useStreamProvider("antigravity", command, errorResult);
        // Every row begins as an unanswered run: one ERROR result, an empty answer file, and a
        // receipt that claims neither an answer nor an observed response.
        answerArtifact = "";
        sayUnanswered(false);
        // Calling an empty std::function throws, hence the test before each of the two calls.
        if (c.before) c.before(*this);
        prepare();
        if (c.after) c.after(receipt);
        writeDocuments();
        EXPECT_EQ(outcome(), c.outcome) << c.name;
        // The base row is looked at more closely: the stream's bytes can be verified although the
        // run holds no answer.
        if (c.name == "unanswered") {
            const auto unanswered = verify();
            EXPECT_FALSE(unanswered.semanticBindingVerified);
            EXPECT_EQ(unanswered.answer, "");
            EXPECT_TRUE(unanswered.providerStreamArtifactVerified);
        }
    }
}

// A long response is compared with the answer artifact byte for byte, whether it stands in the
// stream as it is or escaped; a stream that is not UTF-8 anywhere is refused before any of its
// lines is parsed.
TEST_F(NativeProjectResponderReceiptVerifierTest, ComparesALongStreamResponseWithTheAnswer) {
    const std::vector<std::string> command{"antigravity", "run"};
    // At 70000 bytes the response is over the 65536 that a structured answer may have, which is
    // why the rows expect an observed response but no answer.
    std::string plain(70000, 'a');
    for (std::size_t i = 0; i < plain.size(); i += 97)
        plain[i] = ' ';
    std::string escaped = plain;
    // One character near the start and one near the end have to be escaped in JSON, so the text in
    // the stream is no longer equal to the answer's bytes and must be decoded first.
    escaped[5] = '\n';
    escaped[69990] = '"';
    // Adds one valid two-byte and one valid three-byte UTF-8 sequence. The second starts with
    // 0xED, as does the surrogate refused in the last row, so the first byte alone does not
    // decide.
    const std::string accented = plain + "\xC3\xA9\xED\x95\x9C";
    const auto stream = [](const std::string& response) {
        return "{\"event\":\"result\",\"result\":{\"status\":\"SUCCESS\",\"response\":" + JSON(response).dump() +
               "}}\n";
    };
    // The comparison must notice a change in the last byte, a missing first byte and an extra
    // byte. In the row with two faults, "[1]" alone would give provider_event_object_required; the
    // bad byte at the very end of the stream is reported instead.
    const struct {
        const char* name;
        std::string stream;
        std::string answer;
        std::string outcome;
    } rows[] = {
        {"plain, equal", stream(plain), plain, "ok"},
        {"plain, last byte differs", stream(plain), plain.substr(0, plain.size() - 1) + "b", "artifactMismatch"},
        {"plain, one byte short", stream(plain), plain.substr(1), "artifactMismatch"},
        {"plain, one byte more", stream(plain), plain + " ", "artifactMismatch"},
        {"escaped, equal", stream(escaped), escaped, "ok"},
        {"escaped, answer unescaped", stream(escaped), plain, "artifactMismatch"},
        {"not ASCII, equal", stream(accented), accented, "ok"},
        {"a fault on the first line, not UTF-8 at the end", "[1]\n" + stream(plain) + "\xFF", plain,
         "invalidContract:invalid_provider_stream"},
        {"a surrogate inside the response",
         "{\"event\":\"result\",\"result\":{\"status\":\"SUCCESS\",\"response\":\"" + plain + "\xED\xA0\x80\"}}\n",
         plain, "invalidContract:invalid_provider_stream"},
    };
    for (const auto& row : rows) {
        SetUp();
        useStreamProvider("antigravity", command, row.stream);
        answerArtifact = row.answer;
        // The answer file is not blank, so the receipt has to say that a response was observed
        // even though it is no structured answer.
        sayUnanswered(true);
        write();
        EXPECT_EQ(outcome(), row.outcome) << row.name;
    }
}

TEST_F(NativeProjectResponderReceiptVerifierTest, ChecksTheLocalModelResponse) {
    const std::vector<std::string> command{"local-qwen-http", "http://127.0.0.1:11434", "qwen3"};
    // The answer text sits in the message of the first choice. The creation time is written as a
    // floating-point number, which must not disturb the check.
    const auto response = [](const std::string& content, const std::string& finish) {
        return JSON{{"model", "qwen3"},
                    {"created", 1.5e9},
                    {"choices", JSON::array({{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", content}}},
                                              {"finish_reason", finish}}})}}
            .dump();
    };
    // Prepares twice: the first pass seals the binding so that the response can quote it, and
    // write() then covers the response and the optional change. The fixture is left as the run
    // made it, so a caller can go on to inspect the same run.
    const auto run = [&](const std::string& finish, const std::function<void()>& change = {}) {
        SetUp();
        request["model"] = "qwen3";
        useStreamProvider("local-qwen", command, "");
        prepare();
        streamArtifact = response(structuredAnswer(answerText), finish);
        // Comes after the response is set, so a change can replace the stream, and before write(),
        // so sizes and digests match the replacement.
        if (change) change();
        write();
        return outcome();
    };
    EXPECT_EQ(run("stop"), "ok");
    EXPECT_TRUE(verify().semanticBindingVerified);
    // Only the finish reason differs from the passing run, so a response that did not end with
    // "stop" is refused even though its text equals the answer.
    EXPECT_EQ(run("length"), "invalidContract:local_qwen_response_or_answer_mismatch");
    EXPECT_EQ(run("stop", [&] { answerArtifact = "other"; }), "invalidContract:local_qwen_response_or_answer_mismatch");
    // The command still names qwen3 as its third element, so the models disagree. That is reported
    // under the same code as a bad address.
    EXPECT_EQ(run("stop", [&] { request["model"] = "qwen2"; }), "invalidContract:local_qwen_endpoint_invalid");
    EXPECT_EQ(run("stop", [&] { streamArtifact = "[]"; }), "invalidContract:local_qwen_response_object_required");
    EXPECT_EQ(run("stop",
                  [&] {
                      // Both commands are changed, or the outcome would be identityMismatch and
                      // the address would not be what is tested.
                      request["command"][1] = "http://localhost:11434";
                      receipt["command"][1] = "http://localhost:11434";
                  }),
              "invalidContract:local_qwen_endpoint_invalid");
}

TEST_F(NativeProjectResponderReceiptVerifierTest, ReceiptClaimsMustMatchTheAnswer) {
    // The answer on disk is valid in all these rows; the receipt says something else about it. A
    // schema of another text is a mismatch, while a schema that is not text at all breaks the
    // contract.
    const struct {
        std::string name;
        std::function<void(NativeProjectResponderReceiptVerifierTest&)> change;
        std::string outcome;
    } cases[] = {
        {"not acknowledged", [](auto& t) { t.receipt["agent_binding_acknowledged"] = false; },
         "semanticBindingMismatch"},
        {"no contract schema", [](auto& t) { t.receipt["response_contract_schema"] = nullptr; },
         "semanticBindingMismatch"},
        {"other contract schema", [](auto& t) { t.receipt["response_contract_schema"] = "morlenn.other.v1"; },
         "semanticBindingMismatch"},
        {"text digest of the trimmed text",
         [](auto& t) { t.receipt["answer_text_sha256"] = receiptVerifierSha("The answer."); },
         "semanticBindingMismatch"},
        {"contract schema not text", [](auto& t) { t.receipt["response_contract_schema"] = 1; },
         "invalidContract:invalid_response_contract_schema"},
        {"not observed", [](auto& t) { t.receipt["provider_cli_response_observed"] = false; },
         "semanticBindingMismatch"},
        {"unanswered status", [](auto& t) { t.receipt["status"] = "failed_or_unverified"; }, "semanticBindingMismatch"},
        {"unknown status", [](auto& t) { t.receipt["status"] = "answered"; }, "semanticBindingMismatch"},
        {"unstable binding", [](auto& t) { t.receipt["binding_stable_after_run"] = false; }, "semanticBindingMismatch"},
    };
    for (const auto& c : cases) {
        SetUp();
        prepare();
        // Made after prepare() and followed by writeDocuments() alone, so the artifacts and their
        // digests stay as they were.
        c.change(*this);
        writeDocuments();
        EXPECT_EQ(outcome(), c.outcome) << c.name;
    }

    // A valid answer padded past 65536 bytes is no structured answer.
    SetUp();
    // Seals the binding, which the structured answer needs before it can be built and padded.
    prepare();
    std::string padded = structuredAnswer(answerText);
    // One byte over the limit: 65537 in total, the excess being spaces that JSON would allow.
    padded.resize(65537, ' ');
    answerArtifact = padded;
    // Runs again so that the receipt has the size and digest of the padded file; otherwise the
    // outcome would be artifactMismatch.
    prepare();
    writeDocuments();
    // The receipt still claims an answer here. Once it says unanswered but observed, the same
    // artifact passes, with an empty answer in the result.
    EXPECT_EQ(outcome(), "semanticBindingMismatch");
    sayUnanswered(true);
    writeDocuments();
    EXPECT_FALSE(verify().semanticBindingVerified);
    EXPECT_EQ(verify().answer, "");

    // An artifact of white space shows no response; one other byte does.
    for (const auto& [bytes, observed] : {std::pair<std::string, bool>{" \n\n \r\t", false}, {" x\n", true}}) {
        SetUp();
        answerArtifact = bytes;
        // First states the opposite of what the artifact shows, to prove that the claim is checked
        // in both directions, and then corrects that one member.
        sayUnanswered(!observed);
        write();
        EXPECT_EQ(outcome(), "semanticBindingMismatch") << bytes;
        receipt["provider_cli_response_observed"] = observed;
        // The artifacts have not changed, so writing the documents again is enough.
        writeDocuments();
        EXPECT_EQ(outcome(), "ok") << bytes;
    }

    // A non-zero exit code: unanswered and unobserved, whatever the artifact holds.
    SetUp();
    prepare();
    // The answer file still holds a complete, valid structured answer. The exit code outweighs it,
    // so the receipt must claim neither an answer nor an observed response.
    receipt["exit_code"] = 2;
    sayUnanswered(false);
    writeDocuments();
    EXPECT_EQ(outcome(), "ok");
}

TEST_F(NativeProjectResponderReceiptVerifierTest, NoticesDocumentsChangedDuringVerification) {
    write();
    const std::string receiptText = receipt.dump(2);
    // The callback runs after the documents have been read. The added space leaves the JSON the
    // same, but the file's bytes no longer match what was read at the start.
    EXPECT_EQ(receiptVerifierOutcome(
                  [&] { (void)verify([&] { receiptVerifierWrite(runs / "receipt.json", receiptText + " "); }); }),
              "fileChangedDuringVerification");
    // Puts the first text back, as the next run must start from a consistent receipt.
    receiptVerifierWrite(runs / "receipt.json", receiptText);
    EXPECT_EQ(receiptVerifierOutcome([&] {
                  (void)verify([&] {
                      // Both files are replaced by new ones with the same bytes, and that passes:
                      // at this stage the content counts. During a single read, by contrast, a
                      // replaced file is a fault even when its content is the same.
                      receiptVerifierWrite(runs / "receipt.new", receiptText);
                      fs::rename(runs / "receipt.new", runs / "receipt.json");
                      receiptVerifierWrite(runs / "request.new", request.dump(2));
                      fs::rename(runs / "request.new", runs / "request.json");
                  });
              }),
              "ok");
}

// A document or stream line nested 100,000 deep is refused as a contract fault, never a crash.
TEST_F(NativeProjectResponderReceiptVerifierTest, DeeplyNestedInputIsRefused) {
    // The brackets are balanced, so the text is valid JSON and depth is the only ground for
    // refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    write();
    // Only the request is replaced; its nesting is refused before any of its members could be
    // examined.
    receiptVerifierWrite(runs / "request.json", deep);
    EXPECT_EQ(outcome(), "invalidContract:json_nesting_limit");

    SetUp();
    useStreamProvider("antigravity", {"antigravity", "run"}, deep + "\n");
    answerArtifact = "";
    sayUnanswered(false);
    write();
    // rfind with position 0 looks for a match at the very start only, so this tests the prefix.
    // The code after it is left open, unlike in the case above.
    EXPECT_EQ(outcome().rfind("invalidContract:", 0), 0U) << outcome();
}

} // namespace
} // namespace tavrix
