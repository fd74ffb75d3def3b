// The string list of the dataset framework: SQL texts, field-name lists,
// stop words.
//
// Lines keep their order; IndexOf compares without regard to letter case
// (ASCII). Text joins the lines with "\n" after each; SetText splits at
// "\r\n", "\n" or "\r". OnChange fires after every change, or once at the
// end of the outermost BeginUpdate/EndUpdate pair when something changed
// inside it; an assignment of equal lines still counts as a change. Not
// thread-safe.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::platform {

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  // EStringListError "List index out of bounds (%d)" outside 0..Count-1.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  void Put(int index, const std::string& line);

  int Add(const std::string& line);
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void Clear();
  // -1 when absent.
  int IndexOf(const std::string& line) const;

  std::string Text() const;
  void SetText(const std::string& text);
  void Assign(const TStringList& other);
  bool operator==(const TStringList& other) const { return lines_ == other.lines_; }

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  std::function<void(TStringList&)> OnChange;

 private:
  void Changed();

  std::vector<std::string> lines_;
  int updateCount_ = 0;
  bool changedInUpdate_ = false;
};

class EStringListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// True when the two names are equal without regard to ASCII letter case.
bool SameText(const std::string& a, const std::string& b);

}  // namespace vt::platform
