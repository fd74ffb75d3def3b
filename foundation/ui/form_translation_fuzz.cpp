// A language file of any bytes applied to a form with one component of every kind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/encoding.h"
#include "foundation/ui/form_translation.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"

namespace {

using namespace vt::foundation;

class TComponent : public TTranslatableComponent {
 public:
  TComponent(std::string name, TComponentKind kind) : name_(std::move(name)), kind_(kind) {}
  std::string Name() const override { return name_; }
  TComponentKind Kind() const override { return kind_; }
  int ItemCount() const override { return 4; }
  void SetItem(int index, const std::string& text) override { items_.at(static_cast<size_t>(index)) = text; }
  std::vector<TFontSettings*> Fonts() override { return {&font_}; }

 private:
  std::string name_;
  TComponentKind kind_;
  std::vector<std::string> items_ = std::vector<std::string>(4);
  TFontSettings font_;
};

class TForm : public TTranslatableForm {
 public:
  TForm() {
    for (int kind = 0; kind <= static_cast<int>(TComponentKind::kBarPopupMenu); ++kind) {
      components_.push_back(
          std::make_unique<TComponent>("c" + std::to_string(kind), static_cast<TComponentKind>(kind)));
    }
  }
  std::string Name() const override { return "TForm_2"; }
  void SetCaption(const std::string&) override {}
  TFontSettings& Font() override { return font_; }
  std::vector<TTranslatableComponent*> Components() override {
    std::vector<TTranslatableComponent*> list;
    for (auto& c : components_) list.push_back(c.get());
    return list;
  }

 private:
  TFontSettings font_;
  std::vector<std::unique_ptr<TComponent>> components_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadBuiltinUIStrings();
  LanguageLines() = SplitTextLines(Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size)));
  TForm form;
  TranslateForm(&form);
  TranslateForm(nullptr);
  LanguageLines().clear();
  return 0;
}
