// Where a reader puts a value whose length it learns only as it reads: asked
// with the length, the room answers memory for that many bytes.
//
// A borrowed reference to a callable of the caller's, two words passed by
// value: it neither copies the callable nor takes memory, so a read per row
// pays one indirect call for it. The callable must outlive every call the
// room is passed to (a lambda written in the call's argument list does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vt::tables {

class TByteRoom {
 public:
  template <typename TCallable>
  requires(!std::is_same_v<std::remove_cvref_t<TCallable>, TByteRoom> &&
           std::is_invocable_r_v<uint8_t*, const TCallable&, size_t>)
      TByteRoom(const TCallable& callable)  // NOLINT(google-explicit-constructor): a lambda passes as a room
      : callable_(&callable),
        call_([](const void* held, size_t size) -> uint8_t* { return (*static_cast<const TCallable*>(held))(size); }) {}

  uint8_t* operator()(size_t size) const { return call_(callable_, size); }

 private:
  const void* callable_;
  uint8_t* (*call_)(const void*, size_t);
};

}  // namespace vt::tables
