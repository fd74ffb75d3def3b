// What this process holds on each open file, by TFileId, in one table per
// concern: the opens with their share modes (files.cpp), the byte-range locks
// (byte_range_lock.cpp), the mapped views (file_mapping.cpp). The operating
// system knows none of these the way the rules above it need them, so each
// is kept here.
//
// Each table has its own lock. A file whose last entry goes leaves its
// table, so a table never grows with files long closed; a few of the places
// such files held are kept, emptied, for the next files opened, so that an
// open and its close do not each allocate and free a place and its list.
#pragma once

#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace vt::platform {

template <typename TEntry>
class TFileRegistry {
 public:
  TFileRegistry() { spare_.reserve(kSpareSlots); }
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // Runs `action` on the entries of `id` (an empty list when it has none)
  // under the table's lock and returns its result; the check and the change
  // it makes are therefore one step for every other thread. `action` may add
  // and remove entries, and may throw; a file left without entries is
  // dropped either way. `action` must not use this table again: the lock is
  // not recursive.
  template <typename TAction>
  std::invoke_result_t<TAction, std::vector<TEntry>&> Edit(const TFileId& id, TAction&& action) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto slot = SlotOf(id);
    struct TDropWhenEmpty {
      TFileRegistry& registry;
      typename TEntries::iterator slot;
      ~TDropWhenEmpty() {
        if (slot->second.empty()) registry.Drop(slot);
      }
    } drop{*this, slot};
    return std::forward<TAction>(action)(slot->second);
  }

  // Removes the entries of `id` that `match` accepts. A file without
  // entries (most files hold no lock) is only looked up.
  template <typename TMatch>
  void EraseIf(const TFileId& id, TMatch&& match) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto slot = entries_.find(id);
    if (slot == entries_.end()) return;
    std::erase_if(slot->second, match);
    if (slot->second.empty()) Drop(slot);
  }

  // True while `id` has entries.
  bool Contains(const TFileId& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.count(id) != 0;
  }

 private:
  using TEntries = std::map<TFileId, std::vector<TEntry>>;
  static constexpr size_t kSpareSlots = 8;

  // The place of `id`, a kept one reused when the file has none yet.
  typename TEntries::iterator SlotOf(const TFileId& id) {
    const auto found = entries_.lower_bound(id);
    if (found != entries_.end() && found->first == id) return found;
    if (spare_.empty()) return entries_.try_emplace(found, id);
    typename TEntries::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = id;
    return entries_.insert(found, std::move(node));
  }

  // Takes the emptied place of a file out of the table, kept while there is
  // room (its list keeps its capacity).
  void Drop(typename TEntries::iterator slot) {
    if (spare_.size() < kSpareSlots) {
      spare_.push_back(entries_.extract(slot));
    } else {
      entries_.erase(slot);
    }
  }

  mutable std::mutex mutex_;
  TEntries entries_;
  std::vector<typename TEntries::node_type> spare_;
};

}  // namespace vt::platform
