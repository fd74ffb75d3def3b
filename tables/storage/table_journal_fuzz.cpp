// A table's journal comes from disk as a killed writer left it, or damaged:
// the next open replays a complete one and removes anything else without
// touching the table's files, and never crashes or hangs on its bytes.
//
// The first input byte: bit 0 seals the rest (the harness appends the
// length, check sum and end mark a complete journal closes with, so that
// damaged entries pass the check sum); bits 1 to 3 leave the data, index or
// BLOB file closed. The rest is the journal file.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/files/file_handler.h"
#include "tables/files/file_list.h"
#include "tables/storage/journal_test_bytes.h"
#include "tables/storage/table_journal.h"

namespace {

using namespace vt::tables;

constexpr size_t kFileBytes = 512;

std::string FileName(const std::string& root, int n) {
  return root + "/t" + std::to_string(n) + ".dat";
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    std::string folder = std::filesystem::temp_directory_path() / "vt-table-journal-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    return folder;
  }();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> journalBytes(data + 1, data + size);
  if ((flags & 1) != 0) SealJournal(journalBytes);
  const std::string journalName = root + "/t" + std::string(kJournalFileExtension);
  WriteFile(journalName, journalBytes.data(), journalBytes.size());

  std::string before[3];
  {
    TFileList list;
    std::unique_ptr<TFileHandler> files[3];
    TFileHandler* handlers[3] = {};
    for (int n = 0; n < 3; ++n) {
      const std::vector<uint8_t> fill(kFileBytes, static_cast<uint8_t>('a' + n));
      WriteFile(FileName(root, n), fill.data(), fill.size());
      before[n] = ReadFile(FileName(root, n));
      files[n] = std::make_unique<TFileHandler>(&list);
      files[n]->fileName = FileName(root, n);
      if ((flags & (2 << n)) == 0) files[n]->OpenFile();
      handlers[n] = files[n].get();
    }
    TTableJournal journal;
    journal.SetNames(journalName, root, "t");
    bool replayed = false;
    try {
      replayed = journal.Recover(handlers, 3);
    } catch (const EVTDBEngineError&) {
      // A write the files refused (an offset beyond any file): the journal
      // stays for the next open.
      return 0;
    }
    // Whatever came of it, nothing is pending any more.
    if (journal.Pending()) {
      std::fprintf(stderr, "the journal is still pending after recovery\n");
      std::abort();
    }
    if (replayed) return 0;
  }
  // Refused (or empty): the files are as they were.
  for (int n = 0; n < 3; ++n) {
    if (ReadFile(FileName(root, n)) != before[n]) {
      std::fprintf(stderr, "a refused journal changed file %d\n", n);
      std::abort();
    }
  }
  return 0;
}
