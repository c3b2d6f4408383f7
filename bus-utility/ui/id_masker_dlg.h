// The Software ID Mask dialog: identifier filter list of the shown port.
#pragma once
class QWidget;
namespace korvane {
void runIdMaskerDialog(QWidget* owner);
}  // namespace korvane
