// One attempt per Studio task: reservations on disk, their exact form and their refusals.
#include "fakes/FakeClock.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <cctype>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Store = NativeStudioAttemptReservationStore;
using Failure = NativeStudioAttemptReservationError;
using test::readFile;
using test::writeFile;

NativeTaskExecutionRequest attemptRequest(const std::string& taskID = "task-1",
                                          const std::string& prompt = "Fix the failing build",
                                          NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex) {
    return NativeTaskExecutionRequest::make(taskID, taskID, taskID, provider, prompt, std::nullopt, std::nullopt,
                                            std::nullopt, {600, 65536, 8192}, std::nullopt, std::nullopt, std::nullopt,
                                            NativeTaskExecutionAuthorityMode::readOnly, std::nullopt);
}

NativeStudioLocalLLMServiceContract localContract(std::int64_t timeoutSeconds = 30) {
    return NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:8080", NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, "qwen", timeoutSeconds, 1024,
        0.2, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
}

std::set<std::string> attemptFolderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class AttemptStoreTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.dataRoot() / "studio" / "attempts"; }
    Store store() const { return Store(root()); }
    fs::path fileOf(const std::string& taskID) const { return root() / Store::fileName(taskID); }
};

// A reservation is one compact sorted file named by the task ID's digest, read back equal.
TEST_F(AttemptStoreTest, ReserveWritesOneCompactFile) {
    const auto request = attemptRequest();
    const auto record = store().reserve(request);

    const std::string expectedName = "native-studio-attempt-" + sha256Hex(std::string_view("task-1")) + ".json";
    EXPECT_EQ(Store::fileName("task-1"), expectedName);
    EXPECT_EQ(expectedName.size(), 91u);
    EXPECT_EQ(attemptFolderNames(root()), (std::set<std::string>{".native-studio-attempt.lock", expectedName}));
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(root() / expectedName), 0600u);
    EXPECT_EQ(test::fileMode(root() / ".native-studio-attempt.lock"), 0600u);

    EXPECT_EQ(record.schema, "tavrix.native_studio_attempt_reservation.v1");
    EXPECT_EQ(record.attemptID.size(), 51u);
    EXPECT_TRUE(matchesAnchored("^studio-attempt-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                                record.attemptID));
    EXPECT_EQ(record.taskID, "task-1");
    EXPECT_EQ(record.correlationID, "task-1");
    EXPECT_EQ(record.idempotencyKey, "task-1");
    EXPECT_EQ(record.provider, NativeStudioAttemptProvider::codex);
    EXPECT_EQ(record.promptSHA256, sha256Hex(std::string_view("Fix the failing build")));
    EXPECT_EQ(record.requestSHA256, sha256Hex(PlatformJSON::compactSorted(request.toJSON())));

    const std::string bytes = readFile(root() / expectedName);
    EXPECT_EQ(bytes, record.encoded());
    EXPECT_TRUE(
        matchesAnchored("^\\{\"attemptID\":\"studio-attempt-[^\"]+\",\"correlationID\":\"task-1\","
                        "\"idempotencyKey\":\"task-1\",\"promptSHA256\":\"[0-9a-f]{64}\",\"provider\":\"codex\","
                        "\"requestSHA256\":\"[0-9a-f]{64}\",\"reservedAt\":[0-9.e+-]+,"
                        "\"schema\":\"tavrix\\.native_studio_attempt_reservation\\.v1\",\"taskID\":\"task-1\"\\}$",
                        bytes));
    EXPECT_EQ(store().read("task-1"), record);
}

// The coordinator's store lives in studio/attempts of the data root.
TEST_F(AttemptStoreTest, DefaultRootIsStudioAttempts) {
    EXPECT_EQ(Store().root(), sandbox.dataRoot() / "studio" / "attempts");
}

// A repeat of the same request is alreadyReserved and leaves the file's bytes alone.
TEST_F(AttemptStoreTest, SecondReserveIsAlreadyReserved) {
    const auto request = attemptRequest();
    (void)store().reserve(request);
    const std::string before = readFile(fileOf("task-1"));
    EXPECT_THROW_CASE((void)store().reserve(request), Failure::alreadyReserved);
    EXPECT_EQ(readFile(fileOf("task-1")), before);
}

// Any other request under a reserved task ID is a conflict, never a second file.
TEST_F(AttemptStoreTest, DifferentRequestUnderTheSameIDConflicts) {
    (void)store().reserve(attemptRequest());
    const std::string before = readFile(fileOf("task-1"));
    const std::vector<std::pair<const char*, NativeTaskExecutionRequest>> rows{
        {"another prompt", attemptRequest("task-1", "Fix the failing build!")},
        {"another provider", attemptRequest("task-1", "Fix the failing build", NativeTaskExecutionProvider::claude)},
        {"another timeout",
         [] {
             auto r = attemptRequest();
             r.limits.timeoutSeconds = 601;
             return r;
         }()},
    };
    for (const auto& [label, request] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)store().reserve(request), Failure::requestConflict);
        EXPECT_EQ(readFile(fileOf("task-1")), before);
        EXPECT_EQ(attemptFolderNames(root()).size(), 2u);
    }
}

// A local-route reservation digests task ID, prompt and contract; it conflicts with a
// command-line reservation of the same task and with another contract.
TEST_F(AttemptStoreTest, LocalReservations) {
    const auto contract = localContract();
    const auto record = store().reserveLocal("local-1", "Explain the diff", contract);
    EXPECT_EQ(record.provider, NativeStudioAttemptProvider::localQwen);
    const nlohmann::json localRequest{
        {"taskID", "local-1"}, {"prompt", "Explain the diff"}, {"contract", contract.toJSON()}};
    EXPECT_EQ(record.requestSHA256, sha256Hex(PlatformJSON::compactSorted(localRequest)));
    EXPECT_NE(readFile(fileOf("local-1")).find("\"provider\":\"local-qwen\""), std::string::npos);
    EXPECT_EQ(store().read("local-1"), record);

    EXPECT_THROW_CASE((void)store().reserveLocal("local-1", "Explain the diff", contract), Failure::alreadyReserved);
    EXPECT_THROW_CASE((void)store().reserveLocal("local-1", "Explain the diff", localContract(31)),
                      Failure::requestConflict);

    (void)store().reserve(attemptRequest("task-1"));
    const std::string before = readFile(fileOf("task-1"));
    EXPECT_THROW_CASE((void)store().reserveLocal("task-1", "Fix the failing build", contract),
                      Failure::requestConflict);
    EXPECT_EQ(readFile(fileOf("task-1")), before);

    EXPECT_THROW_CASE((void)store().reserveLocal("local-2", "", contract), Failure::invalidRequest);
    EXPECT_THROW_CASE((void)store().reserveLocal("local\t2", "x", contract), Failure::invalidRequest);
    EXPECT_THROW_CASE((void)store().reserveLocal("local-2", "x", localContract(0)),
                      NativeStudioLocalLLMContractError::invalid);
    EXPECT_FALSE(fs::exists(fileOf("local-2")));
}

// A clock for a reservation's wait that passes the whole bound at its first pause: a lock still
// held then is busy after exactly one wait, whatever the load. `pauses` counts the waits.
FileLock::Pacing boundPassesAtFirstPause(const std::shared_ptr<std::atomic<int>>& pauses) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return FileLock::Pacing{[now] { return *now; },
                            [now, pauses](std::chrono::milliseconds) {
                                ++*pauses;
                                *now += Store::reservationLockWait + std::chrono::milliseconds(1);
                            }};
}

// While another descriptor holds the lock, a reservation waits its bound and is then busy,
// writing nothing; a read is busy at once. A shared holder lets readers in and keeps writers out.
TEST_F(AttemptStoreTest, HeldLockIsBusyAfterTheWait) {
    (void)store().reserve(attemptRequest("task-1"));
    const UniqueFd holder(::open((root() / ".native-studio-attempt.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

    const auto pauses = std::make_shared<std::atomic<int>>(0);
    const Store waiting(root(), SystemClock::shared(), boundPassesAtFirstPause(pauses));
    EXPECT_THROW_CASE((void)waiting.reserve(attemptRequest("task-2")), Failure::reservationBusy);
    EXPECT_EQ(pauses->load(), 1) << "the reservation waited before it gave up";
    EXPECT_THROW_CASE((void)waiting.read("task-1"), Failure::reservationBusy);
    EXPECT_EQ(pauses->load(), 1) << "a read never waits";
    EXPECT_FALSE(fs::exists(fileOf("task-2")));

    ASSERT_EQ(::flock(holder.get(), LOCK_SH | LOCK_NB), 0);
    EXPECT_TRUE(waiting.read("task-1").has_value());
    EXPECT_THROW_CASE((void)waiting.reserve(attemptRequest("task-2")), Failure::reservationBusy);
    EXPECT_FALSE(fs::exists(fileOf("task-2")));

    ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
    EXPECT_NO_THROW((void)waiting.reserve(attemptRequest("task-2")));
}

// A reader holding the lock shared on another thread while a send reserves: the reservation
// waits, and succeeds once the reader lets go. The order is forced: the reader holds, the
// reservation finds the lock taken and pauses, the reader lets go, the reservation goes on.
TEST_F(AttemptStoreTest, ReservationWaitsForAReaderToLetGo) {
    (void)store().reserve(attemptRequest("warm-up")); // the root and lock file exist
    std::promise<void> reserverWaits;
    std::promise<void> readerReleased;
    auto released = readerReleased.get_future().share();
    std::atomic<int> pauses{0};
    FileLock::Pacing gated{nullptr, [&](std::chrono::milliseconds) {
                               if (pauses++ == 0) {
                                   reserverWaits.set_value();
                                   released.wait();
                               }
                           }};
    const Store sending(root(), SystemClock::shared(), gated);

    std::promise<void> readerHolds;
    std::thread reader([&] {
        const UniqueFd held(::open((root() / ".native-studio-attempt.lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_SH | LOCK_NB), 0);
        readerHolds.set_value();
        reserverWaits.get_future().wait();
        ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
        readerReleased.set_value();
    });
    readerHolds.get_future().wait();
    std::optional<NativeStudioAttemptReservation> reserved;
    std::exception_ptr failure;
    try {
        reserved = sending.reserve(attemptRequest("task-held"));
    } catch (...) {
        failure = std::current_exception();
    }
    reader.join();
    EXPECT_FALSE(failure) << errorForLog(failure);
    ASSERT_TRUE(reserved);
    EXPECT_EQ(pauses.load(), 1);
    EXPECT_EQ(store().read("task-held"), reserved);
}

// 100 local sends while the evidence refresh (the batch read of every reserved task) runs in a
// loop on another thread: none is refused. The sends' clock never reaches the bound, so what
// is shown is that every reader hold is waited out rather than refused.
TEST_F(AttemptStoreTest, HundredSendsBesideALoopingBatchReadAreNeverRefused) {
    (void)store().reserve(attemptRequest("warm-up"));
    const auto fixed = std::chrono::steady_clock::now();
    std::atomic<int> waits{0};
    const Store sending(root(), SystemClock::shared(),
                        FileLock::Pacing{[fixed] { return fixed; },
                                         [&](std::chrono::milliseconds poll) {
                                             ++waits;
                                             std::this_thread::sleep_for(poll);
                                         }});
    std::vector<std::string> ids{"warm-up"};
    for (int i = 0; i < 100; ++i)
        ids.push_back("local-send-" + std::to_string(i));
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::promise<void> firstPass;
    std::thread refresh([&] {
        while (!done) {
            (void)Store(root()).read(ids);
            if (passes++ == 0) firstPass.set_value();
        }
    });
    firstPass.get_future().wait(); // the refresh is looping before the first send
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        try {
            (void)sending.reserveLocal(ids[static_cast<std::size_t>(i) + 1], "prompt " + std::to_string(i),
                                       localContract());
        } catch (const Error<Failure>&) {
            ADD_FAILURE() << "send " << i << " refused: " << errorForLog(std::current_exception());
            ++refused;
        }
    }
    done = true;
    refresh.join();
    EXPECT_EQ(refused, 0);
    EXPECT_GT(passes.load(), 0);
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_TRUE(store().read(ids[i]).has_value()) << ids[i];
    RecordProperty("reader_collisions_waited", waits.load());
}

// A lock file with a second link or another owner is a corrupt journal to a reservation,
// refused before its mode is set: nothing is reserved.
TEST_F(AttemptStoreTest, SharedOrForeignLockFileIsRefusedUntouched) {
    const fs::path lock = root() / ".native-studio-attempt.lock";
    for (const bool secondLink : {true, false}) {
        SCOPED_TRACE(secondLink ? "second link" : "another owner");
        if (!secondLink && test::leftOutUnlessRoot("another owner")) continue;
        test::removeTree(root());
        writeFile(lock, "", 0644);
        if (secondLink) {
            fs::create_hard_link(lock, sandbox.work() / "second-lock");
        } else {
            ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
        }
        EXPECT_THROW_CASE((void)store().reserve(attemptRequest("task-1")), Failure::corruptJournal);
        EXPECT_EQ(test::fileMode(lock), 0644u);
        EXPECT_EQ(attemptFolderNames(root()), std::set<std::string>{".native-studio-attempt.lock"});
        std::error_code ignored;
        fs::remove(sandbox.work() / "second-lock", ignored);
    }
}

// Two threads racing for one task: exactly one reservation wins.
TEST_F(AttemptStoreTest, RacingReservationsGiveOneWinner) {
    (void)store().reserve(attemptRequest("warm-up")); // the root and lock file exist
    std::atomic<int> winners{0};
    std::atomic<int> others{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                (void)store().reserve(attemptRequest("contested"));
                ++winners;
            } catch (const Error<Failure>& error) {
                if (error.code() == Failure::alreadyReserved || error.code() == Failure::reservationBusy) ++others;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(others.load(), 7);
}

// Reading: a missing root is "never reserved" and stays missing; a root without its lock
// file is corrupt; a task that was never reserved reads as nothing.
TEST_F(AttemptStoreTest, ReadOfMissingAndUnreservedTasks) {
    EXPECT_EQ(store().read("task-1"), std::nullopt);
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(root().parent_path()));

    test::makeDirectory(root());
    EXPECT_THROW_CASE((void)store().read("task-1"), Failure::corruptJournal);

    (void)store().reserve(attemptRequest("task-1"));
    EXPECT_EQ(store().read("task-2"), std::nullopt);
}

// A root that is a link or not a folder is refused.
TEST_F(AttemptStoreTest, UnsafeRootsAreRefused) {
    const fs::path real = sandbox.work() / "real";
    test::makeDirectory(real);
    test::makeDirectory(root().parent_path());
    fs::create_symlink(real, root());
    EXPECT_THROW_CASE((void)store().read("task-1"), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store().reserve(attemptRequest()), Failure::unsafeFilesystem);
    EXPECT_TRUE(fs::is_empty(real));
    fs::remove(root());
    writeFile(root(), "not a folder");
    EXPECT_THROW_CASE((void)store().read("task-1"), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store().reserve(attemptRequest()), Failure::unsafeFilesystem);
}

// A stored file that is not exactly what the writer writes is corrupt, on read and on any
// later reservation of its task, and is never changed.
TEST_F(AttemptStoreTest, DamagedFilesAreCorrupt) {
    const std::string taskID = "team/app/../task";
    const auto request = attemptRequest(taskID);
    const std::string valid = store().reserve(request).encoded();
    const fs::path file = fileOf(taskID);
    auto replaceWith = [&](const std::string& bytes) {
        fs::remove(file);
        writeFile(file, bytes);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> rows{
        {"one added space", [&] { replaceWith(" " + valid); }},
        {"trailing newline", [&] { replaceWith(valid + "\n"); }},
        {"extra key", [&] { replaceWith("{\"a\":1," + valid.substr(1)); }},
        {"escaped slash",
         [&] {
             std::string escaped = valid;
             for (auto at = escaped.find("team/"); at != std::string::npos; at = escaped.find("team/", at + 6)) {
                 escaped.replace(at, 5, "team\\/");
             }
             replaceWith(escaped);
         }},
        {"other schema",
         [&] {
             std::string other = valid;
             other.replace(other.find(".v1"), 3, ".v2");
             replaceWith(other);
         }},
        {"second hard link",
         [&] {
             replaceWith(valid);
             fs::create_hard_link(file, sandbox.work() / "second");
         }},
        {"symbolic link to a valid file",
         [&] {
             fs::remove(file);
             writeFile(sandbox.work() / "valid.json", valid);
             fs::create_symlink(sandbox.work() / "valid.json", file);
         }},
    };
    for (const auto& [label, damage] : rows) {
        SCOPED_TRACE(label);
        damage();
        const auto before =
            fs::symlink_status(file).type() == fs::file_type::symlink ? std::string("link") : readFile(file);
        EXPECT_THROW_CASE((void)store().read(taskID), Failure::corruptJournal);
        EXPECT_THROW_CASE((void)store().reserve(request), Failure::corruptJournal);
        if (before != "link") {
            EXPECT_EQ(readFile(file), before);
        }
        fs::remove(sandbox.work() / "second");
    }
    // The ID's slashes and dots went into the JSON only: nothing was created outside the root.
    EXPECT_EQ(attemptFolderNames(root()).size(), 2u);
}

// A stored reservedAt up to the last date a WallTime holds reads back; one past either end
// is corrupt before it is converted; a clock past the range writes nothing.
TEST_F(AttemptStoreTest, ReservedAtWithinTheRepresentableRange) {
    const auto record = store().reserve(attemptRequest("task-1"));
    const auto storeAt = [&](double seconds) {
        auto json = record.toJSON();
        json["reservedAt"] = seconds;
        fs::remove(fileOf("task-1"));
        writeFile(fileOf("task-1"), PlatformJSON::compactSorted(json));
    };
    for (const double seconds : {kLatestReferenceDateSeconds, kEarliestReferenceDateSeconds}) {
        SCOPED_TRACE(seconds);
        storeAt(seconds);
        auto expected = record;
        expected.reservedAt = fromSecondsSinceReferenceDate(seconds);
        EXPECT_EQ(store().read("task-1"), expected);
    }
    const std::pair<const char*, double> refused[] = {
        {"just past the latest", std::nextafter(kLatestReferenceDateSeconds, 1e300)},
        {"just before the earliest", std::nextafter(kEarliestReferenceDateSeconds, -1e300)},
        {"8.5e9", 8.5e9},
        {"9e9", 9e9},
        {"1e12", 1e12},
    };
    for (const auto& [label, seconds] : refused) {
        SCOPED_TRACE(label);
        storeAt(seconds);
        EXPECT_THROW_CASE((void)store().read("task-1"), Failure::corruptJournal);
    }

    test::FakeClock lateClock(WallTime::max());
    EXPECT_THROW_CASE((void)Store(root(), lateClock).reserve(attemptRequest("task-2")), Failure::durabilityFailure);
    EXPECT_FALSE(fs::exists(fileOf("task-2")));
    EXPECT_EQ(store().read("task-2"), std::nullopt);
}

// An empty reservation file (a writer of an earlier version killed before it wrote) is that
// task's interrupted attempt, not a corrupt store: read gives no reservation and no error, a
// batch read marks it, every later reservation of the task is alreadyReserved, and the file
// stays as it is. With a second link elsewhere it is still corrupt.
TEST_F(AttemptStoreTest, EmptyReservationIsAnInterruptedAttempt) {
    const auto other = store().reserve(attemptRequest("other"));
    writeFile(fileOf("task-1"), "");

    EXPECT_EQ(store().read("task-1"), std::nullopt);
    const auto results = store().read(std::vector<std::string>{"task-1", "other", "task-2"});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].interrupted);
    EXPECT_FALSE(results[0].reservation);
    EXPECT_FALSE(results[0].error);
    EXPECT_FALSE(results[1].interrupted);
    EXPECT_EQ(results[1].reservation, other);
    EXPECT_FALSE(results[2].interrupted);
    EXPECT_FALSE(results[2].reservation);
    EXPECT_FALSE(results[2].error);

    EXPECT_THROW_CASE((void)store().reserve(attemptRequest("task-1")), Failure::alreadyReserved);
    EXPECT_THROW_CASE((void)store().reserve(attemptRequest("task-1", "Another prompt")), Failure::alreadyReserved);
    EXPECT_THROW_CASE((void)store().reserveLocal("task-1", "Explain the diff", localContract()),
                      Failure::alreadyReserved);
    EXPECT_EQ(readFile(fileOf("task-1")), "");

    fs::create_hard_link(fileOf("task-1"), sandbox.work() / "second");
    EXPECT_THROW_CASE((void)store().read("task-1"), Failure::corruptJournal);
    EXPECT_THROW_CASE((void)store().reserve(attemptRequest("task-1")), Failure::corruptJournal);
}

// A reservation file far past 8192 bytes (a sparse 3 GiB file) is corrupt from its size alone,
// before anything is read, on read and on reservation, and is left as it was.
TEST_F(AttemptStoreTest, HugeReservationFileIsRefusedBeforeReading) {
    (void)store().reserve(attemptRequest("other"));
    writeFile(fileOf("task-1"), "");
    ASSERT_EQ(::truncate(fileOf("task-1").c_str(), off_t{3} << 30), 0);
    EXPECT_THROW_CASE((void)store().read("task-1"), Failure::corruptJournal);
    EXPECT_THROW_CASE((void)store().reserve(attemptRequest("task-1")), Failure::corruptJournal);
    EXPECT_EQ(fs::file_size(fileOf("task-1")), std::uintmax_t{3} << 30);
}

// A reservation, once it holds the lock, removes the temporaries killed writers left (regular
// files of the user named exactly ".native-studio-attempt-<H>.tmp"); readers remove nothing,
// and a reservation still linked to its own temporary (a writer killed between linking and
// removing it) reads as the complete reservation it is.
TEST_F(AttemptStoreTest, WritersRemoveLeftoverTemporaries) {
    const auto temporaryOf = [&](const std::string& taskID) {
        return root() / (".native-studio-attempt-" + sha256Hex(taskID) + ".tmp");
    };
    const auto first = store().reserve(attemptRequest("task-1"));
    fs::create_hard_link(fileOf("task-1"), temporaryOf("task-1"));
    writeFile(temporaryOf("task-2"), "{\"attemptID\"");
    std::string upperHex = sha256Hex(std::string_view("task-4"));
    for (auto& c : upperHex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path upperCase = root() / (".native-studio-attempt-" + upperHex + ".tmp");
    writeFile(upperCase, "kept");
    test::makeDirectory(temporaryOf("task-3"));

    EXPECT_EQ(store().read("task-1"), first);
    EXPECT_EQ(fs::hard_link_count(fileOf("task-1")), 2u);
    EXPECT_TRUE(fs::exists(temporaryOf("task-2")));

    const auto second = store().reserve(attemptRequest("task-2"));
    EXPECT_FALSE(fs::exists(temporaryOf("task-1")));
    EXPECT_FALSE(fs::exists(temporaryOf("task-2")));
    EXPECT_EQ(fs::hard_link_count(fileOf("task-1")), 1u);
    EXPECT_EQ(store().read("task-1"), first);
    EXPECT_EQ(store().read("task-2"), second);
    EXPECT_EQ(readFile(upperCase), "kept");
    EXPECT_TRUE(fs::is_directory(temporaryOf("task-3")));
    // Something that is not a regular file under a task's temporary name blocks only that task.
    EXPECT_THROW_CASE((void)store().reserve(attemptRequest("task-3")), Failure::unsafeFilesystem);
    EXPECT_FALSE(fs::exists(fileOf("task-3")));
}

// A reservation killed at any of its system calls leaves its task unreserved or reserved by
// its complete record: read never reports a corrupt store, the next reservation of the task
// gets the matching answer, and afterwards nothing but the lock and reservations is left.
TEST_F(AttemptStoreTest, KilledReservationLeavesNoneOrComplete) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)store().reserve(attemptRequest("warm-up"));
    bool sawReserved = false;
    bool sawUnreserved = false;
    int round = 0;
    std::string taskID;
    const int kills = test::forEachKilledCall(
        [&] { taskID = "killed-" + std::to_string(++round); }, [&] { (void)store().reserve(attemptRequest(taskID)); },
        [&] {
            const auto request = attemptRequest(taskID);
            std::optional<NativeStudioAttemptReservation> stored;
            ASSERT_NO_THROW(stored = store().read(taskID));
            if (stored) {
                sawReserved = true;
                EXPECT_EQ(stored->requestSHA256, sha256Hex(PlatformJSON::compactSorted(request.toJSON())));
                EXPECT_THROW_CASE((void)store().reserve(request), Failure::alreadyReserved);
            } else {
                sawUnreserved = true;
                EXPECT_FALSE(fs::exists(fileOf(taskID)));
                EXPECT_NO_THROW((void)store().reserve(request));
            }
            for (const auto& name : attemptFolderNames(root())) {
                EXPECT_TRUE(name == ".native-studio-attempt.lock" || name.starts_with("native-studio-attempt-"))
                    << name;
            }
        });
    EXPECT_GT(kills, 0);
    EXPECT_TRUE(sawReserved);
    EXPECT_TRUE(sawUnreserved);
}

// Task IDs, prompts and request fields the store refuses before touching the disk.
TEST_F(AttemptStoreTest, InvalidRequestsAreRefused) {
    EXPECT_NO_THROW((void)store().reserve(attemptRequest(std::string(1024, 'a'))));
    EXPECT_NO_THROW((void)store().reserve(attemptRequest("prompt-max", std::string(32768, 'p'))));
    EXPECT_NO_THROW((void)store().reserve(attemptRequest("작업 1/2 ..")));
    const auto before = attemptFolderNames(root());

    auto withField = [](std::function<void(NativeTaskExecutionRequest&)> change) {
        auto r = attemptRequest("task-x");
        change(r);
        return r;
    };
    const std::vector<std::pair<const char*, NativeTaskExecutionRequest>> rows{
        {"1025-byte ID", attemptRequest(std::string(1025, 'a'))},
        {"empty ID", attemptRequest("")},
        {"tab in ID", attemptRequest("task\t1")},
        {"zero-width space in ID", attemptRequest("task\u200b1")},
        {"invalid UTF-8 ID", attemptRequest("task\xff")},
        {"empty prompt", attemptRequest("task-x", "")},
        {"32769-byte prompt", attemptRequest("task-x", std::string(32769, 'p'))},
        {"correlation ID differs", withField([](auto& r) { r.correlationID = "other"; })},
        {"idempotency key differs", withField([](auto& r) { r.idempotencyKey = "other"; })},
        {"no authority mode", withField([](auto& r) { r.authorityMode.reset(); })},
    };
    for (const auto& [label, request] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)store().reserve(request), Failure::invalidRequest);
    }
    for (const auto* id : {"", "task\t1", "task\u200b1"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW_CASE((void)store().read(id), Failure::invalidRequest);
    }
    EXPECT_EQ(attemptFolderNames(root()), before);
}

// Every failing system call during a reservation gives a typed error; the task then is
// either unreserved (no file) or reserved by a complete, valid file, and once the next
// reservation has held the lock nothing else is left.
TEST_F(AttemptStoreTest, ReserveFaultsKeepAtMostOneCompleteFile) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)store().reserve(attemptRequest("warm-up"));
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        ASSERT_LT(nth, 200);
        const std::string taskID = "task-" + std::to_string(nth);
        const auto request = attemptRequest(taskID);
        bool fired = false;
        try {
            fault::Scope scope(nth, EIO);
            (void)store().reserve(request);
            fired = fault::fired(); // only the final unlock may fail unnoticed: closing releases it
        } catch (const Error<Failure>&) {
            fired = true;
        }
        if (!fired) break;
        if (fs::exists(fileOf(taskID))) {
            const auto stored = store().read(taskID);
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->requestSHA256, sha256Hex(PlatformJSON::compactSorted(request.toJSON())));
            EXPECT_THROW_CASE((void)store().reserve(request), Failure::alreadyReserved);
        } else {
            EXPECT_NO_THROW((void)store().reserve(request));
        }
        // Once the next reservation held the lock, nothing but the lock and reservations is left.
        const auto names = attemptFolderNames(root());
        EXPECT_LE(names.size(), static_cast<std::size_t>(nth + 2)); // lock, warm-up, earlier runs, this one
        for (const auto& name : names) {
            EXPECT_TRUE(name == ".native-studio-attempt.lock" || name.starts_with("native-studio-attempt-")) << name;
        }
    }
}

// Every failing system call during a read gives a typed error and changes nothing.
TEST_F(AttemptStoreTest, ReadFaultsChangeNothing) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto record = store().reserve(attemptRequest());
    const std::string before = readFile(fileOf("task-1"));
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        ASSERT_LT(nth, 100);
        std::optional<NativeStudioAttemptReservation> result;
        bool fired = false;
        try {
            fault::Scope scope(nth, EIO);
            result = store().read("task-1");
            fired = fault::fired();
        } catch (const Error<Failure>&) {
            fired = true;
        }
        EXPECT_EQ(readFile(fileOf("task-1")), before);
        if (!fired) {
            EXPECT_EQ(result, record);
            break;
        }
    }
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

// Reading many ids at once gives, per id, what reading it alone gives or throws.
TEST_F(AttemptStoreTest, BatchReadEqualsSingleReads) {
    EXPECT_TRUE(store().read(std::vector<std::string>{"task-1"}).front().reservation == std::nullopt);
    const auto first = store().reserve(attemptRequest("task-1"));
    (void)store().reserve(attemptRequest("task-3"));
    writeFile(fileOf("task-3"), "{}");

    const std::vector<std::string> ids{"task-1", "task-2", "", "task-3"};
    const auto results = store().read(ids);
    ASSERT_EQ(results.size(), ids.size());
    EXPECT_EQ(results[0].reservation, first);
    EXPECT_FALSE(results[0].error);
    EXPECT_EQ(results[1].reservation, std::nullopt);
    EXPECT_FALSE(results[1].error);
    for (const std::size_t index : {std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(ids[index]);
        ASSERT_TRUE(results[index].error);
        std::string batch;
        std::string single;
        try {
            std::rethrow_exception(results[index].error);
        } catch (const std::exception& error) {
            batch = error.what();
        }
        try {
            (void)store().read(ids[index]);
        } catch (const std::exception& error) {
            single = error.what();
        }
        EXPECT_EQ(batch, single);
        EXPECT_FALSE(batch.empty());
    }
}

} // namespace
} // namespace tavrix
