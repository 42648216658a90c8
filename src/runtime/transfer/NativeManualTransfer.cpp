/*
 * Puts the manual transfer's own failure cases in front of the ChosenFolder file primitives. Each
 * file operation passes its arguments unchanged to the ChosenFolder function of the same name,
 * inside `translated`. A ChosenFolderError thrown there goes through `failureOf` to a Failure and
 * through `raise` to a new exception carrying the Korean sentence from `description`. Nothing is
 * kept between calls.
 */
#include "runtime/transfer/NativeManualTransfer.hpp"

#include <utility>

namespace tavrix::NativeManualTransfer {

namespace {

// Runs one primitive and turns its refusal into the transfer's case.
template <class Step>
decltype(auto) translated(Step&& step) {
    // Only Error<ChosenFolderError> is caught; any other exception, such as std::bad_alloc,
    // reaches the caller unchanged.
    try {
        // With decltype(auto) the step's exact return type is kept, void included, so the same
        // wrapper serves the validators and the readers.
        return std::forward<Step>(step)();
    } catch (const Error<ChosenFolderError>& failure) {
        // `raise` always throws, so this path needs no return value.
        raise(failureOf(failure.code()));
    }
}

} // namespace

// The views point at string literals and stay valid for the whole run.
std::string_view description(Failure failure) noexcept {
    switch (failure) {
    case Failure::invalidRequest:
        return "파일과 서로 겹치지 않는 원본·목적지 폴더를 명시해야 합니다.";
    case Failure::unsafePath:
        return "링크·특수 파일·인증 경로 또는 안전하지 않은 경로는 복사하지 않습니다.";
    case Failure::sizeLimit:
        // These limits are plain text, so changing a limit means editing this sentence too.
        return "선택 한도는 128개, 파일당 4 MiB, 합계 32 MiB입니다.";
    case Failure::unsupportedMode:
        return "지원하지 않는 저장 범위입니다.";
    case Failure::disabledCategory:
        return "선택한 파일의 범주가 현재 설정에서 꺼져 있습니다.";
    case Failure::sessionConsentRequired:
        return "세션 파일을 읽기 전에 별도 동의가 필요합니다.";
    case Failure::stalePlan:
        return "원본이나 목적지가 바뀌었습니다. 대상을 다시 확인해야 합니다.";
    case Failure::approvalRequired:
        return "표시된 계획의 해시와 일치하는 승인이 필요합니다.";
    case Failure::destinationExists:
        return "이 계획의 복사 묶음이 이미 있습니다. 덮어쓰거나 재실행하지 않았습니다.";
    case Failure::ioFailure:
        return "복사를 마치지 못했습니다. 생성된 묶음이 있다면 검사할 수 있도록 남겼습니다.";
    case Failure::verificationFailed:
        return "복사 결과를 검증하지 못했습니다. 완료로 기록하지 않았습니다.";
    case Failure::invalidBundle:
        return "묶음의 형식·목록·해시가 맞지 않습니다. 내용을 적용하지 않았습니다.";
    case Failure::sensitivityBlocked:
        return "민감 표식이 있거나 검사할 수 없는 파일은 내보내지 않습니다. 선택 범위를 다시 확인하세요.";
    }
    // Reached only by a value that matches none of the cases; the message is then empty.
    return {};
}

void raise(Failure failure) { throw Error<Failure>(failure, std::string(description(failure))); }

// Several causes share one result, so the original cause is lost: `missing` and `link` both become
// `unsafePath` and give the same sentence.
Failure failureOf(ChosenFolderError failure) noexcept {
    switch (failure) {
    case ChosenFolderError::unsafePath:
    case ChosenFolderError::missing:
    case ChosenFolderError::link:
    case ChosenFolderError::specialFile:
    case ChosenFolderError::secondLink:
        return Failure::unsafePath;
    case ChosenFolderError::invalidRequest:
        return Failure::invalidRequest;
    case ChosenFolderError::tooLarge:
        return Failure::sizeLimit;
    case ChosenFolderError::changed:
        return Failure::stalePlan;
    case ChosenFolderError::io:
        // Leaves the switch to share the final return, which also covers a value outside the
        // listed cases.
        break;
    }
    return Failure::ioFailure;
}

Identity identity(int descriptor) {
    return translated([&] { return ChosenFolder::identity(descriptor); });
}

void validateRoot(const std::filesystem::path& root) {
    translated([&] { ChosenFolder::validateRoot(root); });
}

void validateRelative(std::string_view relativePath) {
    translated([&] { ChosenFolder::validateRelative(relativePath); });
}

UniqueFd openDirectory(const std::filesystem::path& root) {
    return translated([&] { return ChosenFolder::openDirectory(root); });
}

SelectedFile readSelected(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                          std::optional<ByteRange> selectedRange, const std::optional<Identity>& expectedIdentity) {
    // Capturing by reference is sound because `translated` runs the lambda before this function
    // returns.
    return translated([&] {
        return ChosenFolder::readSelected(relativePath, directory, maximumBytes, selectedRange, expectedIdentity);
    });
}

Identity readSelectedInto(std::string_view relativePath, int directory, std::int64_t maximumBytes, Bytes& bytes) {
    return translated([&] { return ChosenFolder::readSelectedInto(relativePath, directory, maximumBytes, bytes); });
}

bool readSelectedAgain(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                       const Identity& earlierIdentity, ByteView earlierBytes) {
    // A false result is returned as it is; only a thrown ChosenFolderError turns into a Failure.
    return translated([&] {
        return ChosenFolder::readSelectedAgain(relativePath, directory, maximumBytes, earlierIdentity, earlierBytes);
    });
}

void writeNew(ByteView bytes, const std::string& name, int directory) {
    translated([&] { ChosenFolder::writeNew(bytes, name, directory); });
}

bool isWithin(int directory, const Identity& ancestor) {
    return translated([&] { return ChosenFolder::isWithin(directory, ancestor); });
}

} // namespace tavrix::NativeManualTransfer
