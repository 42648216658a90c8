#pragma once
// Presses Return and Enter in every field a person can type or tick in (line edits, check and
// radio boxes, combo and spin boxes, text editors) that `window` shows, the way a person finishing
// an entry would, and reports every push button that was pressed meanwhile. A dialog's default
// button, or an auto-default one it picked, shows up here.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tavrix::test {

// The fields of `window` a person can reach: shown and enabled.
inline std::vector<QPointer<QWidget>> returnProbeFields(QWidget& window) {
    std::vector<QPointer<QWidget>> fields;
    for (auto* widget : window.findChildren<QWidget*>()) {
        const bool field = qobject_cast<QLineEdit*>(widget) || qobject_cast<QCheckBox*>(widget) ||
                           qobject_cast<QRadioButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                           qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                           qobject_cast<QTextEdit*>(widget);
        if (field && widget->isVisibleTo(&window) && widget->isEnabled()) fields.emplace_back(widget);
    }
    return fields;
}

// The texts of the push buttons pressed while Return and Enter went to every field in turn; the
// number of fields reached is stored in `reached`.
inline QStringList returnProbePressed(QWidget& window, int* reached = nullptr) {
    QStringList pressed;
    std::vector<QMetaObject::Connection> connections;
    for (auto* button : window.findChildren<QPushButton*>()) {
        connections.push_back(QObject::connect(button, &QAbstractButton::clicked, [&pressed, button] {
            pressed << (button->objectName().isEmpty() ? button->text() : button->objectName());
        }));
    }
    const auto fields = returnProbeFields(window);
    if (reached != nullptr) *reached = static_cast<int>(fields.size());
    for (const auto& field : fields) {
        if (!field || !field->isVisibleTo(&window)) continue;
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(field.data(), Qt::Key_Return);
        QCoreApplication::processEvents();
        if (!field) continue;
        QTest::keyClick(field.data(), Qt::Key_Enter, Qt::KeypadModifier);
        QCoreApplication::processEvents();
    }
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    return pressed;
}

// Every regular file under `root` with its bytes, to show that nothing on disk changed.
inline std::map<std::string, std::string> returnProbeTree(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!std::filesystem::exists(root, error)) return files;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[it->path().lexically_relative(root).string()] = bytes.str();
    }
    return files;
}

} // namespace tavrix::test
