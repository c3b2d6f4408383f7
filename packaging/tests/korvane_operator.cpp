// Loaded into an installed Korvane (LD_PRELOAD) by the installation tests, it does what a person
// does at the program's start, through the program's own windows, offscreen: reads the boards the
// board configuration lists, picks the one named by KORVANE_OPERATOR_BOARD, enables its port 1,
// presses OK and acknowledges every message box. Each thing it sees is a line of the file named
// by KORVANE_OPERATOR_REPORT:
//   listed <entry>            a board of the configuration's list
//   message <caption>|<text>  a message box, then acknowledged
//   title <title>             the main dialog's title once the configuration closed
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

void report(const QString& line) {
  QFile file(qEnvironmentVariable("KORVANE_OPERATOR_REPORT"));
  if (file.open(QIODevice::Append | QIODevice::Text)) file.write((line + QLatin1Char('\n')).toUtf8());
}

class Operator : public QObject {
 public:
  explicit Operator(QObject* parent) : QObject(parent) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { look(); });
    timer->start(50);
  }

 private:
  // One glance at the windows on screen; a modal dialog's own event loop runs this too. What it
  // presses is pressed once this glance is over: the window it opens runs a loop of its own, in
  // which the next glances come.
  void look() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    // A message box first: it is the window on top.
    for (QWidget* window : windows) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (!box || !box->isVisible() || box->property("operatorSaw").toBool()) continue;
      box->setProperty("operatorSaw", true);
      report(QStringLiteral("message %1|%2").arg(box->windowTitle(), box->text()));
      QTimer::singleShot(0, box, [box] {
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
          ok->click();
        else
          box->reject();
      });
      return;
    }
    for (QWidget* window : windows) {
      auto* dialog = qobject_cast<QDialog*>(window);
      if (dialog && dialog->isVisible() && dialog->windowTitle().startsWith(QStringLiteral("Configuration"))) {
        if (!configured_) configure(dialog);
        return;
      }
    }
    if (!configured_ || titled_) return;
    for (QWidget* window : windows)
      if (window->isVisible() && window->windowTitle().startsWith(QStringLiteral("Korvane"))) {
        report(QStringLiteral("title %1").arg(window->windowTitle()));
        titled_ = true;
      }
  }

  void configure(QDialog* dialog) {
    configured_ = true;
    const QList<QComboBox*> combos = dialog->findChildren<QComboBox*>();
    if (combos.isEmpty()) return report(QStringLiteral("no board list"));
    QComboBox* boards = combos.first();  // the first control of the dialog
    for (int i = 0; i < boards->count(); ++i) report(QStringLiteral("listed %1").arg(boards->itemText(i)));
    const int wanted = boards->findText(qEnvironmentVariable("KORVANE_OPERATOR_BOARD"));
    if (wanted < 0) return report(QStringLiteral("not listed"));
    boards->setCurrentIndex(wanted);
    Q_EMIT boards->activated(wanted);  // as a choice in the list makes it
    for (QCheckBox* port : dialog->findChildren<QCheckBox*>())
      if (port->text() == QStringLiteral("Port 1") && !port->isChecked()) port->click();
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("OK")) return QTimer::singleShot(0, button, &QAbstractButton::click);
    report(QStringLiteral("no OK button"));
  }

  bool configured_ = false;
  bool titled_ = false;
};

void startOperator() { new Operator(QCoreApplication::instance()); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startOperator)
