#pragma once
// What the tests of the session bridge's two-call steps share: the case name of any error a step
// may throw, the folder's names and bytes, filling a folder with records, and another process
// holding the folder's lock.

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeDeliveryReplacement.hpp"
#include "runtime/bridge/NativeHandoffPublication.hpp"
#include "runtime/bridge/NativeHandoffReservation.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHandoffOutput.hpp"
#include "runtime/host/NativeHostContextPayload.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tavrix::test {

// The case name of a typed error of a session-bridge step or of what it calls, "" for anything else.
inline std::string bridgeFailureCase(const std::exception_ptr& error) {
    const auto name = [](const auto& e) { return std::string(tavrixCaseName(e.code())); };
    try {
        std::rethrow_exception(error);
    } catch (const Error<NativeHandoffPublication::Failure>& e) {
        return name(e);
    } catch (const Error<NativeHandoffReservation::Failure>& e) {
        return name(e);
    } catch (const Error<NativeHandoffOutput::Failure>& e) {
        return name(e);
    } catch (const Error<NativeDeliveryReplacement::Failure>& e) {
        return name(e);
    } catch (const Error<ExclusivePublication::Failure>& e) {
        return name(e);
    } catch (const Error<NativeSessionBrokerSnapshot::Failure>& e) {
        return name(e);
    } catch (const Error<ChosenFolderError>& e) {
        return name(e);
    } catch (const Error<NativeTaskHandoff::Failure>& e) {
        return name(e);
    } catch (const Error<NativeSessionObservation::Failure>& e) {
        return name(e);
    } catch (const Error<NativeBrokerRecordIndex::Invalid>& e) {
        return name(e);
    } catch (const Error<NativeBrokerJSON::Invalid>& e) {
        return name(e);
    } catch (const Error<NativeHostContextPayload::Failure>& e) {
        return name(e);
    } catch (...) {
        return "";
    }
}

// The case name of what `statement` throws, "" when it throws something untyped, "none" when it returns.
template <class Statement>
std::string bridgeCaseOf(Statement&& statement) {
    try {
        statement();
    } catch (...) {
        return bridgeFailureCase(std::current_exception());
    }
    return "none";
}

inline std::set<std::string> folderNames(const std::filesystem::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        result.insert(entry.path().filename());
    return result;
}

// File name -> bytes of every file in the folder.
inline std::map<std::string, std::string> folderBytes(const std::filesystem::path& folder) {
    std::map<std::string, std::string> result;
    for (const std::string& name : folderNames(folder))
        result.emplace(name, readFile(folder / name));
    return result;
}

// The ".pending-" names of the folder.
inline std::set<std::string> pendingNames(const std::filesystem::path& folder) {
    std::set<std::string> result;
    for (const std::string& name : folderNames(folder)) {
        if (ExclusivePublication::isPendingName(name)) result.insert(name);
    }
    return result;
}

// Sets the modification time of `file` this many seconds back.
inline void ageFile(const std::filesystem::path& file, int seconds) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    (void)::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Removes every file of the folder that `kept` does not name.
inline void removeAllBut(const std::filesystem::path& folder, const std::set<std::string>& kept) {
    for (const std::string& name : folderNames(folder)) {
        if (!kept.contains(name)) std::filesystem::remove(folder / name);
    }
}

// Observations of other sessions until the folder holds `count` records.
inline void fillWithObservations(SessionBridgeRepository& repo, int count) {
    for (int i = static_cast<int>(folderNames(repo.receipts()).size()); i < count; ++i) {
        (void)repo.writeObservation(SessionBridgeRepository::selector(i),
                                    repo.observation("gemini", "AfterAgent", sha256Hex(std::to_string(i))));
    }
}

} // namespace tavrix::test
