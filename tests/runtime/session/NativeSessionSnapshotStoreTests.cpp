// The snapshot and index store: signing, validity, saving, restoring (current and older
// signatures), the root and file checks, and failures at every system call of a save.
#include "runtime/foundation/Regex.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/session/SessionContinuityTesting.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Failure = NativeSessionContinuityBootstrapError;
using Runtime = NativeSessionContinuityBootstrapRuntime;

class SnapshotStoreTest : public test::SessionContinuityTest {
  protected:
    // Writes a snapshot file as given, its digest computed over `form` unless given.
    void plant(const JSON& snapshot) {
        fs::create_directories(root);
        test::writeFile(snapshotPath(), PlatformJSON::compactSorted(snapshot));
    }
};

// With no arguments the root is the user's data home plus "Tavrix", whatever the test data root
// says; the default clock and identifier give ISO 8601 UTC and lower-case UUID texts.
TEST_F(SnapshotStoreTest, DefaultsIgnoreTheTestDataRoot) {
    const Runtime defaults;
    EXPECT_EQ(defaults.dataRoot, sandbox.home() / ".local" / "share" / "Tavrix");
    const std::string time = defaults.now();
    EXPECT_TRUE(matchesAnchored(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)", time)) << time;
    const std::string id = defaults.nextID();
    EXPECT_TRUE(matchesAnchored("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$", id)) << id;
    EXPECT_NE(defaults.nextID(), id);
}

// A save sorts the tasks, signs the current form, writes both files 0600 in a 0700 root and
// leaves no temporary; restoring gives the same snapshot back.
TEST_F(SnapshotStoreTest, SavesSignedAndRestores) {
    EXPECT_EQ(runtime.restoreSnapshot(), std::nullopt);
    EXPECT_FALSE(fs::exists(root));

    const auto saved = runtime.save(snapshotWith({"b", "a"}));
    EXPECT_EQ(saved.active_task_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(saved.integrity_digest, Runtime::unsignedDigest(saved));
    EXPECT_EQ(test::readFile(snapshotPath()), PlatformJSON::compactSorted(JSON(saved)));
    EXPECT_EQ(
        test::readFile(indexPath()),
        R"({"last_snapshot_digest":")" + saved.integrity_digest +
            R"(","last_snapshot_id":"session-old","safe_default_scene":"today",)"
            R"("schema":"tavrix.native_session_continuity_bootstrap_api.v1","updated_at":"2026-12-15T22:24:00Z"})");
    EXPECT_EQ(test::fileMode(root), 0700u);
    EXPECT_EQ(test::fileMode(snapshotPath()), 0600u);
    EXPECT_EQ(test::fileMode(indexPath()), 0600u);
    EXPECT_EQ(names(), (std::set<std::string>{"session-continuity-snapshot.json", "session-continuity-index.json",
                                              ".session-continuity.lock"}));
    EXPECT_EQ(runtime.restoreSnapshot(), saved);
}

// The digest covers the sorted list: an unsorted file signed over the sorted form restores as
// stored; one signed over the four-flag privacy block restores re-signed, its file untouched.
TEST_F(SnapshotStoreTest, RestoresCurrentAndOlderSignatures) {
    auto snapshot = snapshotWith({"b", "a"});
    snapshot.integrity_digest = Runtime::unsignedDigest(snapshot);
    plant(JSON(snapshot));
    EXPECT_EQ(runtime.restoreSnapshot(), snapshot);

    snapshot.integrity_digest = Runtime::legacyUnsignedDigest(snapshot);
    plant(JSON(snapshot));
    const std::string before = test::readFile(snapshotPath());
    const auto restored = runtime.restoreSnapshot();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->active_task_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(restored->integrity_digest, Runtime::unsignedDigest(snapshot));
    EXPECT_EQ(test::readFile(snapshotPath()), before);
}

// Each damaged file gives its error: a future version wins over everything else.
TEST_F(SnapshotStoreTest, RefusesDamagedSnapshots) {
    auto good = snapshotWith({"t1"});
    good.integrity_digest = Runtime::unsignedDigest(good);
    const JSON base = good;
    const auto edited = [&](auto change) {
        JSON copy = base;
        change(copy);
        return copy;
    };
    std::string upper = good.integrity_digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* label;
        std::string text;
        Failure expected;
    };
    const Row rows[] = {
        {"version 2 with a bad scene", edited([](JSON& j) {
                                           j["schema_version"] = 2;
                                           j["scene"] = "a b";
                                       }).dump(),
         Failure::futureSchema},
        {"version 0", edited([](JSON& j) { j["schema_version"] = 0; }).dump(), Failure::snapshotCorrupt},
        {"wrong digest", edited([](JSON& j) { j["integrity_digest"] = std::string(64, 'a'); }).dump(),
         Failure::snapshotCorrupt},
        {"upper-case digest", edited([&](JSON& j) { j["integrity_digest"] = upper; }).dump(), Failure::snapshotCorrupt},
        {"true privacy flag", edited([](JSON& j) { j["privacy"]["raw_prompt_stored"] = true; }).dump(),
         Failure::snapshotCorrupt},
        {"negative cursor", edited([](JSON& j) { j["last_event_cursor"] = -1; }).dump(), Failure::snapshotCorrupt},
        {"missing key", edited([](JSON& j) { j.erase("scene"); }).dump(), Failure::snapshotCorrupt},
        {"cut short", base.dump().substr(0, 40), Failure::snapshotCorrupt},
        {"repeated key", "{\"scene\":\"a\"," + base.dump().substr(1), Failure::snapshotCorrupt},
        {"too large", std::string(Runtime::maximumSnapshotBytes + 1, ' '), Failure::snapshotCorrupt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::create_directories(root);
        test::writeFile(snapshotPath(), row.text);
        EXPECT_THROW_CASE((void)runtime.restoreSnapshot(), row.expected);
        EXPECT_EQ(test::readFile(snapshotPath()), row.text);
    }
}

// Validity bounds: 64 tasks, 128-character identifiers and 64-character times pass; one more fails.
TEST_F(SnapshotStoreTest, SigningKeepsTheBounds) {
    std::vector<std::string> tasks;
    for (int i = 0; i < 64; ++i)
        tasks.push_back("t" + std::to_string(i));
    auto snapshot = snapshotWith(tasks, std::string(128, 's'));
    snapshot.updated_at = std::string(63, 'x') + "é"; // 64 characters, 65 bytes
    EXPECT_NO_THROW((void)Runtime::signedSnapshot(snapshot));
    const std::pair<const char*, std::function<void(NativeSessionSnapshot&)>> rows[] = {
        {"65 tasks", [](auto& s) { s.active_task_ids.push_back("t64"); }},
        {"129-character session", [](auto& s) { s.session_id = std::string(129, 's'); }},
        {"65-character time", [](auto& s) { s.updated_at += "x"; }},
        {"negative cursor", [](auto& s) { s.last_event_cursor = -1; }},
        {"version 2", [](auto& s) { s.schema_version = 2; }},
        {"other schema", [](auto& s) { s.schema = "x"; }},
        {"agent with a slash", [](auto& s) { s.active_agent_id = "a/b"; }},
        {"privacy flag", [](auto& s) { s.privacy.hidden_reasoning_stored = true; }},
    };
    for (const auto& [label, change] : rows) {
        SCOPED_TRACE(label);
        auto broken = snapshot;
        change(broken);
        EXPECT_THROW_CASE((void)Runtime::signedSnapshot(broken), Failure::invalidSnapshot);
        EXPECT_THROW_CASE((void)runtime.save(broken), Failure::invalidSnapshot);
        EXPECT_FALSE(fs::exists(snapshotPath()));
    }
}

// Links and shared files are refused: a linked snapshot is not followed, a linked root gets
// nothing written, a second hard link is not trusted.
TEST_F(SnapshotStoreTest, RefusesLinks) {
    const auto saved = runtime.save(snapshotWith({"t1"}));
    const fs::path outside = sandbox.work() / "outside.json";
    fs::rename(snapshotPath(), outside);
    fs::create_symlink(outside, snapshotPath());
    EXPECT_THROW_CASE((void)runtime.restoreSnapshot(), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime.save(snapshotWith({"t2"})), Failure::unsafeFilesystem);
    EXPECT_TRUE(fs::is_symlink(snapshotPath()));
    EXPECT_EQ(test::readFile(outside), PlatformJSON::compactSorted(JSON(saved)));

    fs::remove(snapshotPath());
    fs::create_hard_link(outside, snapshotPath());
    EXPECT_THROW_CASE((void)runtime.restoreSnapshot(), Failure::unsafeFilesystem);

    const fs::path realRoot = sandbox.work() / "real";
    test::makeDirectory(realRoot);
    const Runtime linked(
        sandbox.work() / "linked", [] { return std::string("t"); }, [] { return std::string("1"); });
    fs::create_directory_symlink(realRoot, sandbox.work() / "linked");
    EXPECT_THROW_CASE((void)linked.save(snapshotWith({})), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)linked.restoreSnapshot(), Failure::unsafeFilesystem);
    EXPECT_TRUE(fs::is_empty(realRoot));
}

// A save failing at any system call reports a typed error (the final unlock aside, which comes
// after both writes), leaves the former snapshot or the new one (and the index matching one of
// them or former), and no temporary file.
TEST_F(SnapshotStoreTest, SaveFailingAtEachCallKeepsOldOrNew) {
    const auto first = runtime.save(snapshotWith({"t1"}, "session-a"));
    const std::string oldSnapshot = test::readFile(snapshotPath());
    const std::string oldIndex = test::readFile(indexPath());
    std::string newSnapshot;
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::durabilityFailure},
        [&] { newSnapshot = PlatformJSON::compactSorted(JSON(runtime.save(snapshotWith({"t2"}, "session-b")))); },
        [&](bool threw) {
            const std::string nowSnapshot = test::readFile(snapshotPath());
            const auto restored = runtime.restoreSnapshot();
            ASSERT_TRUE(restored);
            EXPECT_TRUE(restored->session_id == "session-a" || restored->session_id == "session-b");
            // Only the writers' final unlock may fail unreported: both files are written by then.
            if (!threw) {
                EXPECT_EQ(restored->session_id, "session-b");
            }
            if (restored->session_id == "session-a") {
                EXPECT_EQ(nowSnapshot, oldSnapshot);
                EXPECT_EQ(test::readFile(indexPath()), oldIndex);
            }
            for (const auto& name : names())
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            test::writeFile(snapshotPath(), oldSnapshot);
            test::writeFile(indexPath(), oldIndex);
        });
    EXPECT_EQ(runtime.restoreSnapshot()->session_id, "session-b");
    EXPECT_EQ(first.session_id, "session-a");
}

} // namespace
} // namespace tavrix
