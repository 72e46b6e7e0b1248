/*
 * Turns a dialog's filter text into entries, and entries into Qt name filters. ParseFilter cuts
 * the text at '|' and each pattern part at ';', both with Split. QtNameFilters then joins an
 * entry's patterns with spaces, each rewritten by CaseInsensitivePattern.
 */
#include "platform/forms/file_filter.h"

#include <cctype>

namespace forms {
namespace {

// The parts are views into `text`, which must outlive them. An empty text or a trailing separator
// still gives an empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::vector<FilterEntry> ParseFilter(std::string_view filter) {
  std::vector<FilterEntry> entries;
  if (filter.empty()) return entries;
  const std::vector<std::string_view> parts = Split(filter, '|');
  // Needs a full pair: "A|*.a|B" has three parts, so i = 2 fails 3 < 3 and B is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FilterEntry entry{std::string(parts[i]), {}};
    for (std::string_view pattern : Split(parts[i + 1], ';')) {
      if (!pattern.empty()) entry.patterns.emplace_back(pattern);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string CaseInsensitivePattern(std::string_view pattern) {
  std::string result;
  for (const char c : pattern) {
    // std::isalpha is undefined for negative values, which a plain char of a UTF-8 text can have.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      result += '[';
      result += static_cast<char>(std::tolower(u));
      result += static_cast<char>(std::toupper(u));
      result += ']';
    } else {
      result += c;
    }
  }
  return result;
}

QStringList QtNameFilters(const std::vector<FilterEntry>& entries) {
  QStringList filters;
  for (const FilterEntry& entry : entries) {
    QStringList patterns;
    for (const std::string& pattern : entry.patterns) {
      patterns << QString::fromStdString(CaseInsensitivePattern(pattern));
    }
    filters << QString::fromStdString(entry.description) + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

}  // namespace forms
