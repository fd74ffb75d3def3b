// The process-wide table of texts that the program's own code shows.
//
// Every message, hint and unit name is fetched by number; a text keeps its
// number in every language. The table starts empty and is filled once at
// start-up, either with the built-in English texts or from the "Strings"
// section of the language file in use; afterwards it is only read, so
// readers on any thread need no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::foundation {

// Number of built-in English texts; they take the numbers 0 to kBuiltinUITextCount - 1.
inline constexpr int kBuiltinUITextCount = 200;

// The table itself, numbered from 0. Fill it only while no other thread reads it.
std::vector<std::u16string>& UIStrings();

// UI text `number`. Throws std::out_of_range for a number at or beyond the
// table's size (a language file that supplies too few texts).
const std::u16string& UIText(int number);

// UI text `number` as UTF-8, or `fallback` when the table has no such text.
std::string UITextOr(int number, std::string_view fallback);

// Replaces the whole table by the built-in English texts.
void LoadBuiltinUIStrings();

// Puts `texts` into entries 0, 1, 2 ... in order, appending beyond the current
// end; entries past the last given text are kept. This is how the language
// file's "Strings" section fills the table.
void FillUIStrings(const std::vector<std::u16string>& texts);

}  // namespace vt::foundation
