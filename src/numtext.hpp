// Number text: the exact "%lf" spelling of a double, without going through printf.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest text format_fixed6 writes: sign, 309 integer digits, point, six decimals.
inline constexpr std::size_t fixed6_max = 1 + 309 + 1 + 6;

// Writes x as printf("%lf") spells it in the C locale (six decimals, round-half-even on the
// exact binary value, "-0.000000" for negatives that round to zero, "inf"/"-inf"/"nan"/"-nan")
// to out, which has room for fixed6_max bytes. Returns the number of bytes written.
std::size_t format_fixed6(double x, char* out);

// Writes n in decimal to out (room for 10 bytes); returns the number of bytes written.
std::size_t format_count(std::uint32_t n, char* out);
