// The manual transfer's failures, and the chosen-folder primitives' refusals as its cases.
#include "runtime/transfer/NativeManualTransfer.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using NativeManualTransfer::Failure;
namespace Transfer = NativeManualTransfer;

// Each case carries its fixed Korean description as the error's message.
TEST(ManualTransferFailure, CarriesFixedDescriptions) {
    // The texts are compared whole, so a change to one character of a description breaks its row.
    // The table is kept by hand: a new Failure case is covered only once it has a row here.
    const std::pair<Failure, const char*> rows[] = {
        {Failure::invalidRequest, "파일과 서로 겹치지 않는 원본·목적지 폴더를 명시해야 합니다."},
        {Failure::unsafePath, "링크·특수 파일·인증 경로 또는 안전하지 않은 경로는 복사하지 않습니다."},
        {Failure::sizeLimit, "선택 한도는 128개, 파일당 4 MiB, 합계 32 MiB입니다."},
        {Failure::unsupportedMode, "지원하지 않는 저장 범위입니다."},
        {Failure::disabledCategory, "선택한 파일의 범주가 현재 설정에서 꺼져 있습니다."},
        {Failure::sessionConsentRequired, "세션 파일을 읽기 전에 별도 동의가 필요합니다."},
        {Failure::stalePlan, "원본이나 목적지가 바뀌었습니다. 대상을 다시 확인해야 합니다."},
        {Failure::approvalRequired, "표시된 계획의 해시와 일치하는 승인이 필요합니다."},
        {Failure::destinationExists, "이 계획의 복사 묶음이 이미 있습니다. 덮어쓰거나 재실행하지 않았습니다."},
        {Failure::ioFailure, "복사를 마치지 못했습니다. 생성된 묶음이 있다면 검사할 수 있도록 남겼습니다."},
        {Failure::verificationFailed, "복사 결과를 검증하지 못했습니다. 완료로 기록하지 않았습니다."},
        {Failure::invalidBundle, "묶음의 형식·목록·해시가 맞지 않습니다. 내용을 적용하지 않았습니다."},
        {Failure::sensitivityBlocked,
         "민감 표식이 있거나 검사할 수 없는 파일은 내보내지 않습니다. 선택 범위를 다시 확인하세요."},
    };
    for (const auto& [failure, text] : rows) {
        SCOPED_TRACE(std::string(tavrixCaseName(failure)));
        EXPECT_EQ(Transfer::description(failure), text);
        // A raised error has to carry the same text that description gives for its case, so the
        // two cannot drift apart.
        EXPECT_THROW_MESSAGE(Transfer::raise(failure), failure, text);
    }
}

// Every refusal of the chosen-folder primitives reaches the transfer as one of its own cases.
TEST(ManualTransferFailure, TakesTheChosenFolderRefusals) {
    // The mapping loses detail on purpose of the check: missing, link, specialFile and secondLink
    // all arrive as unsafePath, so a caller of the transfer cannot tell an absent folder from a
    // linked one.
    const std::pair<ChosenFolderError, Failure> rows[] = {
        {ChosenFolderError::unsafePath, Failure::unsafePath},
        {ChosenFolderError::missing, Failure::unsafePath},
        {ChosenFolderError::link, Failure::unsafePath},
        {ChosenFolderError::specialFile, Failure::unsafePath},
        {ChosenFolderError::secondLink, Failure::unsafePath},
        {ChosenFolderError::invalidRequest, Failure::invalidRequest},
        {ChosenFolderError::tooLarge, Failure::sizeLimit},
        {ChosenFolderError::changed, Failure::stalePlan},
        {ChosenFolderError::io, Failure::ioFailure},
    };
    for (const auto& [refusal, failure] : rows) {
        SCOPED_TRACE(std::string(tavrixCaseName(refusal)));
        EXPECT_EQ(Transfer::failureOf(refusal), failure);
    }
}

class ManualTransferPrimitivesTest : public test::SandboxTest {};

// The transfer's own opener and reader refuse with the transfer's case and text.
TEST_F(ManualTransferPrimitivesTest, RefuseWithTheTransfersCases) {
    const fs::path work = sandbox.work();
    test::makeDirectory(work / "folder");
    test::writeFile(work / "folder" / "file", "12345");
    // The target is relative and resolves beside the link, to a folder that opens without trouble
    // further down. The refusal of work/link is therefore about the link itself.
    fs::create_symlink("folder", work / "link");

    EXPECT_THROW_MESSAGE(std::ignore = Transfer::openDirectory(work / "missing"), Failure::unsafePath,
                         std::string(Transfer::description(Failure::unsafePath)));
    EXPECT_THROW_CASE(std::ignore = Transfer::openDirectory(work / "link"), Failure::unsafePath);
    // This check takes the text alone, with no folder to resolve it against, so the leading ".."
    // is enough for a refusal.
    EXPECT_THROW_CASE(Transfer::validateRelative("../file"), Failure::unsafePath);
    // The descriptor stays open until the test ends, and the calls below name the file relative to
    // it.
    const UniqueFd folder = Transfer::openDirectory(work / "folder");
    // The file holds 5 bytes against a limit of 4, one byte too many.
    EXPECT_THROW_CASE(std::ignore = Transfer::readSelected("file", folder.get(), 4), Failure::sizeLimit);
    // The limit of 10 admits the 5-byte file, but the range {2, 8} reaches past its last byte. A
    // file too short for its range counts as changed, not as too large.
    EXPECT_THROW_CASE(std::ignore = Transfer::readSelected("file", folder.get(), 10, Transfer::ByteRange{2, 8}),
                      Failure::stalePlan);
    // The name is already taken, and writeNew refuses it instead of replacing the file. The read
    // that follows shows the first content untouched.
    EXPECT_THROW_CASE(Transfer::writeNew(asBytes("again"), "file", folder.get()), Failure::ioFailure);
    EXPECT_EQ(Transfer::readSelected("file", folder.get(), 10).bytes, toBytes("12345"));
}

} // namespace
} // namespace tavrix
