// An allocator whose vectors leave the room they grow by unset where no
// value is given: for byte buffers that are always written before they are
// read, where clearing them first would be wasted.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vt::foundation {

template <typename T>
struct TUnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUnsetAllocator<U>;
  };
  TUnsetAllocator() = default;
  template <typename U>
  TUnsetAllocator(const TUnsetAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* at, TArgs&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<TArgs>(args)...);
  }
};

}  // namespace vt::foundation
