// The description file "Descr.QN3" of a download folder: one record per saved
// file with the content type the server announced, its Last-Modified text (or
// a checksum), its length and two flags. Every project that saves into the
// folder shares the file; records are added or updated in place, never
// removed. The record layout lives in foundation/files/descr_layout.h.
//
// Names compare byte for byte: this file system tells "A.jpg" from "a.jpg",
// so those are two records.
//
// A process-wide cache keeps the bytes of the four description files used
// last. Every operation here takes the engine's description-file lock, so any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files/descr_layout.h"

namespace vt::engine {

// The description of one saved file: its name within the folder, extra data
// (stored empty by the engine) and the fixed part (Stamp, Modf, MIMEType,
// SubD, OLen, NeedPrimary).
struct TDescr3Rec : foundation::TDescrFixedPart {
  std::string FileName;
  std::string Extra;
};

// Empties both strings and zeroes every field.
void ClearDescription(TDescr3Rec& record);

// The record of `fileName` in the description file of `folder`. False (and a
// cleared record) when the file cannot be opened, is damaged before the
// record, or holds no such name. A Modf holding CR or LF is read back empty.
bool ReadDescription(const std::string& folder, const std::string& fileName, TDescr3Rec& record);

// Adds or updates the record of `record.FileName`, first setting its Stamp to
// the engine's start day. An existing record has only its fixed part
// rewritten (its stored name and extra data stay); a new record goes at the
// end. A damaged file is written anew as PlanDescriptionWrite describes, its
// readable records kept and the damage dropped. Failures are silent: nothing
// is written when the file cannot be opened.
void WriteDescription(const std::string& folder, TDescr3Rec& record);

// ReadDescription for a full path: "%20", "%28", "%29", "%5B" and "%5D" are
// folded into " ", "(", ")", "[" and "]", and the path is split at its last
// separator. False when the path holds no separator.
bool ReadDescriptionOfPath(const std::string& path, TDescr3Rec& record);

// The description file of a folder; empty for an empty folder.
std::string DescriptionFileOf(const std::string& folder);

// The day the engine started (days since 1899-12-30, rounded): taken from the
// clock on first use unless set before. Thread-safe.
int32_t EngineStartDay();
void SetEngineStartDay(int32_t day);

// Frees the cached files (engine teardown).
void FreeDescriptionCache();
// How many files the cache holds, and whether it holds `descriptionFile`.
size_t DescriptionCacheCount();
bool DescriptionCached(const std::string& descriptionFile);

// The record of `fileName` in the bytes `file` of a description file: the
// reader's search, with every length checked against the bytes.
bool FindDescriptionInBuffer(std::string_view file, std::string_view fileName, TDescr3Rec& record);

// Every record of the bytes `file`, in order, up to the end or the first
// damaged header or record reaching past the end; `end` receives where the
// walk stopped. True when it reached the end of the bytes.
bool ListDescriptionsInBuffer(std::string_view file, std::vector<TDescr3Rec>& records, size_t& end);

// What writing `record` changes in the bytes `file`. In a sound file (every
// record inside its own length, nothing stray at the end) `Data` goes to
// `Offset`: the fixed part of the existing record, or a whole new record at
// the end. Any other file is rewritten whole (`Whole`, `Data` is the new
// file): its readable records stored soundly, with `record` updated or added.
struct TDescrPatch {
  size_t Offset = 0;
  std::string Data;
  bool NewRecord = false;
  bool Whole = false;
};
TDescrPatch PlanDescriptionWrite(std::string_view file, const TDescr3Rec& record);

}  // namespace vt::engine
