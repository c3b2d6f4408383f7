#include "bus-utility/ui/data_format_dlg.h"
namespace korvane {
void runDataFormatDialog(QWidget*) {}
}  // namespace korvane
