#pragma once
// Whole files of the machine the tests run on, as text or as bytes: what a process or a simulated
// controller wrote, and the payload a test lays out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The file's bytes; "" when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes the bytes as the whole file, making its folders first; a failure of the test when it
// cannot.
inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// The same, for tests that hold bytes as a vector.
inline std::vector<uint8_t> ReadHostFile(const std::filesystem::path& path) {
  const std::string bytes = ReadFileBytes(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
inline void WriteHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

// `size` bytes that differ from seed to seed and do not repeat within a chunk, as a payload file's.
inline std::string PatternText(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * (2 * seed + 1) + i / 253 + size_t(seed) * 41) & 0xFF);
  return bytes;
}
inline std::vector<uint8_t> PatternBytes(size_t size, int seed) {
  const std::string bytes = PatternText(size, seed);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace testing_support
