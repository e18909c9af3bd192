#pragma once
// The system types a controller announces (one byte in its discovery answer and in its system
// information) that the program acts on, and the client kinds it logs in as. The device list's
// names for every type and subtype are in discovery/device_types.cpp.
#include <cstdint>

inline constexpr uint8_t kFullGatewayType = 1;
inline constexpr uint8_t kWinCeX86Type = 6;
inline constexpr uint8_t kWinCeArmType = 7;
inline constexpr uint8_t kLinuxImx53Type = 8;
inline constexpr uint8_t kLinuxImx6Type = 9;
// A target that is this PC itself: its files are copied through the file system.
inline constexpr uint8_t kLocalMachineType = 100;

// The client kind a login announces: a Linux i.MX6 controller's own client, or a general one.
inline constexpr int32_t kLinuxClientKind = 19;
inline constexpr int32_t kGeneralClientKind = 3;
constexpr int32_t ClientKindForLogin(int32_t systemType) {
  return systemType == kLinuxImx6Type ? kLinuxClientKind : kGeneralClientKind;
}
