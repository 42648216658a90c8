// Diagnosing an artifact folder whose "staged" file was not published: the apply's checks between
// staging and publication, run read-only in the apply's order; the first that fails is the answer.
#include "runtime/hostconfig/NativeHostConfigurationDiagnosis.hpp"

#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"

#include <unistd.h>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

using Counts = std::map<std::string, std::int64_t>;

// The stop of a diagnosis at a checkpoint that did not hold.
struct Stop {
    std::string failureCode;
};

// Runs one checkpoint; any failure becomes a Stop carrying its code.
template <class Step>
void checkpoint(Step&& step) {
    // The first handler keeps the failure's own case name, while the last gives whatever else was
    // thrown, such as a failed allocation, one shared code.
    try {
        step();
    } catch (const Failure& failure) {
        throw Stop{std::string(failure.caseName())};
    } catch (const Stop&) {
        // Passes an inner Stop on unchanged; without this clause the catch-all below would replace
        // its code with "observation_unavailable".
        throw;
    } catch (...) {
        throw Stop{"observation_unavailable"};
    }
}

// For mismatches found in this file's own comparisons; checkpoint turns the failure into a Stop,
// as it does those the called helpers raise.
[[noreturn]] void stale() { raise(FailureCase::stalePlan); }

// Compares by name first and by bytes second. With expected {a:1, b:2} and observed {b:3, c:4} the
// result is 2 expected, 2 observed, 1 missing (a), 1 unexpected (c) and 1 changed (b). The last
// three are all zero exactly when the maps are equal.
Counts attributeCounts(const std::map<std::string, Bytes>& expected, const std::map<std::string, Bytes>& observed) {
    std::int64_t missing = 0;
    std::int64_t changed = 0;
    for (const auto& [name, value] : expected) {
        const auto found = observed.find(name);
        if (found == observed.end()) {
            ++missing;
        } else if (found->second != value) {
            ++changed;
        }
    }
    std::int64_t unexpected = 0;
    for (const auto& [name, value] : observed) {
        unexpected += expected.contains(name) ? 0 : 1;
    }
    return Counts{{"expected_count", static_cast<std::int64_t>(expected.size())},
                  {"observed_count", static_cast<std::int64_t>(observed.size())},
                  {"missing_count", missing},
                  {"unexpected_count", unexpected},
                  {"changed_count", changed}};
}

} // namespace

StagingDiagnosis diagnoseStaging(const Plan& plan, const Path& artifactDirectory) noexcept {
    StagingDiagnosis diagnosis;
    // Set before each checkpoint runs and declared outside the try, so that both handlers at the
    // end can name the step that was under way. A new checkpoint must set it first, or its failure
    // is reported under the previous name.
    const char* current = "artifact_path";
    try {
        std::vector<std::string> parts;
        std::vector<DirectoryRecord> chain;
        UniqueFd parent;
        UniqueFd folder;
        checkpoint([&] {
            parts = inspectionParts(plan.hostID, plan.targetURL, plan.scopeRoot, artifactDirectory);
            chain = absoluteDirectoryChain(artifactDirectory);
            parent = openAbsoluteDirectory(parentPath(plan.targetURL.native()));
            folder = openAbsoluteDirectory(artifactDirectory);
            rejectExtendedACL(folder.get());
            const Identity folderIdentity = ChosenFolder::identity(folder.get());
            checkChain(chain);
            // The size test comes first because chain.size() - 2 would wrap around on a shorter
            // chain. The last two records must be the very directories opened above, which ties
            // the path walk to the descriptors and makes the folder a direct child of the target's
            // directory.
            if (chain.size() < 2 || !sameFile(chain.back().identity, folderIdentity) ||
                !sameFile(chain[chain.size() - 2].identity, ChosenFolder::identity(parent.get()))) {
                stale();
            }
        });
        // The target's file name, looked up inside the pinned parent rather than through the full
        // path.
        const std::string& name = parts.back();

        current = "dependencies";
        checkpoint([&] { validateDependencies(plan.dependencies); });

        current = "target_snapshot";
        checkpoint([&] { validateTarget(plan, name, parent.get(), false); });

        current = "staged_snapshot";
        Snapshot staged;
        checkpoint([&] {
            // The snapshot outlives this step: its identity goes into the metadata read, and the
            // whole of it is compared again in the final recheck.
            staged = ChosenFolder::readSelected("staged", folder.get(), maximumTargetBytes);
            if (staged.bytes != plan.after) {
                stale();
            }
        });

        current = "staged_metadata_read";
        FileMetadata metadata;
        checkpoint([&] { metadata = checkedTargetMetadata("staged", folder.get(), staged.identity); });

        current = "staged_mode_owner_group";
        checkpoint([&] {
            // Replacement metadata wins over the plan's recorded target values, and the defaults
            // apply last. With neither present, a staged file must have mode 0600 and belong to
            // the effective user, so mode 0644 ends here as a stale plan.
            const FileMetadata* replacement = plan.replacementMetadata ? &*plan.replacementMetadata : nullptr;
            const std::uint16_t mode = replacement ? replacement->mode : plan.targetMode.value_or(0600);
            const std::uint32_t uid = replacement ? replacement->uid : plan.targetUID.value_or(::geteuid());
            const std::optional<std::uint32_t> gid = replacement ? std::optional(replacement->gid) : plan.targetGID;
            // The group is compared only when the plan or the replacement gives one.
            if (metadata.mode != mode || metadata.uid != uid || (gid && metadata.gid != *gid)) {
                stale();
            }
        });

        // A plan with neither has no earlier attributes to hold the staged file to, so
        // attributeDifferences stays empty.
        if (plan.before || plan.replacementMetadata) {
            current = "staged_attributes";
            checkpoint([&] {
                std::map<std::string, Bytes> expected =
                    plan.replacementMetadata ? plan.replacementMetadata->attributes : plan.targetAttributes;
                std::map<std::string, Bytes> observed = metadata.attributes;
                // Taken from both sides, so under this policy the provenance attribute can neither
                // fail the comparison nor show up in the counts.
                if (plan.metadataPolicy == MetadataPolicy::retainOriginalProvenance) {
                    expected.erase(std::string(provenanceAttribute));
                    observed.erase(std::string(provenanceAttribute));
                }
                // Stored before the comparison that may throw, so a failed checkpoint still
                // returns its counts.
                diagnosis.attributeDifferences = attributeCounts(expected, observed);
                if (expected != observed) {
                    stale();
                }
            });
        }

        current = "final_recheck";
        checkpoint([&] {
            // Opened again by path: the descriptor held since the start would go on showing the
            // old folder even if another had taken its place.
            const UniqueFd again = openAbsoluteDirectory(artifactDirectory);
            if (!sameFile(ChosenFolder::identity(again.get()), chain.back().identity)) {
                stale();
            }
            rejectExtendedACL(again.get());
            sameSnapshot(staged, selectedOrNil("staged", folder.get(), maximumTargetBytes));
            validateDependencies(plan.dependencies);
            validateTarget(plan, name, parent.get(), false);
            // Comes last so that it also covers directory changes made while the rechecks above
            // were running.
            checkChain(chain);
        });

        diagnosis.checkpoint = "prepublication_observation";
        diagnosis.passed = true;
    } catch (const Stop& stop) {
        diagnosis.checkpoint = current;
        diagnosis.failureCode = stop.failureCode;
    } catch (...) {
        // Reached by exceptions thrown between checkpoints, outside the wrapper that makes a Stop.
        diagnosis.checkpoint = current;
        diagnosis.failureCode = "observation_unavailable";
    }
    return diagnosis;
}

} // namespace tavrix::NativeHostConfigurationTransaction
