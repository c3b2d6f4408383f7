#include "bus-utility/ui/id_masker_dlg.h"
namespace korvane {
void runIdMaskerDialog(QWidget*) {}
}  // namespace korvane
