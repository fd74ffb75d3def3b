// The binding of the full-text index library (our companion
// "libvistrel-fulltext.so" in the program folder): loaded by path, it counts
// as loaded only when all 18 entry points of fulltext_abi.h were found.
//
// Load and unload are thread-safe. The entry points may be called only while
// the library stays loaded, which the index module ensures by unloading it
// after its thread has ended.
#pragma once

#include <string>

#include "engine/index/fulltext_abi.h"

namespace vt::engine {

// The file name of the library in the program folder.
inline constexpr char kIndexLibraryName[] = "libvistrel-fulltext.so";

// The 18 entry points, in the order they are looked up.
struct TIndexEntries {
  TIndexExists IndexExists = nullptr;
  TOpenIndexWriter OpenIndexWriter = nullptr;
  TAddFileDocument AddFileDocument = nullptr;
  TAddTextDocument AddTextDocument = nullptr;
  TAddHTMLDocument AddHTMLDocument = nullptr;
  TOptimizeIndexWriter OptimizeIndexWriter = nullptr;
  TCloseIndexWriter CloseIndexWriter = nullptr;
  TFindDocuments FindDocuments = nullptr;
  TFindHTMLDocuments FindHTMLDocuments = nullptr;
  TCloseFind CloseFind = nullptr;
  TDeleteSingleDocument DeleteSingleDocument = nullptr;
  TOpenIndexSearcherAndReader OpenIndexSearcherAndReader = nullptr;
  TDocumentCanBeAdded DocumentCanBeAdded = nullptr;
  TCloseIndexSearcherAndReader CloseIndexSearcherAndReader = nullptr;
  TGetDocumentsCount GetDocumentsCount = nullptr;
  TEnumerateIndexDocuments EnumerateIndexDocuments = nullptr;
  TEnumerateFoundHTMLDocuments EnumerateFoundHTMLDocuments = nullptr;
  TDeleteOldVersionOfDocument DeleteOldVersionOfDocument = nullptr;
};

// Loads the library at `path` (when none is loaded) and looks up the entry
// points. False, with nothing loaded, when the file cannot be loaded or
// lacks any entry point. True when one is loaded already.
bool LoadIndexLibrary(const std::string& path);
// Unloads the library when loaded.
void UnloadIndexLibrary();
bool IndexLibraryLoaded();
// The entry points of the loaded library (all null while none is loaded).
const TIndexEntries& IndexEntries();

// Looks the 18 entry points up in `library` (a handle of
// platform/dynamic_library.h); false when any is missing. Used by the
// binding and by programs that open the index themselves.
bool BindIndexEntries(void* library, TIndexEntries& entries);

}  // namespace vt::engine
