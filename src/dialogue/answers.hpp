// Reading the answers exactly as strtod (for a double) and strtol (for an integer) read text.
//
// Each read skips white space, then takes the longest leading text that forms a number of its
// kind (what strtod takes for a double; an optional sign and decimal digits for an integer)
// and leaves the rest in the input for the next read. A read that takes nothing leaves its
// field untouched; the text stays, so every later read fails the same way.
#pragma once

#include <cstddef>
#include <functional>

struct mantissa_kind;

class answer_reader {
 public:
  // Fills buf with up to cap bytes of input; returns how many, 0 at the end of the input.
  using source = std::function<std::size_t(char* buf, std::size_t cap)>;

  explicit answer_reader(source src) : src_(std::move(src)) {}

  // Reads a double as strtod would convert the text taken. False (out untouched) when the
  // input holds no number here.
  bool read_double(double& out);

  // Reads a decimal integer; values beyond int saturate at INT_MIN or INT_MAX, never wrap.
  bool read_int(int& out);

 private:
  int peek(std::size_t k);   // the k-th byte not yet taken, or -1 past the end of the input
  void take(std::size_t n);  // takes n bytes that peek has seen
  void drop(std::size_t from, std::size_t n);  // forgets n looked-at bytes from offset from
  void skip_space();
  std::size_t sign_at(std::size_t k, bool& negative);  // past an optional sign at k
  long long read_exponent();
  bool read_mantissa(const mantissa_kind& kind, bool negative, double& out);
  bool read_inf(bool negative, std::size_t k, double& out);
  bool read_nan(bool negative, std::size_t k, double& out);

  // Bytes read from the source and not yet taken are buf_[pos_, end_). A fixed buffer: reading
  // the answers asks for no memory, so it cannot fail for want of it once the run has begun.
  // The longest look-ahead (a nan payload's window) plus one read from the source fit in it.
  static constexpr std::size_t capacity = 16384;
  source src_;
  char buf_[capacity];
  std::size_t pos_ = 0, end_ = 0;
  bool ended_ = false;
};
