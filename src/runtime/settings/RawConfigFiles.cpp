#include "runtime/settings/RawConfigFiles.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/hostconfig/NativeHostConfigurationFormat.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"

#include <cerrno>
#include <exception>
#include <sys/stat.h>

namespace tavrix::RawConfigFiles {

namespace fs = std::filesystem;

fs::path extraCodexConfig(std::string_view configured, const fs::path& hostHome) {
    if (!configured.empty()) return fs::path(configured);
    return NativeOutsideToolHomes::projectCodexConfig(hostHome / "workspace");
}

std::vector<Location> locations(const Roots& roots) {
    using File = NativeOutsideToolHomes::File;
    const fs::path extra = roots.testDataRoot
                               ? NativeOutsideToolHomes::projectCodexConfig(*roots.testDataRoot / "workspace")
                               : roots.extraCodexConfig;
    const fs::path routing = roots.testDataRoot
                                 ? *roots.testDataRoot / "workspace/projects/tavrix/state/local-llm-routing.json"
                                 : roots.tavrixDataRoot / "state/local-llm-routing.json";
    // A program's file, or, with its home variable unusable, no file and the sentence saying so.
    const auto tool = [&roots](std::string id, File file) {
        const auto program = NativeOutsideToolHomes::programOf(file);
        if (const auto& unusable = program ? roots.tools.unusable(*program) : std::nullopt) {
            return Location{std::move(id), fs::path(), unusable->sentence()};
        }
        return Location{std::move(id), roots.tools.path(file), std::nullopt};
    };
    return {
        tool("user_codex", File::codexConfig),          {"extend_codex", extra, std::nullopt},
        tool("user_claude", File::claudeSettings),      tool("user_gemini", File::geminiSettings),
        tool("gemini_mcp", File::antigravityMCPConfig), {"tavrix_state", roots.modelSettingsURL, std::nullopt},
        {"local_routing", routing, std::nullopt},
    };
}

Bytes read(const fs::path& file) {
    const std::string name = file.filename().string();
    const Error<NativeJSONSettingError> readError(NativeJSONSettingError::readFailed,
                                                  "설정 파일을 읽을 수 없습니다: " + name);
    const Error<NativeJSONSettingError> tooLarge(NativeJSONSettingError::readFailed,
                                                 NativeJSONSetting::detail::tooLargeMessage(name));
    const auto folder = NativeJSONSetting::detail::openSettingsFolder(file);
    if (!folder) throw readError;
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(folder->name, folder->folder.get(), readError);
        return SecureDirectory::readBounded(fd.get(), NativeJSONSetting::maximumFileBytes, tooLarge, readError);
    } catch (const Error<SecureDirectoryError>&) {
        throw readError; // nothing under the name
    }
}

std::vector<Read> readAll(const std::vector<Location>& locations) {
    std::vector<Read> reads;
    reads.reserve(locations.size());
    for (const auto& location : locations) {
        Read result{location.id, location.file, std::nullopt};
        if (location.unusable) {
            result.unusable = location.unusable;
            reads.push_back(std::move(result));
            continue;
        }
        try {
            Bytes bytes = read(location.file);
            if (unicode::isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
                result.bytes = std::move(bytes);
        } catch (const Error<NativeJSONSettingError>&) {
            // not readable: nothing kept for this file
            struct stat st {};
            result.absent = ::lstat(location.file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
        }
        reads.push_back(std::move(result));
    }
    return reads;
}

NativeJSONSetting::Syntax syntaxOf(std::string_view id) {
    return id == "user_gemini" ? NativeOutsideToolHomes::syntax(NativeOutsideToolHomes::File::geminiSettings)
                               : NativeJSONSetting::Syntax::strict;
}

Save save(std::string_view content, ByteView baseline, const fs::path& file, NativePreservingJSONFile::Folders folders,
          NativeJSONSetting::Syntax syntax) {
    Save result;
    if (syntax == NativeJSONSetting::Syntax::withComments) {
        // As the command-line tool reads the file before it plans a change of it.
        namespace HCT = NativeHostConfigurationTransaction;
        if (const auto fault = HCT::contentFault(HCT::ContentFormat::jsonWithComments, asBytes(content))) {
            result.failure = "JSON 문법 오류: " + std::to_string(fault->line) + "번째 줄 " +
                             std::to_string(fault->column) + "번째 글자 — " + fault->reason;
            return result;
        }
    }
    try {
        NativePreservingJSONFile::writeRawJSON(content, baseline, file, folders, syntax);
    } catch (const Error<NativePreservingJSONFileError>& error) {
        // Every refusal and failure of the writer is told as it is; written, not confirmed too.
        result.failure = error.what();
        if (error.code() == NativePreservingJSONFileError::writtenUnconfirmed) result.written = toBytes(content);
        return result;
    } catch (const Error<AtomicFileWriterError>&) {
        // Failed before the file was replaced: the file is as it was.
        result.failure = "설정 파일을 쓸 수 없습니다: " + file.filename().string();
        return result;
    } catch (const std::exception& error) {
        result.failure = error.what();
        return result;
    }
    try {
        result.readBack = read(file);
    } catch (const Error<NativeJSONSettingError>&) {
        // The file was replaced; only its read-back failed.
        result.failure = NativePreservingJSONFile::writtenUnconfirmed(file.filename().string()).what();
        result.written = toBytes(content);
    }
    return result;
}

} // namespace tavrix::RawConfigFiles
