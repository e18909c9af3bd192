#include "platform/win32/windows_api.h"

#include "platform/win32/real.h"

namespace platform::win32 {
namespace {

class TickClock : public ClockService {
 public:
  uint32_t GetTickCount() override { return uint32_t(::GetTickCount()); }
  void Sleep(uint32_t ms) override { ::Sleep(DWORD(ms)); }
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
  int64_t SystemTimeMs() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const int64_t ticks = (int64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000 - 11644473600000LL;
  }
};

}  // namespace

ClockService& RealClock() {
  static TickClock clock;
  return clock;
}

}  // namespace platform::win32
