#pragma once
// The settings window's agent dictionary page: the dictionary's three counts, its core verbs and
// intent routes, the merged entries (term and status) and the count per status; the drift switch,
// which shows semanticDriftDetectionActive and hands a click to the hub's operation instead of
// the property; the definition box with "검사" and its result line; the legacy file's path with
// "미리 보기"; and the dictionary's result line. Controls are named "settings.agentDictionary." +
// the hub property or operation they stand for. GUI thread only.

#include "app/settings/SettingsSection.hpp"

namespace tavrix {

class AgentDictionarySettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    explicit AgentDictionarySettingsSection(TavrixSettingsHubManager& hub, QWidget* parent = nullptr);
};

} // namespace tavrix
