#pragma once
// Number formatting and conversion with the user's decimal separator.
//
// Format understands %d, %u, %x, %X, %s, %f, %% with an optional precision
// ("%.5d" pads with zeros, "%.3f" prints three decimals). "%f" without a
// precision prints two decimals. The decimal separator of %f is
// FormatSettings().DecimalSeparator. %x prints upper-case digits, and a
// negative value as its 32-bit two's complement.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace rtl {

struct TFormatSettings {
  char DecimalSeparator = '.';
};

// Initialised from UserLocaleDecimalSeparator() at first use (start-up);
// tests may change it.
TFormatSettings& FormatSettings();

// The decimal separator of the user's numeric locale as the environment
// names it (LC_ALL, LC_NUMERIC, LANG); '.' when it names none or an unknown one.
char UserLocaleDecimalSeparator();

class FormatArg {
 public:
  FormatArg(int v) : FValue(static_cast<int64_t>(v)) {}
  FormatArg(long v) : FValue(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : FValue(static_cast<int64_t>(v)) {}
  FormatArg(unsigned v) : FValue(static_cast<uint64_t>(v)) {}
  FormatArg(unsigned long v) : FValue(static_cast<uint64_t>(v)) {}
  FormatArg(unsigned long long v) : FValue(static_cast<uint64_t>(v)) {}
  FormatArg(double v) : FValue(v) {}
  FormatArg(const char* v) : FValue(std::string(v)) {}
  FormatArg(std::string v) : FValue(std::move(v)) {}

  const std::variant<int64_t, uint64_t, double, std::string>& Value() const { return FValue; }

 private:
  std::variant<int64_t, uint64_t, double, std::string> FValue;
};

// Raises EConvertError for a malformed format or an argument of the wrong kind.
std::string Format(const std::string& format, std::initializer_list<FormatArg> args);

std::string IntToStr(int64_t value);

// Shortest general form with at most 15 significant digits: 0.001 -> "0.001",
// 1.0 -> "1", 0.1 + 0.2 -> "0.3", 1e20 -> "1E20".
std::string FloatToStr(double value);

// Accepts optional blanks around, a sign, digits with the locale's decimal
// separator and an exponent. Anything else, the empty text included, raises
// EConvertError "'%s' は浮動小数点数ではありません".
double StrToFloat(const std::string& text);

}  // namespace rtl
