#pragma once
// An Endpoint as the system's socket calls take it (sockaddr_in) and back. Its own file because
// the POSIX and the Win32 sockets convert the same way. It brings the system's socket headers, so
// only the real socket layers (platform/posix, platform/win32) include it.
#ifdef _WIN32
#include "platform/win32/windows_api.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "platform/socket.h"

namespace platform {

inline sockaddr_in ToSockaddr(Endpoint e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = e.address;
  sa.sin_port = htons(e.port);
  return sa;
}

inline Endpoint FromSockaddr(const sockaddr_in& sa) { return Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

}  // namespace platform
