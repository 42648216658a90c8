#include "studio/TavrixConnotationEngine.hpp"

#include <QCoreApplication>

namespace tavrix {

TavrixConnotationEngine& TavrixConnotationEngine::shared() {
    static auto* engine = [] {
        auto* made = new TavrixConnotationEngine;
        if (auto* app = QCoreApplication::instance()) made->setParent(app);
        return made;
    }();
    return *engine;
}

void TavrixConnotationEngine::scanTextAndExtractAll(const std::string&, const std::string&) {
    // Without a dictionary store there is nothing to look up.
}

} // namespace tavrix
