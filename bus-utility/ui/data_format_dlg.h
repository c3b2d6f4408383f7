// The Data Format dialog: display rules of the shown port's data bytes.
#pragma once
class QWidget;
namespace korvane {
void runDataFormatDialog(QWidget* owner);
}  // namespace korvane
