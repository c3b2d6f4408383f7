// The main dialog with a board open and the configuration dialog as a user sees them: every
// control inside its window and the edit row's texts not cut. With KORVANE_SCREENSHOT_DIR set
// the windows are also saved there as PNG files to look at.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QThread>

#include "board_fixture.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"

namespace korvane::test {
namespace {

void save(QWidget& w, const char* name) {
  const QPixmap shot = w.grab();
  EXPECT_FALSE(shot.isNull());
  if (const char* dir = std::getenv("KORVANE_SCREENSHOT_DIR")) {
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/" + name + ".png"));
  }
}

// Children that are shown lie inside the window.
void expectInside(QWidget& w) {
  for (QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisibleTo(&w)) continue;
    EXPECT_TRUE(w.rect().contains(child->geometry()))
        << child->metaObject()->className() << " " << child->objectName().toStdString();
  }
}

// The combo box's text area holds the whole text.
bool showsWhole(QComboBox* combo, const QString& text) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, combo);
  return QFontMetrics(combo->font()).horizontalAdvance(text) <= field.width();
}

class Screens : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setEnv("FAKE_KBX_MODELS", "C400");
    setEnv("FAKE_TQ500_CARDS", "3:C101");
  }
};

TEST_F(Screens, ConfigurationDialog) {
  CConfigDlg d;
  d.portChecks[0]->click();
  d.portChecks[2]->click();
  d.show();
  QCoreApplication::processEvents();
  expectInside(d);
  EXPECT_TRUE(showsWhole(d.baudCombo, "     1000K     "));
  EXPECT_TRUE(showsWhole(d.boardCombo, "Board No. 0 : VARN-KBX400"));
  save(d, "configuration");
}

TEST_F(Screens, MainDialogWithABoardOpen) {
  FakeLibrary kbx("VARNKBX.Dll");
  prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) {
    d.portChecks[0]->click();
    d.portChecks[1]->click();
    d.okButton->click();
  }));
  CKorvaneDlg dlg;
  state().openConfigOnFirstPaint = 0;  // opened here instead of by the first repaint
  dlg.OnBoardConfiguration();
  ASSERT_EQ(state().boardOpen, 1) << prompter.transcript().toStdString();
  CanPacket frame{};
  frame.id = 0x123;
  frame.dlc = 3;
  frame.data[0] = 0x11;
  frame.data[1] = 0x22;
  frame.data[2] = 0x33;
  for (int i = 0; i < 5; ++i) {
    frame.timeStamp = 1000000000ull * (i + 1);
    kbx.pushFrame(0, 1, frame);
  }
  dlg.modeCombo->setCurrentIndex(0);
  dlg.idEdit->setText("123");
  dlg.show();
  for (int i = 0; i < 200 && dlg.grids[0]->TextMatrix(5, 0).isEmpty(); ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  dlg.grids[0]->flushChanges();
  QCoreApplication::processEvents();
  expectInside(dlg);
  EXPECT_TRUE(showsWhole(dlg.modeCombo, "11-bit ID"));
  EXPECT_TRUE(showsWhole(dlg.modeCombo, "29-bit ID"));
  EXPECT_TRUE(showsWhole(dlg.rtrCombo, "Yes"));
  EXPECT_TRUE(showsWhole(dlg.dlenCombo, " 8"));
  save(dlg, "main");
}

}  // namespace
}  // namespace korvane::test
