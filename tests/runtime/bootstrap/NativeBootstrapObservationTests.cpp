// The bootstrap observation: validation, labels, the reader and the store.
#include "runtime/bootstrap/NativeBootstrapObservationReader.hpp"
#include "runtime/bootstrap/NativeBootstrapObservationStore.hpp"
#include "runtime/bootstrap/NativeBootstrapPersistenceState.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Reader = NativeBootstrapObservationReader;
using Failure = NativeBootstrapObservationStoreFailure;
using test::makeDirectory;
using test::readFile;
using test::writeFile;

// A whole number of seconds, because the stored text drops smaller parts and the round-trip tests
// compare the loaded record for equality.
const WallTime kObservedAt = std::chrono::system_clock::from_time_t(1'800'000'000);

// Builds a connection that claims nothing: one evidence entry, marked absent, and the unverified
// values that validate() insists on. A test that needs a detected host sets
// source_evidence[0].present itself.
NativeConnectionInfo connection(std::string provider) {
    return NativeConnectionInfo{.provider = std::move(provider),
                                .state = "not_detected",
                                .secret_inspection = false,
                                .auth_status = "unverified",
                                .runtime_verified = false,
                                .source_evidence = {{"host_config", false, ".x/settings.json"}},
                                .message = "설정 경로 감지 · 등록·수신·실행은 미확인"};
}

// The baseline that tests copy and then change in one place. The order matters, since tests
// address claude as connections[0] and codex as connections[1]. The registration map holds exactly
// the three keys validate() asks for, so adding or erasing one is enough to break it.
NativeBootstrapObservation validObservation() {
    return NativeBootstrapObservation(kObservedAt, {connection("claude"), connection("codex")},
                                      {{"local_resource", true, "skills"}}, "unknown", "keep_detached", true,
                                      std::map<std::string, std::string>{{"codex", "configured"},
                                                                         {"claude", "partial"},
                                                                         {"gemini", "not_configured"}});
}

// Gives every entry its own name, tool0 to tool16, so the duplicate provider rule cannot be what
// refuses the record and only the count is left to do it.
void seventeenConnections(NativeBootstrapObservation& observation) {
    observation.connections.clear();
    for (int i = 0; i < 17; ++i) {
        observation.connections.push_back(connection("tool" + std::to_string(i)));
    }
}

Bytes fileBytes(const fs::path& path) { return toBytes(readFile(path)); }

// The bundled templates: a valid activation ("keep_detached") and the fixed ownership document.
Bytes bundled(std::string_view name) { return fileBytes(*NativeCanonicalBundle::file(name)); }

// Starts from the bundled activation and replaces only the mode and the digest. The digest covers
// the exact bytes of the ownership argument, so a caller must store or pass on those same bytes;
// the same JSON in another layout would no longer match.
std::string activationFor(std::string_view mode, const Bytes& ownership) {
    nlohmann::json activation = nlohmann::json::parse(bundled("control-plane-activation-v2.json"));
    activation["mode"] = mode;
    activation["ownership_contract"]["sha256"] = sha256Hex(ownership);
    return activation.dump(2);
}

class BootstrapTest : public test::SandboxTest {
  protected:
    // The fixture only names this folder and does not create it, so a test can start from the
    // state before the first save.
    fs::path observations() const { return sandbox.work() / "observations"; }
    fs::path storedFile() const { return observations() / "bootstrap-observation.json"; }
    // Each call builds a new store, so a load after a save does not go through the object that
    // wrote the file.
    NativeBootstrapObservationStore store() const { return NativeBootstrapObservationStore(observations()); }
    // Matches any .tmp file, which is wider than the names the store gives its own temporaries.
    // The folder must exist, because directory_iterator throws when it does not.
    bool temporaryLeft() const {
        for (const auto& entry : fs::directory_iterator(observations())) {
            if (entry.path().extension() == ".tmp") {
                return true;
            }
        }
        return false;
    }
};

// Every validation rule refuses the record that breaks it.
TEST(BootstrapObservation, ValidationRefusesRecordsThatClaimTooMuch) {
    // Each row breaks one rule of an otherwise valid record. A new validation rule needs a row
    // here, and validObservation() has to keep meeting it, or the other rows would be refused for
    // the wrong reason.
    const std::vector<std::pair<const char*, std::function<void(NativeBootstrapObservation&)>>> rows = {
        {"17 connections", seventeenConnections},
        {"17 resources",
         [](auto& o) {
             o.resources.assign(17, {"local_resource", true, "skills"});
         }},
        {"duplicate provider", [](auto& o) { o.connections.push_back(connection("claude")); }},
        {"auth status", [](auto& o) { o.connections[0].auth_status = "verified"; }},
        {"secret inspection", [](auto& o) { o.connections[0].secret_inspection = true; }},
        {"runtime verified", [](auto& o) { o.connections[0].runtime_verified = true; }},
        {"host loaded", [](auto& o) { o.host_loaded = "loaded"; }},
        {"registration", [](auto& o) { o.registration = "configured"; }},
        {"gate evaluation", [](auto& o) { o.gate_evaluation = "passed"; }},
        {"schema", [](auto& o) { o.schema = "tavrix.bootstrap_observation.v2"; }},
        {"morlenn policy", [](auto& o) { o.morlenn_policy = "connected"; }},
        {"tavrix policy", [](auto& o) { o.tavrix_policy = "retain_connection"; }},
        {"fourth registration key", [](auto& o) { (*o.registration_observations)["cursor"] = "configured"; }},
        {"missing registration key", [](auto& o) { o.registration_observations->erase("gemini"); }},
        {"unknown registration value", [](auto& o) { (*o.registration_observations)["codex"] = "unknown"; }},
    };
    for (const auto& [label, mutate] : rows) {
        SCOPED_TRACE(label);
        // A fresh copy for each row, so that one row's change cannot make the next row pass.
        NativeBootstrapObservation observation = validObservation();
        mutate(observation);
        EXPECT_THROW_CASE(observation.validate(), Failure::invalidObservation);
    }
    // The registration map is optional as a whole but not in part: no map is valid, while a map
    // with two or four keys is refused above.
    NativeBootstrapObservation withoutRegistration = validObservation();
    withoutRegistration.registration_observations.reset();
    EXPECT_NO_THROW(withoutRegistration.validate());
    // contains() is also true for a key holding null, so this requires the key to be left out of
    // the JSON altogether.
    EXPECT_FALSE(nlohmann::json(withoutRegistration).contains("registration_observations"));
}

// The derived labels follow the observation's fields.
TEST(BootstrapObservation, DerivedLabels) {
    NativeBootstrapObservation observation = validObservation();
    // The label has its own order, codex, claude, gemini. Walking the std::map would give claude,
    // codex, gemini instead.
    EXPECT_EQ(observation.registrationLabel(),
              "codex: 명령·직접 파일 일치 · claude: 필수 이벤트 미충족 · gemini: 일치하는 등록 없음");
    EXPECT_EQ(observation.policyLabel(), "연결 해제 유지");
    EXPECT_TRUE(observation.localResourcesPresent());
    // Both connections exist but their evidence is absent, and being listed is not enough to count
    // as detected.
    EXPECT_TRUE(observation.configurationDetectedHosts().empty());

    // Only the evidence changes here and state stays "not_detected", so the detected hosts come
    // from source_evidence and not from state. Codex gets a display name, while zed is shown under
    // its raw provider name.
    observation.connections[1].source_evidence[0].present = true;
    observation.connections.push_back(connection("zed"));
    observation.connections.back().source_evidence[0].present = true;
    EXPECT_EQ(observation.configurationDetectedHosts(), (std::vector<std::string>{"Codex", "zed"}));

    (*observation.registration_observations)["gemini"] = "configuration_unverified";
    // The second round changes the inputs of the three derived values together: registration,
    // policy and resources. An empty resource list counts as no local resources.
    observation.tavrix_policy = "connected";
    observation.resources.clear();
    EXPECT_EQ(observation.registrationLabel(),
              "codex: 명령·직접 파일 일치 · claude: 필수 이벤트 미충족 · gemini: 미확인");
    EXPECT_EQ(observation.policyLabel(), "연결 선택됨 · 실제 수신 미확인");
    EXPECT_FALSE(observation.localResourcesPresent());
    // A missing map has a text of its own, which keeps "never checked" apart from a check that
    // found no registration.
    observation.registration_observations.reset();
    observation.tavrix_policy = "unknown";
    EXPECT_EQ(observation.registrationLabel(), "등록 검사 기록 없음");
    EXPECT_EQ(observation.policyLabel(), "미확인");
}

// A home with only the Codex configuration: connections in the fixed order, only Codex detected.
TEST_F(BootstrapTest, ObserveFindsConfigurationPaths) {
    // Only config.toml is written, not hooks.json. One file present is enough for
    // "config_detected", yet it is no registration, so codex is still expected to be
    // "not_configured" below.
    writeFile(sandbox.home() / ".codex/config.toml", "model = \"x\"\n");
    const NativeBootstrapObservation observation =
        Reader::observe(NativeOutsideToolHomes::inHome(sandbox.home()), std::nullopt, kObservedAt, true);
    std::vector<std::string> providers;
    for (const auto& item : observation.connections) {
        providers.push_back(item.provider);
        SCOPED_TRACE(item.provider);
        EXPECT_EQ(item.state, item.provider == "codex" ? "config_detected" : "not_detected");
        // The message is the same for detected and undetected tools, since it states the limits of
        // the check and not its result.
        EXPECT_EQ(item.message, "설정 경로 감지 · 등록·수신·실행은 미확인");
    }
    // This order is a contract for other tests, which read claude, codex and gemini as connections
    // 0, 1 and 2.
    EXPECT_EQ(providers, (std::vector<std::string>{"claude", "codex", "gemini", "perplexity", "cursor", "zed"}));
    const auto& codex = observation.connections[1].source_evidence;
    // Stops the test before the indexing below, because reading past the end of the vector would
    // be undefined behaviour.
    ASSERT_EQ(codex.size(), 2u);
    EXPECT_EQ(codex[0], (NativeSourceEvidence{"host_config", false, ".codex/hooks.json"}));
    EXPECT_EQ(codex[1], (NativeSourceEvidence{"host_config", true, ".codex/config.toml"}));
    EXPECT_EQ(observation.configurationDetectedHosts(), std::vector<std::string>{"Codex"});
    // The optional is dereferenced next, so an empty one has to end the test here.
    ASSERT_TRUE(observation.registration_observations);
    EXPECT_EQ(*observation.registration_observations,
              (std::map<std::string, std::string>{
                  {"codex", "not_configured"}, {"claude", "not_configured"}, {"gemini", "not_configured"}}));
    // Without a workspace every resource is absent and the policy is unknown.
    ASSERT_EQ(observation.resources.size(), 4u);
    // Absent resources are still listed, each with present set to false, so a reader of the record
    // can tell "looked for and missing" from "not looked for".
    for (const auto& resource : observation.resources) {
        EXPECT_FALSE(resource.present);
        EXPECT_EQ(resource.kind, "local_resource");
    }
    EXPECT_EQ(observation.tavrix_policy, "unknown");
    // The flag is the last argument of observe() handed through unchanged.
    EXPECT_TRUE(observation.accessibility_trusted);
    EXPECT_EQ(observation.observed_at, kObservedAt);
    // What the reader produces must pass the store's own rules, or a save of a fresh observation
    // would be refused.
    EXPECT_NO_THROW(observation.validate());
}

// Each program's files are looked for where the program keeps them: with its home variable set to
// a folder elsewhere, there (the hint is the whole path), and the registration inventory reads the
// same files; empty, below the home; blank or relative, nowhere: not detected and unverified, even
// with files below the home. The other tools stay below the home.
TEST_F(BootstrapTest, ObserveFollowsTheHomeVariables) {
    const fs::path home = sandbox.home();
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    // Below the home: files without a hooks list (the inventory finds nothing registered there).
    writeFile(home / ".codex/hooks.json", R"({"hooks":{}})");
    writeFile(home / ".claude/settings.json", R"({"hooks":{}})");
    writeFile(home / ".gemini/settings.json", R"({"hooks":{}})");
    // No variable in this test moves cursor, so it stays detected in every row and shows that the
    // other tools are unaffected.
    writeFile(home / ".cursor/mcp.json", "{}");
    // Elsewhere: a product hook the inventory cannot prove (no bundled script), so "unverified".
    const auto unproven = [](const char* event, const char* script) {
        // For "BeforeAgent" and "a.sh" this gives
        // {"hooks":{"BeforeAgent":[{"hooks":[{"type":"command","command":"sh /x/a.sh"}]}]}}. The
        // event and script names go in unescaped, so they must not contain quotes or backslashes.
        return std::string(R"({"hooks":{")") + event + R"(":[{"hooks":[{"type":"command","command":"sh /x/)" + script +
               R"("}]}]}})";
    };
    writeFile(elsewhere / "codex/hooks.json", unproven("UserPromptSubmit", "codex_session_init_hook.sh"));
    // Below the home only hooks.json exists for codex, while here both files do. The differing
    // evidence shows which of the two folders was really read.
    writeFile(elsewhere / "codex/config.toml", "model = \"x\"\n");
    writeFile(elsewhere / "claude/settings.json", unproven("UserPromptSubmit", "claude_code_session_init_hook.sh"));
    // GEMINI_CLI_HOME names a home, so .gemini is still added below it, whereas CODEX_HOME and
    // CLAUDE_CONFIG_DIR name the settings folder itself. The file begins with a // line, so it is
    // not strict JSON.
    writeFile(elsewhere / "gemini/.gemini/settings.json",
              "// Gemini's own comment\n" + unproven("BeforeAgent", "gemini_cli_session_init_hook.sh"));
    // Gives all three variables the same value, for the rows where the value itself is the case
    // under test.
    const auto each = [](const char* value) {
        return Environment{{"CODEX_HOME", value}, {"CLAUDE_CONFIG_DIR", value}, {"GEMINI_CLI_HOME", value}};
    };
    using Hints = std::vector<NativeSourceEvidence>;
    const auto evidence = [](bool present, std::string hint) {
        return NativeSourceEvidence{"host_config", present, std::move(hint)};
    };
    // One registration value is enough per row because the three hosts are expected to agree. The
    // detected names stand in connection order, and the hints are compared in full, including the
    // absent ones.
    struct Row {
        const char* label;
        Environment environment;
        std::vector<std::string> detected;
        std::string registration;
        Hints claude;
        Hints codex;
        Hints gemini;
    };
    // Below the home the hints are relative, so the record does not contain the user's home path.
    // Absent candidates are listed too, such as .codex/config.toml.
    const Hints claudeHome{evidence(true, ".claude/settings.json")};
    const Hints codexHome{evidence(true, ".codex/hooks.json"), evidence(false, ".codex/config.toml")};
    const Hints geminiHome{evidence(true, ".gemini/settings.json"), evidence(false, ".gemini/config/rules")};
    // An empty variable gives the same result as an unset one. A blank or relative value names no
    // usable folder, so the hint keeps the variable's name, as in $CODEX_HOME/hooks.json, and
    // falling back to the files below the home would be wrong: it would report settings the
    // program does not use.
    const Row rows[] = {
        {"none set", {}, {"Claude", "Codex", "gemini", "cursor"}, "not_configured", claudeHome, codexHome, geminiHome},
        {"set to folders elsewhere",
         Environment{{"CODEX_HOME", (elsewhere / "codex").string()},
                     {"CLAUDE_CONFIG_DIR", (elsewhere / "claude").string()},
                     {"GEMINI_CLI_HOME", (elsewhere / "gemini").string()}},
         {"Claude", "Codex", "gemini", "cursor"},
         "configuration_unverified",
         {evidence(true, (elsewhere / "claude/settings.json").string())},
         {evidence(true, (elsewhere / "codex/hooks.json").string()),
          evidence(true, (elsewhere / "codex/config.toml").string())},
         {evidence(true, (elsewhere / "gemini/.gemini/settings.json").string()),
          evidence(false, (elsewhere / "gemini/.gemini/config/rules").string())}},
        {"empty",
         each(""),
         {"Claude", "Codex", "gemini", "cursor"},
         "not_configured",
         claudeHome,
         codexHome,
         geminiHome},
        {"blank",
         each("  "),
         {"cursor"},
         "configuration_unverified",
         {evidence(false, "$CLAUDE_CONFIG_DIR/settings.json")},
         {evidence(false, "$CODEX_HOME/hooks.json"), evidence(false, "$CODEX_HOME/config.toml")},
         {evidence(false, "$GEMINI_CLI_HOME/.gemini/settings.json"),
          evidence(false, "$GEMINI_CLI_HOME/.gemini/config/rules")}},
        {"relative",
         each("rel/dir"),
         {"cursor"},
         "configuration_unverified",
         {evidence(false, "$CLAUDE_CONFIG_DIR/settings.json")},
         {evidence(false, "$CODEX_HOME/hooks.json"), evidence(false, "$CODEX_HOME/config.toml")},
         {evidence(false, "$GEMINI_CLI_HOME/.gemini/settings.json"),
          evidence(false, "$GEMINI_CLI_HOME/.gemini/config/rules")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The row's environment is passed in as a value, so the variables of the process running
        // the tests are not changed.
        const auto tools = NativeOutsideToolHomes::found(home, row.environment);
        const NativeBootstrapObservation observation = Reader::observe(tools, std::nullopt, kObservedAt, true);
        EXPECT_EQ(observation.configurationDetectedHosts(), row.detected);
        EXPECT_EQ(observation.connections[0].source_evidence, row.claude);
        EXPECT_EQ(observation.connections[1].source_evidence, row.codex);
        EXPECT_EQ(observation.connections[2].source_evidence, row.gemini);
        ASSERT_TRUE(observation.registration_observations);
        // at() throws on a missing key, where operator[] on a map would add an empty entry.
        for (const char* host : {"codex", "claude", "gemini"})
            EXPECT_EQ(observation.registration_observations->at(host), row.registration) << host;
        EXPECT_NO_THROW(observation.validate());
    }
}

// A workspace with a valid contract reports its mode; one changed value makes it unknown.
TEST_F(BootstrapTest, ObserveReadsThePolicyOfTheWorkspace) {
    const fs::path workspace = sandbox.work() / "Tavrix";
    const Bytes ownership = bundled("control-plane-ownership-v2.json");
    // Written byte for byte, because activationFor() below takes its digest over these same bytes.
    writeFile(workspace / "state/control-plane-ownership-v2.json", toString(ownership));
    writeFile(workspace / "contracts/control-plane-activation-v2.json", activationFor("connected", ownership));
    // The skills folder alone makes resources[2] present, while resources[0] has nothing on disk
    // and stays absent.
    makeDirectory(workspace / "skills");
    auto observation = Reader::observe(NativeOutsideToolHomes::inHome(sandbox.home()), workspace, kObservedAt, false);
    EXPECT_EQ(observation.tavrix_policy, "connected");
    EXPECT_TRUE(observation.resources[2].present);
    EXPECT_FALSE(observation.resources[0].present);

    std::string changed = toString(ownership);
    // Both texts are 8 characters with their quotes, so the length stays the same. If the bundled
    // document lost "prompt", find() would return npos and replace() would throw, which ends the
    // test instead of leaving the document unchanged.
    changed.replace(changed.find("\"prompt\""), 8, "\"always\"");
    writeFile(workspace / "state/control-plane-ownership-v2.json", changed);
    // The digest is taken again over the changed bytes, so the digest check passes and only the
    // comparison with the fixed document can turn the policy to "unknown".
    writeFile(workspace / "contracts/control-plane-activation-v2.json", activationFor("connected", toBytes(changed)));
    EXPECT_EQ(
        Reader::observe(NativeOutsideToolHomes::inHome(sandbox.home()), workspace, kObservedAt, false).tavrix_policy,
        "unknown");
}

// The activation check: exact keys and values, the ownership digest, the fixed ownership document.
TEST(BootstrapPolicy, ValidatedActivation) {
    const Bytes ownership = bundled("control-plane-ownership-v2.json");
    // The two bundled files must fit each other as shipped: editing the ownership document without
    // updating the digest in the activation breaks this line.
    EXPECT_EQ(Reader::validatedActivation(bundled("control-plane-activation-v2.json"), ownership), "keep_detached");
    EXPECT_EQ(Reader::validatedActivation(toBytes(activationFor("connected", ownership)), ownership), "connected");
    // Any layout and key order of the ownership document is accepted.
    const Bytes compact = toBytes(PlatformJSON::compactSorted(Reader::fixedOwnershipDocument()));
    // The digest follows the compact bytes, so layout is free for the document's content but not
    // for the digest, which always belongs to one exact text.
    EXPECT_EQ(Reader::validatedActivation(toBytes(activationFor("connected", compact)), compact), "connected");

    // Every refused row starts from a "connected" activation that is accepted above, so the single
    // mutation is the only reason to refuse it.
    const auto activationWith = [&](const std::function<void(nlohmann::json&)>& mutate) {
        nlohmann::json activation = nlohmann::json::parse(activationFor("connected", ownership));
        mutate(activation);
        return toBytes(activation.dump());
    };
    // The wrong digest is 64 hex digits long, so it has the right shape and fails only because it
    // does not match. The numeric mode must be refused like the others and not escape as a JSON
    // type error.
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"extra key", activationWith([](auto& a) { a["extra"] = "x"; })},
        {"other mode", activationWith([](auto& a) { a["mode"] = "retain_connection"; })},
        {"other scope", activationWith([](auto& a) { a["scope"] = "everything"; })},
        {"wrong digest", activationWith([](auto& a) { a["ownership_contract"]["sha256"] = std::string(64, 'a'); })},
        {"other path", activationWith([](auto& a) { a["ownership_contract"]["path"] = "state/other.json"; })},
        {"contract key", activationWith([](auto& a) { a["ownership_contract"]["size"] = "1"; })},
        {"mode not text", activationWith([](auto& a) { a["mode"] = 1; })},
    };
    for (const auto& [label, activation] : refused) {
        SCOPED_TRACE(label);
        // A refusal is an empty result and not an exception, so the caller can turn it into the
        // "unknown" policy.
        EXPECT_FALSE(Reader::validatedActivation(activation, ownership));
    }
    // An ownership document with one more key, even with a matching digest.
    nlohmann::json extended = Reader::fixedOwnershipDocument();
    extended["extra"] = true;
    const Bytes extendedBytes = toBytes(extended.dump());
    // The digest matches the extended document, which leaves the extra key as the only thing to
    // refuse. A matching digest proves that the two files belong together, not that the ownership
    // rules are the expected ones.
    EXPECT_FALSE(Reader::validatedActivation(toBytes(activationFor("connected", extendedBytes)), extendedBytes));
}

// The safe object reader refuses deep nesting, open strings, duplicate keys, non-objects and big texts.
TEST(BootstrapPolicy, SafeObject) {
    // The enclosing object counts as a level: 31 arrays inside it make 32, which is still
    // accepted.
    const std::string deep32 = std::string(31, '[') + std::string(31, ']');
    EXPECT_TRUE(Reader::safeObject(asBytes("{\"a\":" + deep32 + "}")));
    // One more array gives 32 + 1 = 33 levels, the first depth that is refused.
    const std::string deep33 = std::string(32, '[') + std::string(32, ']');
    // The nested duplicate repeats the same value, so a repeated key is refused even when nothing
    // conflicts. The big text is 65536 + 8 = 65544 bytes with its JSON frame, just above 64 KiB.
    // "}{" has as many closing as opening braces, so comparing totals would not catch it.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"33 levels", "{\"a\":" + deep33 + "}"},
        {"open string", "{\"a\":\"b}"},
        {"duplicate key", "{\"a\":1,\"a\":2}"},
        {"nested duplicate key", "{\"a\":{\"b\":1,\"b\":1}}"},
        {"array", "[1]"},
        {"not utf-8", "{\"a\":\"\xff\"}"},
        {"too big", "{\"a\":\"" + std::string(65536, 'x') + "\"}"},
        {"closing first", "}{"},
        {"trailing text", "{} x"},
    };
    for (const auto& [label, text] : refused) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(Reader::safeObject(asBytes(text)));
    }
    // Brackets inside strings and escaped quotes do not count.
    EXPECT_TRUE(Reader::safeObject(asBytes(R"({"a":"[[{\"]]"})")));
}

// The policy reader refuses a missing file and passes unsafe ones on as file-primitive failures.
TEST_F(BootstrapTest, ReadPolicy) {
    const fs::path folder = sandbox.work() / "Tavrix";
    writeFile(folder / "contracts/control-plane-activation-v2.json", "{}");
    // The text comes back as it is stored. Whether {} is an acceptable activation is decided
    // later, by validatedActivation().
    EXPECT_EQ(toString(Reader::readPolicy(folder, "contracts/control-plane-activation-v2.json")), "{}");
    EXPECT_THROW_CASE((void)Reader::readPolicy(folder, "state/control-plane-ownership-v2.json"),
                      Failure::invalidObservation);
    // The target is a readable file in the same folder, so the refusal is about the link and not
    // about where it leads.
    fs::create_symlink(folder / "contracts/control-plane-activation-v2.json", folder / "linked.json");
    EXPECT_THROW_CASE((void)Reader::readPolicy(folder, "linked.json"), ChosenFolderError::link);
    // A planted pipe is refused without waiting for a writer; a file above 64 KiB is refused unread.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    EXPECT_THROW_CASE((void)Reader::readPolicy(folder, "pipe.json"), ChosenFolderError::specialFile);
    writeFile(folder / "large.json", "{\"a\":\"" + std::string(65536, 'x') + "\"}");
    EXPECT_THROW_CASE((void)Reader::readPolicy(folder, "large.json"), ChosenFolderError::tooLarge);
}

// A saved observation loads back equal; the file is 0600 in a 0700 folder and no temporary stays.
TEST_F(BootstrapTest, SaveAndLoadRoundTrip) {
    EXPECT_EQ(store().load(), std::nullopt); // no folder yet
    makeDirectory(observations());
    EXPECT_EQ(store().load(), std::nullopt); // folder, no file
    const NativeBootstrapObservation observation = validObservation();
    store().save(observation);
    // Compares the whole record, so a new field that is written but not read back is noticed here
    // once equality covers it and the baseline sets it.
    EXPECT_EQ(store().load(), observation);
    EXPECT_EQ(test::fileMode(storedFile()), 0600u);
    EXPECT_EQ(test::fileMode(observations()), 0700u);
    EXPECT_FALSE(temporaryLeft());
    // Sorted keys make the text depend only on the record. SaveFaults relies on this when it
    // compares a file with the expected bytes of the new record.
    EXPECT_EQ(readFile(storedFile()), PlatformJSON::prettySorted(nlohmann::json(observation)));
}

// The default folder follows the user's data home: $XDG_DATA_HOME when it is absolute, else
// ~/.local/share; never the home itself when the data home is set elsewhere.
TEST_F(BootstrapTest, DefaultRootIsInTheDataHome) {
    // The test creates none of these folders, so defaultRoot() has to give its answer for a data
    // home that is not there yet.
    const struct {
        const char* label;
        Environment environment;
        fs::path root;
    } rows[] = {
        {"home only", {{"HOME", "/home/a"}}, "/home/a/.local/share/Tavrix/observations"},
        {"data home elsewhere",
         {{"HOME", "/home/a"}, {"XDG_DATA_HOME", "/srv/data/a"}},
         "/srv/data/a/Tavrix/observations"},
        {"relative data home ignored",
         {{"HOME", "/home/a"}, {"XDG_DATA_HOME", "data"}},
         "/home/a/.local/share/Tavrix/observations"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(NativeBootstrapObservationStore::defaultRoot(row.environment), row.root);
    }
}

// A home reached through a link, or a ~/.local/share moved elsewhere, still keeps the
// observation: the default folder is the data home's real place. A link at "Tavrix" or
// below it is refused.
TEST_F(BootstrapTest, LinkedHomeIsResolvedButLinksInTheStoreAreNot) {
    // User u has no .local/share at first, and user v has one that links to dotfiles. Both are
    // reached through the link work/home, so v's path passes through two links.
    const fs::path varHome = makeDirectory(sandbox.work() / "var" / "home");
    makeDirectory(varHome / "u");
    fs::create_directory_symlink(varHome, sandbox.work() / "home");
    const fs::path dotfiles = makeDirectory(sandbox.work() / "dotfiles" / "share");
    makeDirectory(varHome / "v" / ".local");
    fs::create_directory_symlink(dotfiles, varHome / "v" / ".local" / "share");
    const struct {
        const char* label;
        fs::path home;
        fs::path dataHome;
    } rows[] = {
        {"linked home", sandbox.work() / "home" / "u", varHome / "u" / ".local" / "share"},
        {"moved data home", sandbox.work() / "home" / "v", dotfiles},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // For u the data home does not exist yet at this point, so resolving must cope with a path
        // whose last parts are missing. The comparison below is textual and therefore needs a
        // sandbox path that is itself free of links.
        const fs::path root = NativeBootstrapObservationStore::defaultRoot({{"HOME", row.home.string()}});
        EXPECT_EQ(root, row.dataHome / "Tavrix" / "observations");
        const NativeBootstrapObservationStore linked(root);
        linked.save(validObservation());
        EXPECT_EQ(linked.load(), validObservation());
        // symlink_status looks at the entry itself, so a link with this name would not pass as a
        // regular file.
        EXPECT_TRUE(
            fs::is_regular_file(fs::symlink_status(row.dataHome / "Tavrix/observations/bootstrap-observation.json")));
    }

    const fs::path share = varHome / "u" / ".local" / "share";
    const fs::path elsewhere = makeDirectory(sandbox.work() / "elsewhere");
    // The root is worked out before any link is planted inside the store, so it names plain
    // folders. The save and the load have to notice the later swap on their own.
    const NativeBootstrapObservationStore linked(
        NativeBootstrapObservationStore::defaultRoot({{"HOME", (sandbox.work() / "home/u").string()}}));
    // The moved folder still holds a good observation, so following the link would succeed, and a
    // refusal can only come from the link itself.
    fs::rename(share / "Tavrix" / "observations", elsewhere / "observations");
    fs::create_directory_symlink(elsewhere / "observations", share / "Tavrix" / "observations");
    // A save reports the link as the store's own unsafeFilesystem, while a load lets it through as
    // a std::system_error. Callers of load() have to expect both kinds of exception.
    EXPECT_THROW_CASE(linked.save(validObservation()), Failure::unsafeFilesystem);
    EXPECT_THROW((void)linked.load(), std::system_error);
    // Removes the link only, not the folder it points to. The Tavrix folder moved next therefore
    // has no observations in it, and load() must still fail at the link instead of returning
    // nullopt as it does for a missing folder.
    fs::remove(share / "Tavrix" / "observations");
    fs::rename(share / "Tavrix", elsewhere / "Tavrix");
    fs::create_directory_symlink(elsewhere / "Tavrix", share / "Tavrix");
    EXPECT_THROW_CASE(linked.save(validObservation()), Failure::unsafeFilesystem);
    EXPECT_THROW((void)linked.load(), std::system_error);
}

// Under its exclusive lock a save removes the temporaries a killed saver left: regular files of
// the current user named exactly like its own. Other names, folders, links (and what they point
// to) and other users' files stay; a load removes nothing.
TEST_F(BootstrapTest, SaveRemovesLeftoverTemporaries) {
    store().save(validObservation());
    const fs::path leftover = observations() / ".bootstrap-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.tmp";
    const fs::path outside = sandbox.work() / "outside.json";
    writeFile(leftover, "{\"half\":");
    writeFile(outside, "kept");
    // Entries 0 to 3 are plain files whose names differ slightly: lower case, too short, a longer
    // suffix, another prefix. Entries 4 to 6 have exactly the right form of name but are a folder,
    // a link and another user's file. The code below relies on these positions.
    const std::vector<fs::path> kept = {
        observations() / ".bootstrap-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.tmp",
        observations() / ".bootstrap-E621E1F8.tmp",
        observations() / ".bootstrap-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.tmp.keep",
        observations() / "notes.tmp",
        observations() / ".bootstrap-11111111-2222-3333-4444-555555555555.tmp",
        observations() / ".bootstrap-AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.tmp",
        observations() / ".bootstrap-00000000-0000-0000-0000-000000000000.tmp",
    };
    for (std::size_t i = 0; i < 4; ++i) {
        writeFile(kept[i], "x");
    }
    makeDirectory(kept[4]);
    fs::create_symlink(outside, kept[5]);
    writeFile(kept[6], "x");
    // Giving a file to another user needs root, so without it this one case is left out and the
    // rest of the test still runs.
    const bool otherOwner = !test::leftOutUnlessRoot("a leftover of another owner");
    if (otherOwner) {
        ASSERT_EQ(::chown(kept[6].c_str(), 4242, 4242), 0);
    } else {
        // Without the change of owner this would be a correctly named file of the current user,
        // which the save is meant to remove.
        fs::remove(kept[6]);
    }

    EXPECT_EQ(store().load(), validObservation());
    // The leftover outlives a successful load, so cleaning belongs to the save alone.
    EXPECT_TRUE(fs::exists(leftover));

    NativeBootstrapObservation next = validObservation();
    // A different time makes the two records unequal, so the load below proves that the second
    // save replaced the first.
    next.observed_at = kObservedAt + std::chrono::seconds(35);
    store().save(next);
    EXPECT_EQ(store().load(), next);
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i == 6 && !otherOwner) {
            continue;
        }
        SCOPED_TRACE(kept[i].filename().string());
        // The status is taken without following links, so for entry 5 this checks the link and not
        // its target. The target is checked separately after the loop.
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept[i])));
    }
    EXPECT_EQ(readFile(outside), "kept");
}

// Sub-second parts of the observation time are not kept by the stored text.
TEST_F(BootstrapTest, LoadDropsSubSecondTime) {
    NativeBootstrapObservation observation = validObservation();
    // 750 ms is past the half second, so rounding would load a time one second later. Getting
    // kObservedAt back shows that the fraction is cut off.
    observation.observed_at = kObservedAt + std::chrono::milliseconds(750);
    store().save(observation);
    const auto loaded = store().load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->observed_at, kObservedAt);
}

// A refused record writes nothing: the earlier file stays byte for byte.
TEST_F(BootstrapTest, SaveRefusesInvalidWithoutWriting) {
    store().save(validObservation());
    const std::string before = readFile(storedFile());
    // The last row breaks no field rule of its own: a message of 70,000 characters makes the
    // encoded text larger than 65536 bytes, and that is reported as invalidObservation too.
    const std::vector<std::pair<const char*, std::function<void(NativeBootstrapObservation&)>>> rows = {
        {"17 connections", seventeenConnections},
        {"duplicate provider", [](auto& o) { o.connections.push_back(connection("claude")); }},
        {"auth status", [](auto& o) { o.connections[0].auth_status = "verified"; }},
        {"host loaded", [](auto& o) { o.host_loaded = "loaded"; }},
        {"over 64 KiB", [](auto& o) { o.connections[0].message = std::string(70'000, 'x'); }},
    };
    for (const auto& [label, mutate] : rows) {
        SCOPED_TRACE(label);
        NativeBootstrapObservation observation = validObservation();
        // Makes every record differ from the stored one, so even a write that slipped through
        // before the refusal would change the bytes compared below.
        observation.tavrix_policy = "connected";
        mutate(observation);
        EXPECT_THROW_CASE(store().save(observation), Failure::invalidObservation);
        EXPECT_EQ(readFile(storedFile()), before);
        EXPECT_FALSE(temporaryLeft());
    }
}

// Unsafe stored files are refused when loading.
TEST_F(BootstrapTest, LoadRefusesUnsafeFiles) {
    store().save(validObservation());
    const std::string good = readFile(storedFile());
    // Each entry damages a good stored file in one way. The hard link lies outside the folder, so
    // it can only be noticed by the file's link count, and the oversized file has 65537 bytes, one
    // more than 64 KiB.
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"second link", [&] { fs::create_hard_link(storedFile(), sandbox.work() / "other-link"); }},
        {"empty", [&] { writeFile(storedFile(), ""); }},
        {"over 64 KiB", [&] { writeFile(storedFile(), std::string(65537, ' ')); }},
        {"other owner", [&] { ASSERT_EQ(::chown(storedFile().c_str(), 4242, 4242), 0); }},
        {"directory",
         [&] {
             fs::remove(storedFile());
             fs::create_directory(storedFile());
         }},
        {"pipe",
         [&] {
             fs::remove(storedFile());
             ASSERT_EQ(::mkfifo(storedFile().c_str(), 0600), 0);
         }},
    };
    for (const auto& [label, damage] : rows) {
        SCOPED_TRACE(label);
        if (std::string_view(label) == "other owner" && test::leftOutUnlessRoot(label)) continue;
        // The file is removed and made anew because overwriting would keep the damage: the extra
        // link, the foreign owner, the folder or the pipe. Writing into a leftover pipe would also
        // block.
        fs::remove_all(storedFile());
        // The second link exists only after the first row. Removing a path that is not there
        // returns false and does not throw.
        fs::remove(sandbox.work() / "other-link");
        writeFile(storedFile(), good);
        damage();
        EXPECT_THROW_CASE((void)store().load(), Failure::unsafeFilesystem);
    }
    // A link in place of the file is not followed.
    fs::remove_all(storedFile());
    writeFile(sandbox.work() / "elsewhere.json", good);
    // The target holds a good record, so only the link can be the cause of the failure. It
    // surfaces as a std::system_error, unlike the unsafeFilesystem of the cases above.
    fs::create_symlink(sandbox.work() / "elsewhere.json", storedFile());
    EXPECT_THROW((void)store().load(), std::system_error);
}

// Another holder of the folder lock makes save and load busy at once; the status line keeps the time.
TEST_F(BootstrapTest, HeldLockIsBusy) {
    const NativeBootstrapObservation first = validObservation();
    NativeBootstrapPersistenceState state;
    EXPECT_EQ(state.message, "아직 저장하지 않음");
    // The state object knows nothing of the store: it is given the record and a function that
    // saves it, and it turns the outcome into a message and a time.
    const auto save = [this](const NativeBootstrapObservation& o) { store().save(o); };
    state.persist(first, save);
    EXPECT_EQ(state.message, "원자적 저장 · 다시 읽기 확인");
    // The time shown is the observation's own observed_at, not the moment of the save.
    EXPECT_EQ(state.lastSavedAt, kObservedAt);

    {
        // The lock is taken on the folder itself, through a separately opened descriptor, so that
        // it conflicts with the store's lock even within one process.
        UniqueFd other(::open(observations().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto held = FileLock::tryLock(std::move(other), FileLock::Mode::exclusive);
        ASSERT_TRUE(held);
        NativeBootstrapObservation later = validObservation();
        later.observed_at = kObservedAt + std::chrono::seconds(35);
        EXPECT_THROW_CASE(store().save(later), Failure::busy);
        EXPECT_THROW_CASE((void)store().load(), Failure::busy);
        // persist() does not pass the busy error on. It reports the failure in the message and
        // keeps lastSavedAt, so the time still belongs to the last record known to be stored.
        state.persist(later, save);
        EXPECT_EQ(state.message, "저장 실패 · 마지막 확인 시각 유지");
        EXPECT_EQ(state.lastSavedAt, kObservedAt);
    }
    // A shared holder does not stop a loader.
    UniqueFd reader(::open(observations().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The exclusive holder is gone with the block above, otherwise this attempt would fail. Loads
    // can share the folder lock with other readers, and only an exclusive holder makes them busy.
    auto shared = FileLock::tryLock(std::move(reader), FileLock::Mode::shared);
    ASSERT_TRUE(shared);
    // Still the first record, so the save refused as busy left nothing behind.
    EXPECT_EQ(store().load(), first);
}

// An uncertain write keeps the last time with its own status line.
TEST(BootstrapPersistence, UncertainWriteKeepsLastTime) {
    NativeBootstrapPersistenceState state;
    // A function that returns without throwing counts as a confirmed save. This gives the state a
    // time that the later failures could lose.
    state.persist(validObservation(), [](const auto&) {});
    // Uncertain is kept apart from failed, because the new bytes may already be in place and the
    // user must not be told that nothing was written.
    state.persist(validObservation(), [](const auto&) { fail(Failure::writeOutcomeUncertain); });
    EXPECT_EQ(state.message, "저장 결과 미확인 · 마지막 확인 시각 유지");
    EXPECT_EQ(state.lastSavedAt, kObservedAt);
    // An exception that is not the store's own type must not escape persist() either, and it gets
    // the general failure line.
    state.persist(validObservation(), [](const auto&) { throw std::runtime_error("encoder"); });
    EXPECT_EQ(state.message, "저장 실패 · 마지막 확인 시각 유지");
}

// Every failing system call during a save gives a typed error, keeps the old bytes and leaves no temporary.
TEST_F(BootstrapTest, SaveFaults) {
    if (!fault::available()) {
        GTEST_SKIP() << "fault hook not compiled in";
    }
    store().save(validObservation());
    const std::string before = readFile(storedFile());
    NativeBootstrapObservation next = validObservation();
    next.observed_at = kObservedAt + std::chrono::seconds(35);
    // Pass n makes the nth hooked call fail. The loop ends with the first save that finishes
    // without reaching its fault: if a save made 12 such calls, pass 13 would end it. Calls added
    // to the save later are covered without changing the test.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        bool fired = false;
        try {
            fault::Scope scope(nth, EIO);
            store().save(next);
            // A save may succeed although a call failed, so returning normally does not end the
            // loop. Only a fault that was never reached does.
            fired = fault::fired();
            if (!fired) {
                break;
            }
        } catch (const Error<Failure>& error) {
            // Any other exception type is not caught here and fails the test, so each failing call
            // has to be mapped to one of these three codes.
            EXPECT_TRUE(error.code() == Failure::unsafeFilesystem || error.code() == Failure::writeOutcomeUncertain ||
                        error.code() == Failure::busy)
                << error.caseName();
            fired = true;
        }
        EXPECT_FALSE(temporaryLeft());
        const std::string now = readFile(storedFile());
        // A fault can strike after the new file has taken its place, so the complete new text is
        // allowed as well as the old one. A mixture, a cut-off text or an empty file is not.
        EXPECT_TRUE(now == before || now == PlatformJSON::prettySorted(nlohmann::json(next)));
        // Restores the old bytes so that every pass starts from the same file, even after one that
        // had already replaced it.
        writeFile(storedFile(), before);
        // An upper bound for the loop, so that a save which keeps hitting its fault ends as a
        // failed test and does not run forever.
        ASSERT_LT(nth, 200);
    }
}

} // namespace
} // namespace tavrix
