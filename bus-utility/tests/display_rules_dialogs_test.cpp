// The Data Format and Software ID Mask dialogs, offscreen: identifier texts, limits, messages,
// deleting, typing into the byte combos, disabled ports and no shown port.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include "bus-utility/core/display_rules.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/data_format_dlg.h"
#include "bus-utility/ui/id_masker_dlg.h"
#include "support/scripted_prompter.h"

namespace korvane {
namespace {

// A 4-port plain board is open with ports 1 and 2 enabled; the page of `shown` is shown.
class RuleDialogs : public ::testing::Test {
 protected:
  void SetUp() override { openBoard(0); }
  void openBoard(int shown) {
    ProgramState& s = state();
    resetToProgramStart(s);
    initForMainDialog(s);
    s.boardTable[0] = {"VARN-KBX400", 0, 4};
    s.kbxBoardCount = 1;
    s.selectedBoard = 0;
    s.boardOpen = 1;
    s.portEnabled = {1, 1, 0, 0, 0, 0, 0, 0};
    s.currentPort = static_cast<uint8_t>(shown);
  }
  static QString cell(const QTableWidget* list, int row, int col) {
    const QTableWidgetItem* item = list->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
  }
  static QStringList rowTexts(const QTableWidget* list, int row) {
    QStringList texts;
    for (int c = 0; c < list->columnCount(); ++c) texts << cell(list, row, c);
    return texts;
  }
  static int selectedRow(const QTableWidget* list) {
    const auto ranges = list->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
  }
  // Adds a rule through the dialog: identifier text and the byte combos' items (0 Hex, 1 Dec, 2 ASCII).
  static void addRule(DataFromat& dlg, const QString& id, std::array<int, 8> items) {
    dlg.idEdit->setText(id);
    for (int i = 0; i < 8; ++i) dlg.byteCombos[i]->setCurrentIndex(items[i]);
    dlg.OnAdd();
  }
  test::ScriptedPrompter prompter_;
};

struct IdCase {
  const char* text;
  uint32_t id;
  const char* shown;
};
const IdCase kIdCases[] = {
    {"7ff", 0x7FF, "7FF"},          {"123456789", 0x12345678, "12345678"},
    {"FFFFFFFF", 0x1FFFFFFF, "1FFFFFFF"}, {"-1", 0x1FFFFFFF, "1FFFFFFF"},
    {"20000000", 0, "0"},           {"xyz", 0, "0"},
    {"", 0, "0"},                   {"  0x1a", 0x1A, "1A"},
};

TEST_F(RuleDialogs, DataFormatIdentifierTexts) {
  for (const IdCase& c : kIdCases) {
    openBoard(0);
    DataFromat dlg;
    addRule(dlg, QString::fromLatin1(c.text), {1, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(state().dataFormats[0].count, 1) << c.text;
    EXPECT_EQ(state().dataFormats[0].id[0], c.id) << c.text;
    EXPECT_EQ(rowTexts(dlg.list, 0),
              QStringList({"1", c.shown, "DEC.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX."}));
  }
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(RuleDialogs, DataFormatRefusals) {
  struct Case {
    const char* id;
    std::array<int, 8> items;
    const char* message;
  } cases[] = {
      {"0x1a", {0, 2, 0, 0, 0, 0, 0, 0}, "ID is exist, please delete it first!"},
      {"1B", {0, 0, 0, 0, 0, 0, 0, 0}, "Default format is hexadecimal"},
  };
  for (const Case& c : cases) {
    openBoard(0);
    DataFromat dlg;
    addRule(dlg, "1A", {1, 0, 0, 0, 0, 0, 0, 0});
    prompter_.messages.clear();
    addRule(dlg, c.id, c.items);
    EXPECT_EQ(prompter_.transcript(), QStringLiteral("Warnning|%1\n").arg(c.message));
    EXPECT_EQ(prompter_.messages.front().icon, MsgIcon::Warning);
    EXPECT_EQ(state().dataFormats[0].count, 1);
    EXPECT_EQ(dlg.list->rowCount(), 1);
  }
}

TEST_F(RuleDialogs, DataFormatTwentyFirstRuleIsRefusedEvenAsDuplicate) {
  DataFromat dlg;
  for (int k = 0; k < 20; ++k) addRule(dlg, QString::number(k, 16), {0, 0, 0, 0, 0, 0, 0, 2});
  ASSERT_EQ(state().dataFormats[0].count, 20);
  EXPECT_TRUE(prompter_.messages.empty());
  addRule(dlg, "5", {0, 0, 0, 0, 0, 0, 0, 2});
  EXPECT_EQ(prompter_.transcript(), "Warnning|The data format list is full !\n");
  EXPECT_EQ(state().dataFormats[0].count, 20);
}

TEST_F(RuleDialogs, DataFormatDeleteSecondOfThreeAndTheOnlyOne) {
  DataFromat dlg;
  addRule(dlg, "100", {1, 0, 0, 0, 0, 0, 0, 0});
  addRule(dlg, "200", {0, 2, 0, 0, 0, 0, 0, 0});
  addRule(dlg, "300", {0, 0, 0, 0, 0, 0, 0, 1});
  dlg.list->selectRow(1);
  dlg.OnDelete();
  const DataFormatTable& t = state().dataFormats[0];
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.id[1], 0x300u);
  EXPECT_EQ(t.format[1][7], static_cast<uint8_t>(ByteFormat::Decimal));
  EXPECT_EQ(t.format[1][1], static_cast<uint8_t>(ByteFormat::Hex));
  ASSERT_EQ(dlg.list->rowCount(), 2);
  EXPECT_EQ(rowTexts(dlg.list, 0),
            QStringList({"1", "100", "DEC.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX."}));
  EXPECT_EQ(rowTexts(dlg.list, 1),
            QStringList({"2", "300", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "HEX.", "DEC."}));
  EXPECT_EQ(selectedRow(dlg.list), 1);

  dlg.list->selectRow(1);
  dlg.OnDelete();
  EXPECT_EQ(selectedRow(dlg.list), 0);  // the new last row
  dlg.OnDelete();
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(dlg.list->rowCount(), 0);
  EXPECT_EQ(selectedRow(dlg.list), -1);
  dlg.OnDelete();  // nothing selected: nothing happens
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(RuleDialogs, DataFormatTypingIntoByteCombos) {
  DataFromat dlg;
  QComboBox* combo = dlg.byteCombos[3];
  // Keys typed over the selected text.
  for (auto [key, shown] : {std::pair{"d", "Dec"}, {"a", "ASCII"}, {"x", "Hex"}, {" ", "Hex"}, {"A", "ASCII"}}) {
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QString::fromLatin1(key));
    EXPECT_EQ(combo->currentText(), QString::fromLatin1(shown)) << key;
    EXPECT_EQ(combo->currentIndex(), combo->findText(QString::fromLatin1(shown)));
  }
  // Whole texts: leading blanks are skipped, only the first eight characters count.
  for (auto [text, shown] : {std::pair{" a", "ASCII"}, {"   d", "Dec"}, {"        d", "Hex"}, {"", "Hex"}}) {
    combo->lineEdit()->setText(QString::fromLatin1(text));
    dlg.OnByteFormatEdit(3);
    EXPECT_EQ(combo->currentText(), QString::fromLatin1(shown)) << text;
  }
}

// A byte combo's text as a person sees it: the caret as '|', the selected text in brackets.
std::string seen(const QLineEdit* edit) {
  QString text = edit->text();
  int caret = edit->cursorPosition();
  if (edit->hasSelectedText()) {
    if (caret == edit->selectionEnd()) caret += 2;  // behind the closing bracket
    text.insert(edit->selectionEnd(), QLatin1Char(']'));
    text.insert(edit->selectionStart(), QLatin1Char('['));
  }
  text.insert(caret, QLatin1Char('|'));
  return text.toStdString();
}

// One key into the focused combo; '\b' is Backspace.
void typeKey(QLineEdit* edit, char key) {
  if (key == '\b') QTest::keyClick(edit, Qt::Key_Backspace);
  else QTest::keyClicks(edit, QString(QLatin1Char(key)));
}

// Keys typed after the whole item, the caret at its end, do not go on spelling it: they are
// dropped. Backspace takes back one character of the item at a time; an empty text is "Hex".
TEST_F(RuleDialogs, DataFormatKeysTypedInARow) {
  DataFromat dlg;
  QLineEdit* edit = dlg.byteCombos[0]->lineEdit();
  edit->deselect();
  edit->end(false);
  ASSERT_EQ(seen(edit), "Hex|");
  const std::pair<char, const char*> steps[] = {
      {' ', "Hex|"},   {'a', "Hex|"},     {'d', "Hex|"},     {'\b', "He|[x]"}, {'x', "Hex|"},
      {'\b', "He|[x]"}, {'\b', "H|[ex]"}, {'\b', "|[Hex]"}, {'\b', "|[Hex]"}, {'a', "A|[SCII]"}};
  for (const auto& [key, shown] : steps) {
    typeKey(edit, key);
    EXPECT_EQ(seen(edit), shown) << "after " << (key == '\b' ? "Backspace" : std::string(1, key));
  }
}

// A person's keys in the shown dialog: the whole text selected with Ctrl+A, then keys one after
// another. The first non-blank key chooses the item; what was typed of the item's text stays in
// front of the caret and only the rest is selected, so the next key goes on spelling it; a key
// that does not is dropped, and Backspace takes back the last one. A pasted text chooses the same
// way.
TEST_F(RuleDialogs, DataFormatKeysTypedByAPerson) {
  DataFromat dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  struct Typing {
    const char* keys;  // '\b' is Backspace
    std::vector<const char*> shown;  // after each key
  };
  const Typing cases[] = {
      {"ASCII", {"A|[SCII]", "AS|[CII]", "ASC|[II]", "ASCI|[I]", "ASCII|"}},
      {"as", {"A|[SCII]", "AS|[CII]"}},
      {"asc", {"A|[SCII]", "AS|[CII]", "ASC|[II]"}},
      {"de", {"D|[ec]", "De|[c]"}},
      {"dec", {"D|[ec]", "De|[c]", "Dec|"}},
      {"hEX", {"H|[ex]", "He|[x]", "Hex|"}},
      {"x", {"|[Hex]"}},
      {" a", {"|[Hex]", "A|[SCII]"}},
      {"ax", {"A|[SCII]", "A|[SCII]"}},
      {"axsc", {"A|[SCII]", "A|[SCII]", "AS|[CII]", "ASC|[II]"}},
      {"da", {"D|[ec]", "D|[ec]"}},
      {"adx", {"A|[SCII]", "A|[SCII]", "A|[SCII]"}},
      {"Ad", {"A|[SCII]", "A|[SCII]"}},
      {"dd", {"D|[ec]", "D|[ec]"}},
      {"a a", {"A|[SCII]", "A|[SCII]", "A|[SCII]"}},
      {"ASCIIx", {"A|[SCII]", "AS|[CII]", "ASC|[II]", "ASCI|[I]", "ASCII|", "ASCII|"}},
      {"dec\b\b\b\ba",
       {"D|[ec]", "De|[c]", "Dec|", "De|[c]", "D|[ec]", "|[Hex]", "|[Hex]", "A|[SCII]"}},
  };
  for (int byte : {0, 5}) {
    QComboBox* combo = dlg.byteCombos[byte];
    QLineEdit* edit = combo->lineEdit();
    dlg.activateWindow();
    edit->setFocus();
    for (const Typing& t : cases) {
      SCOPED_TRACE(std::string(t.keys) + " into byte " + std::to_string(byte));
      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
      for (size_t k = 0; k < t.shown.size(); ++k) {
        typeKey(edit, t.keys[k]);
        EXPECT_EQ(seen(edit), t.shown[k]) << "key " << k;
        EXPECT_EQ(combo->currentIndex(), combo->findText(edit->text())) << "key " << k;
      }
    }
  }
  const std::pair<const char*, const char*> pastes[] = {
      {"decimal", "Dec|"}, {"ascii", "ASCII|"}, {"Hexadecimal", "Hex|"}, {"  dec", "|[Dec]"},
      {"        a", "|[Hex]"}, {"a", "A|[SCII]"}};
  QLineEdit* edit = dlg.byteCombos[2]->lineEdit();
  edit->setFocus();
  for (const auto& [pasted, shown] : pastes) {
    QGuiApplication::clipboard()->setText(QString::fromLatin1(pasted));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(seen(edit), shown) << "pasted \"" << pasted << '"';
  }
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, QStringLiteral("a"));
  QGuiApplication::clipboard()->setText(QStringLiteral("scii and more"));
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(seen(edit), "ASCII|");

  // The picture: "as" typed into byte 1, "ASCII" shown with "CII" selected.
  dlg.byteCombos[1]->lineEdit()->setFocus();
  QTest::keyClick(dlg.byteCombos[1]->lineEdit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(dlg.byteCombos[1]->lineEdit(), QStringLiteral("as"));
  const QByteArray dir = qgetenv("KORVANE_SCREENSHOT_DIR");
  if (!dir.isEmpty()) dlg.grab().save(QString::fromLocal8Bit(dir) + "/data_format_typed.png");
}

// Every byte combo shows "ASCII" whole, in a row left of the buttons inside the dialog.
TEST_F(RuleDialogs, DataFormatByteCombosHoldTheirLongestItem) {
  DataFromat dlg;
  for (int i = 0; i < 8; ++i) {
    QComboBox* combo = dlg.byteCombos[i];
    EXPECT_LE(comboShortfall(combo, QStringLiteral("ASCII")), 0) << i;
    if (i > 0) {
      EXPECT_GT(combo->geometry().left(), dlg.byteCombos[i - 1]->geometry().right()) << i;
    }
  }
  EXPECT_LT(dlg.byteCombos[7]->geometry().right(), dlg.addButton->geometry().left());
  EXPECT_TRUE(dlg.groupBox->geometry().contains(dlg.deleteButton->geometry()));
  EXPECT_TRUE(dlg.rect().contains(dlg.groupBox->geometry()));
}

TEST_F(RuleDialogs, DataFormatDisabledPortAndNoShownPort) {
  state().dataFormats[2].count = 1;  // left from before; a disabled port shows none
  DataFromat dlg;
  EXPECT_EQ(dlg.portCombo->count(), 4);
  EXPECT_EQ(dlg.portCombo->itemText(3), "Port 4");
  addRule(dlg, "7", {1, 0, 0, 0, 0, 0, 0, 0});
  dlg.portCombo->setCurrentIndex(2);
  dlg.OnPortChange();
  EXPECT_EQ(dlg.list->rowCount(), 0);
  EXPECT_FALSE(dlg.addButton->isEnabled());
  EXPECT_FALSE(dlg.deleteButton->isEnabled());
  EXPECT_TRUE(dlg.idEdit->isEnabled());
  EXPECT_EQ(dlg.groupBox->title(), "Port 3 Data Format");
  dlg.OnAdd();
  EXPECT_EQ(state().dataFormats[2].count, 1);
  dlg.portCombo->setCurrentIndex(0);
  dlg.OnPortChange();
  EXPECT_EQ(dlg.list->rowCount(), 1);

  openBoard(kNone);
  DataFromat none;
  EXPECT_EQ(none.portCombo->currentIndex(), -1);
  EXPECT_EQ(none.list->rowCount(), 0);
  addRule(none, "9", {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(state().dataFormats[0].count, 0);
}

TEST_F(RuleDialogs, DialogsRunThroughThePrompter) {
  prompter_.modalScripts.push_back([](QDialog* d) {
    auto* dlg = dynamic_cast<DataFromat*>(d);
    EXPECT_NE(dlg, nullptr);
    if (dlg) addRule(*dlg, "42", {0, 0, 0, 0, 0, 0, 1, 0});
    return int(QDialog::Rejected);
  });
  prompter_.modalScripts.push_back([](QDialog* d) {
    auto* dlg = dynamic_cast<IDMasker*>(d);
    EXPECT_NE(dlg, nullptr);
    if (dlg) dlg->toPassRadio->click();
    return int(QDialog::Rejected);
  });
  runDataFormatDialog(nullptr);
  runIdMaskerDialog(nullptr);
  EXPECT_EQ(prompter_.modalTitles, (std::vector<QString>{"Data Converter", "ID Masker"}));
  EXPECT_EQ(state().dataFormats[0].count, 1);  // kept after the dialog closed
  EXPECT_EQ(state().idFilterType[0], 1);
}

TEST_F(RuleDialogs, IdMaskerIdentifierTexts) {
  for (const IdCase& c : kIdCases) {
    openBoard(0);
    IDMasker dlg;
    dlg.idEdit->setText(QString::fromLatin1(c.text));
    dlg.OnAdd();
    ASSERT_EQ(state().idFilters[0].count, 1) << c.text;
    EXPECT_EQ(state().idFilters[0].id[0], c.id) << c.text;
    EXPECT_EQ(rowTexts(dlg.list, 0), QStringList({"1", c.shown}));
    EXPECT_EQ(dlg.idEdit->text(), QString::fromLatin1(c.text));  // the edit keeps its text
  }
}

TEST_F(RuleDialogs, IdMaskerRepetitionAndTheTwentyFirst) {
  IDMasker dlg;
  dlg.idEdit->setText("7FF");
  dlg.OnAdd();
  dlg.idEdit->setText("0x7ff");
  dlg.OnAdd();
  EXPECT_EQ(state().idFilters[0].count, 1);
  EXPECT_TRUE(prompter_.messages.empty());
  for (int k = 1; k < 20; ++k) {
    dlg.idEdit->setText(QString::number(k, 16));
    dlg.OnAdd();
  }
  ASSERT_EQ(state().idFilters[0].count, 20);
  dlg.idEdit->setText("7FF");
  dlg.OnAdd();
  EXPECT_EQ(prompter_.transcript(), "Warnning|The id mask list is full !\n");
  EXPECT_EQ(state().idFilters[0].count, 20);
}

TEST_F(RuleDialogs, IdMaskerDeleteFirstOfThree) {
  IDMasker dlg;
  for (const char* id : {"100", "200", "300"}) {
    dlg.idEdit->setText(id);
    dlg.OnAdd();
  }
  dlg.list->selectRow(0);
  dlg.OnDel();
  ASSERT_EQ(state().idFilters[0].count, 2);
  EXPECT_EQ(state().idFilters[0].id[0], 0x200u);
  EXPECT_EQ(state().idFilters[0].id[1], 0x300u);
  ASSERT_EQ(dlg.list->rowCount(), 2);
  EXPECT_EQ(rowTexts(dlg.list, 0), QStringList({"1", "200"}));
  EXPECT_EQ(rowTexts(dlg.list, 1), QStringList({"2", "300"}));
  EXPECT_EQ(selectedRow(dlg.list), 0);
}

TEST_F(RuleDialogs, IdMaskerTypeAndDisabledPort) {
  state().idFilterType[1] = 1;
  IDMasker dlg;
  EXPECT_TRUE(dlg.unPassRadio->isChecked());
  EXPECT_FALSE(dlg.toPassRadio->isChecked());
  dlg.portCombo->setCurrentIndex(1);
  dlg.OnPortChange();
  EXPECT_TRUE(dlg.toPassRadio->isChecked());
  EXPECT_EQ(dlg.groupBox->title(), "Port 2 ID Masker");

  dlg.portCombo->setCurrentIndex(3);  // disabled: the type can still be set
  dlg.OnPortChange();
  EXPECT_FALSE(dlg.addButton->isEnabled());
  EXPECT_FALSE(dlg.delButton->isEnabled());
  EXPECT_EQ(dlg.groupBox->title(), "Port 4 ID Masker");
  dlg.toPassRadio->click();
  EXPECT_EQ(state().idFilterType[3], 1);
  dlg.unPassRadio->click();
  EXPECT_EQ(state().idFilterType[3], 0);
  EXPECT_TRUE(dlg.unPassRadio->isChecked());
  EXPECT_FALSE(dlg.toPassRadio->isChecked());
  dlg.idEdit->setText("55");
  dlg.OnAdd();
  EXPECT_EQ(state().idFilters[3].count, 0);
}

TEST_F(RuleDialogs, IdMaskerWithoutShownPort) {
  openBoard(kNone);
  IDMasker dlg;
  EXPECT_EQ(dlg.portCombo->currentIndex(), -1);
  EXPECT_FALSE(dlg.unPassRadio->isChecked());
  EXPECT_FALSE(dlg.toPassRadio->isChecked());
  EXPECT_EQ(dlg.list->rowCount(), 0);
  dlg.idEdit->setText("1");
  dlg.OnAdd();
  dlg.OnToPass();
  EXPECT_EQ(state().idFilters[0].count, 0);
  for (int p = 0; p < kMaxPorts; ++p) EXPECT_EQ(state().idFilterType[p], 0);
}

// Text typed into either dialog's port list and Enter is no port: the list and the shown port stay.
TEST_F(RuleDialogs, TypedTextIsNoNewPort) {
  DataFromat rules;
  IDMasker mask;
  for (QComboBox* ports : {rules.portCombo, mask.portCombo}) {
    ports->lineEdit()->selectAll();
    QTest::keyClicks(ports->lineEdit(), QStringLiteral("junk"));
    QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(ports->count(), 4);
    EXPECT_EQ(ports->currentIndex(), 0);
    EXPECT_EQ(ports->currentText(), QStringLiteral("Port 1"));
  }
  EXPECT_EQ(rules.groupBox->title(), QStringLiteral("Port 1 Data Format"));
  EXPECT_EQ(mask.groupBox->title(), QStringLiteral("Port 1 ID Masker"));
}

// Enter ends either dialog wherever the focus is, and what Add did stays.
TEST_F(RuleDialogs, EnterEndsTheDialogAndKeepsTheRules) {
  struct Case {
    const char* name;
    bool rules;  // the Data Format dialog, else the ID mask's
    int focus;   // 0: the ID edit, 1: the port list, 2: a byte combo
  } cases[] = {{"rules, ID edit", true, 0},  {"rules, port list", true, 1}, {"rules, byte combo", true, 2},
               {"mask, ID edit", false, 0}, {"mask, port list", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openBoard(0);
    DataFromat rules;
    IDMasker mask;
    QDialog* dlg = c.rules ? static_cast<QDialog*>(&rules) : &mask;
    if (c.rules) {
      addRule(rules, "123", {1, 0, 0, 0, 0, 0, 0, 0});
    } else {
      mask.idEdit->setText("100");
      mask.OnAdd();
    }
    dlg->show();
    dlg->activateWindow();
    QWidget* target = c.focus == 0   ? (c.rules ? rules.idEdit : mask.idEdit)
                      : c.focus == 1 ? (c.rules ? rules.portCombo : mask.portCombo)->lineEdit()
                                     : rules.byteCombos[3]->lineEdit();
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    if (c.rules)
      EXPECT_EQ(state().dataFormats[0].count, 1);
    else
      EXPECT_EQ(state().idFilters[0].count, 1);
  }
}

// The list lies inside its group box, below the buttons, with the columns filling its width;
// KORVANE_SCREENSHOT_DIR keeps a picture of each dialog.
TEST_F(RuleDialogs, ListsFitTheirFrames) {
  DataFromat rules;
  addRule(rules, "123", {1, 2, 0, 0, 0, 0, 0, 0});
  addRule(rules, "1ABCDEF", {0, 2, 0, 0, 0, 0, 1, 1});
  rules.list->selectRow(1);
  IDMasker mask;
  for (const char* id : {"100", "7FF", "1FFFFFFF"}) {
    mask.idEdit->setText(id);
    mask.OnAdd();
  }
  struct Shown {
    QDialog* dlg;
    QTableWidget* list;
    QGroupBox* box;
    QPushButton* lowestButton;
    const char* file;
  } shown[] = {{&rules, rules.list, rules.groupBox, rules.deleteButton, "data_format.png"},
               {&mask, mask.list, mask.groupBox, mask.addButton, "id_masker.png"}};
  for (const Shown& s : shown) {
    EXPECT_TRUE(s.box->geometry().contains(s.list->geometry())) << s.file;
    EXPECT_GT(s.list->geometry().top(), s.lowestButton->geometry().bottom()) << s.file;
    EXPECT_TRUE(s.dlg->rect().contains(s.box->geometry())) << s.file;
    int width = 0;
    for (int c = 0; c < s.list->columnCount(); ++c) width += s.list->columnWidth(c);
    const int client = s.list->width() - 2 * s.list->frameWidth();
    EXPECT_LE(width, client);
    EXPECT_GE(width, client - s.list->columnCount());
    s.dlg->show();
    const QByteArray dir = qgetenv("KORVANE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) s.dlg->grab().save(QString::fromLocal8Bit(dir) + "/" + s.file);
  }
}

// A reader of the table sees whole entries only: Add stores before the count grows and Delete
// moves entries up before it shrinks.
TEST(RuleTables, ReaderNeverSeesAnUnwrittenEntry) {
  IdFilterTable t;
  for (int k = 0; k < 20; ++k) t.id[k] = 0xDEAD;  // stale slots
  EXPECT_EQ(addFilterId(t, 0x10), FilterAddResult::Added);
  EXPECT_EQ(addFilterId(t, 0x20), FilterAddResult::Added);
  EXPECT_EQ(addFilterId(t, 0x10), FilterAddResult::Repeated);
  EXPECT_TRUE(deleteFilterId(t, 0));
  EXPECT_FALSE(deleteFilterId(t, 1));
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.id[0], 0x20u);
}

}  // namespace
}  // namespace korvane
