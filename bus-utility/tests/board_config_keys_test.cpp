// The configuration dialog shown and typed into as a person does: a click into a byte field,
// Ctrl+A, the new value, then Enter or Esc while the field still holds the focus.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <optional>

#include "board_fixture.h"
#include "bus-utility/ui/korvane_dlg.h"

namespace korvane::test {
namespace {

class ConfigKeys : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setEnv("FAKE_TQ500_CARDS", "3:C101");
    tq500_.emplace("TQ500.Dll");
    tq500_->clear();
  }
  void TearDown() override {
    main_.reset();  // closes the board while the fake is loaded
    tq500_.reset();
    BoardTest::TearDown();
  }
  CKorvaneDlg& main() {
    if (!main_) main_ = std::make_unique<CKorvaneDlg>();
    return *main_;
  }

  // Runs Board Configuration with the dialog shown and active; `act` gives it the keys.
  void configure(std::function<void(CConfigDlg&)> act) {
    prompter.modalScripts.push_back(onConfigDialog([act](CConfigDlg& d) {
      d.show();
      d.activateWindow();
      if (!QTest::qWaitForWindowActive(&d)) ADD_FAILURE() << "the dialog never became active";
      act(d);
      d.hide();
    }));
    main().OnBoardConfiguration();
  }

  // The card's port enabled with the mouse, the field clicked and its text replaced by keys.
  static void typeInto(CConfigDlg& d, int field, const char* text) {
    if (!d.portChecks[0]->isChecked()) QTest::mouseClick(d.portChecks[0], Qt::LeftButton);
    if (field >= CConfigDlg::kBt0) {  // the BT fields take keys only at "User Define"
      d.baudCombo->setCurrentIndex(0);
      d.OnBaudChange();
    }
    QLineEdit* edit = d.fieldEdits[field];
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QString::fromLatin1(text));
  }
  // A key to the dialog's focused control (the dialog itself when none holds the focus).
  static void press(CConfigDlg& d, Qt::Key key) {
    QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, key);
  }

  std::optional<FakeLibrary> tq500_;
  std::unique_ptr<CKorvaneDlg> main_;
};

struct TypedField {
  int field;
  const char* typed;
  const char* config;  // the record the card is configured with
  int pane;            // the status pane that shows the value
  const char* paneText;
  const char* shown;  // the field's text when the dialog opens again
};

constexpr int kAcc = CConfigDlg::kAcc0, kAcm = CConfigDlg::kAcm0;
constexpr int kBt0 = CConfigDlg::kBt0, kBt1 = CConfigDlg::kBt1;

void PrintTo(const TypedField& c, std::ostream* os) {
  *os << "field " << c.field << " " << c.typed;
}

class EnterInAField : public ConfigKeys, public ::testing::WithParamInterface<TypedField> {};

// Enter presses OK while the field keeps the focus: the value typed there is the one configured.
TEST_P(EnterInAField, ConfiguresTheTypedValue) {
  const TypedField& c = GetParam();
  configure([&](CConfigDlg& d) {
    typeInto(d, c.field, c.typed);
    ASSERT_EQ(QApplication::focusWidget(), d.fieldEdits[c.field]);
    tq500_->clear();
    press(d, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  });
  EXPECT_EQ(prompter.transcript().toStdString(), "Information|Configure OK !\n");
  EXPECT_EQ(tq500_->log(), std::string("TQ500_ActiveBoard(3)\nTQ500_Init(3,1)\nTQ500_Config(3,1,") +
                               c.config + ")\n");
  EXPECT_EQ(main().statusPanes[c.pane]->text().toStdString(), c.paneText);

  QString reopened;
  configure([&](CConfigDlg& d) {
    reopened = d.fieldEdits[c.field]->text();
    press(d, Qt::Key_Escape);  // nothing changed: the board opens again without a question
  });
  EXPECT_EQ(reopened.toStdString(), c.shown);
  EXPECT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(state().boardOpen, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryByteField, EnterInAField,
    ::testing::Values(
        TypedField{kAcc, "22", "{code=00000022,mask=FFFFFFFF,baud=4,bt0=00,bt1=00}", 3,
                   "ACC Code : 22,00,00,00", "22"},
        TypedField{kAcc + 1, "5a", "{code=00005A00,mask=FFFFFFFF,baud=4,bt0=00,bt1=00}", 3,
                   "ACC Code : 00,5A,00,00", "5A"},
        TypedField{kAcc + 2, "7", "{code=00070000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00}", 3,
                   "ACC Code : 00,00,07,00", "07"},
        TypedField{kAcc + 3, "-1", "{code=FF000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00}", 3,
                   "ACC Code : 00,00,00,FF", "FF"},
        TypedField{kAcm, "0", "{code=00000000,mask=FFFFFF00,baud=4,bt0=00,bt1=00}", 4,
                   "ACC Mask : 00,FF,FF,FF", "00"},
        TypedField{kAcm + 1, "E0", "{code=00000000,mask=FFFFE0FF,baud=4,bt0=00,bt1=00}", 4,
                   "ACC Mask : FF,E0,FF,FF", "E0"},
        TypedField{kAcm + 2, "G1", "{code=00000000,mask=FF00FFFF,baud=4,bt0=00,bt1=00}", 4,
                   "ACC Mask : FF,FF,00,FF", "00"},
        TypedField{kAcm + 3, "3c", "{code=00000000,mask=3CFFFFFF,baud=4,bt0=00,bt1=00}", 4,
                   "ACC Mask : FF,FF,FF,3C", "3C"},
        TypedField{kBt0, "3", "{code=00000000,mask=FFFFFFFF,baud=0,bt0=03,bt1=00}", 2,
                   "User Define: 03,00", "03"},
        TypedField{kBt1, "1c", "{code=00000000,mask=FFFFFFFF,baud=0,bt0=00,bt1=1C}", 2,
                   "User Define: 00,1C", "1C"}),
    [](const auto& info) { return "Field" + std::to_string(info.param.field); });

// Esc with a changed value still in its field asks before it drops it, as for any other change;
// No keeps the dialog and the value, and Enter then configures it.
TEST_F(ConfigKeys, EscAfterTypingAsksAndNoKeepsTheTypedValue) {
  configure([](CConfigDlg& d) {
    QTest::mouseClick(d.portChecks[0], Qt::LeftButton);
    press(d, Qt::Key_Return);
  });
  ASSERT_EQ(state().boardOpen, 1);
  prompter.messages.clear();
  prompter.answers = {IDNO, IDYES};
  configure([&](CConfigDlg& d) {
    typeInto(d, CConfigDlg::kAcc0, "22");
    press(d, Qt::Key_Escape);
    EXPECT_EQ(prompter.transcript().toStdString(), "Information|Exit without save?\n");
    EXPECT_EQ(d.fieldEdits[CConfigDlg::kAcc0]->text().toStdString(), "22");
    tq500_->clear();
    press(d, Qt::Key_Return);
  });
  EXPECT_EQ(prompter.transcript().toStdString(),
            "Information|Exit without save?\nInformation|Configure OK !\n");
  EXPECT_NE(tq500_->log().find("TQ500_Config(3,1,{code=00000022,"), std::string::npos)
      << tq500_->log();

  // Yes drops it: the board opens again as it was.
  prompter.messages.clear();
  prompter.answers = {IDYES};
  configure([&](CConfigDlg& d) {
    typeInto(d, CConfigDlg::kAcc0, "33");
    tq500_->clear();
    press(d, Qt::Key_Escape);
  });
  EXPECT_EQ(prompter.transcript().toStdString(), "Information|Exit without save?\n");
  EXPECT_NE(tq500_->log().find("TQ500_Config(3,1,{code=00000022,"), std::string::npos)
      << tq500_->log();
  EXPECT_EQ(main().statusPanes[3]->text().toStdString(), "ACC Code : 22,00,00,00");
}

}  // namespace
}  // namespace korvane::test
