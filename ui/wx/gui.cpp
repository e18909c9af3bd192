// RunGui for the wx windows: the toolkit's start and end around one run of the dialogs.
#include "ui/wx/gui.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

#include "ui/backend_trace.h"
#include "ui/window_backend.h"
#include "ui/wx/wx_backend.h"

namespace ui::wx {
namespace {

// Toolkit complaints go to stderr: a box of its own would take input in the middle of a step.
void AssertToStderr(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  std::fprintf(stderr, "bsplift: toolkit: %s:%d %s: %s %s\n", file.utf8_str().data(), line, func.utf8_str().data(),
               cond.utf8_str().data(), msg.utf8_str().data());
}

}  // namespace

int RunGui(int argc, char** argv, int (*body)()) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return -1;
  wxApp::SetInstance(new wxApp);
  int wxArgc = argc;
  // When the display cannot be opened the toolkit is left half set up, and its own clean-up trips
  // over that: leave it as it is, the program ends soon after.
  if (!wxEntryStart(wxArgc, argv)) return -1;
  wxSetAssertHandler(AssertToStderr);
  delete wxLog::SetActiveTarget(new wxLogStderr);
  TheTrace().Open(std::getenv("BSPLIFT_UI_TRACE"));
  int result;
  {
    WxBackend backend;
    InstalledWindowBackend installed(backend);
    result = body();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
  TheTrace().Close();
  wxEntryCleanup();
  return result;
}

}  // namespace ui::wx
