// Start of the table engine module, run once before any session exists.
#pragma once

namespace vt::tables {

// Creates the engine error lock, seeds the generator of the reader-slot
// draws from the clock and builds the locale list. Safe to call more than
// once and from several threads; only the first call does the work.
void InitEngineModule();

}  // namespace vt::tables
