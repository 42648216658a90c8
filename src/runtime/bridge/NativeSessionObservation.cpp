/*
 * Confirms that one named receipt file is a recent observation of a given host, session and
 * working folder, and returns its details with the identities of file and folder. inspect checks
 * the caller's selection before touching the disk, then reads and judges the record, and
 * afterwards repeats the reading and reopens the folder by path to show that nothing moved
 * meanwhile. The pending marker, which shares its 24 characters with the record name, is looked
 * for before, between and after these steps. revalidate runs the same inspection at a later time
 * and compares the result with the earlier one.
 */
#include "runtime/bridge/NativeSessionObservation.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeSessionObservation {

namespace {

using ChosenFolder::Identity;

// A record and its pending marker are paired by the selector: "event-" + 24 characters + ".json"
// belongs to ".pending-" + the same 24 characters.
constexpr std::string_view recordPrefix = "event-";
constexpr std::string_view recordSuffix = ".json";
constexpr std::string_view pendingPrefix = ".pending-";
constexpr std::size_t selectorLength = 24;

// The hook events each host's records may carry.
const std::map<std::string, std::set<std::string>, std::less<>>& hostEvents() {
    // The transparent std::less<> lets the table be searched with a string_view without building a
    // string. A host missing here is refused by checkSelection.
    static const std::map<std::string, std::set<std::string>, std::less<>> table = {
        {"codex", {"UserPromptSubmit", "Stop"}},
        {"claude", {"UserPromptSubmit", "Stop"}},
        {"gemini", {"BeforeAgent", "AfterAgent"}},
    };
    return table;
}

void require(bool holds, Failure failure) {
    if (!holds) {
        raise(failure);
    }
}

// The empty check is needed because find_first_not_of also returns npos for an empty text.
bool isLowerHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The 24 characters that name the record, once the whole selection is proven well formed.
std::string_view checkSelection(std::string_view fileName, std::string_view hostID, std::string_view sessionSHA256,
                                std::string_view cwdSHA256, double now) {
    // Returns a view into fileName, so the caller's text must outlive it.
    constexpr Failure failure = Failure::invalidSelection;
    // NaN has to be refused here: every comparison with it is false, so it could not be placed in
    // time against observed_at later on.
    require(std::isfinite(now) && now >= 0, failure);
    require(hostEvents().contains(hostID), failure);
    require(isSha256Hex(sessionSHA256), failure);
    require(isSha256Hex(cwdSHA256), failure);
    // The full length, 6 + 24 + 5 = 35, is fixed before the selector is cut out, so the prefix and
    // suffix cannot overlap.
    require(fileName.size() == recordPrefix.size() + selectorLength + recordSuffix.size() &&
                fileName.starts_with(recordPrefix) && fileName.ends_with(recordSuffix),
            failure);
    const std::string_view selector = fileName.substr(recordPrefix.size(), selectorLength);
    // Lowercase hex leaves no room for "/" or "..", so the record name and the marker built from
    // it stay inside the receipt folder.
    require(isLowerHex(selector), failure);
    return selector;
}

// The identity of the receipt folder (opened from "/" without following links), once it is
// owned by us and writable by no one else.
Identity requireOwnedFolder(int folder) {
    struct stat status {};
    // 022 are the write bits of group and others: mode 0755 passes, 0775 does not.
    require(sys::fstat(folder, &status) == 0 && status.st_uid == ::geteuid() && S_ISDIR(status.st_mode) &&
                (status.st_mode & 022) == 0,
            Failure::unsafeReceipt);
    return ChosenFolder::identity(folder);
}

void requireNotPending(int folder, const std::string& marker) {
    struct stat status {};
    // Looks at the name itself without following it, so even a dangling link under the marker's
    // name counts as a pending publication.
    if (sys::fstatat(folder, marker.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        raise(Failure::publicationPending);
    }
    // Absence is proven by ENOENT alone. Any other error leaves it unknown whether a publication
    // is running, so it is refused instead of being taken as "not pending".
    require(errno == ENOENT, Failure::unsafeReceipt);
}

// The status is taken by name before the read and compared with the identity of the file actually
// read, so a file swapped in between ends as selectionChanged.
ChosenFolder::SelectedFile readRecord(int folder, const std::string& fileName) {
    struct stat status {};
    require(sys::fstatat(folder, fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid == ::geteuid() &&
                S_ISREG(status.st_mode) && status.st_nlink == 1,
            Failure::unsafeReceipt);
    ChosenFolder::SelectedFile read = ChosenFolder::readSelected(fileName, folder, maximumRecordBytes);
    require(read.identity == ChosenFolder::identityOf(status), Failure::selectionChanged);
    return read;
}

// at() throws when the key is absent, so this may be called only after checkContent has confirmed
// the keys.
const nlohmann::json* member(const nlohmann::json& record, const char* key) { return &record.at(key); }

bool isText(const nlohmann::json* value, std::string_view expected) {
    return value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The record's event and "observed_at", once its content is what the host and sessions named.
std::pair<std::string, double> checkContent(const Bytes& bytes, std::string_view hostID, std::string_view sessionSHA256,
                                            std::string_view cwdSHA256) {
    // The content has to repeat what the caller selected, so a well-formed record of another
    // session or folder fails just like a malformed one.
    constexpr Failure failure = Failure::invalidObservation;
    nlohmann::json record;
    try {
        NativeJSONSetting::validateObject(bytes);
        record = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception&) { // the readers' own errors say nothing more to the caller
        raise(failure);
    }
    static constexpr const char* keys[] = {"schema",     "host",        "event",       "session_sha256",
                                           "cwd_sha256", "observed_at", "auth_status", "source_claim_untrusted"};
    // Eight members here, together with the loop finding each of the eight keys, means there is no
    // extra key either.
    require(record.is_object() && record.size() == std::size(keys), failure);
    for (const char* key : keys) {
        require(record.contains(key), failure);
    }
    require(isText(member(record, "schema"), schema), failure);
    require(isText(member(record, "host"), hostID), failure);
    const nlohmann::json* event = member(record, "event");
    // The find is dereferenced without a test for end(), which relies on checkSelection having
    // accepted hostID first. The event must fit its host: "Stop" passes for "codex" but not for
    // "gemini".
    require(event->is_string() && hostEvents().find(hostID)->second.contains(event->get_ref<const std::string&>()),
            failure);
    require(isText(member(record, "session_sha256"), sessionSHA256), failure);
    require(isText(member(record, "cwd_sha256"), cwdSHA256), failure);
    require(isText(member(record, "auth_status"), "unverified"), failure);
    const nlohmann::json* untrusted = member(record, "source_claim_untrusted");
    // The record must carry the boolean true; a missing flag, false or the text "true" is refused.
    require(untrusted->is_boolean() && untrusted->get<bool>(), failure);
    const nlohmann::json* observedAt = member(record, "observed_at");
    require(observedAt->is_number(), failure);
    const double seconds = observedAt->get<double>();
    require(std::isfinite(seconds) && seconds >= 0, failure);
    return {event->get<std::string>(), seconds};
}

} // namespace

std::string_view description(Failure failure) noexcept {
    switch (failure) {
    case Failure::invalidSelection:
        return "기록 파일과 호스트·세션·작업 폴더 해시를 정확히 지정해야 합니다.";
    case Failure::invalidObservation:
        return "선택한 기록의 형식이나 대상이 맞지 않습니다.";
    case Failure::staleObservation:
        return "기록 시간이 미래이거나 허용 시간을 지났습니다. 세션 상태는 미확인입니다.";
    case Failure::selectionChanged:
        return "선택한 기록이나 폴더가 바뀌었습니다. 다시 확인해야 합니다.";
    case Failure::unsafeReceipt:
        return "기록의 경로·소유자·파일 형식을 안전하게 확인할 수 없습니다.";
    case Failure::publicationPending:
        return "선택한 기록의 저장이 진행 중입니다. 완료로 판단하지 않았습니다.";
    }
    // Reached only for a value outside the enumeration; the listed cases return above.
    return {};
}

void raise(Failure failure) { throw Error<Failure>(failure, std::string(description(failure))); }

std::filesystem::path receiptDirectory(const std::filesystem::path& repositoryRoot) {
    return repositoryRoot / receiptFolder;
}

Inspection inspect(const std::filesystem::path& receiptDirectory, std::string_view fileName, std::string_view hostID,
                   std::string_view sessionSHA256, std::string_view cwdSHA256, double now, const AfterRead& afterRead) {
    // Runs before the folder is opened, so a malformed selection is reported as invalidSelection
    // whatever the state of the disk.
    const std::string_view selector = checkSelection(fileName, hostID, sessionSHA256, cwdSHA256, now);
    const std::string name(fileName);
    const std::string marker = std::string(pendingPrefix).append(selector);

    const UniqueFd folder = ChosenFolder::openDirectory(receiptDirectory);
    const Identity directoryIdentity = requireOwnedFolder(folder.get());
    // Checked before the read, so that a record still being published is reported as pending
    // rather than as missing or malformed.
    requireNotPending(folder.get(), marker);
    const ChosenFolder::SelectedFile first = readRecord(folder.get(), name);
    auto [event, observedAt] = checkContent(first.bytes, hostID, sessionSHA256, cwdSHA256);
    // An observation from the future is as stale as one that is too old; an age of exactly
    // maximumAgeSeconds still passes.
    require(observedAt <= now && now - observedAt <= maximumAgeSeconds, Failure::staleObservation);

    if (afterRead) {
        afterRead();
    }

    // A publication may have started since the first check, so the marker is looked for again
    // before the second read.
    requireNotPending(folder.get(), marker);
    const ChosenFolder::SelectedFile second = readRecord(folder.get(), name);
    // Equal bytes are not enough: a file replaced by an identical copy has another identity and is
    // refused too.
    require(second.identity == first.identity && second.bytes == first.bytes, Failure::selectionChanged);
    {
        // The open descriptor would still show the old folder after a rename, so the path is
        // opened again and must lead to the same device and inode.
        const UniqueFd again = ChosenFolder::openDirectory(receiptDirectory);
        const Identity reopened = requireOwnedFolder(again.get());
        require(reopened.device == directoryIdentity.device && reopened.inode == directoryIdentity.inode,
                Failure::selectionChanged);
    }
    // Last on purpose: it covers a publication that began during the second read or the reopening.
    requireNotPending(folder.get(), marker);

    Inspection inspection;
    inspection.fileName = name;
    inspection.hostID = std::string(hostID);
    inspection.event = std::move(event);
    inspection.sessionSHA256 = std::string(sessionSHA256);
    inspection.cwdSHA256 = std::string(cwdSHA256);
    // The first reading's bytes stand for both, since the second was required to equal them. The
    // hash covers the raw file, whitespace included.
    inspection.receiptSHA256 = sha256Hex(ByteView(first.bytes));
    inspection.observedAt = observedAt;
    inspection.inspectedAt = now;
    inspection.receiptDirectory = receiptDirectory;
    inspection.directoryIdentity = directoryIdentity;
    inspection.fileIdentity = second.identity;
    return inspection;
}

// Takes the selection from the earlier result but judges age by the new now, so an unchanged
// record can still fail as staleObservation. The event and the observation time need no comparison
// of their own, because the digest of the file covers them.
Inspection revalidate(const Inspection& earlier, double now) {
    Inspection current = inspect(earlier.receiptDirectory, earlier.fileName, earlier.hostID, earlier.sessionSHA256,
                                 earlier.cwdSHA256, now);
    require(current.directoryIdentity.device == earlier.directoryIdentity.device &&
                current.directoryIdentity.inode == earlier.directoryIdentity.inode &&
                current.fileIdentity == earlier.fileIdentity && current.receiptSHA256 == earlier.receiptSHA256,
            Failure::selectionChanged);
    return current;
}

} // namespace tavrix::NativeSessionObservation
