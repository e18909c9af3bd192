// The Win32 console's writes to a pipe (a site run's output read by another program, or `| more`):
// they never block, what they take arrives whole and in order with the C runtime's CR LF line
// ends, and once the reader has gone the stream says so. The program's standard error is made a
// pipe of the test's own before the first write, which is when the console looks at the stream.
#include "platform/win32/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"

namespace {

using platform::StandardStream;

constexpr auto kPatience = std::chrono::seconds(30);
// Far beyond what the pipe and the writer hold together: a writer that took everything would
// have blocked, or kept without bound what the reader does not take.
constexpr int kMaxWrites = 10000;

std::string WithCrLf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Reads from the pipe until `wanted` bytes have come, or kPatience has passed.
std::string ReadBytes(HANDLE pipe, size_t wanted) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (got.size() < wanted && std::chrono::steady_clock::now() < end) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::string chunk(available, '\0');
    DWORD n = 0;
    if (!::ReadFile(pipe, chunk.data(), available, &n, nullptr)) break;
    got.append(chunk, 0, n);
  }
  return got;
}

TEST(Win32Console, AnOutputPipeIsWrittenWithoutBlockingUntilItsReaderGoes) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  const int savedError = _dup(2);
  const int piped = _open_osfhandle(intptr_t(writeEnd), _O_WRONLY | _O_BINARY);
  ASSERT_GE(piped, 0);
  ASSERT_EQ(_dup2(piped, 2), 0);
  _close(piped);

  // Lines as the site console writes them.
  const std::string lines = "00:50:C2:D1:00:01\tcompleted\nbsplift: report written\n";
  EXPECT_EQ(platform::WriteSome(StandardStream::Error, lines.data(), int(lines.size())), int(lines.size()));
  EXPECT_EQ(ReadBytes(readEnd, WithCrLf(lines).size()), WithCrLf(lines));

  // Nobody reads now: the stream fills, then takes nothing, and each write returns at once.
  std::string line(99, 'x');
  line += '\n';
  std::string taken;
  int writes = 0;
  for (; writes < kMaxWrites; ++writes) {
    const int n = platform::WriteSome(StandardStream::Error, line.data(), int(line.size()));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    taken.append(line, 0, size_t(n));
  }
  EXPECT_LT(writes, kMaxWrites) << "the stream never filled";
  EXPECT_FALSE(taken.empty());
  // Whatever was taken comes out whole and in order once the reader reads again.
  const std::string expected = WithCrLf(taken);
  EXPECT_TRUE(ReadBytes(readEnd, expected.size()) == expected) << "the bytes that were taken differ";

  int columns = 0, rows = 0;
  EXPECT_EQ(platform::TerminalSize(StandardStream::Error, &columns, &rows), 0);

  // The reader closes its end: the writes fail for good, not at once perhaps (a write may be on
  // its way), but without ending the process.
  ::CloseHandle(readEnd);
  int last = 0;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (last >= 0 && std::chrono::steady_clock::now() < end) {
    last = platform::WriteSome(StandardStream::Error, line.data(), int(line.size()));
    if (last >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(last, -1);
  EXPECT_EQ(platform::WriteSome(StandardStream::Error, line.data(), int(line.size())), -1);

  _dup2(savedError, 2);
  _close(savedError);
}

}  // namespace
