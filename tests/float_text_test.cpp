// Floats are written as "%.8f" prints them widened to double. The tool has
// its own formatter (the same digits on every platform, no printf per
// float); it must agree with the C library here on every float. All 2^32 bit
// patterns were compared once; this keeps a large sample and the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "writers/text_format.h"

namespace {

std::string WithPrintf(float value) {
  char text[128];
  std::snprintf(text, sizeof text, "%.8f", static_cast<double>(value));
  return text;
}

std::string WithTool(float value) {
  char text[kFloatTextMax + 1];
  char* end = FormatFloat8(text, value);
  EXPECT_LE(static_cast<size_t>(end - text), kFloatTextMax);
  return std::string(text, end);
}

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(FloatText, Edges) {
  const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.001953125f /* a tie at the 8th decimal */,
                         0.000000005f, 0.000000015f, 1e-10f, -1e-10f, 123456.789f,
                         std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                         9.2233720e18f /* about 2^63 */, 1.8446744e19f, INFINITY, -INFINITY,
                         FromBits(0x7FC00000), FromBits(0xFFC00001), FromBits(0x7F800001)};
  for (float value : edges) EXPECT_EQ(WithTool(value), WithPrintf(value)) << std::hexfloat << value;
}

TEST(FloatText, EveryExponentAndRandomBits) {
  std::mt19937 random(20261212);
  for (uint32_t exponent = 0; exponent < 256; ++exponent) {
    for (int sample = 0; sample < 4000; ++sample) {
      uint32_t bits = (random() & 0x807FFFFFu) | exponent << 23;
      ASSERT_EQ(WithTool(FromBits(bits)), WithPrintf(FromBits(bits))) << std::hex << bits;
    }
  }
}

}  // namespace
