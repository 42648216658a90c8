// Preparing a change: what is recorded, the canonical document and its digest, and refusals.
#include "HostConfigurationTestSupport.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/hostconfig/NativeHostConfigurationFormat.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"

#include <unistd.h>

namespace tavrix {
namespace {

using namespace test::hostconfig;
using test::writeFile;

// Rebuilds a file identity from a plain status call, so the expected digests below do not lean on
// the code under test. All eight values go into the digest, and a write, chmod or new hard link
// moves the change time, so call this only once the file has its final state. Access time is not
// among them: reading the file does not alter its identity.
json identityFromStat(const fs::path& path) {
    const struct stat st = statOf(path);
    return json{{"device", st.st_dev},          {"inode", st.st_ino},
                {"size", st.st_size},           {"links", st.st_nlink},
                {"mtime_s", st.st_mtim.tv_sec}, {"mtime_ns", st.st_mtim.tv_nsec},
                {"ctime_s", st.st_ctim.tv_sec}, {"ctime_ns", st.st_ctim.tv_nsec}};
}

// Every directory from the first component below "/" down to `deepest`, from their status.
json directoriesFromStat(const fs::path& deepest) {
    // The root directory itself gets no entry: for "/w/scope" the list holds "/w" and then
    // "/w/scope". Entries carry device and inode but no times, so adding a file to a directory
    // leaves its entry as it was, while replacing the directory changes it.
    json list = json::array();
    fs::path path = "/";
    for (const auto& part : deepest.relative_path()) {
        path /= part;
        const struct stat st = statOf(path);
        list.push_back(json{{"path", path.native()}, {"device", st.st_dev}, {"inode", st.st_ino}});
    }
    return list;
}

// Holds the scope directory of one test and a second, independent construction of the plan
// document. Tests compare the digest of that document with the one prepare returns, so a key
// added, dropped or renamed on one side only shows up as a digest mismatch.
class HostConfigurationPrepareTest : public test::SandboxTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    // The scope has to exist before a test body runs: targets are placed below it, and it is where
    // the upward search in documentFor stops at the latest.
    void SetUp() override { test::makeDirectory(scope()); }

    // The version 1 document of a plan for `target`, rebuilt from the file system.
    json documentFor(const fs::path& target, const std::optional<std::string>& before, const std::string& after,
                     const json& created, const json& dependencies) const {
        // The link's own status is asked for, so a symbolic link counts as present even when it
        // points nowhere.
        const bool present = fs::exists(fs::symlink_status(target));
        // Stays zeroed for an absent target; the zeros never reach the document, because the mode,
        // owner and group below then become null.
        struct stat st {};
        if (present) st = statOf(target);
        // Climbs from the target's parent to the first directory that exists. For scope/a/b/f.json
        // with neither a nor b made, it steps from b to a to the scope, and the directory list
        // then ends at the scope. With the parent in place it takes no step.
        fs::path deepest = target.parent_path();
        while (!fs::exists(deepest)) {
            deepest = deepest.parent_path();
        }
        // Reads the tree as it is now, so build the document while the files are still in the
        // state prepare sees. The mask 07777 drops the file type bits: 0100644 becomes 0644.
        // Attributes are an empty list because the targets of these tests are given none. The
        // missing directories cannot be derived from the list here, so the caller passes them in.
        return json{{"schema", "tavrix.host_configuration_plan.v1"},
                    {"host_id", "codex"},
                    {"target", target.native()},
                    {"scope", scope().native()},
                    {"before_sha256", before ? json(sha(*before)) : json(nullptr)},
                    {"after_sha256", sha(after)},
                    {"target_identity", present ? identityFromStat(target) : json(nullptr)},
                    {"target_mode", present ? json(st.st_mode & 07777) : json(nullptr)},
                    {"target_uid", present ? json(st.st_uid) : json(nullptr)},
                    {"target_gid", present ? json(st.st_gid) : json(nullptr)},
                    {"target_attributes", json::array()},
                    {"directories", directoriesFromStat(deepest)},
                    {"created_directories", created},
                    {"dependencies", dependencies}};
    }
};

// An absent target several directories down: the missing directories are listed, every target
// field is null, and the digest is that of the canonical document.
TEST_F(HostConfigurationPrepareTest, AbsentTargetRecordsMissingDirectoriesAndNulls) {
    // Neither a nor b is created, which leaves two directories to list between the scope and the
    // file.
    const fs::path target = scope() / "a" / "b" / "f.json";
    const T::Plan plan =
        T::prepare("codex", target, scope(), std::nullopt, toBytes("{}"), {}, T::MetadataPolicy::strictCopy);
    // Shallowest first, the order in which they could be created; the comparison and the digest
    // both depend on it.
    const std::vector<std::string> created{(scope() / "a").native(), (scope() / "a/b").native()};
    EXPECT_EQ(plan.createdDirectoryPaths, created);
    EXPECT_FALSE(plan.beforeSHA256 || plan.targetIdentity || plan.targetMode || plan.targetUID || plan.targetGID);
    EXPECT_TRUE(plan.targetAttributes.empty());
    EXPECT_EQ(plan.afterSHA256, sha("{}"));
    // This runs after prepare and still finds the scope as the deepest existing directory. Had
    // prepare created a or b, the directory list would be longer and the digests would differ.
    const json document = documentFor(target, std::nullopt, "{}", created, json::array());
    EXPECT_EQ(plan.digest, sha(encoded(document)));
    // Paths go into the document with their slashes as they are.
    EXPECT_NE(encoded(document).find("\"created_directories\":[\"" + created[0] + "\""), std::string::npos);
    // The chain covers existing directories only, so it ends at the scope and not at the target's
    // parent.
    EXPECT_EQ(plan.directoryChain.back().url, scope().native());

    // Expecting bytes where there is no file is stale.
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), toBytes("{}"), toBytes("{\"a\":1}"), {},
                                       T::MetadataPolicy::strictCopy),
                      FailureCase::stalePlan);
}

// A present target records its identity, mode (0644 is 420), owner and group; preparing twice over
// an unchanged tree gives the same digest; dependencies are recorded in path order.
TEST_F(HostConfigurationPrepareTest, PresentTargetAndDependenciesAreRecordedCanonically) {
    // The ".conf" name keeps the content check out of this test: "old" and "new" are neither JSON
    // nor TOML, and a ".json" target would be refused for them.
    const fs::path target = scope() / "f.conf";
    // The chmod that follows is not filtered by the umask, as a mode given at creation would be,
    // so the recorded mode is 0644 in any environment. It also moves the change time and therefore
    // has to come before prepare.
    writeFile(target, "old", 0644);
    ::chmod(target.c_str(), 0644);
    // Named so that z sorts last but is passed first below; a plan that kept the caller's order
    // would fail the checks on its dependencies.
    const fs::path z = sandbox.work() / "deps" / "z.sh";
    const fs::path a = sandbox.work() / "deps" / "a.sh";
    writeFile(z, "zz");
    writeFile(a, "a");
    const T::Plan plan =
        T::prepare("codex", target, scope(), toBytes("old"), toBytes("new"), {z, a}, T::MetadataPolicy::strictCopy);
    EXPECT_EQ(plan.targetMode, 0644);
    // A file belongs to the effective user that created it, which makes this hold for root and for
    // an ordinary user alike.
    EXPECT_EQ(plan.targetUID, ::geteuid());
    EXPECT_EQ(plan.beforeSHA256, sha("old"));
    ASSERT_EQ(plan.dependencies.size(), 2u);
    EXPECT_EQ(plan.dependencies[0].url, a.native());
    EXPECT_EQ(plan.dependencies[1].url, z.native());

    json dependencies = json::array();
    // Written out in path order, a before z. JSON arrays keep their order, so the digest matches
    // only if the plan sorted its dependencies the same way.
    for (const auto& [path, bytes] : std::vector<std::pair<fs::path, std::string>>{{a, "a"}, {z, "zz"}}) {
        // A dependency brings its own directory list down to its parent, since it may lie outside
        // the scope, as these two do.
        dependencies.push_back(json{{"path", path.native()},
                                    {"identity", identityFromStat(path)},
                                    {"sha256", sha(bytes)},
                                    {"directories", directoriesFromStat(path.parent_path())}});
    }
    json document = documentFor(target, "old", "new", json::array(), dependencies);
    // JSON has no octal numbers, so the mode appears in decimal: 6*64 + 4*8 + 4 = 420.
    EXPECT_EQ(document["target_mode"], 420);
    EXPECT_EQ(plan.digest, sha(encoded(document)));

    // Same files, opposite order of the list. An equal digest shows that neither the caller's
    // order nor the moment of preparing enters the document, and that the reads of the first call
    // changed nothing it records.
    const T::Plan again =
        T::prepare("codex", target, scope(), toBytes("old"), toBytes("new"), {a, z}, T::MetadataPolicy::strictCopy);
    EXPECT_EQ(again.digest, plan.digest);

    // The provenance policy adds its key; the strict policy leaves it out.
    const T::Plan retaining = T::prepare("codex", target, scope(), toBytes("old"), toBytes("new"), {z, a},
                                         T::MetadataPolicy::retainOriginalProvenance);
    // Added to the same document with the schema left at version 1, so this one key accounts for
    // the whole difference between the two digests.
    document["metadata_policy"] = "retainOriginalProvenance";
    EXPECT_EQ(retaining.digest, sha(encoded(document)));
    EXPECT_NE(retaining.digest, plan.digest);
}

// Requests that are malformed, too large or out of date are refused with their own case.
TEST_F(HostConfigurationPrepareTest, RefusalsCarryTheirCase) {
    const fs::path target = scope() / "f.conf";
    writeFile(target, "old");
    const fs::path dependency = sandbox.work() / "dep.sh";
    writeFile(dependency, "d");
    // One file more than the 64 allowed. All 65 exist and differ in path, so the count is the only
    // thing wrong with the list.
    std::vector<fs::path> many;
    for (int i = 0; i < 65; ++i) {
        const fs::path path = sandbox.work() / "many" / ("d" + std::to_string(i));
        writeFile(path, "x");
        many.push_back(path);
    }
    // The fields that vary from row to row; target, scope, expected bytes and policy are the same
    // for the whole table.
    struct Row {
        std::string label;
        std::string hostID;
        Bytes after;
        std::vector<fs::path> dependencies;
        FailureCase expected;
    };
    // A row departs from a valid request in one respect, so the expected case can be traced to it.
    // The size row is 1024*1024 + 1 bytes, one over 1 MiB. A request wrong in itself gives
    // invalidRequest, whereas a dependency that is not on disk gives stalePlan, because the tree
    // and not the request is at odds.
    const std::vector<Row> rows{
        {"after equals the current bytes", "codex", toBytes("old"), {}, FailureCase::invalidRequest},
        {"65 dependencies", "codex", toBytes("new"), many, FailureCase::invalidRequest},
        {"129-byte host id", std::string(129, 'h'), toBytes("new"), {}, FailureCase::invalidRequest},
        {"empty host id", "", toBytes("new"), {}, FailureCase::invalidRequest},
        {"host id with a control character", "co\ndex", toBytes("new"), {}, FailureCase::invalidRequest},
        {"dependency listed twice", "codex", toBytes("new"), {dependency, dependency}, FailureCase::invalidRequest},
        {"dependency equal to the target", "codex", toBytes("new"), {target}, FailureCase::invalidRequest},
        {"1048577 bytes of after", "codex", Bytes(1048577, 'x'), {}, FailureCase::sizeLimit},
        {"missing dependency", "codex", toBytes("new"), {sandbox.work() / "absent.sh"}, FailureCase::stalePlan},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)T::prepare(row.hostID, target, scope(), toBytes("old"), row.after, row.dependencies,
                                           T::MetadataPolicy::strictCopy),
                          row.expected);
    }
    // A 128-byte host id and 64 dependencies are within bounds.
    many.pop_back();
    // Both upper bounds are met in one call: 128 bytes of host id, and the 64 files left after the
    // last one was dropped. Together with the 129 and 65 rows this pins each limit from both
    // sides.
    EXPECT_NO_THROW((void)T::prepare(std::string(128, 'h'), target, scope(), toBytes("old"), toBytes("new"), many,
                                     T::MetadataPolicy::strictCopy));
    // Expected bytes, or a target, over 1 MiB are too large.
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), Bytes(1048577, 'x'), toBytes("new"), {},
                                       T::MetadataPolicy::strictCopy),
                      FailureCase::sizeLimit);
    // Two more things are wrong with the request that uses this file: it expects no file where one
    // exists, and "new" is not JSON. The size limit is still the case expected, so the order of
    // the checks matters here.
    writeFile(scope() / "large.json", std::string(1048577, 'x'));
    EXPECT_THROW_CASE((void)T::prepare("codex", scope() / "large.json", scope(), std::nullopt, toBytes("new"), {},
                                       T::MetadataPolicy::strictCopy),
                      FailureCase::sizeLimit);
    // Expected bytes that differ from the file are stale.
    EXPECT_THROW_CASE(
        (void)T::prepare("codex", target, scope(), toBytes("other"), toBytes("new"), {}, T::MetadataPolicy::strictCopy),
        FailureCase::stalePlan);
}

// New content must read as its host reads the file: JSON for ".json" (comments only for the Gemini
// CLI), TOML for ".toml", any bytes for another kind. A refusal is invalidContent with the format,
// the line and the column where the reader stopped; it comes before anything is recorded.
TEST_F(HostConfigurationPrepareTest, NewContentMustReadAsItsHostReadsIt) {
    // Balanced brackets exactly at the depth limit. One more pair around them gives 513 levels,
    // and the reader then stops at the 513th opening bracket, which is column 513.
    const std::string deep = std::string(T::maximumJSONDepth, '[') + std::string(T::maximumJSONDepth, ']');
    // An empty fault means the content must be accepted; otherwise it holds the exact format,
    // position and reason of the refusal.
    struct Row {
        std::string label;
        std::string host;
        std::string file;
        std::string content;
        std::optional<T::ContentFault> fault;
    };
    const std::vector<Row> rows{
        {"JSON cut short", "claude", "settings.json", "{ \"model\": \"opus\", ",
         T::ContentFault{"JSON", 1, 20,
                         "syntax error while parsing object key - unexpected end of input; expected "
                         "string literal"}},
        {"JSON on the second line", "codex", "hooks.json", "{\n  \"hooks\": [1 2]\n}",
         T::ContentFault{"JSON", 2, 15, "syntax error while parsing array - unexpected number literal; expected ']'"}},
        {"a comment for a host that takes none", "claude", "settings.json", "{} // x",
         T::ContentFault{"JSON", 1, 4,
                         "syntax error while parsing value - invalid literal; last read: '{} /'; expected end of "
                         "input"}},
        {"comments for the Gemini CLI", "gemini", "settings.json", "/* a */ {\"a\": 1} // b\n", std::nullopt},
        {"a trailing comma for the Gemini CLI", "gemini", "settings.json", "{\"a\": 1,}",
         T::ContentFault{"JSON with comments", 1, 9,
                         "syntax error while parsing object key - unexpected '}'; expected string literal"}},
        {"a byte-order mark", "codex", "hooks.json", "\xEF\xBB\xBF{}",
         T::ContentFault{"JSON", 1, 1, "a byte-order mark before the JSON text"}},
        {"a NUL byte in a string", "codex", "hooks.json", std::string("{\"a\": \"x\0\"}", 11),
         T::ContentFault{"JSON", 1, 9,
                         "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be "
                         "escaped to \\u0000; last read: '\"x<U+0000>'"}},
        {"nested as deep as the bound", "codex", "hooks.json", deep, std::nullopt},
        {"nested one level deeper", "codex", "hooks.json", "[" + deep + "]",
         T::ContentFault{"JSON", 1, static_cast<std::size_t>(T::maximumJSONDepth) + 1,
                         "nested deeper than 512 levels"}},
        {"an upper-case extension", "perplexity", "SETTINGS.JSON", "{",
         T::ContentFault{"JSON", 1, 2,
                         "syntax error while parsing object key - unexpected end of input; expected "
                         "string literal"}},
        {"TOML without a value", "codex", "config.toml", "model = \"o3\"\nreasoning = \n",
         T::ContentFault{"TOML", 2, 13, "expected a value"}},
        {"TOML defining a key twice", "codex", "config.toml", "a = 1\na = 2\n",
         T::ContentFault{"TOML", 2, 5, "key defined twice"}},
        {"TOML", "codex", "config.toml", "[mcp_servers.tavrix]\ncommand = \"t\"\n", std::nullopt},
        {"a Markdown file", "antigravity", "GEMINI.md", "{ not checked", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path target = scope() / row.file;
        // Expects no file, which stays true for row after row although several share a file name,
        // because prepare never writes the target.
        const auto plan = [&] {
            return T::prepare(row.host, target, scope(), std::nullopt, toBytes(row.content), {},
                              T::MetadataPolicy::strictCopy);
        };
        if (!row.fault) {
            // The hash covers the content as passed in, comments included; checking it must not
            // normalise it.
            EXPECT_EQ(plan().afterSHA256, sha(row.content));
            continue;
        }
        // Caught by hand because the position and reason inside the failure are checked too, not
        // just its case.
        try {
            (void)plan();
            // Reached only if prepare accepted the content. It records the failure and lets the
            // remaining rows run.
            ADD_FAILURE() << "no refusal";
        } catch (const T::Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCase::invalidContent) << failure.what();
            // Fatal on purpose: the lines below dereference the fault, so the test has to end here
            // if there is none.
            ASSERT_TRUE(failure.contentFault());
            EXPECT_EQ(failure.contentFault()->format, row.fault->format);
            EXPECT_EQ(failure.contentFault()->line, row.fault->line);
            EXPECT_EQ(failure.contentFault()->column, row.fault->column);
            // Compared word for word, parser wording included, so a change in the JSON or TOML
            // reader's messages shows up here even when the position is still right.
            EXPECT_EQ(failure.contentFault()->reason, row.fault->reason);
        }
    }
}

// Recovery arguments that do not fit together are refused; an absence restore over an existing
// file with its source and receipt digest is accepted.
TEST_F(HostConfigurationPrepareTest, RecoveryArgumentsMustFitTogether) {
    const fs::path target = scope() / "f.json";
    // An empty file is not an absent one: the calls on this target expect empty bytes, whereas
    // expecting nothing is written as nullopt.
    writeFile(target, "");
    const fs::path source = artifactBeside(target);
    // After the dependencies, the long form takes the replacement source, the recovery source, the
    // receipt digest, the absence flag, the selected-recovery context and the policy. Here a
    // recovery source and digest come with neither a replacement source nor the absence flag.
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), Bytes{}, toBytes("x"), {}, std::nullopt, source,
                                       digestA, false, std::nullopt, T::MetadataPolicy::retainOriginalProvenance),
                      FailureCase::invalidRequest);
    // Current and new bytes are both empty, which an ordinary request may not have, since new
    // bytes equal to the current ones are an invalidRequest. With the absence flag, empty new
    // bytes stand for no file at all, so the plan is still a change.
    const T::Plan absence = T::prepare("codex", target, scope(), Bytes{}, Bytes{}, {}, std::nullopt, source, digestA,
                                       true, std::nullopt, T::MetadataPolicy::strictCopy);
    EXPECT_TRUE(absence.restoresAbsence);
    // Without the file, or without the receipt digest, there is no absence to restore.
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), Bytes{}, Bytes{}, {}, std::nullopt, source,
                                       std::nullopt, true, std::nullopt, T::MetadataPolicy::strictCopy),
                      FailureCase::invalidRequest);
    // g.json is never created, so the file is already absent and there is nothing to remove.
    EXPECT_THROW_CASE((void)T::prepare("codex", scope() / "g.json", scope(), std::nullopt, Bytes{}, {}, std::nullopt,
                                       source, digestA, true, std::nullopt, T::MetadataPolicy::strictCopy),
                      FailureCase::invalidRequest);
}

// A replacement source must carry the new bytes and be listed among the dependencies; the plan then
// records its metadata as version 2.
TEST_F(HostConfigurationPrepareTest, ReplacementSourceMustBeADependencyWithTheNewBytes) {
    // The target holds "new" and the staged copy holds "old", so the plan goes back from the first
    // to the second.
    const fs::path target = scope() / "f.json";
    writeFile(target, "new");
    const fs::path artifact = artifactBeside(target);
    const fs::path staged = artifact / "staged";
    writeFile(staged, "old");
    // The staged file has the right bytes but is missing from the dependency list, so the plan
    // would not record its identity; that alone is refused as stale.
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), toBytes("new"), toBytes("old"), {}, staged, artifact,
                                       digestA, false, std::nullopt, T::MetadataPolicy::strictCopy),
                      FailureCase::stalePlan);
    // "old" is accepted for a ".json" target here, unlike in a plain change: bytes restored from a
    // replacement source need not parse.
    const T::Plan plan = T::prepare("codex", target, scope(), toBytes("new"), toBytes("old"), {staged}, staged,
                                    artifact, digestA, false, std::nullopt, T::MetadataPolicy::strictCopy);
    ASSERT_TRUE(plan.replacementMetadata);
    EXPECT_EQ(plan.replacementMetadata->mode, 0600);
    EXPECT_EQ(plan.recoverySource, artifact);
    // The staged file is listed this time, but it holds "old" while the request asks for "other".
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), toBytes("new"), toBytes("other"), {staged}, staged,
                                       artifact, digestA, false, std::nullopt, T::MetadataPolicy::strictCopy),
                      FailureCase::stalePlan);
}

// The recovery versions add their keys over version 1: restoring from a replacement source is
// version 2, with a selected-recovery context version 4, restoring absence version 3.
TEST_F(HostConfigurationPrepareTest, RecoveryDocumentsCarryTheirVersionKeys) {
    const fs::path target = scope() / "f.json";
    writeFile(target, "new");
    const fs::path artifact = artifactBeside(target);
    const fs::path staged = artifact / "staged";
    writeFile(staged, "old");
    // Taken from the staged file and not from the target, as the replacement metadata describes
    // the file that will take the target's place.
    const struct stat source = statOf(staged);
    const json dependencies = json::array({json{{"path", staged.native()},
                                                {"identity", identityFromStat(staged)},
                                                {"sha256", sha("old")},
                                                {"directories", directoriesFromStat(artifact)}}});
    // Starts as a version 1 document and is then extended step by step. The target's own mode and
    // owner stay under their target keys, next to the replacement's.
    json document = documentFor(target, "new", "old", json::array(), dependencies);
    document["schema"] = "tavrix.host_configuration_plan.v2";
    document["operation"] = "restore_original";
    document["recovery_source"] = artifact.native();
    document["recovery_source_receipt_sha256"] = digestA;
    document["replacement_metadata"] = json{{"uid", source.st_uid},
                                            {"gid", source.st_gid},
                                            {"mode", source.st_mode & 07777},
                                            {"attributes", json::array()}};
    const T::Plan original = T::prepare("codex", target, scope(), toBytes("new"), toBytes("old"), {staged}, staged,
                                        artifact, digestA, false, std::nullopt, T::MetadataPolicy::strictCopy);
    EXPECT_EQ(original.digest, sha(encoded(document)));

    // The three values are the file name in the recovery source, the status of its receipt and the
    // digest of the observation; they reappear below under their own keys.
    const T::SelectedRecoveryContext context{"staged", "missing", digestB};
    // Continues from the version 2 document, so the recovery source and replacement metadata carry
    // over unchanged.
    document["schema"] = "tavrix.host_configuration_plan.v4";
    document["operation"] = "restore_selected";
    // Set to null and not erased: the key remains in version 4 even though no receipt digest is
    // passed, and a missing key would give another digest.
    document["recovery_source_receipt_sha256"] = nullptr;
    document["recovery_source_receipt_status"] = "missing";
    document["recovery_source_file"] = "staged";
    // The context does not contain this hash; it is that of the staged bytes, which equal the new
    // bytes.
    document["recovery_source_sha256"] = sha("old");
    document["recovery_source_observation_sha256"] = digestB;
    const T::Plan selected = T::prepare("codex", target, scope(), toBytes("new"), toBytes("old"), {staged}, staged,
                                        artifact, std::nullopt, false, context, T::MetadataPolicy::strictCopy);
    EXPECT_EQ(selected.digest, sha(encoded(document)));
    // A selected recovery needs a replacement source and a recovery source.
    EXPECT_THROW_CASE((void)T::prepare("codex", target, scope(), toBytes("new"), toBytes("old"), {staged}, std::nullopt,
                                       artifact, std::nullopt, false, context, T::MetadataPolicy::strictCopy),
                      FailureCase::invalidRequest);

    const fs::path receipt = artifact / "receipt.json";
    writeFile(receipt, "{}");
    // Built anew, because an absence plan has no replacement metadata and depends on the receipt
    // instead of the staged file.
    json absence = documentFor(target, "new", "", json::array(),
                               json::array({json{{"path", receipt.native()},
                                                 {"identity", identityFromStat(receipt)},
                                                 {"sha256", sha("{}")},
                                                 {"directories", directoriesFromStat(artifact)}}}));
    absence["schema"] = "tavrix.host_configuration_plan.v3";
    absence["operation"] = "restore_absence";
    // documentFor has put the hash of empty text here. Null replaces it, so that removing the file
    // cannot be mistaken for writing an empty one.
    absence["after_sha256"] = nullptr;
    absence["recovery_source"] = artifact.native();
    absence["recovery_source_receipt_sha256"] = digestC;
    const T::Plan removal = T::prepare("codex", target, scope(), toBytes("new"), Bytes{}, {receipt}, std::nullopt,
                                       artifact, digestC, true, std::nullopt, T::MetadataPolicy::strictCopy);
    EXPECT_EQ(removal.digest, sha(encoded(absence)));
}

// Prepare writes nothing: with any of its system calls failing it reports a typed failure, leaves
// no descriptor open, and once no call fails it gives the plan of the undisturbed tree.
TEST_F(HostConfigurationPrepareTest, FailingSystemCallsGiveTypedFailures) {
    // Without the hook no call would ever fail, and the loop below would end in its first round
    // having tested nothing.
    if (test::leftOutWithoutFaultHook()) return;
    const fs::path target = scope() / "a" / "f.conf";
    writeFile(target, "old");
    const fs::path dependency = sandbox.work() / "dep.sh";
    writeFile(dependency, "d");
    const auto run = [&] {
        return T::prepare("codex", target, scope(), toBytes("old"), toBytes("new"), {dependency},
                          T::MetadataPolicy::strictCopy);
    };
    // The undisturbed digest, taken before any fault is armed, is what the last round must
    // reproduce.
    const std::string expected = run().digest;
    // Counted after one complete run, so a descriptor that a first use might keep open belongs to
    // the baseline and is not taken for a leak.
    const std::size_t descriptors = test::openDescriptorCount();
    // Has no upper bound because the number of system calls is not fixed here. If a run made 40 of
    // them, rounds 1 to 40 would each fail one and round 41 would end the loop.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        std::optional<std::string> digest;
        bool fired = false;
        {
            // Armed for this block only; the checks after it open files themselves and must not
            // run into the fault.
            fault::Scope scope(nth, EIO);
            try {
                digest = run().digest;
            } catch (const T::Failure&) {
            } catch (const Error<ChosenFolderError>& failure) {
                // An error from the folder layer must keep the kind of the injected EIO. Any other
                // exception type is not caught here and fails the test.
                EXPECT_EQ(failure.code(), ChosenFolderError::io);
            }
            // Read while the fault scope is still open; the flag is declared outside so that it
            // outlives it.
            fired = fault::fired();
        }
        // The count went past the last call, so this run was undisturbed and has to yield the
        // baseline digest.
        if (!fired) {
            EXPECT_EQ(digest, expected);
            break;
        }
        // After a refusal the digest is empty and thus unequal. This fails if prepare swallowed
        // the error and returned the normal plan as though nothing had happened.
        EXPECT_NE(digest, expected);
        EXPECT_EQ(test::readFile(target), "old");
        // Checked in each round with a fault, so a descriptor left open on an error path is tied
        // to the call number in the trace.
        EXPECT_EQ(test::openDescriptorCount(), descriptors);
    }
}

} // namespace
} // namespace tavrix
