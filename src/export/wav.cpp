// WAVE headers and samples, byte by byte as the format lays them out.
#include "export/wav.hpp"

#include <cmath>
#include <cstring>

namespace wav {
namespace {

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

constexpr std::uint32_t pcm = 1, ieee_float = 3;

std::size_t header_length(int bits) {
  return bits == 32 ? 58 : 44;
}

}  // namespace

bool valid_bits(int bits) {
  return bits == 16 || bits == 24 || bits == 32;
}

bool fits(int bits, std::uint64_t samples) {
  return samples <= (0xffffffffull - header_length(bits) + 8) / bytes_a_sample(bits);
}

std::string header(int bits, std::uint32_t rate, std::uint64_t samples) {
  const auto width = static_cast<std::uint32_t>(bytes_a_sample(bits));
  const auto data = static_cast<std::uint32_t>(samples * width);
  const bool floating = bits == 32;
  std::string h = "RIFF";
  put32(h, static_cast<std::uint32_t>(header_length(bits)) - 8 + data);
  h += "WAVEfmt ";
  put32(h, floating ? 18 : 16);
  put16(h, floating ? ieee_float : pcm);
  put16(h, 1);  // one channel
  put32(h, rate);
  put32(h, rate * width);  // bytes a second
  put16(h, width);         // bytes a frame
  put16(h, static_cast<std::uint32_t>(bits));
  if (floating) {
    put16(h, 0);  // no extension
    h += "fact";
    put32(h, 4);
    put32(h, static_cast<std::uint32_t>(samples));
  }
  h += "data";
  put32(h, data);
  return h;
}

// Writes step as a little-endian integer of bits.
void write_whole(std::int32_t step, int bits, unsigned char* out);

void write_sample(double value, int bits, unsigned char* out) {
  if (bits == 32) {
    const float f = static_cast<float>(value);
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(u >> (8 * k));
    return;
  }
  const double full = bits == 16 ? 32768.0 : 8388608.0;
  const double scaled = value * full;
  if (!(scaled < full - 0.5)) {  // +1, and up to half a step below it: the largest step
    write_whole(static_cast<std::int32_t>(full) - 1, bits, out);
    return;
  }
  if (!(scaled > -full)) {
    write_whole(-static_cast<std::int32_t>(full), bits, out);
    return;
  }
  // The nearest whole number, halves away from zero: the fraction after truncation is exact.
  auto step = static_cast<std::int32_t>(scaled);
  const double fraction = scaled - step;
  step += fraction >= 0.5 ? 1 : fraction <= -0.5 ? -1 : 0;
  write_whole(step, bits, out);
}

void write_whole(std::int32_t step, int bits, unsigned char* out) {
  const auto u = static_cast<std::uint32_t>(step);
  for (int k = 0; k < bits / 8; ++k) out[k] = static_cast<unsigned char>(u >> (8 * k));
}

double fade_gain(std::uint64_t k, std::uint64_t length) {
  if (k >= length) return 1.0;
  const double pi = 3.14159265358979323846;
  return 0.5 - 0.5 * std::cos(pi * static_cast<double>(k) / static_cast<double>(length));
}

}  // namespace wav
