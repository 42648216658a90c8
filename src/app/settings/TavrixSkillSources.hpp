#pragma once
// Where the application finds skills, as skill catalog sources: the application's resources,
// <data root>/skills and the folder set in the model settings ("~" and "~/…" taken from $HOME;
// empty: none). The skill vault lists them; the Studio's agent workflows check a bound skill
// against them. Reads the settings and the process environment; writes nothing.

#include "runtime/skill/NativeSkillCatalog.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace tavrix::TavrixSkillSources {

using Sources = std::vector<NativeSkillCatalog::Source>;
using Provider = std::function<Sources()>;

// The sources now, with the model settings' skills folder. GUI thread (it reads the settings).
[[nodiscard]] Sources defaultSources();
// defaultSources for callers on any thread: the skills folder is copied from the settings now and
// on every change of them (on `context`'s thread, the GUI thread), and the rest is read where the
// function is called. The function outlives `context` with the last copy.
[[nodiscard]] Provider anyThreadSources(QObject* context);
// The same from given values (defaultSources reads them from the settings and the process).
[[nodiscard]] Sources sourcesFor(const std::string& skillsDirPath, const std::string& home,
                                 const std::optional<std::filesystem::path>& resources,
                                 const std::filesystem::path& dataRoot);

} // namespace tavrix::TavrixSkillSources
