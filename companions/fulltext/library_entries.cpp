// The exported entry points of libvistrel-fulltext.so (fulltext_abi.h), over
// one TFullTextStore for the check and indexing phases and short-lived ones
// for the searches. Nothing thrown inside leaves an entry point.
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "companions/fulltext/fulltext_store.h"
#include "companions/fulltext/utf16.h"
#include "engine/index/fulltext_abi.h"
#include "foundation/text/markup_escape.h"

using vt::fulltext::FromUtf16;
using vt::fulltext::TFullTextStore;
using vt::fulltext::ToUtf16;
using vt::fulltext::TStoredDocument;

namespace {

// Returned by DeleteOldVersionOfDocument in place of an ID list when the stored date already
// matches.
constexpr char16_t kSameDocument[] = u"the same";

// Held around every use of PhaseStore. The entries that open a store of their own by folder do not
// take it.
std::mutex storeLock;
// The store of the open check phase or indexing phase.
TFullTextStore& PhaseStore() {
  static TFullTextStore store;
  return store;
}

// A text handed out: given back through CloseFind.
const char16_t* HandOut(const std::u16string& text) {
  // One unit more than the text for the closing zero: "the same" has 8 units and takes 9. The
  // array form of new has to match the delete[] in CloseFind.
  auto* copy = new char16_t[text.size() + 1];
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = 0;
  return copy;
}

// A null argument counts as an empty text, so the entry points can pass optional strings on
// unchecked.
std::string Text(const char16_t* text) {
  return text != nullptr ? FromUtf16(text) : std::string();
}

// Runs `body` on a store of `folder` opened for searching; null when the
// index cannot be opened or anything fails.
template <typename TBody>
const char16_t* WithSearchStore(const char* folder, TBody body) {
  try {
    TFullTextStore store;
    if (folder == nullptr || !store.Open(folder, false)) return nullptr;
    // A search without matches still hands out a text, an empty one, so null is left to mean
    // failure. The copy outlives the local store.
    return HandOut(ToUtf16(body(store)));
  } catch (...) {
    return nullptr;
  }
}

// Shared end of the document-adding entries. Returns 0 for success and 1 for failure, the reverse
// of the entries that open an index. It takes storeLock itself, and the mutex is not recursive, so
// a caller must not already hold it.
int32_t AddDocument(const std::string& text, const char16_t* fileName, const char16_t* extraA, const char16_t* extraB,
                    const char16_t* ids, int32_t date) {
  try {
    std::lock_guard lock(storeLock);
    TFullTextStore& store = PhaseStore();
    // Documents are accepted only while a phase has the store open, and only with a name, since
    // the name is the key.
    if (!store.IsOpen() || fileName == nullptr) return 1;
    return store.Add(Text(fileName), text, Text(extraA), Text(extraB), Text(ids), date) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t IndexExists(const char* folder) {
  try {
    TFullTextStore store;
    return folder != nullptr && store.Open(folder, false) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Starts the indexing phase: opens or creates the index and begins the transaction that
// CloseIndexWriter commits.
__attribute__((visibility("default"))) int32_t OpenIndexWriter(const char* folder) {
  try {
    std::lock_guard lock(storeLock);
    TFullTextStore& store = PhaseStore();
    if (folder == nullptr || !store.Open(folder, true)) return 0;
    if (!store.Begin()) {
      // Left open, the store would pass the IsOpen test in AddDocument and take documents although
      // no transaction was begun.
      store.Close();
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// The file name is both the path to read and the key to store under. The bytes go on as they are,
// without any character set conversion, and they are read before the lock is taken.
__attribute__((visibility("default"))) int32_t AddFileDocument(const char16_t* fileName, const char16_t* extraA,
                                                               const char16_t* extraB, const char16_t* ids,
                                                               int32_t date) {
  try {
    // A null name becomes an empty path, which cannot be opened, so it ends here with 1.
    std::ifstream in(Text(fileName), std::ios::binary);
    if (!in) return 1;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return AddDocument(text, fileName, extraA, extraB, ids, date);
  } catch (...) {
    return 1;
  }
}

__attribute__((visibility("default"))) int32_t AddTextDocument(const char16_t* text, const char16_t* fileName,
                                                               const char16_t* extraA, const char16_t* extraB,
                                                               const char16_t* ids, int32_t date) {
  try {
    // The conversion of the text happens here, outside AddDocument's own try block, hence the
    // handler in this function.
    return AddDocument(Text(text), fileName, extraA, extraB, ids, date);
  } catch (...) {
    return 1;
  }
}

// Takes the same path as plain text; the markup is passed on without being stripped.
__attribute__((visibility("default"))) int32_t AddHTMLDocument(const char16_t* text, const char16_t* fileName,
                                                               const char16_t* extraA, const char16_t* extraB,
                                                               const char16_t* ids, int32_t date) {
  return AddTextDocument(text, fileName, extraA, extraB, ids, date);
}

__attribute__((visibility("default"))) int32_t OptimizeIndexWriter(void) {
  try {
    std::lock_guard lock(storeLock);
    return PhaseStore().Optimize() ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

__attribute__((visibility("default"))) void CloseIndexWriter(void) {
  try {
    std::lock_guard lock(storeLock);
    // Commit has to come before Close: SQLite rolls back a transaction still open when its
    // connection closes.
    PhaseStore().Commit();
    PhaseStore().Close();
  } catch (...) {
  }
}

__attribute__((visibility("default"))) const char16_t* FindDocuments(const char* folder, const char16_t* query) {
  return WithSearchStore(folder, [&](TFullTextStore& store) {
    std::string lines;
    for (const TStoredDocument& d : store.Search(Text(query))) lines += d.Name + "\n";
    return lines;
  });
}

__attribute__((visibility("default"))) const char16_t* FindHTMLDocuments(const char* folder, const char16_t* query) {
  return WithSearchStore(folder, [&](TFullTextStore& store) {
    std::string lines;
    // Names are escaped because a file name may hold characters that mean something in markup.
    for (const TStoredDocument& d : store.Search(Text(query)))
      lines += "<li>" + vt::foundation::EscapeMarkup(d.Name, vt::foundation::TQuotes::kEscape) + "</li>\n";
    return lines;
  });
}

// To be called once for each non-null text the other entries return; null is harmless to delete[].
__attribute__((visibility("default"))) void CloseFind(const char16_t* text) {
  delete[] text;
}

__attribute__((visibility("default"))) int32_t DeleteSingleDocument(const char* folder, const char16_t* fileName) {
  try {
    TFullTextStore store;
    return folder != nullptr && store.Open(folder, false) && store.Remove(Text(fileName)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Starts the check phase. It creates a missing index, so a first check runs against an empty one
// instead of failing. No transaction is begun, which is why CloseIndexSearcherAndReader has
// nothing to commit.
__attribute__((visibility("default"))) int32_t OpenIndexSearcherAndReader(const char* folder) {
  try {
    std::lock_guard lock(storeLock);
    return folder != nullptr && PhaseStore().Open(folder, true) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) int32_t DocumentCanBeAdded(const char16_t* fileName, int32_t date) {
  try {
    std::lock_guard lock(storeLock);
    const auto stored = PhaseStore().Find(Text(fileName));
    // Any different date counts, older ones too: with 150 stored, 150 gives 0 while 100 and 200
    // both give 1. An unknown name gives 1.
    return !stored || stored->Date != date ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) void CloseIndexSearcherAndReader(void) {
  std::lock_guard lock(storeLock);
  PhaseStore().Close();
}

__attribute__((visibility("default"))) int32_t GetDocumentsCount(const char* folder) {
  try {
    TFullTextStore store;
    // -1 keeps an index that cannot be opened apart from an empty one, which gives 0.
    if (folder == nullptr || !store.Open(folder, false)) return -1;
    return static_cast<int32_t>(store.DocumentCount());
  } catch (...) {
    return -1;
  }
}

__attribute__((visibility("default"))) const char16_t* EnumerateIndexDocuments(const char* folder) {
  return WithSearchStore(folder, [](TFullTextStore& store) {
    std::string lines;
    for (const TStoredDocument& d : store.Documents()) {
      // One line per document with tabs between the fields, such as /dl/a.html, 150 and ,1,3, for
      // a document with two IDs.
      lines += d.Name + "\t" + std::to_string(d.Date) + "\t" + d.Ids + "\n";
    }
    return lines;
  });
}

__attribute__((visibility("default"))) const char16_t* EnumerateFoundHTMLDocuments(const char* folder,
                                                                                   const char16_t* query) {
  return WithSearchStore(folder, [&](TFullTextStore& store) {
    std::string lines;
    for (const TStoredDocument& d : store.Search(Text(query))) lines += d.Name + "\t" + d.Ids + "\n";
    return lines;
  });
}

// Has three outcomes: null when no such document is stored or something fails, "the same" when the
// date matches, and otherwise the ID list of the document it has just removed. The caller can use
// that list when adding the new version. The last parameter is ignored.
__attribute__((visibility("default"))) const char16_t* DeleteOldVersionOfDocument(const char16_t* fileName,
                                                                                  int32_t date, const char16_t*) {
  try {
    std::lock_guard lock(storeLock);
    TFullTextStore& store = PhaseStore();
    const std::string name = Text(fileName);
    const auto stored = store.Find(name);
    if (!stored) return nullptr;
    if (stored->Date == date) {
      store.Count("same");
      return HandOut(kSameDocument);
    }
    store.Remove(name);
    // The IDs come from the copy that Find returned, so they are still there after the row is
    // removed.
    return HandOut(ToUtf16(stored->Ids));
  } catch (...) {
    return nullptr;
  }
}

// Beyond the engine's 18: the store's counters as "added=N\nsame=M\n"
// (documents added, checks that found a document unchanged); null when the
// index cannot be opened.
__attribute__((visibility("default"))) const char16_t* IndexCounters(const char* folder) {
  return WithSearchStore(folder, [](TFullTextStore& store) {
    return "added=" + std::to_string(store.Counter("added")) + "\nsame=" + std::to_string(store.Counter("same")) + "\n";
  });
}

}  // extern "C"
