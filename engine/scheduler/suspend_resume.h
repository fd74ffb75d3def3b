// Suspend files: every waiting record of the project queues (and of the parse
// queue) written to a record file, each project's visited set to a companion
// file (visited_sets_file.h); a resume reads both back into the queues. The
// queue manager's SuspendToFile, SuspendProject, ResumeFromFile and
// AttachVisitedSet are defined in suspend_resume.cpp; their contract is in
// queue_manager.h and here.
//
// Record file: "Stream 1.2 File", the parse queue's records (ParseList, the
// text of each parse swap file, ParseOverflow), then one section per project
// queue from the last queue to the first: a queue description (type 3), the
// queue's records in order, the text of its swap files, its Overflow. A file
// of one project (SuspendProject) has a "Count=" line and that project's
// section only.
//
// A suspend is all or nothing: both files are written under temporary names,
// flushed and renamed over the earlier ones, and only then do the queues let
// go of their records and swap files. A write that fails, or a swap file
// that cannot be read, leaves the queues, their swap files and any earlier
// suspend file as they were, and reports a status line (kind 102); the
// suspend then returns false.
//
// What a resume trusts of the file: nothing. Records of unknown projects and
// records the project's filters refuse are dropped; local paths outside the
// project's download folder and TempDir are cleared (record_paths.h); a
// damaged file gives the records before the damage and a status line (kind
// 102) naming the file; so does a damaged swap file read in swap mode.
// AttachVisitedSet acts only while a resume runs (it takes the sets that
// resume loaded); called at any other time it does nothing. Main thread only.
#pragma once

#include <string>

namespace vt::engine {

// The status line of a resume or suspend that met a damaged or unreadable
// file: names the file and what was wrong.
std::string DamagedFileText(const std::string& fileName, const std::string& what);

}  // namespace vt::engine
