// Receive grid (placeholder until the grid widget lands).
#pragma once
#include <QWidget>

namespace korvane {
class FlexGrid : public QWidget {
 public:
  using QWidget::QWidget;
};
}  // namespace korvane
