/*
 * Loads the companion library at most once per binding object and wraps its C entry points in C++
 * strings. ExpandMovie and DirectorLinks both go through Bound(), which makes threads arriving
 * together wait for one load attempt; after that the pointers are read without a lock. A block the
 * library returns is copied and handed back through release_ before the call ends, so callers
 * never hold library memory.
 */
#include "engine/formats/movie_companion.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/document/document_processor.h"
#include "platform/dynamic_library.h"
#include "platform/folders.h"

namespace vt::engine {

namespace {
constexpr char kMissingText[] = "The document companion library " VT_DOCUMENT_COMPANION_FILE_NAME
                                " could not be loaded: compressed Flash and Director movies are not scanned";
}  // namespace

TDocumentCompanion::TDocumentCompanion(std::string folder) : folder_(std::move(folder)) {}

TDocumentCompanion::~TDocumentCompanion() {
  platform::FreeDynamicLibrary(handle_);
}

void TDocumentCompanion::Bind() {
  std::call_once(bindOnce_, [this] {
    const std::string folder = folder_.empty() ? platform::ProgramFolder() : folder_;
    void* handle = platform::LoadDynamicLibrary(folder + "/" + VT_DOCUMENT_COMPANION_FILE_NAME);
    if (handle == nullptr) return;
    auto compF = reinterpret_cast<VtCompF>(platform::DynamicLibrarySymbol(handle, "CompF"));
    auto pdf = reinterpret_cast<VtPdf>(platform::DynamicLibrarySymbol(handle, "PDF"));
    auto release = reinterpret_cast<VtReleaseBlock>(platform::DynamicLibrarySymbol(handle, "ReleaseBlock"));
    // A library that lacks one of the three entries is unloaded and treated like one that was not
    // found; no partial binding is kept.
    if (compF == nullptr || pdf == nullptr || release == nullptr) {
      platform::FreeDynamicLibrary(handle);
      return;
    }
    // The members are set only here, so a non-null handle_ means that all three entry pointers are
    // set as well.
    handle_ = handle;
    compF_ = compF;
    pdf_ = pdf;
    release_ = release;
  });
  if (handle_ == nullptr) {
    std::call_once(reportOnce_, [] {
      const TDocumentReport& report = DocumentReport();
      if (report) report(nullptr, kMissingText, false);
    });
  }
}

bool TDocumentCompanion::Bound() {
  Bind();
  return handle_ != nullptr;
}

bool TDocumentCompanion::ExpandMovie(std::string& body) {
  if (body.size() < 8 || (body.compare(0, 3, "CWS") != 0 && body.compare(0, 3, "FWC") != 0)) return false;
  if (body.size() > std::numeric_limits<uint32_t>::max() || !Bound()) return false;
  uint32_t size = static_cast<uint32_t>(body.size());
  char* block = compF_(body.data(), &size);
  if (block == nullptr) return false;
  // The library promises the limit; a size beyond it is not trusted.
  const bool usable = size >= 8 && size <= VT_COMPANION_MAX_EXPANDED;
  if (usable) {
    std::string expanded;
    expanded.reserve(static_cast<size_t>(size) + 10);
    expanded.assign(block, size);
    body.swap(expanded);
  }
  // The block goes back even when its size was refused; in that case the body has not been
  // changed.
  release_(block);
  return usable;
}

std::optional<std::string> TDocumentCompanion::DirectorLinks(const std::string& fileName) {
  if (!Bound()) return std::nullopt;
  char* block = pdf_(fileName.c_str(), 0);
  if (block == nullptr) return std::nullopt;
  // strnlen caps the search for the closing NUL, so an unterminated block is not scanned past the
  // limit.
  std::string text(block, strnlen(block, VT_COMPANION_MAX_EXPANDED));
  release_(block);
  return text;
}

TDocumentCompanion& DocumentCompanion() {
  static auto* companion = new TDocumentCompanion;
  return *companion;
}

}  // namespace vt::engine
