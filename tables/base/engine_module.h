// Start of the table engine module, run once before any session exists.
#pragma once

namespace vt::tables {

// Creates the engine error lock, seeds the generator of the reader-slot
// draws from the clock, builds the locale list and has the C library keep
// freed heap for the next statement. Safe to call more than
// once and from several threads; only the first call does the work.
void InitEngineModule();

}  // namespace vt::tables
