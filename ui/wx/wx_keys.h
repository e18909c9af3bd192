#pragma once
// The toolkit's key codes as the framework's virtual-key codes: the dialogs (Enter, Escape, the
// function keys of the main dialog) read keys as Windows numbers them, whichever toolkit shows them.
#include <cstdint>

namespace ui::wx {

// The virtual-key code of a wx key code (wxKeyEvent::GetKeyCode), 0 for keys that have none here.
uint32_t VirtualKey(int code);

}  // namespace ui::wx
