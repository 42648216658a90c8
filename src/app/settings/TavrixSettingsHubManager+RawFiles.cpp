// The raw configuration file editor of the settings hub: the seven files, their reads with a
// baseline each, and the save of a JSON one followed by a reload of every section.
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "runtime/settings/RawConfigFiles.hpp"

#include <algorithm>

#ifndef TAVRIX_EXTRA_CODEX_CONFIG
#define TAVRIX_EXTRA_CODEX_CONFIG ""
#endif

namespace tavrix {

namespace {

const QString readOnlyFeedback =
    QStringLiteral("❌ TOML 원문은 읽기 전용입니다. 개별 모델 설정 편집기를 사용해 주세요.");
const QString noBaselineFeedback = QStringLiteral("❌ 저장 기준이 없습니다. 파일을 다시 읽어 주세요.");
const QString unreadableFeedback = QStringLiteral("❌ 설정 파일을 읽지 못했습니다. 이전 편집 기준을 폐기했습니다.");

QString settingsHubManagerRawFilesPathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A program's file as its row names it: the usual place below the home as "~/…", a place the
// program's own home variable chose as the path itself, an unusable variable as "$CODEX_HOME/…".
struct NamedFile {
    QString title;
    QString path;
};
NamedFile namedFile(const QString& program, const NativeOutsideToolHomes& tools, NativeOutsideToolHomes::File file) {
    const QString shown = QString::fromStdString(tools.shown(file));
    return {program + QStringLiteral(" (") + shown + QStringLiteral(")"), shown};
}

QString utf8Text(const Bytes& bytes) {
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

TavrixSettingsHubManager::ConfigFiles TavrixSettingsHubManager::initialConfigFiles() const {
    // The build's setting, or the workspace's Codex file below the host home.
    const QString extraCodex = settingsHubManagerRawFilesPathText(
        RawConfigFiles::extraCodexConfig(TAVRIX_EXTRA_CODEX_CONFIG, locations_.hostHomeURL));
    using File = NativeOutsideToolHomes::File;
    const auto& tools = locations_.outsideTools;
    const NamedFile codex = namedFile(QStringLiteral("OpenAI Codex"), tools, File::codexConfig);
    const NamedFile claude = namedFile(QStringLiteral("Claude Code"), tools, File::claudeSettings);
    const NamedFile gemini = namedFile(QStringLiteral("Gemini CLI"), tools, File::geminiSettings);
    const NamedFile antigravity = namedFile(QStringLiteral("Antigravity MCP"), tools, File::antigravityMCPConfig);
    return {
        {QStringLiteral("user_codex"), codex.title, codex.path, QStringLiteral("TOML")},
        {QStringLiteral("extend_codex"), QStringLiteral("작업 공간 Codex (%1)").arg(extraCodex), extraCodex,
         QStringLiteral("TOML")},
        {QStringLiteral("user_claude"), claude.title, claude.path, QStringLiteral("JSON")},
        {QStringLiteral("user_gemini"), gemini.title, gemini.path, QStringLiteral("JSON")},
        {QStringLiteral("gemini_mcp"), antigravity.title, antigravity.path, QStringLiteral("JSON")},
        {QStringLiteral("tavrix_state"), QStringLiteral("Tavrix 앱 모델 상태"),
         QStringLiteral("앱 데이터 경로에서 확인"), QStringLiteral("JSON")},
        {QStringLiteral("local_routing"), QStringLiteral("로컬 모델 라우팅"), QStringLiteral("앱 데이터 경로에서 확인"),
         QStringLiteral("JSON")},
    };
}

std::vector<RawConfigFiles::Location> TavrixSettingsHubManager::rawFileLocations() const {
    RawConfigFiles::Roots roots;
    roots.hostHome = locations_.hostHomeURL;
    roots.tools = locations_.outsideTools;
    roots.modelSettingsURL = locations_.modelSettingsURL;
    roots.tavrixDataRoot = locations_.tavrixDataRoot;
    roots.extraCodexConfig = RawConfigFiles::extraCodexConfig(TAVRIX_EXTRA_CODEX_CONFIG, locations_.hostHomeURL);
    roots.testDataRoot = TavrixRuntimeIsolation::testDataRoot();
    return RawConfigFiles::locations(roots);
}

void TavrixSettingsHubManager::loadAllRawFiles() {
    std::vector<RawConfigFiles::Location> locations = rawFileLocations();
    runFileOperation(
        QStringLiteral("loadAllRawFiles"),
        [locations = std::move(locations)](WorkerState&) { return RawConfigFiles::readAll(locations); },
        [this](std::vector<RawConfigFiles::Read> reads) {
            setRawFileSaveFeedback(std::nullopt);
            // The seven rows again, each with the path it was read from.
            ConfigFiles files = initialConfigFiles();
            TextMap contents;
            std::map<QString, Bytes> baselines;
            bool selectedUnreadable = false;
            std::optional<QString> selectedAbsent;
            std::optional<QString> selectedUnusable;
            for (auto& read : reads) {
                const QString id = QString::fromStdString(read.id);
                if (read.unusable) {
                    // No file: the row keeps the variable's name, the selected one says why.
                    if (id == selectedConfigFileId()) selectedUnusable = QString::fromStdString(*read.unusable);
                    continue;
                }
                for (auto& row : files) {
                    if (row.id == id) row.path = settingsHubManagerRawFilesPathText(read.file);
                }
                if (!read.bytes) {
                    if (id == selectedConfigFileId()) {
                        if (read.absent) {
                            selectedAbsent = settingsHubManagerRawFilesPathText(read.file);
                        } else {
                            selectedUnreadable = true;
                        }
                    }
                    continue;
                }
                contents.insert(id, utf8Text(*read.bytes));
                baselines[id] = std::move(*read.bytes);
            }
            setAvailableConfigFiles(std::move(files));
            rawFileBaselines_ = std::move(baselines);
            setRawConfigFileContents(std::move(contents));
            if (selectedUnreadable) setRawFileSaveFeedback(unreadableFeedback);
            if (selectedAbsent) setRawFileSaveFeedback(QStringLiteral("아직 이 파일이 없습니다: ") + *selectedAbsent);
            if (selectedUnusable) setRawFileSaveFeedback(QStringLiteral("❌ ") + *selectedUnusable);
        });
}

void TavrixSettingsHubManager::saveRawFile(const QString& id, const QString& content) {
    const auto row = std::find_if(availableConfigFiles().begin(), availableConfigFiles().end(),
                                  [&id](const PhysicalConfigFile& file) { return file.id == id; });
    if (row == availableConfigFiles().end() || row->fileType != QStringLiteral("JSON")) {
        setRawFileSaveFeedback(readOnlyFeedback);
        return;
    }
    std::optional<std::filesystem::path> location;
    for (auto& named : rawFileLocations()) {
        if (QString::fromStdString(named.id) != id) continue;
        if (named.unusable) {
            // Nothing is written through a home variable the program cannot use.
            setRawFileSaveFeedback(QStringLiteral("❌ 저장 실패: ") + QString::fromStdString(*named.unusable));
            return;
        }
        location = std::move(named.file);
    }
    const auto baseline = rawFileBaselines_.find(id);
    if (!location || baseline == rawFileBaselines_.end()) {
        setRawFileSaveFeedback(noBaselineFeedback);
        return;
    }
    // The model settings file is the data root's: saved under the lock its other writers take.
    const auto folders = id == QStringLiteral("tavrix_state") ? NativePreservingJSONFile::Folders::dataRoot
                                                              : NativePreservingJSONFile::Folders::followLinks;
    runFileOperation(
        QStringLiteral("saveRawFile"),
        [file = *location, content = content.toStdString(), baseline = baseline->second, folders,
         syntax = RawConfigFiles::syntaxOf(id.toStdString())](WorkerState&) {
            return RawConfigFiles::save(content, baseline, file, folders, syntax);
        },
        [this, id, fileName = settingsHubManagerRawFilesPathText(location->filename())](RawConfigFiles::Save saved) {
            if (saved.written) {
                // Written, not confirmed by the disk: the file holds these bytes, the sentence says so.
                rawFileBaselines_[id] = std::move(*saved.written);
                setRawFileSaveFeedback(QStringLiteral("⚠️ ") + QString::fromStdString(saved.failure));
                Q_EMIT rawFileSaved(id);
                return;
            }
            if (!saved.readBack) {
                setRawFileSaveFeedback(QStringLiteral("❌ 저장 실패: ") + QString::fromStdString(saved.failure));
                return;
            }
            // The text as it now stands (invalid sequences replaced), against its new bytes.
            TextMap contents = rawConfigFileContents();
            contents.insert(id, utf8Text(*saved.readBack));
            rawFileBaselines_[id] = std::move(*saved.readBack);
            setRawConfigFileContents(std::move(contents));
            loadAllSettings();
            finishRawFileSave(fileName);
            Q_EMIT rawFileSaved(id);
        });
}

void TavrixSettingsHubManager::finishRawFileSave(const QString& fileName) {
    // Queued behind the reloads, so the success line lands after the raw files' load cleared
    // the old one.
    runFileOperation(
        QStringLiteral("finishRawFileSave"), [](WorkerState&) { return true; },
        [this, fileName](bool) {
            // Stays until the next read, save or edit replaces it.
            setRawFileSaveFeedback(QStringLiteral("✓ ") + fileName +
                                   QStringLiteral(" JSON을 백업하고 저장한 뒤 다시 확인했습니다."));
        });
}

} // namespace tavrix
