/*
 * Stores project decisions as JSON lines in one file, and maps the decision types and orient
 * scopes to their fixed texts. Loading runs from load through loadStored to read, which locks the
 * folder, reads and checks the bytes, splits them into lines and decodes each one; load then
 * merges the result with the caller's list. A missing or blank log is seeded through persistAll,
 * while append adds a single line. Readers and writers share no state in memory beyond the root
 * path: the lock on the folder is what keeps them apart, and each operation takes it for itself.
 */
#include "runtime/orient/ProjectDecisionLog.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace fs = std::filesystem;
using DecisionType = ProjectDecisionRecord::DecisionType;
using Errc = ProjectDecisionLogError;

namespace ProjectDecisionTypes {

// These texts are written into the log, so they are a file format as well as labels: after
// changing one, fromRawValue no longer knows the old text and decodeLine skips the lines that
// carry it.
std::string_view rawValue(DecisionType type) noexcept {
    switch (type) {
    case DecisionType::targetState:
        return "목표 상태 (TO-BE)";
    case DecisionType::architecture:
        return "아키텍처";
    case DecisionType::constraint:
        return "제약/멈춤선";
    case DecisionType::valueChoice:
        return "가치 판단";
    }
    return "";
}

std::optional<DecisionType> fromRawValue(std::string_view raw) noexcept {
    // Searches allCases, so a new type has to be added there as well as to the switch; otherwise
    // its records could be written but not read back. The comparison is by bytes: Hangul stored in
    // decomposed form would not match.
    for (const auto type : allCases) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

} // namespace ProjectDecisionTypes

namespace OrientScopes {

// A new scope needs a case here, in label and in icon, plus an entry in allCases. The switches
// have no default, which lets a compiler warn about a forgotten case. The views point at string
// literals and stay valid for the whole run.
std::string_view rawValue(OrientScope scope) noexcept {
    switch (scope) {
    case OrientScope::global:
        return "global";
    case OrientScope::tavrix:
        return "tavrix";
    case OrientScope::visualAuthoring:
        return "visual-authoring";
    case OrientScope::vossel:
        return "vossel";
    case OrientScope::halvo:
        return "halvo";
    case OrientScope::sdk:
        return "sdk";
    }
    return "";
}

std::string_view label(OrientScope scope) noexcept {
    switch (scope) {
    case OrientScope::global:
        return "🌐 전역 Tavrix 환경 (Global Substrate)";
    case OrientScope::tavrix:
        return "📁 Tavrix 데스크톱 런타임";
    case OrientScope::visualAuthoring:
        return "📁 Visual Authoring 엔진";
    case OrientScope::vossel:
        return "📁 Vossel 지식 연합";
    case OrientScope::halvo:
        return "📁 Halvo 파일 스토리지";
    case OrientScope::sdk:
        return "📁 Cross-Platform SDK";
    }
    return "";
}

std::string_view icon(OrientScope scope) noexcept {
    switch (scope) {
    case OrientScope::global:
        return "globe.asia.australia.fill";
    case OrientScope::tavrix:
        return "cpu.fill";
    case OrientScope::visualAuthoring:
        return "paintbrush.fill";
    case OrientScope::vossel:
        return "cylinder.split.1x2.fill";
    case OrientScope::halvo:
        return "externaldrive.fill";
    case OrientScope::sdk:
        return "puzzlepiece.extension.fill";
    }
    return "";
}

} // namespace OrientScopes

std::string tavrixDataPath(std::string_view relative) {
    // `relative` must not begin with a slash: joining an absolute path with operator/ discards the
    // root and yields that path alone.
    return (NativeRuntimeDataRoot::tavrixRoot() / fs::path(std::string(relative))).string();
}

namespace {

constexpr auto lockWait = std::chrono::milliseconds(2000);

// The "state" folder, strictly from "/", locked exclusively.
FileLock lockedFolder(const fs::path& root, bool* missing = nullptr) {
    // The caller must keep the returned lock for as long as it works in the folder. Each call
    // opens its own descriptor, and flock treats separate opens as rivals even within one process,
    // so calling this while already holding the lock would wait out lockWait and end in
    // lockTimeout.
    const auto components = DescriptorWalk::absoluteComponents((root / ProjectDecisionLog::folderName).string());
    if (!components) throw Error<Errc>(Errc::folderUnavailable);
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder) {
        // Tells an absent folder apart from one that is refused, which the error code alone does
        // not. errno is read here, before building the exception could change it. On the other
        // failures the flag stays as the caller set it.
        if (missing != nullptr) *missing = errno == ENOENT;
        throw Error<Errc>(Errc::folderUnavailable);
    }
    auto lock =
        FileLock::lockWithin(std::move(folder), lockWait, FileLock::Mode::exclusive, std::chrono::milliseconds(5));
    if (!lock) throw Error<Errc>(Errc::lockTimeout);
    return std::move(*lock);
}

// The log's temporaries, the names its sweep removes.
constexpr TemporaryPrefix projectDecisionLogTemporaries{ProjectDecisionLog::temporaryPrefix,
                                                        ProjectDecisionLog::temporarySuffix};

// Nothing when the log does not exist; throws the read cases otherwise.
std::optional<std::string> readText(int folder) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes a
    // symbolic link fail with ELOOP, which becomes notRegularFile below.
    UniqueFd file(sys::openat(folder, ProjectDecisionLog::fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) throw Error<Errc>(Errc::notRegularFile);
        throw Error<Errc>(Errc::readFailed);
    }
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) throw Error<Errc>(Errc::readFailed);
    // Still needed after a successful open, because a directory opens with O_RDONLY and a FIFO
    // with O_NONBLOCK. Asking the descriptor and not the name means the file examined is the one
    // that is read.
    if (!S_ISREG(st.st_mode)) throw Error<Errc>(Errc::notRegularFile);
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), Errc::notRegularFile);
    const auto bytes =
        SecureDirectory::readBounded(file.get(), ProjectDecisionLog::maximumBytes, Errc::tooLarge, Errc::readFailed);
    std::string text(bytes.begin(), bytes.end());
    if (!unicode::isValidUtf8(text)) throw Error<Errc>(Errc::notText);
    return text;
}

// Calls `line` for every piece between line breaks (U+000A-U+000D, U+0085, U+2028, U+2029).
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    // `start` is the first byte of the current piece and `i` the scan position. Working on bytes
    // is sound because readText has already validated the UTF-8: U+0085 is C2 85, U+2028 and
    // U+2029 are E2 80 A8 and E2 80 A9, and no continuation byte can be mistaken for a lead byte
    // or a control character.
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (byte >= 0x0A && byte <= 0x0D) {
            breakLength = 1;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        // Each break ends a piece by itself, so "a\r\nb" gives "a", an empty piece and "b"; the
        // visitor has to cope with empty pieces.
        visit(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    // Passes on a last line that has no break after it. Text that ends in a break yields no extra
    // empty piece.
    if (start < text.size()) visit(text.substr(start));
}

} // namespace

const std::vector<ProjectDecisionRecord>& ProjectDecisionLog::builtInRecords() {
    // Built once, on the first call, and never destroyed before program exit, so the returned
    // reference can be kept.
    static const std::vector<ProjectDecisionRecord> records{
        {"DEC-20260916-01", "2026-09-16 05:15", "공통 UI 패턴 컴포넌트(StudioCommonPatterns) 전면 일원화",
         "화면마다 분기된 마스터-디테일 및 상황 카드를 단일 모듈로 통일",
         "인지 부하 최소화 및 '동일 기능 = 동일 구현' 헌법 준수", DecisionType::architecture, "Must #16 (공통 모듈화)"},
        {"DEC-20260916-02", "2026-09-16 04:30", "보관함(Ledger Hub) 3대 탭(스킬, 백서, 원장) 일원화",
         "산만했던 7개 서브 메뉴를 핵심 3대 지식 축으로 단일화", "1장면 1주동사 달성 및 2단 분할 브라우징 가독성 확보",
         DecisionType::valueChoice, "Rule 13A-1 (상황 목적 적합 연출)"},
        {"DEC-20260915-01", "2026-09-15 19:40", "나침반 상황 설정기(AS-IS ➔ TO-BE ➔ GAP) 신설",
         "정적 텍스트를 탈피하고 대화창으로 원클릭 디스패치 가능한 인터랙티브 폼 안착",
         "작업 시작 전 문제 정의 3요소 사전 고정 의무화", DecisionType::targetState,
         "DPE Axiom 0 (목적 지향 문제해결)"},
    };
    return records;
}

std::string ProjectDecisionLog::encodeLine(const ProjectDecisionRecord& record) {
    for (const auto* field : {&record.decisionId, &record.timestamp, &record.title, &record.contextSummary,
                              &record.rationale, &record.alignedMust}) {
        // Checked before the object is built, so bad text surfaces as encodingFailed, the case
        // persistAll catches to leave out one record. decisionType is not in the list because its
        // text comes from the table in rawValue.
        if (!unicode::isValidUtf8(*field)) throw Error<Errc>(Errc::encodingFailed);
    }
    const nlohmann::json object{{"decisionId", record.decisionId},
                                {"timestamp", record.timestamp},
                                {"title", record.title},
                                {"contextSummary", record.contextSummary},
                                {"rationale", record.rationale},
                                {"decisionType", std::string(ProjectDecisionTypes::rawValue(record.decisionType))},
                                {"alignedMust", record.alignedMust}};
    auto line = PlatformJSON::compactSorted(object);
    line.push_back('\n');
    return line;
}

std::optional<ProjectDecisionRecord> ProjectDecisionLog::decodeLine(std::string_view line) {
    try {
        StrictJSONReader reader(line, maximumDepth);
        if (reader.peek() != StrictJSONReader::Kind::object) return std::nullopt;
        reader.beginObject();
        ProjectDecisionRecord record;
        std::string type;
        // One bit for each required member, so keys may come in any order. All seven add up to 1 +
        // 2 + 4 + 8 + 16 + 32 + 64 = 127; a line without alignedMust stops at 63 and is rejected.
        unsigned seen = 0;
        while (const auto key = reader.nextKey()) {
            std::string* target = nullptr;
            unsigned bit = 0;
            if (*key == "decisionId") {
                target = &record.decisionId, bit = 1;
            } else if (*key == "timestamp") {
                target = &record.timestamp, bit = 2;
            } else if (*key == "title") {
                target = &record.title, bit = 4;
            } else if (*key == "contextSummary") {
                target = &record.contextSummary, bit = 8;
            } else if (*key == "rationale") {
                target = &record.rationale, bit = 16;
            } else if (*key == "decisionType") {
                target = &type, bit = 32;
            } else if (*key == "alignedMust") {
                target = &record.alignedMust, bit = 64;
            }
            if (target == nullptr) {
                (void)reader.value();
                continue;
            }
            if (reader.peek() != StrictJSONReader::Kind::string) return std::nullopt;
            reader.readString(*target);
            seen |= bit;
        }
        reader.finish();
        if (seen != 127) return std::nullopt;
        // The type is collected as text and translated only after the loop, so an unknown type
        // rejects the whole line and the default targetState is never returned in its place.
        const auto decoded = ProjectDecisionTypes::fromRawValue(type);
        if (!decoded) return std::nullopt;
        record.decisionType = *decoded;
        return record;
    } catch (const Error<StrictJSONReaderError>&) {
        return std::nullopt;
    }
}

std::vector<ProjectDecisionRecord> ProjectDecisionLog::merge(std::vector<ProjectDecisionRecord> loaded,
                                                             const std::vector<ProjectDecisionRecord>& current) {
    std::set<std::string> ids;
    for (const auto& record : loaded)
        ids.insert(record.decisionId);
    for (const auto& record : current) {
        // The insert both tests and records the id, so a repeat inside `current` is dropped as
        // well: loaded A, B with current B, C, C gives A, B, C. On a shared id the loaded record
        // wins.
        if (ids.insert(record.decisionId).second) loaded.push_back(record);
    }
    return loaded;
}

ProjectDecisionLog::ProjectDecisionLog(fs::path dataRoot) : root_(std::move(dataRoot)) {}

fs::path ProjectDecisionLog::path() const { return root_ / folderName / fileName; }

ProjectDecisionLog::Contents ProjectDecisionLog::read() const {
    bool missing = false;
    // Optional so that the lock can be created inside the try block and still be held until the
    // function returns; the sweep and the read both depend on it.
    std::optional<FileLock> folder;
    try {
        folder.emplace(lockedFolder(root_, &missing));
    } catch (const Error<Errc>&) {
        if (missing) return {};
        throw;
    }
    // Temporaries exist only under the lock: any found now were left by a killed writer.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder->fd(), projectDecisionLogTemporaries);
    const auto text = readText(folder->fd());
    if (!text) return {};
    Contents contents;
    contents.exists = true;
    forEachLine(*text, [&](std::string_view line) {
        if (unicode::isBlank(line)) return;
        // Set before decoding, so a log whose lines all fail still counts as having content.
        // loadStored relies on this to leave such a log alone instead of writing the seed over it.
        contents.hasContent = true;
        if (auto record = decodeLine(line)) contents.records.push_back(std::move(*record));
    });
    return contents;
}

std::vector<ProjectDecisionRecord> ProjectDecisionLog::load(const std::vector<ProjectDecisionRecord>& current) const {
    auto stored = loadStored(current);
    // No stored list means the log was unreadable, was blank or missing, or held no decodable
    // line; in each case the caller's list is the answer.
    return stored ? merge(std::move(*stored), current) : current;
}

std::optional<std::vector<ProjectDecisionRecord>>
ProjectDecisionLog::loadStored(const std::vector<ProjectDecisionRecord>& seed) const {
    Contents contents;
    try {
        contents = read();
    } catch (const Error<Errc>&) {
        return std::nullopt; // unreadable: shown from memory, the stored bytes untouched
    }
    // One decodable record is enough to use the log, even if other lines were skipped.
    if (!contents.records.empty()) return std::move(contents.records);
    if (!contents.hasContent) {
        try {
            persistAll(seed);
        } catch (const Error<Errc>&) {
            // Without a "state" folder (or a writable one) the page goes on from memory.
            noteDroppedError("decision log seed");
        }
    }
    return std::nullopt;
}

void ProjectDecisionLog::persistAll(const std::vector<ProjectDecisionRecord>& records) const {
    std::string text;
    for (const auto& record : records) {
        try {
            text += encodeLine(record);
        } catch (const Error<Errc>&) {
            // A record that cannot be encoded is left out; the others are written.
            noteDroppedError("decision log encode");
        }
    }
    // Measured before the lock is taken, so an oversized list is refused without waiting or
    // touching the folder. A text of exactly maximumBytes passes.
    if (text.size() > maximumBytes) throw Error<Errc>(Errc::tooLarge);
    const auto folder = lockedFolder(root_);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW describes a link itself and not its target, so a link fails the S_ISREG
    // test below. Only ENOENT counts as absent; after another failure it is unknown what stands
    // there, and nothing is written.
    const bool exists = sys::fstatat(folder.fd(), fileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) throw Error<Errc>(Errc::writeFailed);
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())) {
        throw Error<Errc>(Errc::notRegularFile);
    }
    try {
        AtomicFileWriter writer(folder.fd(), projectDecisionLogTemporaries, fileName);
        writer.write(asBytes(text));
        // An existing log is replaced, whereas a new one is published without overwriting. For the
        // new file the order matters: its bytes are flushed before the name appears, and the
        // folder afterwards so that the name lasts too.
        if (exists) {
            writer.commit();
        } else {
            writer.sync();
            writer.publishNew();
            writer.flushFolder();
        }
    } catch (const Error<AtomicFileWriterError>&) {
        throw Error<Errc>(Errc::writeFailed);
    }
}

void ProjectDecisionLog::append(const ProjectDecisionRecord& record) const {
    // Encoded before locking, so a record with invalid text fails without the folder being opened.
    const auto line = encodeLine(record);
    const auto folder = lockedFolder(root_);
    try {
        (void)LineFileAppend::append(folder.fd(), fileName, line, maximumBytes);
        return;
    } catch (const Error<LineFileAppendError>& failure) {
        switch (failure.code()) {
        case LineFileAppendError::missing:
            // The only case that goes on: it leaves the switch for the creation below, with the
            // folder lock still held. The other cases throw, so an existing log that was refused
            // is never replaced by a new file.
            break;
        case LineFileAppendError::notRegularFile:
        case LineFileAppendError::notSoleOwned:
            throw Error<Errc>(Errc::notRegularFile);
        case LineFileAppendError::tooLarge:
            throw Error<Errc>(Errc::tooLarge);
        case LineFileAppendError::writeFailed:
            throw Error<Errc>(Errc::writeFailed);
        }
    }
    // The append that enforces the limit did not take place, so the single line is measured here
    // before it becomes the whole file.
    if (line.size() > maximumBytes) throw Error<Errc>(Errc::tooLarge);
    // No log yet: the line appears as the whole new file or not at all.
    try {
        AtomicFileWriter writer(folder.fd(), projectDecisionLogTemporaries, fileName);
        writer.write(asBytes(line));
        writer.sync();
        writer.publishNew();
        writer.flushFolder();
    } catch (const Error<AtomicFileWriterError>&) {
        throw Error<Errc>(Errc::writeFailed);
    }
}

} // namespace tavrix
