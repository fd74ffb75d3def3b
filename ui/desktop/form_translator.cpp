/*
 * Applies the loaded language file to a live Qt form, and writes forms back out as such a file.
 * TQtForm goes through the form's named child objects, sorts them with ComponentKindOf and wraps
 * those with a known kind in TQtComponent, the interface that foundation::TranslateForm works on.
 * Texts reach the widgets at once, while fonts collect in TFontSettings copies until ApplyFonts
 * writes them. The dump reads through the same adapters, so item numbers agree in both directions.
 * Adapters hold plain pointers to the Qt objects and live for one call only.
 */
#include "ui/desktop/form_translator.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

#include "foundation/text/encoding.h"
#include "foundation/ui/form_translation.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "ui/desktop/desktop_form.h"
#include "ui/desktop/desktop_log.h"
#include "ui/desktop/dialog_component.h"

namespace vt::ui {

namespace {

using K = platform::TComponentKind;
using foundation::TFontSettings;

// Dynamic property by which an object states its kind, using a name from kKindNames. It overrides
// the kind its class would give.
constexpr char kKindProperty[] = "vtKind";
constexpr char kHeader[] = "[Intl File 4.0]";
constexpr char kLanguageKey[] = "Language=";
constexpr char kUtf8Line[] = "Format=UTF8";
constexpr char kStringsSection[] = "[Strings]";
// The dump is written as raw bytes without text mode, so the line end is spelled out here.
constexpr char kLineEnd[] = "\r\n";

struct TKindName {
  const char* Name;
  K Kind;
};
// Names are compared exactly, including case. Kinds that no Qt class stands for, such as
// RadioGroup or the Skin kinds, are reached through this table, so a new kind of that sort needs
// an entry here.
constexpr TKindName kKindNames[] = {
    {"Other", K::kOther},
    {"Label", K::kLabel},
    {"Button", K::kButton},
    {"BitmapButton", K::kBitmapButton},
    {"GroupBox", K::kGroupBox},
    {"RadioButton", K::kRadioButton},
    {"RadioGroup", K::kRadioGroup},
    {"CheckBox", K::kCheckBox},
    {"ComboBox", K::kComboBox},
    {"ToolButton", K::kToolButton},
    {"SkinButton", K::kSkinButton},
    {"SkinRadioButton", K::kSkinRadioButton},
    {"SkinCheckBox", K::kSkinCheckBox},
    {"SkinComboBox", K::kSkinComboBox},
    {"MenuItem", K::kMenuItem},
    {"TabSheet", K::kTabSheet},
    {"BarItem", K::kBarItem},
    {"OpenDialog", K::kOpenDialog},
    {"SaveDialog", K::kSaveDialog},
    {"FolderDialog", K::kFolderDialog},
    {"TreeView", K::kTreeView},
    {"SkinTreeView", K::kSkinTreeView},
    {"ListView", K::kListView},
    {"SkinListView", K::kSkinListView},
    {"Notebook", K::kNotebook},
    {"TabSet", K::kTabSet},
    {"BarManager", K::kBarManager},
    {"SkinPageControl", K::kSkinPageControl},
    {"ListBox", K::kListBox},
    {"BarPopupMenu", K::kBarPopupMenu},
};

// Names Qt gives the parts of its own widgets (a tab bar's scroll buttons);
// "qt_" names are Qt's too.
constexpr const char* kQtPartNames[] = {"ScrollLeftButton", "ScrollRightButton"};

// Without this test the inner parts of Qt's widgets would be taken for components of the form and
// would get lines of their own in a dump.
bool IsQtPart(const QString& name) {
  if (name.startsWith(QLatin1String("qt_"))) return true;
  return std::any_of(std::begin(kQtPartNames), std::end(kQtPartNames),
                     [&](const char* part) { return name == QLatin1String(part); });
}

// Every std::string here holds UTF-8: toStdString and fromStdString convert to and from it.
std::string Text(const QString& text) {
  return text.toStdString();
}
QString QText(const std::string& text) {
  return QString::fromStdString(text);
}

// Goes through QString so that Unicode spaces, such as the no-break space, are trimmed too.
std::string Trimmed(const std::string& text) {
  return Text(QText(text).trimmed());
}

// The tab widget whose page `object` is, or null.
QTabWidget* TabWidgetOfPage(const QObject* object) {
  // A QTabWidget keeps its pages in an inner QStackedWidget, so the way up is page, stack, tab
  // widget. For a page of a free-standing stack the last cast gives null.
  if (!object->isWidgetType()) return nullptr;
  const QObject* stack = object->parent();
  if (qobject_cast<const QStackedWidget*>(stack) == nullptr) return nullptr;
  return qobject_cast<QTabWidget*>(stack->parent());
}

// One tool bar among the owners is enough: an action that sits both in a menu and on a tool bar
// counts as a bar item.
bool OnToolBar(const QAction* action) {
  const QList<QObject*> owners = action->associatedObjects();
  return std::any_of(owners.begin(), owners.end(),
                     [](QObject* owner) { return qobject_cast<QToolBar*>(owner) != nullptr; });
}

// Depth first, each node before its children. With top nodes A and C and a child B under A, the
// order is A, B, C, so B is item 1 and C item 2.
void CollectNodes(QTreeWidgetItem* item, std::vector<QTreeWidgetItem*>& nodes) {
  for (int i = 0; i < item->childCount(); ++i) {
    nodes.push_back(item->child(i));
    CollectNodes(item->child(i), nodes);
  }
}

std::vector<QTreeWidgetItem*> TreeNodes(QTreeWidget* tree) {
  std::vector<QTreeWidgetItem*> nodes;
  // The invisible root is the parent of the top-level nodes and is not itself collected.
  CollectNodes(tree->invisibleRootItem(), nodes);
  return nodes;
}

// The bars of a bar manager: its tool bars and menu bars.
std::vector<QWidget*> BarsOf(QObject* manager) {
  // The order of this list numbers the bars when their texts are read and when they are set, so
  // both sides must use this function.
  std::vector<QWidget*> bars;
  for (QWidget* widget : manager->findChildren<QWidget*>()) {
    if (qobject_cast<QToolBar*>(widget) != nullptr || qobject_cast<QMenuBar*>(widget) != nullptr) {
      bars.push_back(widget);
    }
  }
  return bars;
}

constexpr char kDesignFontProperty[] = "vtDesignFont";
// The default font name of a language file that names none, and the system
// font of the platform the files were written for: here it stands for the
// font the form was designed with.
constexpr char kDefaultFontName[] = "Tahoma";

// The font `widget` was designed with: noted the first time a language is
// applied to it, so that every language starts from it and English brings
// it back.
QFont DesignFont(QWidget* widget) {
  // Must run before the first font change made here. The adapters' constructors see to that by
  // calling it for each widget whose font they may set.
  const QVariant noted = widget->property(kDesignFontProperty);
  if (noted.isValid()) return noted.value<QFont>();
  widget->setProperty(kDesignFontProperty, widget->font());
  return widget->font();
}

TFontSettings FontSettingsOf(const QFont& font) {
  TFontSettings settings;
  settings.name = Text(font.family());
  // A font sized in pixels has no point size and Qt reports -1 for it. SetWidgetFont takes a size
  // of 0 or less as "keep the designed one".
  settings.size = font.pointSize() > 0 ? font.pointSize() : qRound(font.pointSizeF());
  return settings;
}

void SetWidgetFont(QWidget* widget, const TFontSettings& settings) {
  // Starts from the designed font, not the current one, so settings of an earlier language do not
  // linger. A form designed in Arial 10 that is given Tahoma 12 ends up in Arial 12.
  QFont font = DesignFont(widget);
  if (!settings.name.empty() && settings.name != kDefaultFontName) font.setFamily(QText(settings.name));
  if (settings.size > 0) font.setPointSize(settings.size);
  // Setting an equal font is skipped, which spares the widget a font change event.
  if (font != widget->font()) widget->setFont(font);
}

// One component seen through the translation interface, with the reading
// side the dump needs.
class TQtComponent final : public foundation::TTranslatableComponent {
 public:
  // Fills fontWidgets_ and fonts_ in step: entry i of one belongs to entry i of the other. The
  // settings start from the designed fonts, so whatever translation leaves alone returns to the
  // design.
  TQtComponent(QObject* object, K kind) : object_(object), kind_(kind) {
    for (QWidget* widget : FontWidgets()) {
      fontWidgets_.push_back(widget);
      fonts_.push_back(FontSettingsOf(DesignFont(widget)));
    }
  }

  std::string Name() const override { return Text(object_->objectName()); }
  K Kind() const override { return kind_; }
  QObject* Object() const { return object_; }

  // The first matching class decides, in the same order as in SetCaption. An object without a
  // caption gives an empty text, and so does a list-only combo box, whose text is one of its
  // items.
  std::string Caption() const {
    if (auto* label = qobject_cast<QLabel*>(object_)) return Text(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(object_)) return Text(button->text());
    if (auto* box = qobject_cast<QGroupBox*>(object_)) return Text(box->title());
    if (auto* combo = qobject_cast<QComboBox*>(object_)) return combo->isEditable() ? Text(combo->currentText()) : "";
    if (auto* action = qobject_cast<QAction*>(object_)) return Text(action->text());
    if (auto* menu = qobject_cast<QMenu*>(object_)) return Text(menu->title());
    if (QTabWidget* tabs = TabWidgetOfPage(object_)) {
      // Trimmed because a tab sheet's caption is shown with blanks around it that are not part of
      // its text.
      return Trimmed(Text(tabs->tabText(tabs->indexOf(static_cast<QWidget*>(object_)))));
    }
    if (auto* dialog = qobject_cast<TDialogComponent*>(object_)) {
      return kind_ == K::kFolderDialog ? dialog->Options.Caption : dialog->Options.Title;
    }
    return "";
  }
  void SetCaption(const std::string& text) override {
    const QString value = QText(text);
    if (auto* label = qobject_cast<QLabel*>(object_)) {
      label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object_)) {
      button->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(object_)) {
      box->setTitle(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(object_)) {
      // On a list-only combo box setCurrentText would select a matching item, changing the user's
      // choice, so such a box is left alone.
      if (combo->isEditable()) combo->setCurrentText(value);
    } else if (auto* action = qobject_cast<QAction*>(object_)) {
      action->setText(value);
    } else if (auto* menu = qobject_cast<QMenu*>(object_)) {
      menu->setTitle(value);
    } else if (QTabWidget* tabs = TabWidgetOfPage(object_)) {
      tabs->setTabText(tabs->indexOf(static_cast<QWidget*>(object_)), value);
    } else if (auto* dialog = qobject_cast<TDialogComponent*>(object_)) {
      dialog->Options.Caption = text;
    }
  }

  std::string Hint() const {
    if (auto* action = qobject_cast<QAction*>(object_)) {
      // Without a tip of its own, an action shows its text as one.
      return action->toolTip() == StrippedText(action) ? "" : Text(action->toolTip());
    }
    if (auto* menu = qobject_cast<QMenu*>(object_)) return Text(menu->toolTip());
    if (QTabWidget* tabs = TabWidgetOfPage(object_)) {
      return Text(tabs->tabToolTip(tabs->indexOf(static_cast<QWidget*>(object_))));
    }
    if (auto* widget = qobject_cast<QWidget*>(object_)) return Text(widget->toolTip());
    return "";
  }
  void SetHint(const std::string& text) override {
    const QString value = QText(text);
    if (auto* action = qobject_cast<QAction*>(object_)) {
      action->setToolTip(value);
      // The status tip is what a status bar shows for the action, so it has to change language
      // together with the tool tip.
      action->setStatusTip(value);
    } else if (auto* menu = qobject_cast<QMenu*>(object_)) {
      menu->setToolTip(value);
    } else if (QTabWidget* tabs = TabWidgetOfPage(object_)) {
      tabs->setTabToolTip(tabs->indexOf(static_cast<QWidget*>(object_)), value);
    } else if (auto* widget = qobject_cast<QWidget*>(object_)) {
      widget->setToolTip(value);
    }
  }

  // Only dialog components have a title; any other object gives an empty text here and ignores
  // SetTitle. The filter works the same way.
  std::string Title() const {
    auto* dialog = qobject_cast<TDialogComponent*>(object_);
    return dialog != nullptr ? dialog->Options.Title : "";
  }
  void SetTitle(const std::string& text) override {
    if (auto* dialog = qobject_cast<TDialogComponent*>(object_)) dialog->Options.Title = text;
  }

  std::string Filter() const {
    auto* dialog = qobject_cast<TDialogComponent*>(object_);
    return dialog != nullptr ? dialog->Options.Filter : "";
  }
  void SetFilter(const std::string& text) override {
    if (auto* dialog = qobject_cast<TDialogComponent*>(object_)) dialog->Options.Filter = text;
  }

  int ItemCount() const override { return static_cast<int>(Items().size()); }
  // The position in this list is the item's number in the language file: the third item of
  // cbxSpeed is cbxSpeed.2.
  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    ForEachItem(
        [&](int, const QString& text, const std::function<void(const QString&)>&) { items.push_back(Text(text)); });
    return items;
  }
  void SetItem(int index, const std::string& text) override {
    // Visits all items and sets the one whose number matches, so an index out of range changes
    // nothing.
    ForEachItem([&](int i, const QString&, const std::function<void(const QString&)>& set) {
      if (i == index) set(QText(text));
    });
  }

  // Hands out pointers into fonts_ for translation to write through. They stay valid because the
  // vector grows only in the constructor.
  std::vector<TFontSettings*> Fonts() override {
    std::vector<TFontSettings*> fonts;
    for (TFontSettings& font : fonts_) fonts.push_back(&font);
    return fonts;
  }

  // Writes the fonts translation chose into the widgets.
  void ApplyFonts() {
    for (size_t i = 0; i < fonts_.size(); ++i) SetWidgetFont(fontWidgets_[i], fonts_[i]);
  }

 private:
  using TSetter = std::function<void(const QString&)>;

  // Follows the way Qt makes a tool tip from an action's text: "&Open..." becomes "Open". Hint()
  // compares against it to tell a derived tip from one that was set.
  static QString StrippedText(const QAction* action) {
    QString text = action->text();
    text.remove(QLatin1String("..."));
    text.remove(QLatin1Char('&'));
    return text;
  }

  // Only labels, popup menus and bar managers take part in font changes here. Other kinds return
  // an empty list, and their fonts follow the form's unless they have their own.
  std::vector<QWidget*> FontWidgets() const {
    std::vector<QWidget*> widgets;
    if (kind_ == K::kLabel || kind_ == K::kBarPopupMenu) {
      if (auto* widget = qobject_cast<QWidget*>(object_)) widgets.push_back(widget);
    } else if (kind_ == K::kBarManager) {
      if (auto* widget = qobject_cast<QWidget*>(object_)) widgets.push_back(widget);
      for (QWidget* bar : BarsOf(object_)) widgets.push_back(bar);
    }
    return widgets;
  }

  // Calls `visit` with each item's index, text and setter, as the kind has them.
  void ForEachItem(const std::function<void(int, const QString&, const TSetter&)>& visit) const {
    // The kind is asked before the classes, because a plain group box has no items and only the
    // kind makes its buttons a list. The setters passed to `visit` hold bare pointers and indexes
    // and are meant for use during the visit.
    if (kind_ == K::kRadioGroup) {
      int i = 0;
      // Direct children only: a radio button inside a nested container is not counted and does not
      // shift the numbers.
      for (QRadioButton* radio : object_->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        visit(i++, radio->text(), [radio](const QString& text) { radio->setText(text); });
      }
    } else if (auto* combo = qobject_cast<QComboBox*>(object_)) {
      for (int i = 0; i < combo->count(); ++i) {
        visit(i, combo->itemText(i), [combo, i](const QString& text) { combo->setItemText(i, text); });
      }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(object_);
               tree != nullptr && kind_ != K::kListView && kind_ != K::kSkinListView) {
      int i = 0;
      for (QTreeWidgetItem* node : TreeNodes(tree)) {
        visit(i++, node->text(0), [node](const QString& text) { node->setText(0, text); });
      }
    } else if (tree != nullptr) {
      QTreeWidgetItem* header = tree->headerItem();
      for (int i = 0; i < tree->columnCount(); ++i) {
        visit(i, header->text(i), [header, i](const QString& text) { header->setText(i, text); });
      }
    } else if (auto* table = qobject_cast<QTableWidget*>(object_)) {
      for (int i = 0; i < table->columnCount(); ++i) {
        QTableWidgetItem* header = table->horizontalHeaderItem(i);
        // A column without a header item reads as an empty text, so that item numbers keep
        // matching column numbers. The setter creates the missing item first, and the table takes
        // ownership of it.
        visit(i, header != nullptr ? header->text() : QString(), [table, i](const QString& text) {
          if (table->horizontalHeaderItem(i) == nullptr) table->setHorizontalHeaderItem(i, new QTableWidgetItem);
          table->horizontalHeaderItem(i)->setText(text);
        });
      }
    } else if (auto* list = qobject_cast<QListWidget*>(object_)) {
      for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        visit(i, item->text(), [item](const QString& text) { item->setText(text); });
      }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(object_)) {
      // The blanks a tab sheet's caption gets are not part of its text.
      for (int i = 0; i < tabs->count(); ++i) {
        visit(i, tabs->tabText(i).trimmed(), [tabs, i](const QString& text) { tabs->setTabText(i, text); });
      }
    } else if (auto* bar = qobject_cast<QTabBar*>(object_)) {
      for (int i = 0; i < bar->count(); ++i) {
        visit(i, bar->tabText(i), [bar, i](const QString& text) { bar->setTabText(i, text); });
      }
    } else if (auto* stack = qobject_cast<QStackedWidget*>(object_)) {
      for (int i = 0; i < stack->count(); ++i) {
        QWidget* page = stack->widget(i);
        // A stacked page shows no caption of its own, so its window title carries the text.
        visit(i, page->windowTitle(), [page](const QString& text) { page->setWindowTitle(text); });
      }
    } else if (kind_ == K::kBarManager) {
      int i = 0;
      for (QWidget* bar : BarsOf(object_)) {
        visit(i++, bar->windowTitle(), [bar](const QString& text) { bar->setWindowTitle(text); });
      }
    }
  }

  QObject* object_;
  K kind_;
  std::vector<QWidget*> fontWidgets_;
  std::vector<TFontSettings> fonts_;
};

// The form as translation sees it: its caption, its font and a snapshot of its components. Objects
// added to the form later are not in it.
class TQtForm final : public foundation::TTranslatableForm {
 public:
  // Creating the components also notes their designed fonts. This has to happen before ApplyFonts
  // changes the form's font, which child widgets would otherwise already have inherited.
  explicit TQtForm(TDesktopForm& form) : form_(form), font_(FontSettingsOf(DesignFont(&form))) {
    for (QObject* object : form.findChildren<QObject*>()) {
      const QString name = object->objectName();
      // Language file keys begin with the component's name, so an object without one cannot be
      // addressed.
      if (name.isEmpty() || IsQtPart(name)) continue;
      const K kind = ComponentKindOf(object);
      if (kind == K::kOther) continue;
      // Held by unique_ptr so that the plain pointers in components_ stay valid while owned_
      // grows.
      owned_.push_back(std::make_unique<TQtComponent>(object, kind));
      components_.push_back(owned_.back().get());
    }
  }

  std::string Name() const override { return form_.Name(); }
  void SetCaption(const std::string& text) override { form_.setWindowTitle(QText(text)); }
  TFontSettings& Font() override { return font_; }
  std::vector<foundation::TTranslatableComponent*> Components() override { return components_; }
  const std::vector<std::unique_ptr<TQtComponent>>& Owned() const { return owned_; }

  void ApplyFonts() {
    // The form goes first because its font spreads to children that have none of their own. Each
    // component is then compared with the font it has after that.
    SetWidgetFont(&form_, font_);
    for (auto& component : owned_) component->ApplyFonts();
  }

  bool HasComponent(const std::string& name) const {
    return std::any_of(owned_.begin(), owned_.end(), [&](const auto& c) { return c->Name() == name; });
  }

 private:
  TDesktopForm& form_;
  TFontSettings font_;
  std::vector<std::unique_ptr<TQtComponent>> owned_;
  std::vector<foundation::TTranslatableComponent*> components_;
};

// "Options_2" gives "Options", so several instances of a form share one section. Without an
// underscore find returns npos and substr keeps the whole name.
std::string SectionNameOf(const std::string& formName) {
  return formName.substr(0, formName.find('_'));
}

// Logs the lines of the form's section that translation will pass over.
void LogSectionProblems(const TQtForm& form, const std::vector<std::u16string>& lines) {
  // Only reports; the lines themselves are not changed. Line numbers in the log count from 1 over
  // all loaded lines, not within the section.
  const std::string section = SectionNameOf(form.Name());
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = foundation::WideToUtf8(lines[i]);
    if (line.empty() || line[0] == '[') {
      // A blank line does not end a section, only the next header does. The name is compared up to
      // the closing bracket, so text after the bracket does no harm.
      if (!line.empty()) inSection = line.rfind("[" + section + "]", 0) == 0;
      continue;
    }
    if (!inSection || Trimmed(line).empty() || line[0] == '#' || line[0] == ';') continue;
    const std::string where = "Language file line " + std::to_string(i + 1) + " in [" + section + "]";
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      DesktopLog(where + " is not a setting: " + line);
      continue;
    }
    const size_t dot = line.find('.');
    // The first dot counts only when it stands before the equals sign. "btnOK.Hint=x" has them at
    // 5 and 10 and names btnOK; "Caption=Save..." has its dot at 12, after the sign at 7, so it is
    // a setting of the form. Without a dot, npos is larger than any position and lands here too.
    if (dot > equals) {
      if (line.substr(0, equals) != "Caption") DesktopLog(where + " sets nothing of the form: " + line);
    } else if (!form.HasComponent(line.substr(0, dot))) {
      DesktopLog(where + " names no component of the form: " + line);
    }
  }
}

}  // namespace

platform::TComponentKind ComponentKindOf(const QObject* object) {
  // A kind named by the object wins over its class. A name that is not in the table gives kOther
  // and does not fall back to the class, which keeps the object out of translation.
  const QVariant named = object->property(kKindProperty);
  if (named.isValid()) {
    const std::string name = Text(named.toString());
    for (const TKindName& entry : kKindNames) {
      if (name == entry.Name) return entry.Kind;
    }
    return K::kOther;
  }
  if (qobject_cast<const QLabel*>(object) != nullptr) return K::kLabel;
  // Radio buttons, check boxes and tool buttons are all QAbstractButtons, so they must be tested
  // before the general button below or they would be taken for plain buttons.
  if (qobject_cast<const QRadioButton*>(object) != nullptr) return K::kRadioButton;
  if (qobject_cast<const QCheckBox*>(object) != nullptr) return K::kCheckBox;
  if (qobject_cast<const QToolButton*>(object) != nullptr) return K::kToolButton;
  if (qobject_cast<const QAbstractButton*>(object) != nullptr) return K::kButton;
  if (qobject_cast<const QGroupBox*>(object) != nullptr) return K::kGroupBox;
  if (qobject_cast<const QComboBox*>(object) != nullptr) return K::kComboBox;
  if (const auto* action = qobject_cast<const QAction*>(object)) return OnToolBar(action) ? K::kBarItem : K::kMenuItem;
  if (qobject_cast<const QMenu*>(object) != nullptr) return K::kMenuItem;
  // Stands after the tests above and before those below: a page that is itself a group box counts
  // as a group box, while a page that is a tree or a nested tab widget counts as a tab sheet.
  if (TabWidgetOfPage(object) != nullptr) return K::kTabSheet;
  if (qobject_cast<const QTabWidget*>(object) != nullptr) return K::kSkinPageControl;
  if (qobject_cast<const QTabBar*>(object) != nullptr) return K::kTabSet;
  if (qobject_cast<const QStackedWidget*>(object) != nullptr) return K::kNotebook;
  // A tree widget is a tree view by default; one used as a list with columns has to say so through
  // the property.
  if (qobject_cast<const QTreeWidget*>(object) != nullptr) return K::kTreeView;
  if (qobject_cast<const QTableWidget*>(object) != nullptr) return K::kListView;
  if (qobject_cast<const QListWidget*>(object) != nullptr) return K::kListBox;
  if (const auto* dialog = qobject_cast<const TDialogComponent*>(object)) return dialog->Kind();
  return K::kOther;
}

void TranslateDesktopForm(TDesktopForm& form) {
  RequireMainThread("TranslateDesktopForm");
  const std::vector<std::u16string>& lines = foundation::LanguageLines();
  // With no language lines loaded the form keeps the texts and fonts it has.
  if (lines.empty()) return;
  TQtForm adapter(form);
  LogSectionProblems(adapter, lines);
  foundation::TranslateForm(&adapter);
  // Translation has only changed the settings copies so far; this step brings the fonts to the
  // widgets.
  adapter.ApplyFonts();
}

// Writes the form's present texts, whatever language they are in, as the lines of its section. The
// loaded language file is not consulted.
std::vector<std::string> LanguageSectionOf(TDesktopForm& form) {
  RequireMainThread("LanguageSectionOf");
  TQtForm adapter(form);
  const std::string section = SectionNameOf(adapter.Name());
  std::vector<std::string> lines{"[" + section + "]"};
  // Empty texts are written too: applying the file must bring them back
  // after another language filled them.
  auto put = [&](const std::string& key, const std::string& value) {
    // One setting is one line, so a text with a line break would put its remainder on a line that
    // is no setting. Such a text is dropped and logged.
    if (value.find_first_of("\r\n") != std::string::npos) {
      DesktopLog("Language section [" + section + "]: " + key + " holds a line break and is left out");
      return;
    }
    lines.push_back(key + "=" + value);
  };
  put("Caption", Text(form.windowTitle()));
  for (const auto& component : adapter.Owned()) {
    const K kind = component->Kind();
    const foundation::TTranslatedKeys keys = foundation::TranslatedKeysOf(kind);
    const std::string name = component->Name();
    // A list-only combo box shows one of its items, written as items.
    const auto* combo = qobject_cast<const QComboBox*>(component->Object());
    if (keys.Caption && (combo == nullptr || combo->isEditable())) {
      // Open and save dialogs keep their window title under Caption. A folder dialog uses Caption
      // for the text above its tree, so its title goes under Hint below.
      put(name + ".Caption",
          kind == K::kOpenDialog || kind == K::kSaveDialog ? component->Title() : component->Caption());
    }
    if (keys.Hint) put(name + ".Hint", kind == K::kFolderDialog ? component->Title() : component->Hint());
    if (keys.Filter) put(name + ".Filter", component->Filter());
    if (keys.Items) {
      const std::vector<std::string> items = component->Items();
      // Item keys are numbers from 0 after the component's name, for example lsvFiles.0 for the
      // first column heading.
      for (size_t i = 0; i < items.size(); ++i) put(name + "." + std::to_string(i), items[i]);
    }
  }
  return lines;
}

// Lays the file out as header lines, one section for each form in the order given, and the
// program's strings last. Returns false when the file cannot be opened, fully written or
// committed. The pointers in `forms` must not be null.
bool DumpLanguageSections(const QString& path, const std::vector<TDesktopForm*>& forms, const std::string& language) {
  RequireMainThread("DumpLanguageSections");
  std::string text;
  auto add = [&text](const std::string& line) {
    text += line;
    text += kLineEnd;
  };
  add(kHeader);
  add(kLanguageKey + language);
  add(kUtf8Line);
  add("");
  for (TDesktopForm* form : forms) {
    for (const std::string& line : LanguageSectionOf(*form)) add(line);
    add("");
  }
  add(kStringsSection);
  // The strings have no keys and are told apart by position alone, so each one must yield exactly
  // one line.
  for (const std::u16string& wide : foundation::UIStrings()) {
    std::string line = foundation::WideToUtf8(wide);
    // A blank line or one that reads as a comment or a section is not a
    // text, and would move every later text up by one number.
    if (Trimmed(line).empty()) {
      // The dash only holds the place of an empty string and keeps the count right.
      line = "-";
    } else if (line[0] == '#' || line[0] == ';' || line[0] == '[') {
      // A leading blank stops the line from starting with a special character: "#1" is written as
      // " #1".
      line.insert(0, " ");
    }
    add(line);
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed dump
  // leaves an existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write counts as a failure, so that a cut-off file never takes the place of a whole
  // one.
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace vt::ui
