// Start and stop of the table engine's process-wide base objects: the
// expression-token pool, the record-bitmap pool, the character-map list, the
// open-file list and the base library's lock, with the Windows 95 flag.
//
// The engine start calls StartEngineBase before the first session exists and
// the engine stop calls StopEngineBase after the last one is gone; neither
// may run while another thread uses the engine. Between the two every object
// exists; StopEngineBase frees each with what it holds (idle tokens and
// bitmaps, listed files), so nothing of the engine base outlives it.
#pragma once

#include <cstdint>

#include "tables/base/value_text.h"

namespace vt::tables {

void StartEngineBase();
void StopEngineBase();

// Starts the engine base for its lifetime and stops it when it ends.
class TEngineBase {
 public:
  TEngineBase() { StartEngineBase(); }
  ~TEngineBase() { StopEngineBase(); }
  TEngineBase(const TEngineBase&) = delete;
  TEngineBase& operator=(const TEngineBase&) = delete;
};

// Set by StartEngineBase: whether the system is Windows 95, version 4.0 of
// the Windows 9x family (platform id 1). Never on this platform.
bool IsWindows95();
bool IsWindows95Version(TCurrency version, int32_t platform);

// The base library's lock, held across work that switches the locale
// settings of the process (recursive). StartEngineBase creates it and
// StopEngineBase deletes it; it must not be held then.
void EnterLibraryLock();
void LeaveLibraryLock();
// Whether the lock exists at the moment.
bool LibraryLockExists();

}  // namespace vt::tables
