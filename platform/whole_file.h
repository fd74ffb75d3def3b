// Writing a file whole or not at all: whoever reads it, and whatever ends the
// writer (a crash, a kill, a full disk), finds either the old content or the
// new one, never a part.
#pragma once

#include <string>
#include <string_view>

namespace vt::platform {

// Writes `bytes` to a new temporary file beside `path` (its name `path` +
// ".tmp" and six random letters and digits, created exclusively), flushes it
// to the disk, renames it over `path` and flushes the folder. True on
// success. On failure `reason` (when given) receives the failed step and the
// system's reason, `path` is as it was and the temporary file is removed; a
// kill in the middle may leave the temporary file, never a part of `path`.
// The file and folder calls go through SystemCalls(), so tests can make them
// fail. Any thread; two writers of one path leave one of their contents.
//
// kSystemOnly leaves out both flushes: the file is still whole to every
// reader and after any end of the writing process, but a power loss may
// leave it empty. For files the program makes afresh before it next reads
// them (pages built from other files), where a wait for the disk buys
// nothing.
enum class TWholeFileFlush { kToDisk, kSystemOnly };
bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string* reason = nullptr,
                    TWholeFileFlush flush = TWholeFileFlush::kToDisk);

}  // namespace vt::platform
