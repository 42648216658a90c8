/*
 * Installs the Korean translator on the running application, reads the texts of real dialog
 * buttons, then takes it off and repeats the attempt with a folder that holds no catalogue.
 */
#include "app/shell/TavrixQtTranslations.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace tavrix::TavrixQtTranslationsTests {
namespace {

class TavrixQtTranslationsTest : public test::SandboxTest {};

// Once installed, Qt's standard buttons read in Korean; without the catalogue they stay as Qt
// made them and nothing is installed.
TEST_F(TavrixQtTranslationsTest, StandardButtonsSpeakKorean) {
    struct Row {
        QDialogButtonBox::StandardButton button;
        const char* text;
    };
    auto* translator = TavrixQtTranslations::install(*qApp);
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n (scripts/packages.txt) is not installed";
    {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        for (const Row row : {Row{QDialogButtonBox::Ok, "확인"}, Row{QDialogButtonBox::Cancel, "취소"},
                              Row{QDialogButtonBox::Save, "저장"}}) {
            SCOPED_TRACE(row.text);
            // Qt can mark a keyboard mnemonic with "&" inside a button's text, so the sign is
            // removed before the comparison.
            EXPECT_EQ(box.button(row.button)->text().remove(QLatin1Char('&')).toStdString(), row.text);
        }
    }
    // The translator has to be off the application before the second half: left installed, it
    // would still supply "취소" where `plain` expects "Cancel". The test owns the returned object,
    // hence the delete.
    QCoreApplication::removeTranslator(translator);
    delete translator;

    EXPECT_EQ(TavrixQtTranslations::install(*qApp, QString::fromStdString(sandbox.work().string())), nullptr);
    QDialogButtonBox plain(QDialogButtonBox::Cancel);
    EXPECT_EQ(plain.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Cancel"));
}

} // namespace
} // namespace tavrix::TavrixQtTranslationsTests
