/*
 * Turns a skills folder setting into catalog sources. Each route ends in sourcesFor, which works
 * from its arguments alone; defaultSourcesWith supplies $HOME, the resources and the data root at
 * call time. Threads other than the GUI thread get the folder through a mutex-guarded copy, so
 * they never touch the settings object.
 */
#include "app/settings/TavrixSkillSources.hpp"

#include "app/settings/TavrixModelSettingsManager.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"

#include <QObject>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrix::TavrixSkillSources {

namespace {

// Expands a leading "~" only when it stands alone or before a slash: with home "/home/a",
// "~/skills" gives "/home/a/skills", while "~bob/skills" comes back unchanged.
std::string homeExpanded(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    if (path.starts_with("~/")) return (std::filesystem::path(home) / path.substr(2)).native();
    return path;
}

// The default sources with this skills folder: $HOME, the resources and the data root are read now.
Sources defaultSourcesWith(const std::string& skillsDirPath) {
    const auto environment = processEnvironment();
    const auto home = environment.find("HOME");
    return sourcesFor(skillsDirPath, home == environment.end() ? std::string() : home->second,
                      NativeSkillCatalog::applicationResources(), NativeRuntimeDataRoot::tavrixRoot(environment));
}

} // namespace

Sources sourcesFor(const std::string& skillsDirPath, const std::string& home,
                   const std::optional<std::filesystem::path>& resources, const std::filesystem::path& dataRoot) {
    const auto expanded = homeExpanded(skillsDirPath, home);
    std::optional<std::filesystem::path> configured;
    // An empty path stays nullopt rather than becoming an empty path; "~" with no HOME also ends
    // here as no configured folder.
    if (!expanded.empty()) configured = std::filesystem::path(expanded);
    return NativeSkillCatalog::sources(resources, dataRoot, configured);
}

Sources defaultSources() {
    return defaultSourcesWith(TavrixModelSettingsManager::shared().skillsDirPath().toStdString());
}

// Call on the GUI thread with a non-null context, since connect fails without one and the folder
// would keep its first value.
Provider anyThreadSources(QObject* context) {
    struct Folder {
        std::mutex lock;
        std::string path;
    };
    // Shared by the settings connection and every copy of the returned function, so it lives until
    // the last of them is gone.
    const auto folder = std::make_shared<Folder>();
    const auto copy = [folder] {
        auto path = TavrixModelSettingsManager::shared().skillsDirPath().toStdString();
        const std::lock_guard held(folder->lock);
        folder->path = std::move(path);
    };
    // The signal reports only later changes, so the first value has to be copied here.
    copy();
    QObject::connect(&TavrixModelSettingsManager::shared(), &TavrixModelSettingsManager::changed, context, copy);
    return [folder] {
        std::string path;
        {
            // Held just long enough to copy the string; building the sources afterwards does not
            // make a settings change wait.
            const std::lock_guard held(folder->lock);
            path = folder->path;
        }
        return defaultSourcesWith(path);
    };
}

} // namespace tavrix::TavrixSkillSources
