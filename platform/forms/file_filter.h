#pragma once
// The open dialog's filter text: pairs of description and patterns separated
// by '|', patterns within a pair separated by ';'
// ("OggVorbisFIle(*.OGG)|*.OGG").
//
// Patterns match file names without regard to case, as on the desktop the
// filter was written for; Linux names are case-sensitive, so a pattern is
// rewritten for Qt (and a native dialog behind it) with a bracket pair per
// letter: "*.OGG" lists song.ogg and SONG.OGG alike.

#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

namespace forms {

struct FilterEntry {
  std::string description;
  std::vector<std::string> patterns;
};

// A description without a pattern part is dropped; empty patterns are skipped.
std::vector<FilterEntry> ParseFilter(std::string_view filter);

// "*.OGG" -> "*.[oO][gG][gG]"; other characters are kept.
std::string CaseInsensitivePattern(std::string_view pattern);

// One Qt name filter per entry: "description (pattern pattern ...)".
QStringList QtNameFilters(const std::vector<FilterEntry>& entries);

}  // namespace forms
