/*
 * Checks that ezcompressTS2 yields byte for byte the zlib stream compress2 makes at the default
 * level, that uncompress restores the input from it, and that it reports Z_BUF_ERROR when the
 * output buffer is too small.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "compress/ezcompress.h"

namespace {

std::vector<unsigned char> Sample(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> data(size);
  // Mostly a small alphabet, so that the data compresses and the stream is not just stored blocks.
  for (auto& b : data) b = static_cast<unsigned char>("BSP upgrade "[rng() % 12]);
  return data;
}

TEST(Ezcompress, RoundTripsThroughUncompressAndMatchesCompress2) {
  // Sizes 0 and 1 cover the empty and one-byte inputs alongside larger ones; every size uses seed
  // 7.
  for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(300000)}) {
    std::vector<unsigned char> source = Sample(size, 7);
    std::vector<unsigned char> packed(compressBound(size));
    // packedLen goes in as the buffer's capacity and comes back as the length written;
    // compressBound is zlib's worst case, so Z_OK is expected.
    unsigned long packedLen = packed.size();
    ASSERT_EQ(ezcompressTS2(packed.data(), &packedLen, source.data(), source.size()), Z_OK) << size;

    std::vector<unsigned char> reference(compressBound(size));
    uLongf referenceLen = reference.size();
    ASSERT_EQ(compress2(reference.data(), &referenceLen, source.data(), source.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    EXPECT_EQ(std::vector<unsigned char>(packed.begin(), packed.begin() + packedLen),
              std::vector<unsigned char>(reference.begin(), reference.begin() + referenceLen))
        << size;

    // size + 1 keeps the buffer non-empty even for the empty input; backLen returns the real
    // length.
    std::vector<unsigned char> back(size + 1);
    uLongf backLen = back.size();
    ASSERT_EQ(uncompress(back.data(), &backLen, packed.data(), packedLen), Z_OK);
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + backLen), source);
  }
}

TEST(Ezcompress, ReportsBufErrorWhenTheDestinationIsTooSmall) {
  std::vector<unsigned char> source = Sample(10000, 3);
  // Ten thousand bytes cannot compress into 8, so the call must fail with Z_BUF_ERROR.
  std::vector<unsigned char> packed(8);
  unsigned long packedLen = packed.size();
  EXPECT_EQ(ezcompressTS2(packed.data(), &packedLen, source.data(), source.size()), Z_BUF_ERROR);
}

}  // namespace
