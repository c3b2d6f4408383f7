// Dialog-template positions (dialog units) turned into pixels with the dialog font's metrics,
// as the template's dialogs are laid out.
#pragma once
#include <QFontMetrics>
#include <QRect>

namespace korvane {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    // Average width of the 52 letters, as the dialog manager measures its base unit.
    baseX_ = fm.horizontalAdvance(QStringLiteral(
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    baseY_ = fm.height();
  }
  int x(double du) const { return static_cast<int>(du * baseX_ / 4.0 + 0.5); }
  int y(double du) const { return static_cast<int>(du * baseY_ / 8.0 + 0.5); }
  QRect rect(double left, double top, double width, double height) const {
    return QRect(x(left), y(top), x(width), y(height));
  }

 private:
  double baseX_ = 6;
  double baseY_ = 13;
};

}  // namespace korvane
