// RIFF WAVE, one channel: 16- or 24-bit PCM, or 32-bit IEEE float, and the sweep's values as
// its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wav {

// The bits a sample: 16 and 24 are PCM, 32 is IEEE float.
bool valid_bits(int bits);
inline std::size_t bytes_a_sample(int bits) {
  return static_cast<std::size_t>(bits / 8);
}

// The header before samples: RIFF, "fmt " (PCM: 16 bytes; float: 18, and the "fact" chunk the
// format asks of it), and "data"'s own header. Its length depends only on bits.
std::string header(int bits, std::uint32_t rate, std::uint64_t samples);

// The largest file a RIFF chunk's 32-bit size can describe, and whether samples fit in it.
bool fits(int bits, std::uint64_t samples);

// Writes value, full scale 1, as one sample of bits into out, little-endian: PCM the nearest
// step of value * 2^(bits - 1), halves away from zero, +1 kept as the largest step; float the
// nearest float.
void write_sample(double value, int bits, unsigned char* out);

// The raised-cosine fade's gain for the sample k samples from the sweep's nearer end, over a
// fade of length samples: 0.5 - 0.5 cos(pi k / length), 0 at the end itself, 1 from length on.
double fade_gain(std::uint64_t k, std::uint64_t length);

}  // namespace wav
