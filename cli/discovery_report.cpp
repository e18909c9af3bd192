#include "cli/discovery_report.h"

#include <ostream>
#include <string>

#include "platform/address_text.h"
#include "platform/socket.h"

namespace {

// The program as setcap wants it: a path, or the shell's lookup when it was found on the PATH.
std::string SetcapPath(const std::string& program) {
  return program.find('/') == std::string::npos ? "$(command -v " + program + ")" : program;
}

}  // namespace

std::string BindProblemText(uint32_t address, int error, const std::string& program) {
  const std::string consequence =
      "; discovery goes on from a port the system picks, where only controllers that answer to the probe's own "
      "port are heard";
  const std::string where = "port 444 on " + platform::DottedQuad(address);
  if (platform::IsPermissionError(error)) {
    return "bsplift: not allowed to use " + where + " (it needs root, or once: sudo setcap cap_net_bind_service+ep " +
           SetcapPath(program) + ")" + consequence;
  }
  if (platform::IsAddressInUseError(error)) {
    return "bsplift: " + where + " is in use by another program (ss -ulpn 'sport = :444' names it)" + consequence;
  }
  return "bsplift: cannot bind " + where + " (socket error " + std::to_string(error) + ")" + consequence;
}

void ReportDiscoveryProblems(CPKGLIFTDlg& dialog, const Console& console) {
  std::ostream& err = *console.err;
  const auto& sockets = dialog.DiscoverySockets();
  if (sockets.empty()) {
    err << "bsplift: no network adapter has an IPv4 address, so no controller can be discovered\n";
    return;
  }
  for (const auto& socket : sockets) {
    int error = socket->GetBindError();
    if (!socket->IsValid() || error == 0) continue;
    err << BindProblemText(socket->GetLocalAddress(), error, console.program) << '\n';
    return;
  }
}
