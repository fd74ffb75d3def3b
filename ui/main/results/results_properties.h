// The Properties command of the results: the file properties dialog
// (TPropertyForm) for the file or folder of the node a command targets, the
// project's own properties for the root. A new name confirmed with OK
// renames the file or folder through the renamer, with the same checks; a
// change of letter case alone changes nothing.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace vt::ui {

class TMapNode;
class TPropertyForm;
class TResultsRename;
class TResultsTables;
class TResultsTree;

struct TPropertiesHooks {
  std::function<TResultsTables*()> Tables;
  // The project properties (the root node's).
  std::function<void()> ProjectProperties;
  std::function<void(bool enabled)> SetThumbDrawEnabled;
  // Draws the thumbnail list again.
  std::function<void()> RepaintList;
};

class TResultsProperties {
 public:
  // Borrows the tree and the renamer, which must outlive it.
  TResultsProperties(TResultsTree& tree, TResultsRename& rename, TPropertiesHooks hooks);
  TResultsProperties(const TResultsProperties&) = delete;
  TResultsProperties& operator=(const TResultsProperties&) = delete;

  TPropertiesHooks& Hooks() { return hooks_; }

  // The command: the node at MapTargetIndex when that is valid, else the
  // tree's selected node.
  void Properties3Click();
  // Fills `form` with the facts of `node`'s file or folder; false when its
  // path names neither.
  bool FillForm(TPropertyForm& form, TMapNode& node);

 private:
  TResultsTree& tree_;
  TResultsRename& rename_;
  TPropertiesHooks hooks_;
};

}  // namespace vt::ui
