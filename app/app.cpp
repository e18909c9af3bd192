/*
 * Starts sockets, then runs the main dialog modally; a socket start-up failure shows a message box
 * and returns 0 instead.
 */
#include "app/app.h"

#include "app/main_dialog.h"
#include "platform/socket.h"
#include "ui/backend.h"

int StartSockets() { return platform::StartSockets(); }

int CPKGLIFTApp::InitInstance() {
  if (!startSockets()) {
    ui::MessageBox("ERROR: Cannot Start Windows Sockets", ui::MB_OK);
    return 0;
  }
  CPKGLIFTDlg dialog;
  dialog.DoModal();
  return 0;
}
