#pragma once
// The loop of a test of a save against another program that writes the same file: one run for
// each wrapped system call the save makes, with the other program writing its own bytes over the
// file (or making it) just before that call, which then goes on as usual. So the other write lands
// before the save reads the file, between the read and the replace, and after the replace, once
// each; the save must tell each as what it is.
//
// Each run starts from `start` (the file's bytes, or none for no file) and reports whether the
// save threw, the case it threw, and whether the other program found the file already replaced
// (its bytes no longer those the run started from). The loop ends with the first run whose save
// made no wrapped call at the armed count (the other program never wrote), which must succeed.

#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

template <class E>
struct AnotherWriterRun {
    int nth = 0;
    // The save threw Error<E> with this case; nothing when it returned.
    std::optional<E> failure;
    // The other program found the file holding other bytes than the run started from: the save had
    // replaced it (or made it) by then.
    bool afterReplace = false;
    // The file's bytes once the save returned or threw (none for no file).
    std::optional<std::string> after;
};

namespace anotherWriter {

struct State {
    std::filesystem::path file;
    std::string bytes;
    std::optional<std::string> start;
    bool afterReplace = false;
};

inline State& state() {
    static State current;
    return current;
}

inline std::optional<std::string> contents(const std::filesystem::path& file) {
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) return std::nullopt;
    return readFile(file);
}

// The other program: notes whether the save has replaced the file yet, then writes its bytes.
inline void write() {
    State& s = state();
    s.afterReplace = contents(s.file) != s.start;
    writeFile(s.file, s.bytes);
}

} // namespace anotherWriter

// Runs `save` once per wrapped call as described above; `save` may throw only Error<E> (any other
// exception fails the test, naming it). Every run is given back, in order, for the caller's checks.
template <class E>
std::vector<AnotherWriterRun<E>> forEachOtherWrite(const std::filesystem::path& file,
                                                   const std::optional<std::string>& start, const std::string& other,
                                                   const std::function<void()>& save) {
    std::vector<AnotherWriterRun<E>> runs;
    for (int nth = 1; nth < 100000; ++nth) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        if (start) writeFile(file, *start);
        anotherWriter::state() = {file, other, start, false};
        AnotherWriterRun<E> run;
        run.nth = nth;
        bool fired = false;
        {
            fault::Scope scope(nth, &anotherWriter::write);
            try {
                save();
            } catch (const Error<E>& failure) {
                run.failure = failure.code();
            } catch (const std::exception&) {
                ADD_FAILURE() << "run " << nth << ": " << errorForLog(std::current_exception());
            }
            fired = fault::fired();
        }
        run.afterReplace = anotherWriter::state().afterReplace;
        run.after = anotherWriter::contents(file);
        if (!fired) {
            EXPECT_FALSE(run.failure) << "the save without another writer failed";
            return runs;
        }
        runs.push_back(run);
    }
    ADD_FAILURE() << "the save never ended without the other program";
    return runs;
}

// The runs of a save that tells another program's write as what it is: a write that landed before
// the replace is `changed`, one that landed after it `readback`, and no run fails any other way;
// either refusal leaves the other program's bytes in place. Both happen at least once.
template <class E>
void expectOtherWritesTold(const std::vector<AnotherWriterRun<E>>& runs, E changed, E readback,
                           const std::string& other) {
    int changes = 0, mismatches = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(::testing::Message() << "the other program wrote at call " << run.nth
                                          << (run.afterReplace ? ", after the replace" : ", before the replace"));
        if (!run.failure) continue;
        EXPECT_TRUE(*run.failure == changed || *run.failure == readback) << tavrixCaseName(*run.failure);
        if (*run.failure == changed) {
            ++changes;
            EXPECT_FALSE(run.afterReplace);
        }
        if (*run.failure == readback) {
            ++mismatches;
            EXPECT_TRUE(run.afterReplace);
        }
        EXPECT_EQ(run.after, other);
    }
    EXPECT_GT(changes, 0);
    EXPECT_GT(mismatches, 0);
}

} // namespace tavrix::test
