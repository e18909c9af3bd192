#pragma once
// The system's random source, for what must not be guessed (a site run's secret) or repeated (a
// socket's identity). Not behind the seam: nothing a test checks depends on the bytes.
#include <cstddef>
#include <string>

namespace platform {

// Fills `buffer` with `size` bytes from the system's random source (getrandom; BCryptGenRandom).
// 1 on success; 0 when the source failed, the buffer then holds nothing to rely on.
int RandomBytes(void* buffer, size_t size);

// The value of the environment variable `name`, "" when it is not set; and setting it for this
// process and the children it starts from now on.
std::string EnvironmentValue(const char* name);
int SetEnvironmentValue(const char* name, const std::string& value);

}  // namespace platform
