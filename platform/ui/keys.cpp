// Virtual key codes: mapping from and to Qt's key codes.
#include "platform/ui/keys.h"

#include <array>
#include <utility>

namespace ui {

namespace {

// Translates between Qt key codes and virtual key codes, with one table serving both directions.
// Letters, digits and F1 to F12 are handled by range checks first; the rest is a search from the
// top where the first match wins. Order therefore matters for duplicates: Return stands before
// Enter and Tab before Backtab, so VK_RETURN and VK_TAB map back to Return and Tab. ShiftFromQt
// works apart from the table and packs modifiers and mouse buttons into one bit mask.
const std::array<std::pair<int, int>, 20> kKeys = {{
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},       {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Shift, VK_SHIFT},   {Qt::Key_Control, VK_CONTROL},
    {Qt::Key_Alt, VK_MENU},       {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},  {Qt::Key_Backtab, VK_TAB},
}};

} // namespace

int VirtualKeyFromQt(int qtKey) {
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return qtKey; // Qt uses the upper-case character codes too
    // Function keys are consecutive in both codings, so the offset carries over: F5 becomes 0x70 +
    // 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return VK_F1 + (qtKey - Qt::Key_F1);
    for (const auto& [qt, vk] : kKeys)
        if (qt == qtKey)
            return vk;
    return 0;
}

int QtKeyFromVirtualKey(int virtualKey) {
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
        return virtualKey;
    if (virtualKey >= VK_F1 && virtualKey < VK_F1 + 12)
        return Qt::Key_F1 + (virtualKey - VK_F1);
    for (const auto& [qt, vk] : kKeys)
        if (vk == virtualKey)
            return qt;
    // No match gives Key_unknown here, whereas the opposite direction answers 0.
    return Qt::Key_unknown;
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    // Bits add up independently: Shift with the left button held gives 1 | 8 = 9.
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier)
        s |= ssShift;
    if (modifiers & Qt::AltModifier)
        s |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        s |= ssCtrl;
    if (buttons & Qt::LeftButton)
        s |= ssLeft;
    if (buttons & Qt::RightButton)
        s |= ssRight;
    if (buttons & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}

} // namespace ui
