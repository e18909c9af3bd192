#pragma once
// The exit codes of `list`, `upgrade` and `check`: what scripts that run bsplift rely on. A run of
// several controllers says each one's code on its summary line and exits with the first that is
// not 0 (fleet/outcome.h).

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotListed = 3;
inline constexpr int kExitDeclined = 4;
inline constexpr int kExitNoUpgrade = 5;
inline constexpr int kExitNotSuccessful = 6;
// --verify: a file read back after sending differed from the payload, was missing, or could not be
// read back, so the upgrade script was never started: the controller keeps its board support
// package, and the upgrade may simply be run again.
inline constexpr int kExitNotVerified = 7;
// Not started because the rollout halted: a canary did not count, or too many controllers failed.
inline constexpr int kExitSkipped = 8;
// The upgrade began, and its member process ended without saying how it ended (it crashed, was
// killed, went silent, or was stopped at once by a second interrupt): nobody knows how far the
// controller got.
inline constexpr int kExitOutcomeUnknown = 9;
inline constexpr int kExitInterrupted = 130;
