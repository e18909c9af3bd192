#pragma once
// The exit codes of `list`, `upgrade` and `check`: what scripts that run bsplift rely on.

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotListed = 3;
inline constexpr int kExitDeclined = 4;
inline constexpr int kExitNoUpgrade = 5;
inline constexpr int kExitNotSuccessful = 6;
inline constexpr int kExitInterrupted = 130;
