/*
 * Turns numbers into text and back, working with '.' inside and applying the decimal separator
 * from FormatSettings at the edge. Format walks the pattern once, picks a Print helper by the
 * conversion letter and reports a mismatch through BadFormat as EConvertError. FloatToStr and
 * StrToFloat use to_chars and from_chars, so the process locale does not affect them. The shared
 * separator is read on each call, so a change takes effect at once.
 */
#include "platform/rtl/format.h"

#include <langinfo.h>
#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {}  // namespace

char UserLocaleDecimalSeparator() {
  // The process locale stays "C" (the decoder and printf rely on it); the
  // user's numeric locale is only consulted for its separator.
  locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  // A null locale means that the one named by the environment could not be loaded.
  if (user == static_cast<locale_t>(0)) return '.';
  const char* point = nl_langinfo_l(RADIXCHAR, user);
  // Only a one-byte separator fits the char; a multi-byte one falls back to '.'. The byte is
  // copied before freelocale, since point refers to data of that locale.
  const char separator =
      (point != nullptr && point[0] != '\0' && point[1] == '\0') ? point[0] : '.';
  freelocale(user);
  return separator;
}

namespace {

std::string WithSeparator(std::string text) {
  const char separator = FormatSettings().DecimalSeparator;
  if (separator != '.') {
    for (char& c : text) {
      if (c == '.') c = separator;
    }
  }
  return text;
}

[[noreturn]] void BadFormat(const std::string& format) {
  throw EConvertError("書式 '" + format + "' が不正です");
}

int64_t AsSigned(const FormatArg& arg, const std::string& format) {
  if (auto v = std::get_if<int64_t>(&arg.Value())) return *v;
  // The cast keeps all 64 bits, so %u can cast back and print a large unsigned value intact, while
  // %d prints 2^64 - 1 as -1.
  if (auto v = std::get_if<uint64_t>(&arg.Value())) return static_cast<int64_t>(*v);
  BadFormat(format);
}

std::string PrintInteger(int64_t value, int precision) {
  // Format caps the precision at 100, so 128 bytes hold 100 digits, a sign and the terminator.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%.*lld", precision < 0 ? 1 : precision,
                static_cast<long long>(value));
  return buffer;
}

std::string PrintUnsigned(uint64_t value, int precision, bool hex) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, hex ? "%.*llX" : "%.*llu", precision < 0 ? 1 : precision,
                static_cast<unsigned long long>(value));
  return buffer;
}

// Floating-point text goes through to_chars/from_chars, which ignore the
// process locale (the window library sets it from the user's environment).
std::string PrintFixed(double value, int precision) {
  // The largest double has 309 integer digits; with a sign, a point and 100 decimals that makes
  // 411 characters, within 512.
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    precision < 0 ? 2 : precision);
  if (result.ec != std::errc()) throw EConvertError("数値を書式化できません");
  return WithSeparator(std::string(buffer, result.ptr));
}

}  // namespace

TFormatSettings& FormatSettings() {
  static TFormatSettings settings{UserLocaleDecimalSeparator()};
  return settings;
}

std::string Format(const std::string& format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) BadFormat(format);
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    int precision = -1;
    if (format[i] == '.') {
      // A bare point means precision 0, unlike -1 for none given: "%.f" prints no decimals, "%f"
      // two.
      precision = 0;
      while (++i < format.size() && format[i] >= '0' && format[i] <= '9') {
        precision = precision * 10 + (format[i] - '0');
        // Checked after each digit, so a long run of digits stops before precision can overflow an
        // int.
        if (precision > 100) BadFormat(format);
      }
      if (i >= format.size()) BadFormat(format);
    }
    // Too few arguments raise an error; surplus ones are ignored.
    if (next == args.end()) BadFormat(format);
    const FormatArg& arg = *next++;
    switch (format[i]) {
      case 'd':
        out += PrintInteger(AsSigned(arg, format), precision);
        break;
      case 'u':
        out += PrintUnsigned(static_cast<uint64_t>(AsSigned(arg, format)), precision, false);
        break;
      case 'x':
      case 'X':
        // A negative value shows its 32-bit two's complement, as the
        // platform's error codes are written.
        out += PrintUnsigned(static_cast<uint32_t>(AsSigned(arg, format)), precision, true);
        break;
      case 'f':
        if (auto v = std::get_if<double>(&arg.Value())) {
          out += PrintFixed(*v, precision);
        } else {
          out += PrintFixed(static_cast<double>(AsSigned(arg, format)), precision);
        }
        break;
      case 's':
        if (auto v = std::get_if<std::string>(&arg.Value())) {
          out += *v;
        } else {
          BadFormat(format);
        }
        break;
      default:
        BadFormat(format);
    }
  }
  return out;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  // to_chars writes exponents as e+20 / e-05; the general form shows E20 / E-5.
  const size_t e = text.find('e');
  if (e != std::string::npos) {
    // For 1e-05 the mantissa is 1 and the exponent -05; dropping the sign and leading zeros leaves
    // 5, giving 1E-5. The general form never writes a zero exponent, so a digit always remains.
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent[0] == '-';
    exponent.erase(0, 1);
    exponent.erase(0, exponent.find_first_not_of('0'));
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  if (text == "-0") text = "0";
  return WithSeparator(text);
}

double StrToFloat(const std::string& text) {
  const char separator = FormatSettings().DecimalSeparator;
  const auto fail = [&text]() -> double {
    throw EConvertError("'" + text + "' は浮動小数点数ではありません");
  };
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);

  // Validate the shape ourselves so that neither the C locale's '.' (when the
  // user's separator differs) nor "inf"/"nan"/hex forms are accepted.
  std::string normalised;
  size_t i = 0;
  if (i < view.size() && (view[i] == '+' || view[i] == '-')) normalised += view[i++];
  // Counts digits on both sides of the separator, so with '.' both "5." and ".5" pass but a lone
  // "." fails.
  size_t digits = 0;
  while (i < view.size() && view[i] >= '0' && view[i] <= '9') normalised += view[i++], ++digits;
  if (i < view.size() && view[i] == separator) {
    normalised += '.';
    ++i;
    while (i < view.size() && view[i] >= '0' && view[i] <= '9') normalised += view[i++], ++digits;
  }
  if (digits == 0) return fail();
  if (i < view.size() && (view[i] == 'e' || view[i] == 'E')) {
    normalised += 'e';
    ++i;
    if (i < view.size() && (view[i] == '+' || view[i] == '-')) normalised += view[i++];
    size_t exponentDigits = 0;
    while (i < view.size() && view[i] >= '0' && view[i] <= '9') {
      normalised += view[i++];
      ++exponentDigits;
    }
    if (exponentDigits == 0) return fail();
  }
  // Leftover text fails the whole conversion: with ',' as separator, "1.5" stops at the '.' and is
  // refused here.
  if (i != view.size()) return fail();

  double value = 0;
  const char* first = normalised.c_str();
  const char* last = first + normalised.size();
  // from_chars rejects a leading '+', though it takes '-' and a signed exponent.
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  // Catches well-formed text whose value does not fit a double, such as 1e999.
  if (result.ec != std::errc() || result.ptr != last) return fail();
  return value;
}

}  // namespace rtl
