// vistrel-index-query: lists the files of the full-text index that hold
// every given word, one per line, through the index companion library of
// the program folder.
//
//   vistrel-index-query [--index FOLDER] WORD...   matching files
//   vistrel-index-query [--index FOLDER] --list    every document with its
//                                                  date and project IDs
//   vistrel-index-query [--index FOLDER] --counters
//                                                  the index's counters
//
// Exit status: 0 when anything was listed, 1 when nothing matched, 2 on a
// usage error or when the library or the index cannot be used.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/index/full_text_index.h"
#include "engine/index/index_library.h"
#include "platform/codepage.h"
#include "platform/dynamic_library.h"

namespace {

constexpr char kUsage[] =
    "Usage: vistrel-index-query [--index FOLDER] WORD...\n"
    "       vistrel-index-query [--index FOLDER] --list | --counters\n";
using TIndexCounters = const char16_t* (*)(const char* folder);

std::string Utf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) vt::platform::WideToCodePage(vt::platform::kCodePageUtf8, text, out);
  return out;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "vistrel-index-query: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = vt::engine::IndexFolderPath();
  std::vector<std::string> words;
  bool list = false, counters = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--counters") {
      counters = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty() == !(list || counters)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string path = vt::engine::IndexLibraryPath();
  void* library = vt::platform::LoadDynamicLibrary(path);
  vt::engine::TIndexEntries entries;
  if (library == nullptr || !vt::engine::BindIndexEntries(library, entries)) {
    return Fail("cannot load the index library " + path);
  }
  if (entries.IndexExists(folder.c_str()) == 0) return Fail("no index in " + folder);

  const char16_t* result = nullptr;
  if (counters) {
    auto read = reinterpret_cast<TIndexCounters>(vt::platform::DynamicLibrarySymbol(library, "IndexCounters"));
    if (read == nullptr) return Fail("the index library keeps no counters");
    result = read(folder.c_str());
  } else if (list) {
    result = entries.EnumerateIndexDocuments(folder.c_str());
  } else {
    std::string query;
    for (const std::string& word : words) query += (query.empty() ? "" : " ") + word;
    std::u16string wide;
    vt::platform::CodePageToWide(vt::platform::kCodePageUtf8, query, wide);
    result = entries.FindDocuments(folder.c_str(), wide.c_str());
  }
  if (result == nullptr) return Fail("cannot read the index in " + folder);
  const std::string text = Utf8(result);
  entries.CloseFind(result);
  std::fputs(text.c_str(), stdout);
  vt::platform::FreeDynamicLibrary(library);
  return text.empty() ? 1 : 0;
}
