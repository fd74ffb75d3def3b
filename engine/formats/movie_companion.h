// The engine's binding of the document companion library: expansion of
// compressed Flash movies and the link list of Director movies.
//
// Thread rule: any thread. The library is bound once per binding object, on
// first use, under std::call_once; parser threads share the process-wide one.
// A library that cannot be loaded (or lacks an entry) leaves the binding
// empty for the rest of the process; the first use that finds it so reports
// that once.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "engine/formats/movie_companion_abi.h"

namespace vt::engine {

class TDocumentCompanion {
 public:
  // Loads the library from `folder` (empty: the program folder) on first use.
  explicit TDocumentCompanion(std::string folder = {});
  ~TDocumentCompanion();
  TDocumentCompanion(const TDocumentCompanion&) = delete;
  TDocumentCompanion& operator=(const TDocumentCompanion&) = delete;

  // Replaces a compressed movie body ("CWS", "FWC") by its expansion; false,
  // and the body as it was, when it is not one, the library is missing or it
  // refused the body.
  bool ExpandMovie(std::string& body);

  // The text of link lines for the Director movie saved in `fileName`;
  // nothing when the library is missing or found none.
  std::optional<std::string> DirectorLinks(const std::string& fileName);

  // Whether the library is bound (binds it when not tried yet).
  bool Bound();

 private:
  void Bind();

  std::string folder_;
  std::once_flag bindOnce_;
  std::once_flag reportOnce_;
  void* handle_ = nullptr;
  VtCompF compF_ = nullptr;
  VtPdf pdf_ = nullptr;
  VtReleaseBlock release_ = nullptr;
};

// The process-wide binding, from the program folder. Lives until the process
// ends: a loaded library is not dropped while a parser thread may use it.
TDocumentCompanion& DocumentCompanion();

}  // namespace vt::engine
