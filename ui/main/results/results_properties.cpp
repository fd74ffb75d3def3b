/*
 * Shows the facts of a results node's file or folder in a modal form and turns a changed name in
 * it into a rename. Properties3Click picks the node, has FillForm read the disk and the file map
 * into the form, and renames once the form has closed. Across the dialog the node is kept as a
 * handle, because the tree may change while the dialog is up. The root takes another path: its
 * hook runs and no form is made here.
 */
#include "ui/main/results/results_properties.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "foundation/files/file_info.h"
#include "foundation/files/wide_files.h"
#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/shell.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/property_form.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_rename.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr char kSeparator = '/';
// The web search keeps the full-size picture's URL behind this mark.
constexpr char kFullSizeMark[] = "big:";
constexpr int kTextPixels = 41;
constexpr int kTextFolder = 42;
constexpr int kIconSide = 32;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

TResultsProperties::TResultsProperties(TResultsTree& tree, TResultsRename& rename, TPropertiesHooks hooks)
    : tree_(tree), rename_(rename), hooks_(std::move(hooks)) {}

bool TResultsProperties::FillForm(TPropertyForm& form, TMapNode& node) {
  const std::string path = TResultsTree::GetMapNodePath(&node);
  const std::u16string widePath = foundation::Utf8ToWide(path);
  if (foundation::IsExistingFile(widePath)) {
    form.FileLayout = true;
    foundation::TFileInfo info;
    foundation::FillFileInfo(widePath, info);
    // For "/p/x/a.jpg" this gives "a.jpg", and the same search gives "/p/x/" for the destination
    // box. Without a separator npos + 1 wraps to 0, so the whole path becomes the name and the
    // destination stays empty.
    const std::string name = path.substr(path.rfind(kSeparator) + 1);
    const platform::TShellFileType type = platform::ShellFileTypeOfName(name);
    form.edtFName()->setText(Q(name));
    form.edtDest()->setText(Q(path.substr(0, path.rfind(kSeparator) + 1)));
    std::string url;
    // The hook may be unset, the tables missing or the file map closed; the URL box is then empty
    // and the form is still shown.
    if (TResultsTables* tables = hooks_.Tables ? hooks_.Tables() : nullptr;
        tables != nullptr && tables->FileMapActive()) {
      try {
        url = tables->GetFileMapURL(path);
      } catch (const std::exception& error) {
        LogFailure("Properties3Click: the URL of " + path + " could not be read: " + error.what());
      }
    }
    if (url.rfind(kFullSizeMark, 0) == 0) url.erase(0, sizeof(kFullSizeMark) - 1);
    form.edtURL()->setText(Q(url));
    form.pnURL()->setVisible(true);
    form.edtSize()->setText(QString::fromStdU16String(foundation::FormatSizeText(static_cast<double>(info.size))));
    form.edtCDate()->setText(Q(info.created));
    form.edtMDate()->setText(Q(info.modified));
    form.edtODate()->setText(Q(info.opened));
    form.edtAttr()->setText(Q(info.attributes));
    form.edtType()->setText(Q(type.typeName));
    form.Image1()->setPixmap(tree_.IconOf(type.iconIndex).pixmap(kIconSide, kIconSide));
    if (IsPictureExtension(name)) {
      // A picture is a file too, so the file layout chosen above is taken back; the boxes filled
      // so far are shared by both layouts.
      form.PictureLayout = true;
      form.FileLayout = false;
      const std::string pixels = " " + foundation::UITextOr(kTextPixels, "Pixel(s)");
      form.edtWidth()->setText(Q(std::to_string(info.width) + pixels));
      form.edtHeight()->setText(Q(std::to_string(info.height) + pixels));
    }
    return true;
  }
  // Neither a file nor a folder: nothing has been written to the form yet, and the caller shows no
  // dialog.
  if (!foundation::WideDirectoryExists(widePath)) return false;
  form.FolderLayout = true;
  foundation::TDirInfo info;
  foundation::FillDirInfo(widePath, info);
  // A second look at the same folder, used for its attributes alone; the date and the size come
  // from the other record.
  foundation::TFileInfo entry;
  foundation::FillFileInfo(widePath, entry);
  form.pnURL()->setVisible(false);
  form.edtFName()->setText(Q(node.Caption()));
  form.edtDest()->setText(Q(path.substr(0, path.rfind(kSeparator) + 1)));
  form.edtSize()->setText(QStringLiteral("0"));
  // The walk posts its running totals to the form, which shows them once it
  // runs; the whole total is shown at once.
  foundation::AddFolderSizeNotify(widePath + u'/', form.Handle(), info);
  form.ShowFolderSize(info.size);
  form.edtCDate()->setText(Q(info.created));
  form.edtODate()->setText(Q(info.created));
  form.edtMDate()->setText(Q(info.created));
  form.edtAttr()->setText(Q(entry.attributes));
  form.edtType()->setText(Q(foundation::UITextOr(kTextFolder, "Folder")));
  form.Image1()->setPixmap(tree_.IconOf(tree_.FolderIconIndex()).pixmap(kIconSide, kIconSide));
  form.pnDims()->setVisible(false);
  return true;
}

void TResultsProperties::Properties3Click() {
  if (TSessionLog* log = SessionLog()) log->Enter("Properties3Click");
  TMapNode* node = tree_.NodeAt(tree_.MapTargetIndex());
  if (node == nullptr) node = static_cast<TMapNode*>(tree_.Tree().currentItem());
  if (node != nullptr && node == tree_.Root()) {
    if (hooks_.ProjectProperties) hooks_.ProjectProperties();
    if (hooks_.RepaintList) hooks_.RepaintList();
    if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(true);
  } else if (node != nullptr) {
    const int64_t handle = node->Handle();
    std::string newName;
    bool confirmed = false;
    {
      // Centred on the main window.
      TFormPtr<TPropertyForm> form = MakeForm<TPropertyForm>(tree_.Tree().window());
      if (FillForm(*form, *node)) {
        confirmed = Prompt().ShowDialog(*form) == mrOk;
        // The form lives only to the end of this block, so the typed name is copied out before the
        // rename starts.
        newName = form->edtFName()->text().toStdString();
      }
    }
    // Drawing stays off during the rename. The catch below lets a failed rename reach the line
    // that turns it on again.
    if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(false);
    // The handle finds no node if the item went away while the dialog was open, and then nothing
    // is renamed.
    node = tree_.NodeByHandle(handle);
    // A change of letter case alone is no rename here.
    if (confirmed && node != nullptr && Q(newName).compare(Q(node->Caption()), Qt::CaseInsensitive) != 0) {
      try {
        if (rename_.RenameNode(node, newName)) {
          // The page follows the current item, which need not be the node just renamed.
          if (auto* selected = static_cast<TMapNode*>(tree_.Tree().currentItem())) tree_.ProjectMapChange(selected);
        }
      } catch (const std::exception& error) {
        LogFailure(std::string("Properties3Click: applying properties failed: ") + error.what());
      }
    }
    if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(true);
  }
  if (TSessionLog* log = SessionLog()) log->Exit("Properties3Click");
}

}  // namespace vt::ui
