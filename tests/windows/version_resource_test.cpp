// bsplift.exe carries the project's version where Windows looks for it: the file's properties
// read the version resource through the same calls as this test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "build_version.h"

namespace {

// bsplift.exe is built at the top of the build folder, one folder above the tests.
std::wstring BuiltExecutable() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  // The first erase drops the test's file name, the second the tests folder but not the separator
  // before it: C:\b\tests\t.exe becomes C:\b\, then C:\b\bsplift.exe.
  path.erase(path.find_last_of(L"\\/"));
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + L"bsplift.exe";
}

// Keeps the low byte of each wide character, so only ASCII text survives unchanged; it serves
// assertion messages and comparisons with ASCII expectations.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text; ++text) narrow += char(*text);
  return narrow;
}

TEST(VersionResource, BspliftExeShowsTheProjectsVersion) {
  const std::wstring exe = BuiltExecutable();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << Narrow(exe.c_str());
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  // Built from the high and low words of the MS part and the high word of the LS part, so 1.2.3
  // matches a three-part kVersion; the fourth number is not compared.
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, build_version::kVersion);

  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName", L"OriginalFilename"}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // The strings are looked up under this one language and code-page block; strings stored under
    // another block fail the query.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << Narrow(name);
    const std::string text = Narrow(value);
    if (std::wstring(name) == L"ProductName") {
      EXPECT_EQ(text, "bsplift");
    } else if (std::wstring(name) == L"OriginalFilename") {
      EXPECT_EQ(text, "bsplift.exe");
    } else {
      // FileVersion and ProductVersion must equal kVersion exactly, unlike the fixed block, whose
      // fourth number is ignored.
      EXPECT_EQ(text, build_version::kVersion) << Narrow(name);
    }
  }
}

}  // namespace
