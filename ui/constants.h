#pragma once
// The numbers the dialogs use, with their Windows names and values: the Win32 windows pass them to
// the system as they are, and every other backend reads them the same way.
#include <cstdint>

namespace ui {

// Dialog results and message-box answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Message-box styles: the low four bits choose the buttons, the next four the icon.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr uint32_t MB_ICONHAND = 0x10;
constexpr uint32_t MB_ICONMASK = 0xF0;

// A box asks Yes or No only when its button set is exactly MB_YESNO: MB_YESNOCANCEL (0x3) and
// MB_RETRYCANCEL (0x5) share bits with it and are not Yes/No boxes.
constexpr bool IsYesNoBox(uint32_t style) { return (style & MB_TYPEMASK) == MB_YESNO; }

// The answer of a box that nobody answers (closed, Escape, no person at a console): No to a
// question, OK to a notice.
constexpr int DefaultAnswer(uint32_t style) { return IsYesNoBox(style) ? IDNO : IDOK; }

// Virtual-key codes. Letters and digits have none of their own: their code is the upper-case
// ASCII character ('A', '7').
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;  // Page Up
constexpr uint32_t VK_NEXT = 0x22;   // Page Down
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;
constexpr uint32_t VK_F2 = 0x71;
constexpr uint32_t VK_F3 = 0x72;
constexpr uint32_t VK_F4 = 0x73;
constexpr uint32_t VK_F5 = 0x74;
constexpr uint32_t VK_F6 = 0x75;
constexpr uint32_t VK_F7 = 0x76;
constexpr uint32_t VK_F8 = 0x77;
constexpr uint32_t VK_F9 = 0x78;
constexpr uint32_t VK_F10 = 0x79;
constexpr uint32_t VK_F11 = 0x7A;
constexpr uint32_t VK_F12 = 0x7B;

// List-box error results.
constexpr int LB_ERR = -1;
constexpr int LB_ERRSPACE = -2;

}  // namespace ui
