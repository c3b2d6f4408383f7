// Small painted images for the toolbar buttons (16 x 15) and the program's icon.
#pragma once
#include <QIcon>

namespace monitor {

enum class Glyph { New, Save, Cut, Copy, Paste, Start, Pause, Separator, Active, Close, Send, Reset, Print, About };

QIcon toolbarIcon(Glyph glyph);
QIcon programIcon();

}  // namespace monitor
