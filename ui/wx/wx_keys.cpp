/*
 * Maps wx key codes to Windows virtual-key numbers: F1 to F12 in order from VK_F1, letters to
 * their uppercase code, digits as they are, and a fixed set of editing and navigation keys;
 * anything else gives 0.
 */
#include "ui/wx/wx_keys.h"

#include <wx/defs.h>

#include "ui/constants.h"

namespace ui::wx {

uint32_t VirtualKey(int code) {
  if (code >= WXK_F1 && code <= WXK_F12) return VK_F1 + uint32_t(code - WXK_F1);
  // A virtual-key code for a letter is its uppercase character: 'q' gives 'Q'.
  if (code >= 'a' && code <= 'z') return uint32_t(code - 'a' + 'A');
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return uint32_t(code);
  switch (code) {
    case WXK_SPACE:
      return VK_SPACE;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      return VK_RETURN;
    case WXK_ESCAPE:
      return VK_ESCAPE;
    case WXK_TAB:
      return VK_TAB;
    case WXK_BACK:
      return VK_BACK;
    case WXK_PAGEUP:
      return VK_PRIOR;
    case WXK_PAGEDOWN:
      return VK_NEXT;
    case WXK_END:
      return VK_END;
    case WXK_HOME:
      return VK_HOME;
    case WXK_LEFT:
      return VK_LEFT;
    case WXK_UP:
      return VK_UP;
    case WXK_RIGHT:
      return VK_RIGHT;
    case WXK_DOWN:
      return VK_DOWN;
    case WXK_DELETE:
      return VK_DELETE;
    default:
      return 0;
  }
}

}  // namespace ui::wx
