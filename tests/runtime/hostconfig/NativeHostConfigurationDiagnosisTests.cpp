// Diagnosing a folder whose "staged" file was never published: the first checkpoint that fails,
// with its failure code and, once attributes were compared, the five counts.
#include "HostConfigurationTestSupport.hpp"
#include "runtime/hostconfig/NativeHostConfigurationDiagnosis.hpp"
#include "support/LeftOutRows.hpp"

#include <set>
#include <sys/stat.h>

namespace tavrix {
namespace {

using namespace test::hostconfig;
using test::writeFile;
using Counts = std::map<std::string, std::int64_t>;

class HostConfigurationDiagnosisTest : public test::SandboxTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    fs::path target() const { return scope() / "hooks.conf"; }
    void SetUp() override { test::makeDirectory(scope()); }

    T::Plan planFor(const std::optional<std::string>& before, const std::string& after,
                    T::MetadataPolicy policy = T::MetadataPolicy::strictCopy) const {
        const fs::path dependency = sandbox.work() / "dep.sh";
        if (!fs::exists(dependency)) {
            writeFile(dependency, "#!/bin/sh\n");
        }
        return T::prepare("codex", target(), scope(), before ? std::optional<Bytes>(toBytes(*before)) : std::nullopt,
                          toBytes(after), {dependency}, policy);
    }

    // The folder `plan`'s apply leaves when it stops just before publication.
    fs::path stoppedFolder(const T::Plan& plan) const {
        std::set<fs::path> earlier;
        for (const auto& entry : fs::directory_iterator(target().parent_path())) {
            earlier.insert(entry.path());
        }
        T::ApplyHooks hooks;
        hooks.immediatelyBeforePublication = [] { throw std::runtime_error("stopped"); };
        EXPECT_THROW((void)T::apply(plan, plan.digest, hooks), std::runtime_error);
        for (const auto& entry : fs::directory_iterator(target().parent_path())) {
            if (!earlier.contains(entry.path()) && T::isArtifactName(entry.path().filename().native())) {
                return entry.path();
            }
        }
        ADD_FAILURE() << "no folder left";
        return {};
    }
};

T::StagingDiagnosis failed(const char* checkpoint, const char* code, std::optional<Counts> counts = std::nullopt) {
    return T::StagingDiagnosis{checkpoint, false, code, std::move(counts)};
}

// One table over the checkpoints of a plan replacing a file with one user attribute: a path that
// is no artifact folder, a linked folder, a folder without "staged", wrong staged bytes, an extra
// attribute on "staged", a clean folder, then a changed target and a changed dependency.
TEST_F(HostConfigurationDiagnosisTest, FirstFailingCheckpointIsReported) {
    writeFile(target(), "old");
    if (!setAttribute(target(), "user.kept", "value")) {
        test::leaveOut("the file system of the test folder refuses user attributes", "the test");
        return;
    }
    const T::Plan plan = planFor("old", "new");
    const Counts clean{{"expected_count", 1},
                       {"observed_count", 1},
                       {"missing_count", 0},
                       {"unexpected_count", 0},
                       {"changed_count", 0}};
    struct Case {
        const char* label;
        std::function<fs::path()> folder; // laid out for the case
        T::StagingDiagnosis expected;
    };
    const fs::path spare = stoppedFolder(plan);
    const std::vector<Case> cases{
        {"not an artifact folder", [&] { return test::makeDirectory(scope() / "elsewhere"); },
         failed("artifact_path", "invalidRequest")},
        {"linked folder",
         [&] {
             const fs::path real = stoppedFolder(plan);
             const fs::path link = artifactBeside(target());
             fs::create_symlink(real, link);
             return link;
         },
         failed("artifact_path", "unsafePath")},
        {"no staged", [&] { return test::makeDirectory(artifactBeside(target())); },
         failed("staged_snapshot", "observation_unavailable")},
        {"wrong staged bytes",
         [&] {
             const fs::path folder = stoppedFolder(plan);
             writeFile(folder / "staged", "NEW");
             return folder;
         },
         failed("staged_snapshot", "stalePlan")},
        {"one attribute more",
         [&] {
             const fs::path folder = stoppedFolder(plan);
             EXPECT_TRUE(setAttribute(folder / "staged", "user.extra", "x"));
             return folder;
         },
         failed("staged_attributes", "stalePlan",
                Counts{{"expected_count", 1},
                       {"observed_count", 2},
                       {"missing_count", 0},
                       {"unexpected_count", 1},
                       {"changed_count", 0}})},
        {"clean folder", [&] { return stoppedFolder(plan); },
         T::StagingDiagnosis{"prepublication_observation", true, std::nullopt, clean}},
        // The last two change what every later apply of the plan would find.
        {"changed target",
         [&] {
             writeFile(target(), "OLD");
             return spare;
         },
         failed("target_snapshot", "stalePlan")},
        {"changed dependency",
         [&] {
             writeFile(sandbox.work() / "dep.sh", "#!/bin/sh\n# changed\n");
             return spare;
         },
         failed("dependencies", "stalePlan")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = c.folder();
        EXPECT_EQ(T::diagnoseStaging(plan, folder), c.expected);
    }
}

// The provenance attribute is left out of the comparison when the plan keeps the new file's own
// provenance, and counted under a strict copy.
TEST_F(HostConfigurationDiagnosisTest, ProvenanceIsIgnoredOnlyWhenRetained) {
    writeFile(target(), "old");
    if (!setAttribute(target(), "user.kept", "value")) {
        test::leaveOut("the file system of the test folder refuses user attributes", "the test");
        return;
    }
    for (const T::MetadataPolicy policy :
         {T::MetadataPolicy::retainOriginalProvenance, T::MetadataPolicy::strictCopy}) {
        SCOPED_TRACE(std::string(T::rawValue(policy)));
        const T::Plan plan = planFor("old", "new", policy);
        const fs::path folder = stoppedFolder(plan);
        ASSERT_TRUE(setAttribute(folder / "staged", std::string(T::provenanceAttribute), "p"));
        const T::StagingDiagnosis diagnosis = T::diagnoseStaging(plan, folder);
        const bool retained = policy == T::MetadataPolicy::retainOriginalProvenance;
        EXPECT_EQ(diagnosis.passed, retained);
        EXPECT_EQ(diagnosis.checkpoint, retained ? "prepublication_observation" : "staged_attributes");
        ASSERT_TRUE(diagnosis.attributeDifferences);
        EXPECT_EQ(diagnosis.attributeDifferences->at("unexpected_count"), retained ? 0 : 1);
    }
}

// A plan for a new file compares no attributes: neither a clean folder nor one whose staged mode
// is wrong reports attribute counts.
TEST_F(HostConfigurationDiagnosisTest, NewFilePlanHasNoAttributeDifferences) {
    const T::Plan plan = planFor(std::nullopt, "{}");
    const fs::path folder = stoppedFolder(plan);
    EXPECT_EQ(T::diagnoseStaging(plan, folder),
              (T::StagingDiagnosis{"prepublication_observation", true, std::nullopt, std::nullopt}));
    ASSERT_EQ(::chmod((folder / "staged").c_str(), 0644), 0);
    EXPECT_EQ(T::diagnoseStaging(plan, folder), failed("staged_mode_owner_group", "stalePlan"));
}

} // namespace
} // namespace tavrix
