/*
 * Checks that an interrupted catalog write leaves either the old state or the new one, never a
 * torn file. Failures come in two forms: a fault scope makes the nth wrapped system call fail
 * inside this process, and a kill loop ends a writer partway through. Both repeat for one call
 * after another, and each round first rebuilds the folder, because an earlier round may have
 * completed part of its work. The last test instead lets two processes write to the same folder at
 * once.
 */
#include "PatternCatalogTestSupport.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/ProcedureCardSample.hpp"
#include "support/ProcessesTogether.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tavrix {
namespace {

// Adds a starting state that can be rebuilt many times within one test, and byte snapshots to
// compare before and after a failure.
class PatternDurabilityTest : public PatternCatalogTest {
  protected:
    // Both files in place: the seeded store and one candidate with a feedback.
    void prepareDurabilityCatalog() {
        // Without the removal, a later round would get the stored candidate back from the install
        // and add a second feedback to it.
        test::removeTree(catalogFolder());
        const std::string id =
            catalog().installCandidate("continue_signal_safe_unit", "ctx", "ev").candidate.candidate_id;
        (void)catalog().recordFeedback(id, "s", "", "ev");
        durabilityCandidate = id;
    }
    // A missing file gives nullopt, which differs from an empty one. The seed row needs this: it
    // starts with no files and must still have none after a failure.
    [[nodiscard]] std::optional<std::string> durabilityBytes(const std::filesystem::path& file) const {
        if (!std::filesystem::exists(file)) return std::nullopt;
        return test::readFile(file);
    }

    // Empty until the preparation has run. The id depends only on the template, context and
    // evidence, so it is the same in every round.
    std::string durabilityCandidate;
};

// Every wrapped system call of a writing operation, failed in turn: a foundation error, both
// files as they were (or, when only the folder's flush failed, the new file whole) and no
// temporary left behind.
TEST_F(PatternDurabilityTest, FailedWritesLeaveTheOldBytesAndNoTemporary) {
    if (test::leftOutWithoutFaultHook()) return;
    // The preparation runs before the fault is armed and the operation while it is, so the failing
    // call belongs to the operation.
    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::function<void()> operation;
    };
    // The lambdas capture by reference and read durabilityCandidate when called, which is after
    // the row's preparation has set it.
    const Row rows[] = {
        {"author", [&] { prepareDurabilityCatalog(); }, [&] { (void)catalog().authorTemplate(patternAbcInput()); }},
        {"install", [&] { prepareDurabilityCatalog(); },
         [&] { (void)catalog().installCandidate("rpd_safest_unit_execution", "new", "ev"); }},
        {"decide", [&] { prepareDurabilityCatalog(); },
         [&] { (void)catalog().decide(durabilityCandidate, "promote", "ev"); }},
        {"seed", [&] { test::removeTree(catalogFolder()); }, [&] { (void)catalog().listCards(); }},
        {"import", [&] { prepareDurabilityCatalog(); },
         [&] { (void)catalog().importProcedureCard(test::procedureCardText()); }},
        {"export", [&] { prepareDurabilityCatalog(); }, [&] { (void)catalog().exportCandidate(durabilityCandidate); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // No upper bound is needed: an operation with five wrapped calls fails at 1 to 5, and at 6
        // no fault fires and the loop ends.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            row.prepare();
            const std::optional<std::string> templatesBefore = durabilityBytes(templatesFile());
            const std::optional<std::string> lifecycleBefore = durabilityBytes(lifecycleFile());
            bool threw = false;
            bool published = false;
            {
                // The enclosing block ends the fault before the checks below, whose own file
                // access must not be hit.
                fault::Scope scope(nth, EIO);
                try {
                    row.operation();
                } catch (const Error<AtomicFileWriterError>& error) {
                    threw = true;
                    // The folder is flushed after the rename, so the new file is already in place
                    // and comparing with the old bytes would be wrong.
                    published = error.code() == AtomicFileWriterError::directoryFlushFailed;
                } catch (const std::system_error&) {
                    threw = true;
                } catch (const std::exception& other) {
                    threw = true;
                    ADD_FAILURE() << "not a file error: " << other.what();
                }
                // Nothing fired, so nth is past the last wrapped call and the operation ran
                // undisturbed; it must then have succeeded.
                if (!fault::fired()) {
                    EXPECT_FALSE(threw);
                    break;
                }
            }
            EXPECT_TRUE(strayCatalogNames().empty());
            // A fault the operation rides out (a failed close) or one after the rename leaves
            // the new file whole.
            if (!threw || published) continue;
            // Both files are compared for every row, so a failed operation cannot have changed the
            // other file either.
            EXPECT_EQ(durabilityBytes(templatesFile()), templatesBefore);
            EXPECT_EQ(durabilityBytes(lifecycleFile()), lifecycleBefore);
        }
    }
}

// A writer killed at any system call leaves both files decodable, holding the old state or the
// new; the next write (under the folder's lock) removes any temporary a kill left.
TEST_F(PatternDurabilityTest, KilledWriterLeavesBothFilesDecodable) {
    // Summed over all rounds, since a single kill may fall where no temporary exists.
    int temporariesLeft = 0;
    const auto temporaries = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(templatesFile().parent_path())) {
            if (entry.path().filename().string().ends_with(".tmp")) ++count;
        }
        return count;
    };
    const int kills =
        test::forEachKilledCall([&] { prepareDurabilityCatalog(); },
                                [&] {
                                    (void)catalog().authorTemplate(patternAbcInput());
                                    (void)catalog().installCandidate("abc", "new", "ev");
                                    (void)catalog().decide(durabilityCandidate, "promote", "ev");
                                },
                                [&] {
                                    // Three seeded templates, or four once "abc" has been
                                    // authored.
                                    const std::size_t cards = catalog().listCards().cards.size();
                                    EXPECT_TRUE(cards == 3u || cards == 4u) << cards;
                                    const NativePatternLifecycleState state = catalog().listCandidates();
                                    // The prepared candidate alone, or with the one installed from
                                    // "abc"; the preparation makes no decision, so there is at
                                    // most one.
                                    EXPECT_TRUE(state.candidates.size() == 1u || state.candidates.size() == 2u);
                                    EXPECT_LE(state.decisions.size(), 1u);
                                    // Counted before the next install, because that write clears
                                    // the leftovers.
                                    temporariesLeft += temporaries();
                                    (void)catalog().installCandidate("continue_signal_safe_unit", "after", "ev");
                                    EXPECT_EQ(temporaries(), 0);
                                });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
        // At least one kill must have left a temporary, or the cleanup check above would have had
        // nothing to clean.
        EXPECT_GT(temporariesLeft, 0);
    }
}

// A card import or an export killed at any system call leaves the old state or the new.
TEST_F(PatternDurabilityTest, KilledImportOrExportLeavesOldOrNewState) {
    const int kills = test::forEachKilledCall([&] { prepareDurabilityCatalog(); },
                                              [&] {
                                                  (void)catalog().importProcedureCard(test::procedureCardText());
                                                  (void)catalog().exportCandidate(durabilityCandidate);
                                              },
                                              [&] {
                                                  EXPECT_LE(catalog().listProcedureCards().size(), 1u);
                                                  // Ties the two listings together: 3 templates with
                                                  // no card, or 4 with one. A card without its
                                                  // template, or the reverse, would fail here.
                                                  EXPECT_EQ(catalog().listCards().cards.size(),
                                                            3u + catalog().listProcedureCards().size());
                                                  EXPECT_LE(catalog().listCandidates().exports.size(), 1u);
                                              });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
    }
}

// Two processes installing at once into a fresh folder keep every candidate.
TEST_F(PatternDurabilityTest, TwoProcessesInstallingKeepEveryCandidate) {
    // The child number and the index make 200 different contexts and so 200 ids; a repeated
    // context would return the stored candidate and lower the count.
    test::runInChildProcesses(2, [&](int child) {
        for (int i = 0; i < 100; ++i) {
            (void)catalog().installCandidate("continue_signal_safe_unit",
                                             "writer " + std::to_string(child) + " item " + std::to_string(i), "ev");
        }
        return true;
    });
    // An install adds to the state it has loaded. If the two processes overlapped between load and
    // write, one would overwrite the other's candidate and the total would fall short.
    EXPECT_EQ(catalog().listCandidates().candidates.size(), 200u);
    // Both processes may find the store missing and try to seed it; three cards show that the
    // seeds were not added twice.
    EXPECT_EQ(catalog().listCards().cards.size(), 3u);
    EXPECT_TRUE(strayCatalogNames().empty());
}

} // namespace
} // namespace tavrix
