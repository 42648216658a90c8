// The agreement store: what create writes, the refusal words of every operation, tampered and
// unsafe record files, what list takes for a record, the derived status through a negotiation,
// revisions, and the size limit of a sealed record.
#include "AgreementTestValues.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/foundation/Regex.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using AgreementError = NativeActionAgreementError;
using Probe = NativeActionAgreementStoreProbe;
using Json = nlohmann::json;
using Snapshot = NativeActionAgreementSnapshot;
using test::periodicReview;
using test::readFile;
using test::writeFile;

class AgreementStoreTest : public test::AgreementTest {};

// A new proposal in a folder that does not exist yet: the folders (0700), the empty lock file
// and the record (0600, canonical bytes and one line feed, nothing else), and its snapshot.
TEST_F(AgreementStoreTest, CreateInAMissingFolder) {
    ASSERT_FALSE(fs::exists(folder().parent_path()));
    const Snapshot created = store.create(periodicReview());

    EXPECT_EQ(test::fileMode(folder().parent_path()), 0700U);
    EXPECT_EQ(test::fileMode(folder()), 0700U);
    EXPECT_EQ(test::entriesOf(folder()), (std::vector<std::string>{".action-agreement.lock", "periodic-review.json"}));
    EXPECT_EQ(test::fileMode(folder() / ".action-agreement.lock"), 0600U);
    EXPECT_EQ(fs::file_size(folder() / ".action-agreement.lock"), 0U);
    EXPECT_EQ(test::fileMode(recordFile()), 0600U);
    const Json record = storedRecord();
    EXPECT_EQ(readFile(recordFile()), NativeActionAgreementCanonical::encoded(record) + "\n");

    const std::string at = iso8601::format(clock->now(), true);
    EXPECT_TRUE(matchesAnchored(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)", at)) << at;
    ASSERT_EQ(record["history"].size(), 1U);
    const Json& entry = record["history"][0];
    EXPECT_EQ(entry["operation"], "create");
    EXPECT_EQ(entry["actor"], "system");
    EXPECT_TRUE(entry["previous_hash"].is_null());
    EXPECT_EQ(entry["sequence"], 1);
    EXPECT_EQ(entry["at"], at);
    EXPECT_EQ(entry["details"], (Json{{"revision", 1}, {"spec", record["spec"]}}));
    EXPECT_EQ(record["spec"]["participants"],
              Json::parse(R"([{"id":"user.local","role":"user"},{"id":"owner.host","role":"owner"}])"));
    EXPECT_EQ(record["record_hash"], created.recordHash);

    EXPECT_EQ(created.proposalID, "periodic-review");
    EXPECT_EQ(created.revision, 1);
    EXPECT_EQ(created.status, "proposed");
    EXPECT_EQ(created.userIDs, std::vector<std::string>{"user.local"});
    EXPECT_EQ(created.spec, periodicReview());
    EXPECT_EQ(created.bindingSummary, "unbound");
    EXPECT_EQ(created.executionSummary, "not_started");
    EXPECT_EQ(created.proposalDigest, Probe::proposalDigest(record));
    const std::string& markdown = created.markdown;
    EXPECT_EQ(markdown.rfind("# Periodic review of the docs index\n\n- proposal: `periodic-review`\n- revision: 1\n"
                             "- status: **proposed**\n- digest: `" +
                                 created.proposalDigest + "`\n",
                             0),
              0U);
    EXPECT_NE(markdown.find("\n- 제약: 없음\n"), std::string::npos);
    EXPECT_NE(markdown.find("\n## 참여자\n- `user.local` (user)\n- `owner.host` (owner)\n"), std::string::npos);
    EXPECT_NE(markdown.find("\n## 의견\n- 없음\n"), std::string::npos);
    EXPECT_TRUE(markdown.ends_with("\n## 결정\n- 없음"));
    EXPECT_EQ(store.show("periodic-review"), created);
    EXPECT_EQ(store.list(), std::vector<Snapshot>{created});
}

// The callers' JSON form of a snapshot uses the member names and reads back equal; a member
// that is missing or of another type is named.
TEST_F(AgreementStoreTest, SnapshotJSONForm) {
    Snapshot s = store.create(periodicReview());
    s = store.feedback(s, "user.local", "comment", "Looks right", "chat:1");
    s = store.decide(s, "user.local", "agree", "ok", "chat:2");
    const Json form = toJSON(s);
    EXPECT_EQ(form["spec"]["successCriteria"], Json::array({"Every page is listed once"}));
    EXPECT_EQ(form["feedback"][0]["sourceRef"], "chat:1");
    EXPECT_EQ(snapshotFromJSON(form), s);
    EXPECT_EQ(specFromJSON(toJSON(s.spec)), s.spec);
    Json broken = form;
    broken["spec"].erase("allowedEffect");
    EXPECT_THROW_MESSAGE((void)snapshotFromJSON(broken), AgreementError::invalidInput, "allowedEffect");
    broken = form;
    broken["revision"] = "1";
    EXPECT_THROW_MESSAGE((void)snapshotFromJSON(broken), AgreementError::invalidInput, "revision");
}

// An existing folder keeps its mode; only what create makes is 0700.
TEST_F(AgreementStoreTest, ExistingFoldersAreNotReModed) {
    test::makeDirectory(folder(), 0750);
    (void)store.create(periodicReview());
    EXPECT_EQ(test::fileMode(folder()), 0750U);
}

// Every refused input names its field or rule, and leaves the stored record as it was.
TEST_F(AgreementStoreTest, RefusalWords) {
    const Snapshot created = store.create(periodicReview());
    const std::string before = readFile(recordFile());
    auto spec = [](auto change) {
        NativeActionAgreementSpec value = periodicReview();
        change(value);
        return value;
    };
    const std::vector<std::pair<std::string, std::function<void()>>> rows = {
        {"proposal already exists", [&] { (void)store.create(periodicReview()); }},
        {"proposal already exists", [&] { (void)store.create(periodicReview(" periodic-review ")); }},
        {"owner and user must differ",
         [&] { (void)store.create(spec([](auto& s) { s.actionID = "other", s.owner = " user.local\u3000"; })); }},
        {"resources",
         [&] { (void)store.create(spec([](auto& s) { s.actionID = "other", s.resources.assign(129, "r"); })); }},
        {"risks[2]",
         [&] { (void)store.create(spec([](auto& s) {
                   s.actionID = "other", s.risks = {"a", "b", " "};
               })); }},
        {"success_criteria",
         [&] { (void)store.create(spec([](auto& s) { s.actionID = "other", s.successCriteria = {}; })); }},
        {"action_id", [&] { (void)store.create(spec([](auto& s) { s.actionID = "-other"; })); }},
        {"userID", [&] { (void)store.create(spec([](auto& s) { s.actionID = "other", s.userID = "user local"; })); }},
        {"title", [&] { (void)store.create(spec([](auto& s) { s.actionID = "other", s.title = "a\nb"; })); }},
        {"actionID", [&] { (void)store.revise(created, periodicReview("other"), "user.local", "new scope"); }},
        {"actionID", [&] { (void)store.revise(created, periodicReview(" periodic-review"), "user.local", "note"); }},
        {"note", [&] { (void)store.revise(created, periodicReview(), "user.local", " "); }},
        {"actor", [&] { (void)store.feedback(created, "stranger", "comment", "hello", "chat"); }},
        {"actor", [&] { (void)store.feedback(created, "not an id", "comment", "hello", "chat"); }},
        {"user actor required", [&] { (void)store.decide(created, "owner.host", "agree", "fine", "chat"); }},
        {"user actor required", [&] { (void)store.feedback(created, "owner.host", "comment", "fine", "chat"); }},
        {"owner actor required", [&] { (void)store.ownerDecide(created, "user.local", "agree", "fine", "chat"); }},
        {"kind", [&] { (void)store.feedback(created, "user.local", "praise", "fine", "chat"); }},
        {"note", [&] { (void)store.feedback(created, "user.local", "comment", "", ""); }},
        {"source_ref", [&] { (void)store.feedback(created, "user.local", "comment", "fine", "\t"); }},
        {"decision", [&] { (void)store.decide(created, "user.local", "maybe", "", ""); }},
        {"note", [&] { (void)store.decide(created, "user.local", "agree", "", ""); }},
        {"source_ref", [&] { (void)store.ownerDecide(created, "owner.host", "agree", "fine", ""); }},
    };
    for (const auto& [word, call] : rows) {
        SCOPED_TRACE(word);
        EXPECT_THROW_MESSAGE(call(), AgreementError::invalidInput, word);
        EXPECT_EQ(readFile(recordFile()), before);
        EXPECT_EQ(test::entriesOf(folder()),
                  (std::vector<std::string>{".action-agreement.lock", "periodic-review.json"}));
    }
}

// A refused proposal touches nothing: its spec is checked before the folder is opened.
TEST_F(AgreementStoreTest, RefusedCreateMakesNoFolder) {
    auto spec = periodicReview();
    spec.owner = "user.local";
    EXPECT_THROW_MESSAGE((void)store.create(spec), AgreementError::invalidInput, "owner and user must differ");
    EXPECT_FALSE(fs::exists(folder().parent_path()));
}

// An edit on a snapshot older than the record is refused and writes nothing; so is one for a
// record that is gone.
TEST_F(AgreementStoreTest, StaleSnapshotsAreRefused) {
    const Snapshot created = store.create(periodicReview());
    const Snapshot commented = store.feedback(created, "user.local", "comment", "first", "chat");
    const std::string before = readFile(recordFile());
    EXPECT_THROW_CASE((void)store.feedback(created, "user.local", "comment", "second", "chat"),
                      AgreementError::staleSnapshot);
    EXPECT_THROW_CASE((void)store.decide(created, "user.local", "agree", "ok", "chat"), AgreementError::staleSnapshot);
    EXPECT_EQ(readFile(recordFile()), before);
    Snapshot unknown = commented;
    unknown.proposalID = "unknown";
    EXPECT_THROW_CASE((void)store.feedback(unknown, "user.local", "comment", "x", "y"),
                      AgreementError::missingProposal);
    EXPECT_THROW_CASE((void)store.show("unknown"), AgreementError::missingProposal);
    // The file of the trimmed id is read, but the record is not the one asked for.
    EXPECT_THROW_MESSAGE((void)store.show(" periodic-review"), AgreementError::corruptRecord, "identity");
}

// A record edited by hand is refused with the word of the first rule it breaks.
TEST_F(AgreementStoreTest, TamperedRecordsAreRefused) {
    const Snapshot created = store.create(periodicReview());
    const Snapshot commented = store.feedback(created, "user.local", "comment", "first", "chat");
    const Json withoutDecisions = storedRecord();
    const std::string validText = readFile(recordFile());
    const Snapshot agreed = store.decide(commented, "user.local", "agree", "fine", "chat");
    const Json valid = storedRecord();
    struct Row {
        const char* word;
        bool reseal;
        std::function<void(Json&)> change;
    };
    // Texts edited without a new seal, in a record whose decisions would otherwise go stale first.
    for (const auto& [label, change] : std::vector<std::pair<const char*, std::function<void(Json&)>>>{
             {"title", [](Json& r) { r["spec"]["title"] = "Another title"; }},
             {"feedback note", [](Json& r) { r["feedback"][0]["note"] = "firsT"; }},
         }) {
        SCOPED_TRACE(label);
        Json changed = withoutDecisions;
        change(changed);
        rewrite(changed, false);
        EXPECT_THROW_MESSAGE((void)store.show("periodic-review"), AgreementError::corruptRecord, "record hash");
    }
    const std::vector<Row> rows = {
        {"stale decision", false, [](Json& r) { r["spec"]["title"] = "Another title"; }},
        {"history hash", false, [](Json& r) { r["history"][0]["details"]["revision"] = 2; }},
        {"history hash", true, [](Json& r) { r["history"][1]["actor"] = "owner.host"; }},
        {"history chain", true, [](Json& r) { r["history"][1]["previous_hash"] = nullptr; }},
        {"history chain", true, [](Json& r) { r["history"][1]["sequence"] = 3; }},
        {"history fields", true, [](Json& r) { r["history"][0].erase("at"); }},
        {"history", true, [](Json& r) { r["history"] = Json::array(); }},
        {"identity", true, [](Json& r) { r["revision"] = 0; }},
        {"identity", true, [](Json& r) { r["schema"] = "tavrix.action_agreement.v2"; }},
        {"record", false, [](Json& r) { r = Json::array(); }},
        {"record fields", true, [](Json& r) { r["extra"] = true; }},
        {"spec fields", true, [](Json& r) { r["spec"]["extra"] = "x"; }},
        {"spec fields", true, [](Json& r) { r["spec"].erase("rollback"); }},
        {"spec action", true, [](Json& r) { r["spec"]["action_id"] = "other"; }},
        {"spec title", true, [](Json& r) { r["spec"]["title"] = "Title "; }},
        {"spec owner", true, [](Json& r) { r["spec"]["owner"] = "owner host"; }},
        {"risks", true, [](Json& r) { r["spec"]["risks"] = Json::array(); }},
        {"participants", true, [](Json& r) { r["spec"]["participants"][0]["role"] = "reviewer"; }},
        {"participant", true, [](Json& r) { r["spec"]["participants"][1]["id"] = "user.local"; }},
        {"participant fields", true, [](Json& r) { r["spec"]["participants"][0]["name"] = "x"; }},
        {"binding", true,
         [](Json& r) {
             r["binding"] = Json{{"action_id", "periodic-review"}, {"permission_id", "p"}};
         }},
        {"feedback", true, [](Json& r) { r["feedback"] = Json::object(); }},
        {"decision actor", true, [](Json& r) { r["decisions"]["stranger"] = r["decisions"]["user.local"]; }},
        {"decision fields", true, [](Json& r) { r["decisions"]["user.local"].erase("at"); }},
        {"stale decision", true, [](Json& r) { r["decisions"]["user.local"]["revision"] = 2; }},
        {"stale decision", true, [](Json& r) { r["decisions"]["user.local"]["decision"] = "maybe"; }},
        {"execution", true,
         [](Json& r) {
             r["execution"] = Json{{"status", "started"}};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        Json changed = valid;
        row.change(changed);
        rewrite(changed, row.reseal);
        EXPECT_THROW_MESSAGE((void)store.show("periodic-review"), AgreementError::corruptRecord, row.word);
        EXPECT_THROW_MESSAGE((void)store.list(), AgreementError::corruptRecord, row.word);
        EXPECT_THROW_MESSAGE((void)store.feedback(agreed, "user.local", "comment", "x", "y"),
                             AgreementError::corruptRecord, row.word);
    }
    // A fraction anywhere, or bytes that are not JSON at all (in the record without decisions).
    std::string fractional = validText;
    const auto revision = fractional.find("\"revision\":1,\"schema\"");
    ASSERT_NE(revision, std::string::npos);
    fractional.replace(revision, 12, "\"revision\":1.0");
    for (const auto& [word, text] : std::vector<std::pair<std::string, std::string>>{
             {"floating point JSON is unsupported", fractional},
             {"JSON", "{\"schema\":"},
             {"JSON", std::string(300, '[')},
             {"unsupported JSON number or value", "{\"revision\":18446744073709551615}"},
         }) {
        SCOPED_TRACE(word);
        writeFile(recordFile(), text);
        EXPECT_THROW_MESSAGE((void)store.show("periodic-review"), AgreementError::corruptRecord, word);
    }
}

// Record files that are links, have a second link or are empty are refused before they are read.
TEST_F(AgreementStoreTest, UnsafeRecordFilesAreRefused) {
    (void)store.create(periodicReview());
    const std::string valid = readFile(recordFile());
    const fs::path elsewhere = sandbox.work() / "elsewhere.json";
    writeFile(elsewhere, valid);
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"symbolic link", [&] { fs::create_symlink(elsewhere, recordFile()); }},
        {"second hard link",
         [&] {
             writeFile(recordFile(), valid);
             fs::create_hard_link(recordFile(), sandbox.work() / "second-name.json");
         }},
        {"empty", [&] { writeFile(recordFile(), ""); }},
        {"folder", [&] { fs::create_directory(recordFile()); }},
        {"too large", [&] { writeFile(recordFile(), valid + std::string(1'048'577 - valid.size(), ' ')); }},
    };
    for (const auto& [label, plant] : rows) {
        SCOPED_TRACE(label);
        fs::remove(recordFile());
        fs::remove(sandbox.work() / "second-name.json");
        plant();
        EXPECT_THROW_CASE((void)store.show("periodic-review"), AgreementError::unsafeFilesystem);
        EXPECT_THROW_CASE((void)store.list(), AgreementError::unsafeFilesystem);
    }
}

// A record that is a hard link to an outside file, another user's, 3 GiB or a FIFO, planted over
// a valid one, is refused by show, list and an edit as unsafeFilesystem and stays as it was.
TEST_F(AgreementStoreTest, PlantedRecordsAreRefused) {
    const auto created = store.create(periodicReview());
    const std::string valid = readFile(recordFile());
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto watched = test::plant(row.plant, recordFile(), sandbox.work() / "outside", valid);
        const test::FileSnapshot before = test::snapshotOf(watched);
        EXPECT_THROW_CASE((void)store.show("periodic-review"), AgreementError::unsafeFilesystem);
        EXPECT_THROW_CASE((void)store.list(), AgreementError::unsafeFilesystem);
        EXPECT_THROW_CASE((void)store.feedback(created, "user.local", "comment", "hello", "chat"),
                          AgreementError::unsafeFilesystem);
        EXPECT_EQ(test::snapshotOf(watched), before);
        EXPECT_EQ(test::entriesOf(folder()),
                  (std::vector<std::string>{".action-agreement.lock", "periodic-review.json"}));
    }
}

// Two processes writing 200 agreements each into one folder, every write under the folder's lock,
// keep all 400; list validates each record, its history chain and record hash included, and a
// comment on each of a few of them goes on that chain.
TEST_F(AgreementStoreTest, TwoProcessesKeepEveryAgreement) {
    constexpr int perProcess = 200;
    const auto idOf = [](int process, int i) { return "review-p" + std::to_string(process) + "-" + std::to_string(i); };
    (void)store.create(periodicReview());
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        NativeActionAgreementStore own(folder(), std::make_shared<test::FakeClock>());
        for (int i = 0; i < perProcess; ++i)
            (void)own.create(periodicReview(idOf(process, i)));
        return 0;
    }));
    const auto all = store.list();
    EXPECT_EQ(all.size(), 2u * perProcess + 1);
    for (int process = 0; process < 2; ++process) {
        for (const int i : {0, perProcess / 2, perProcess - 1}) {
            SCOPED_TRACE(idOf(process, i));
            const auto shown = store.show(idOf(process, i));
            EXPECT_EQ(storedRecord(idOf(process, i))["history"].size(), 1u);
            EXPECT_EQ(store.feedback(shown, "user.local", "comment", "seen", "chat").feedback.size(), 1u);
            EXPECT_EQ(storedRecord(idOf(process, i))["history"].size(), 2u);
        }
    }
    EXPECT_EQ(store.list().size(), 2u * perProcess + 1);
}

// The lock file must be a regular file of ours with one name.
TEST_F(AgreementStoreTest, UnsafeLockFilesAreRefused) {
    (void)store.create(periodicReview());
    const fs::path lock = folder() / ".action-agreement.lock";
    const fs::path elsewhere = sandbox.work() / "elsewhere.lock";
    writeFile(elsewhere, "");
    fs::remove(lock);
    fs::create_symlink(elsewhere, lock);
    EXPECT_THROW_CASE((void)store.show("periodic-review"), AgreementError::unsafeFilesystem);
    fs::remove(lock);
    fs::create_hard_link(elsewhere, lock);
    EXPECT_THROW_CASE((void)store.show("periodic-review"), AgreementError::unsafeFilesystem);
}

// The root is reached without following links: a link anywhere on the way is refused by every
// operation, except that list finds nothing where nothing exists.
TEST_F(AgreementStoreTest, RootPaths) {
    (void)store.create(periodicReview());
    const fs::path linked = sandbox.work() / "linked";
    fs::create_directory_symlink(folder().parent_path(), linked);
    NativeActionAgreementStore throughLink(linked / "team", clock);
    EXPECT_THROW_CASE((void)throughLink.list(), AgreementError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)throughLink.show("periodic-review"), AgreementError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)throughLink.create(periodicReview("other")), AgreementError::unsafeFilesystem);
    EXPECT_FALSE(fs::exists(folder() / "other.json"));

    // "." and ".." are resolved by name before the walk.
    NativeActionAgreementStore dotted(sandbox.work() / "agreements" / "." / "x" / ".." / "team", clock);
    EXPECT_EQ(dotted.root(), folder());
    EXPECT_EQ(dotted.list().size(), 1U);

    NativeActionAgreementStore relative("agreements", clock);
    EXPECT_THROW_CASE((void)relative.list(), AgreementError::unsafeFilesystem);

    NativeActionAgreementStore missing(sandbox.work() / "missing" / "team", clock);
    EXPECT_TRUE(missing.list().empty());
    EXPECT_THROW_CASE((void)missing.show("periodic-review"), AgreementError::unsafeFilesystem);
    EXPECT_FALSE(fs::exists(sandbox.work() / "missing"));
    NativeActionAgreementStore dangling(sandbox.work() / "dangling", clock);
    fs::create_directory_symlink(sandbox.work() / "nowhere", sandbox.work() / "dangling");
    EXPECT_TRUE(dangling.list().empty());
}

// list reads "*.json" files only, sorted by proposal id; one broken record fails the whole list.
TEST_F(AgreementStoreTest, ListTakesRecordFilesOnly) {
    const Snapshot second = store.create(periodicReview("b.review"));
    const Snapshot first = store.create(periodicReview("a.review"));
    for (const char* name : {".x.tmp", ".b.review.0A1B.tmp", "a.JSON", "a.txt", ".hidden.json", "json"}) {
        writeFile(folder() / name, "not a record");
    }
    EXPECT_EQ(store.list(), (std::vector<Snapshot>{first, second}));
    writeFile(folder() / "broken.json", "{}");
    EXPECT_THROW_MESSAGE((void)store.list(), AgreementError::corruptRecord, "record fields");
    fs::remove(folder() / "broken.json");
    // A record under another record's name is refused for its identity.
    fs::copy_file(folder() / "a.review.json", folder() / "c.review.json");
    EXPECT_THROW_MESSAGE((void)store.list(), AgreementError::corruptRecord, "identity");
}

// The status follows the negotiation: comments, decisions of each side, a request for changes
// and the revision that answers it.
TEST_F(AgreementStoreTest, StatusThroughANegotiation) {
    Snapshot s = store.create(periodicReview());
    EXPECT_EQ(s.status, "proposed");
    s = store.feedback(s, "user.local", "comment", "Looks right", "chat:1");
    EXPECT_EQ(s.status, "negotiating");
    s = store.decide(s, "user.local", "agree", "Go ahead", "chat:2");
    EXPECT_EQ(s.status, "negotiating") << "the owner has not decided";
    s = store.ownerDecide(s, "owner.host", "agree", "Fine by me", "review:1");
    EXPECT_EQ(s.status, "agreed");
    EXPECT_EQ(s.decisions, (std::vector<NativeActionAgreementDecision>{{"owner.host", "agree", "Fine by me", 1},
                                                                       {"user.local", "agree", "Go ahead", 1}}));
    EXPECT_NE(s.markdown.find(
                  "\n## 결정\n- r1 `owner.host`: agree \u2014 Fine by me\n- r1 `user.local`: agree \u2014 Go ahead"),
              std::string::npos);
    s = store.ownerDecide(s, "owner.host", "hold", "Wait", "review:2");
    EXPECT_EQ(s.status, "held");
    s = store.decide(s, "user.local", "reject", "No", "chat:3");
    EXPECT_EQ(s.status, "rejected") << "a reject outranks a hold";
    // One row per actor; the replaced row is kept in the history.
    const Json record = storedRecord();
    EXPECT_EQ(record["decisions"].size(), 2U);
    const Json& last = record["history"].back();
    EXPECT_EQ(last["details"]["prior_decision"], record["history"][2]["details"]["decision_row"]);

    s = store.feedback(s, "user.local", "request_changes", "Narrow the scope", "chat:4");
    EXPECT_EQ(s.status, "changes_requested");
    EXPECT_TRUE(s.decisions.empty());
    EXPECT_EQ(storedRecord()["history"].back()["details"]["cleared_decisions"].size(), 2U);
    EXPECT_THROW_MESSAGE((void)store.ownerDecide(s, "owner.host", "agree", "ok", "r"), AgreementError::invalidInput,
                         "revision required after request_changes");
    EXPECT_NE(s.markdown.find("\n## 의견\n- r1 `user.local` comment: Looks right [chat:1]\n"
                              "- r1 `user.local` request_changes: Narrow the scope [chat:4]\n"),
              std::string::npos);

    auto narrowed = periodicReview();
    narrowed.title = "Narrow review";
    s = store.revise(s, narrowed, "user.local", "Scope narrowed");
    EXPECT_EQ(s.revision, 2);
    EXPECT_EQ(s.status, "negotiating") << "the old request names the old revision";
    s = store.ownerDecide(s, "owner.host", "agree", "ok", "r");
    s = store.decide(s, "user.local", "agree", "ok", "r");
    EXPECT_EQ(s.status, "agreed");
    EXPECT_EQ(store.show("periodic-review"), s);
}

// Deciding twice keeps one row per actor, and the second history entry holds the first row.
TEST_F(AgreementStoreTest, ASecondDecisionReplacesTheFirst) {
    Snapshot s = store.create(periodicReview());
    s = store.decide(s, "user.local", "hold", "Not yet", "chat");
    const Json firstRow = storedRecord()["decisions"]["user.local"];
    clock->advance(std::chrono::milliseconds(1'500));
    s = store.decide(s, "user.local", "agree", "Now", "chat");
    const Json record = storedRecord();
    EXPECT_EQ(record["decisions"].size(), 1U);
    EXPECT_EQ(record["decisions"]["user.local"]["note"], "Now");
    EXPECT_EQ(record["decisions"]["user.local"]["at"], iso8601::format(clock->now(), true));
    EXPECT_EQ(record["history"].back()["details"]["prior_decision"], firstRow);
    EXPECT_TRUE(record["history"][1]["details"]["prior_decision"].is_null());
}

// Two stores on one folder take turns on one record: each edit starts from the file as it stands,
// whoever wrote it last, and what they leave reads the same to a new store.
TEST_F(AgreementStoreTest, TwoStoresTakeTurnsOnOneRecord) {
    NativeActionAgreementStore other{folder(), clock};
    Snapshot s = store.create(periodicReview());
    s = other.feedback(s, "user.local", "comment", "from the other store", "chat");
    s = store.decide(s, "user.local", "agree", "fine", "chat");
    s = other.ownerDecide(s, "owner.host", "agree", "ok", "chat");
    const Snapshot earlier = s;
    s = store.feedback(s, "user.local", "comment", "again", "chat");
    EXPECT_THROW_CASE((void)other.decide(earlier, "user.local", "hold", "late", "chat"), AgreementError::staleSnapshot);
    // Edits one after another through the same store, on the record it wrote last.
    s = store.decide(s, "user.local", "hold", "wait", "chat");
    s = store.feedback(s, "user.local", "request_changes", "change it", "chat");
    s = store.feedback(s, "user.local", "comment", "and this", "chat");
    const NativeActionAgreementStore fresh{folder(), clock};
    EXPECT_EQ(fresh.show("periodic-review"), s);
    EXPECT_EQ(other.show("periodic-review"), s);
    const Json record = storedRecord();
    EXPECT_EQ(record["history"].size(), 8U);
    EXPECT_EQ(readFile(recordFile()), NativeActionAgreementCanonical::encoded(record) + "\n");
}

// A revision takes the new texts but never changes who takes part, and lets the decisions lapse.
TEST_F(AgreementStoreTest, RevisionKeepsTheParticipants) {
    Snapshot s = store.create(periodicReview());
    s = store.decide(s, "user.local", "agree", "ok", "chat");
    const Json before = storedRecord();
    auto changed = periodicReview();
    changed.owner = "another.owner";
    changed.userID = "another.user";
    changed.constraints = {"  Weekdays only  "};
    const Snapshot revised = store.revise(s, changed, " user.local ", "  Add a constraint ");
    EXPECT_EQ(revised.revision, 2);
    EXPECT_EQ(revised.spec.owner, "owner.host");
    EXPECT_EQ(revised.spec.userID, "user.local");
    EXPECT_EQ(revised.spec.constraints, std::vector<std::string>{"Weekdays only"});
    EXPECT_TRUE(revised.decisions.empty());
    EXPECT_NE(revised.proposalDigest, s.proposalDigest);
    EXPECT_NE(revised.markdown.find("\n- 제약: Weekdays only\n"), std::string::npos);
    const Json record = storedRecord();
    const Json& entry = record["history"].back();
    EXPECT_EQ(entry["operation"], "revise");
    EXPECT_EQ(entry["actor"], "user.local");
    EXPECT_EQ(entry["details"], (Json{{"note", "Add a constraint"},
                                      {"prior_digest", s.proposalDigest},
                                      {"revision", 2},
                                      {"prior_spec", before["spec"]},
                                      {"prior_binding", nullptr},
                                      {"cleared_decisions", before["decisions"]}}));
}

// Written by another host: an execution block and a read-only binding are shown, and an
// execution block stops every edit.
TEST_F(AgreementStoreTest, ExecutionAndBindingFromAnotherHost) {
    (void)store.create(periodicReview());
    Json record = storedRecord();
    record["binding"] = Json{{"action_id", "periodic-review"},
                             {"permission_id", "perm-7"},
                             {"permission_scope_signature", "sig-9"},
                             {"registered_scope", Json::array({1, "x", Json::object()})}};
    record["execution"] = Json{{"status", "executing"}, {"started_by", "host"}};
    rewrite(record, true);
    const Snapshot shown = store.show("periodic-review");
    EXPECT_EQ(shown.status, "blocked_execution_uncertain");
    EXPECT_EQ(shown.executionSummary, "executing");
    EXPECT_EQ(shown.bindingSummary, "bound_read_only; permission_id=perm-7; scope_signature=sig-9");
    EXPECT_EQ(store.list(), std::vector<Snapshot>{shown});
    const std::string before = readFile(recordFile());
    for (const auto& [label, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"revise", [&] { (void)store.revise(shown, periodicReview(), "user.local", "note"); }},
             {"feedback", [&] { (void)store.feedback(shown, "user.local", "comment", "note", "ref"); }},
             {"decide", [&] { (void)store.decide(shown, "user.local", "agree", "note", "ref"); }},
             {"owner decide", [&] { (void)store.ownerDecide(shown, "owner.host", "agree", "note", "ref"); }},
         }) {
        SCOPED_TRACE(label);
        EXPECT_THROW_MESSAGE(call(), AgreementError::invalidInput, "execution already started");
        EXPECT_EQ(readFile(recordFile()), before);
    }
    record["execution"] = Json{{"status", "completed"}};
    rewrite(record, true);
    EXPECT_EQ(store.show("periodic-review").status, "completed");
}

// The limits a growing record reaches: the 513th feedback row and the 2,049th history entry.
TEST_F(AgreementStoreTest, FeedbackAndHistoryLimits) {
    const Snapshot created = store.create(periodicReview());
    Json record = storedRecord();
    Json row{{"actor", "user.local"},
             {"at", "2026-01-01T00:00:00.000Z"},
             {"kind", "comment"},
             {"note", "n"},
             {"proposal_digest", created.proposalDigest},
             {"revision", 1},
             {"sequence", 0},
             {"source_ref", "s"}};
    for (int i = 1; i <= 512; ++i) {
        row["sequence"] = i;
        record["feedback"].push_back(row);
    }
    rewrite(record, true);
    Snapshot full = store.show("periodic-review");
    EXPECT_EQ(full.feedback.size(), 512U);
    EXPECT_THROW_MESSAGE((void)store.feedback(full, "user.local", "comment", "one more", "chat"),
                         AgreementError::invalidInput, "feedback limit");
    full = store.decide(full, "user.local", "agree", "ok", "chat"); // decisions still go in

    record = storedRecord();
    record["feedback"] = Json::array();
    record["decisions"] = Json::object();
    Json& history = record["history"];
    while (history.size() < 2'048) {
        Json entry{{"actor", "system"},
                   {"at", "2026-01-01T00:00:00.000Z"},
                   {"details", Json::object()},
                   {"operation", "note"},
                   {"previous_hash", history.back()["event_hash"]},
                   {"sequence", history.size() + 1}};
        entry["event_hash"] = NativeActionAgreementCanonical::digest(entry);
        history.push_back(std::move(entry));
    }
    rewrite(record, true);
    const Snapshot longest = store.show("periodic-review");
    const std::string before = readFile(recordFile());
    EXPECT_THROW_MESSAGE((void)store.feedback(longest, "user.local", "comment", "x", "y"), AgreementError::invalidInput,
                         "history limit");
    EXPECT_EQ(readFile(recordFile()), before);
}

// A sealed record of 1,048,575 canonical bytes fits its file with the line feed; one more byte
// is refused before anything is written.
TEST_F(AgreementStoreTest, SealedRecordSizeLimit) {
    const Snapshot created = store.create(periodicReview());
    Json record = storedRecord();
    Json row{{"actor", "user.local"},
             {"at", "2026-01-01T00:00:00.000Z"},
             {"kind", "comment"},
             {"note", std::string(8'000, 'n')},
             {"proposal_digest", created.proposalDigest},
             {"revision", 1},
             {"sequence", 0},
             {"source_ref", "s"}};
    // Rows of 8,000-letter notes up to about 12,000 bytes short of the limit, then one short row
    // whose note makes up the difference (each row adds its encoding and a comma).
    std::size_t estimate = NativeActionAgreementCanonical::encoded(record).size();
    while (estimate < 1'048'575 - 12'000) {
        row["sequence"] = record["feedback"].size() + 1;
        record["feedback"].push_back(row);
        estimate += NativeActionAgreementCanonical::encoded(row).size() + 1;
    }
    row["sequence"] = record["feedback"].size() + 1;
    row["note"] = "n";
    record["feedback"].push_back(row);
    Probe::seal(record);
    const std::size_t size = NativeActionAgreementCanonical::encoded(record).size();
    record["feedback"].back()["note"] = std::string(1'048'575 - size + 1, 'n');
    Probe::seal(record);
    ASSERT_EQ(NativeActionAgreementCanonical::encoded(record).size(), 1'048'575U);
    EXPECT_NO_THROW((void)Probe::validate(record, "periodic-review"));
    rewrite(record, false);
    EXPECT_EQ(store.show("periodic-review").feedback.size(), record["feedback"].size());

    record["feedback"].back()["note"] = record["feedback"].back()["note"].get<std::string>() + "n";
    EXPECT_THROW_MESSAGE(Probe::seal(record), AgreementError::invalidInput, "record size");
    // A record read must encode in at most 1,048,576 bytes (its file would be one byte longer
    // than a file may be, so only a record built in memory gets this far).
    record["record_hash"] = NativeActionAgreementCanonical::digestWithout(record, "record_hash");
    EXPECT_NO_THROW((void)Probe::validate(record, "periodic-review"));
    record["feedback"].back()["note"] = record["feedback"].back()["note"].get<std::string>() + "n";
    record["record_hash"] = NativeActionAgreementCanonical::digestWithout(record, "record_hash");
    EXPECT_THROW_MESSAGE((void)Probe::validate(record, "periodic-review"), AgreementError::corruptRecord, "size");
}

} // namespace
} // namespace tavrix
