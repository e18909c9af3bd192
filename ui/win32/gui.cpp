// RunGui for the native Windows dialogs: the common controls and the trace around one run of the
// dialogs.
#include "ui/win32/windows_ui.h"

#include <cstdlib>

#include "ui/backend_trace.h"
#include "ui/win32/gui.h"
#include "ui/win32/win32_backend.h"
#include "ui/window_backend.h"

namespace ui::win32 {

int RunGui(int (*body)()) {
  INITCOMMONCONTROLSEX classes{};
  classes.dwSize = sizeof(classes);
  classes.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&classes);
  TheTrace().Open(std::getenv("BSPLIFT_UI_TRACE"));
  int result;
  {
    Win32Backend backend;
    InstalledWindowBackend installed(backend);
    result = body();
  }
  TheTrace().Close();
  return result;
}

}  // namespace ui::win32
