// A language file of any bytes applied to a form with one component of every kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/text/encoding.h"
#include "foundation/ui/form_translation.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "platform/form_model.h"

using namespace vt::foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadBuiltinUIStrings();
  LanguageLines() = SplitTextLines(Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size)));
  vt::platform::TFormModel form("TForm_2");
  for (int kind = 0; kind <= static_cast<int>(TComponentKind::kBarPopupMenu); ++kind) {
    form.Add("c" + std::to_string(kind), static_cast<TComponentKind>(kind), 4);
  }
  TranslateForm(form);
  TranslateForm(nullptr);
  LanguageLines().clear();
  return 0;
}
