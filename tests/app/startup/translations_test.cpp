// Qt's own texts speak German like the window around them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include "app/startup/application.h"
#include "qt_test_app.h"

namespace talmirone::startup {
namespace {

TEST(QtTranslations, StandardButtonsAreGerman) {
    QApplication& app = test::qt_app<QApplication>();
    ASSERT_TRUE(install_qt_translations(app));
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save | QDialogButtonBox::Open);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
    EXPECT_EQ(box.button(QDialogButtonBox::Save)->text(), "Speichern");
    EXPECT_EQ(box.button(QDialogButtonBox::Open)->text(), "Öffnen");
}

}  // namespace
}  // namespace talmirone::startup
