// The answers read from standard input as the formatted reads of a double and an int take them.
#include "dialogue/answers.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Significant decimal digits kept of a longer mantissa. The exact midpoint between two
// neighbouring doubles has at most 768 significant digits, so the first 800 and whether any
// later digit is non-zero decide the rounding exactly as the whole text would.
constexpr std::size_t decimal_digits_kept = 800;
// Hexadecimal digits kept: 128 bits, far past the 53 + guard bits rounding looks at.
constexpr std::size_t hex_digits_kept = 32;
// Exponent digits stop counting here: any larger exponent overflows or underflows every
// mantissa alike.
constexpr long long exponent_cap = 1'000'000'000;
// Characters of a nan(...) payload passed on; a longer one gives the plain quiet NaN.
constexpr std::size_t nan_payload_kept = 64;
// Look-ahead kept while scanning a nan(...) payload before the scanned part is forgotten.
constexpr std::size_t payload_window = 4096;
// Bytes asked of the source at a time.
constexpr std::size_t chunk = 4096;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
int lower(int c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}
bool is_xdigit(int c) {
  return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}
bool is_payload_char(int c) {
  return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

}  // namespace

// The two kinds of mantissa strtod reads: decimal digits scaled by powers of ten, and
// hexadecimal ones (after "0x") scaled by powers of two, four bits a digit.
struct mantissa_kind {
  bool (*is_digit)(int);
  std::size_t digits_kept;
  int digit_exponent;  // what one digit adds to the exponent
  char exponent_mark;  // 'e' or 'p', lower case
  const char* prefix;  // of the text handed to strtod
};

namespace {
const mantissa_kind decimal{is_digit, decimal_digits_kept, 1, 'e', "0."};
const mantissa_kind hexadecimal{is_xdigit, hex_digits_kept, 4, 'p', "0x0."};
}  // namespace

int answer_reader::peek(std::size_t k) {
  while (pos_ + k >= end_) {
    if (ended_) return -1;
    if (pos_ > 0) {  // what was taken makes room for what comes
      std::memmove(buf_, buf_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    const std::size_t n = end_ < capacity ? src_(buf_ + end_, std::min(capacity - end_, chunk)) : 0;
    if (n == 0) {
      ended_ = true;
      return -1;
    }
    end_ += n;
  }
  return static_cast<unsigned char>(buf_[pos_ + k]);
}

void answer_reader::take(std::size_t n) {
  pos_ += n;
}

void answer_reader::drop(std::size_t from, std::size_t n) {
  std::memmove(buf_ + pos_ + from, buf_ + pos_ + from + n, end_ - (pos_ + from + n));
  end_ -= n;
}

void answer_reader::skip_space() {
  while (is_space(peek(0))) take(1);
}

std::size_t answer_reader::sign_at(std::size_t k, bool& negative) {
  negative = peek(k) == '-';
  return negative || peek(k) == '+' ? k + 1 : k;
}

bool answer_reader::read_double(double& out) {
  skip_space();
  bool negative = false;
  const std::size_t k = sign_at(0, negative);
  const int c = peek(k);
  if (lower(c) == 'i') return read_inf(negative, k, out);
  if (lower(c) == 'n') return read_nan(negative, k, out);
  if (c == '0' && lower(peek(k + 1)) == 'x') {
    const int c2 = peek(k + 2);
    if (is_xdigit(c2) || (c2 == '.' && is_xdigit(peek(k + 3)))) {
      take(k + 2);
      return read_mantissa(hexadecimal, negative, out);
    }
    // "0x" with no hexadecimal digit after it is the number 0 followed by text.
    take(k + 1);
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (is_digit(c) || (c == '.' && is_digit(peek(k + 1)))) {
    take(k);
    return read_mantissa(decimal, negative, out);
  }
  return false;
}

// An exponent marker, an optional sign and at least one digit; returns 0, taking nothing,
// when no digit follows (the marker then belongs to the next read).
long long answer_reader::read_exponent() {
  bool negative = false;
  const std::size_t k = sign_at(1, negative);
  if (!is_digit(peek(k))) return 0;
  take(k);
  long long e = 0;
  for (int c = peek(0); is_digit(c); c = peek(0)) {
    if (e < exponent_cap) e = e * 10 + (c - '0');
    take(1);
  }
  return negative ? -e : e;
}

// The mantissa is folded into 0.<digits> * base^exponent as it is read, the digits past
// digits_kept into one sticky digit, so a line of a million digits costs no memory; strtod
// then converts the short text this leaves.
bool answer_reader::read_mantissa(const mantissa_kind& kind, bool negative, double& out) {
  // The text for strtod: sign, prefix, the digits kept, a sticky digit, the exponent.
  char text[2 + 4 + decimal_digits_kept + 2 + 24];
  char* const digits = text + 1 + std::strlen(kind.prefix);
  std::size_t count = 0;
  long long exponent = 0;
  bool sticky = false;
  const auto add = [&](int c, bool fractional) {
    if (count == 0 && c == '0') {
      if (fractional) exponent -= kind.digit_exponent;
      return;
    }
    if (count < kind.digits_kept) {
      digits[count++] = static_cast<char>(c);
    } else if (c != '0') {
      sticky = true;
    }
    if (!fractional) exponent += kind.digit_exponent;
  };
  for (int c = peek(0); kind.is_digit(c); c = peek(0)) {
    add(c, false);
    take(1);
  }
  if (peek(0) == '.') {
    take(1);
    for (int c = peek(0); kind.is_digit(c); c = peek(0)) {
      add(c, true);
      take(1);
    }
  }
  if (lower(peek(0)) == kind.exponent_mark) exponent += read_exponent();
  if (count == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  text[0] = negative ? '-' : '+';
  std::memcpy(text + 1, kind.prefix, std::strlen(kind.prefix));
  char* p = digits + count;
  if (sticky) *p++ = '1';
  *p++ = kind.exponent_mark;
  p = std::to_chars(p, text + sizeof text - 1, exponent).ptr;
  *p = '\0';
  out = std::strtod(text, nullptr);
  return true;
}

bool answer_reader::read_inf(bool negative, std::size_t k, double& out) {
  if (lower(peek(k + 1)) != 'n' || lower(peek(k + 2)) != 'f') return false;
  std::size_t n = k + 3;
  static constexpr char tail[] = "inity";
  std::size_t j = 0;
  while (j < 5 && lower(peek(n + j)) == tail[j]) ++j;
  if (j == 5) n += 5;
  take(n);
  const double inf = std::numeric_limits<double>::infinity();
  out = negative ? -inf : inf;
  return true;
}

bool answer_reader::read_nan(bool negative, std::size_t k, double& out) {
  if (lower(peek(k + 1)) != 'a' || lower(peek(k + 2)) != 'n') return false;
  const std::size_t n = k + 3;
  // The sign is set apart from strtod, which not every C library applies to a NaN.
  const double sign = negative ? -1.0 : 1.0;
  char text[4 + nan_payload_kept + 2] = "nan";
  if (peek(n) == '(') {
    std::size_t kept = 0;
    bool long_payload = false;
    std::size_t j = n + 1;
    for (int c = peek(j); is_payload_char(c); c = peek(j)) {
      if (kept < nan_payload_kept) {
        text[4 + kept++] = static_cast<char>(c);
      } else {
        long_payload = true;
      }
      if (++j - (n + 1) >= payload_window) {
        // Forget the payload scanned so far. Should no ')' close it, the input then goes on
        // with "(" and what follows the payload, and a read fails at "(" all the same.
        drop(n + 1, j - (n + 1));
        j = n + 1;
      }
    }
    if (peek(j) == ')' && !long_payload) {
      text[3] = '(';
      text[4 + kept] = ')';
      text[5 + kept] = '\0';
    }
    if (peek(j) == ')') {
      take(j + 1);
      out = std::copysign(std::strtod(text, nullptr), sign);
      return true;
    }
  }
  take(n);
  out = std::copysign(std::strtod(text, nullptr), sign);
  return true;
}

bool answer_reader::read_int(int& out) {
  skip_space();
  bool negative = false;
  const std::size_t k = sign_at(0, negative);
  if (!is_digit(peek(k))) return false;
  take(k);
  constexpr long long beyond = static_cast<long long>(INT_MAX) + 2;
  long long v = 0;
  for (int c = peek(0); is_digit(c); c = peek(0)) {
    if (v < beyond) v = v * 10 + (c - '0');
    take(1);
  }
  if (negative) v = -v;
  out = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
  return true;
}
