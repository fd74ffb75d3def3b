// The stream form of a project: key=value lines in the order written below.
// Lists and multi-line texts are one line with their line breaks as bytes 1
// and 2; Descr, DEWTemplates, SubstsB and EPatterns are Base64; LastStart and
// LastEnd are the eight bytes of the time as "n:" groups. Reading is lenient
// (bad numbers read as 0) and renumbers a project whose IID is 0 or taken.
#include <cstdio>

#include "engine/model/engine_services.h"
#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/project.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock.h"
#include "platform/date_format.h"

namespace vt::engine {

namespace {

using foundation::TAnStream;

// Lists saved under a lower MVer, or with none, lack the flag line that closes each list, so
// ReadFromStream runs UpgradeFilterList on them.
constexpr int32_t kFilterListVersion = 5;
constexpr size_t kCaptionLimit = 200;
// 197 kept bytes plus the three dots give exactly kCaptionLimit, so a shortened caption passes the
// limit unchanged on the next reading.
constexpr size_t kCaptionKept = 197;
constexpr std::string_view kEllipsis = "...";
// Three numbers for each group: MaxSize, MinSize and Scope. With seven groups FTSizes has 21
// entries.
constexpr int32_t kSizeFields = 3 * kGroupCount;
constexpr const char* kKeepPrimaryFlag = "KeepPrimary";

// ReadList undoes this. The line breaks must be encoded because a raw one would end the key=value
// line; CR LF becomes the bytes 2 and 1.
std::string ListText(const std::vector<std::string>& list) {
  return foundation::EncodeLineBreaks(JoinLines(list));
}

// An absent key gives an empty list, since the text starts empty and SplitLines returns no lines
// for it.
std::vector<std::string> ReadList(TAnStream& stream, std::string_view key) {
  std::string text;
  stream.ReadString(key, text);
  return SplitLines(foundation::DecodeLineBreaks(text, false));
}

// Starts from a fresh string, so an absent key cannot leave the caller with the value of an
// earlier project.
std::string ReadText(TAnStream& stream, std::string_view key) {
  std::string text;
  stream.ReadString(key, text);
  return text;
}

// Old filter lists end without their flag line: one "o" per entry after a blank.
void UpgradeFilterList(std::vector<std::string>& list) {
  // A last entry that begins with a blank counts as a flag line and is rebuilt, with its own entry
  // left out of the count: {"f", " x"} becomes {"f", " o"}. The empty checks must come first,
  // because back() and [0] need something to look at.
  if (!list.empty() && !list.back().empty() && list.back()[0] == ' ') {
    list.back() = " " + std::string(list.size() - 1, 'o');
  } else {
    // The size is taken before the push, so the flags match the real entries: {"a", "b"} gains "
    // oo", and an empty list gains a lone blank.
    list.push_back(" " + std::string(list.size(), 'o'));
  }
}

// Time 0 stands for no run and gives an empty text, which makes WriteStringNonEmpty drop the line.
// The text is in the user's format and ReadFromStream does not use it.
std::string TimeText(double time) {
  if (time == 0) return "";
  return platform::FormatUserDateTime(static_cast<std::time_t>(platform::DateTimeToUnixTime(time)));
}

// The position of each flag is part of the stored format. The third is a constant true that
// ReadGroupFlags skips, so a group with all its flags off is written as "ooxooo".
std::string GroupFlags(const TFTRec& g) {
  return foundation::BoolArrayToStr({g.Skip, g.Flag2, true, g.MinOn, g.MaxOn, g.HandOff});
}

// Mirrors the positions of GroupFlags. The flags start as false, and index 2 is passed over
// because it belongs to no field.
void ReadGroupFlags(TFTRec& g, const std::string& text) {
  std::vector<bool> flags(6, false);
  foundation::StrToBoolArray(text, flags);
  g.Skip = flags[0];
  g.Flag2 = flags[1];
  g.MinOn = flags[3];
  g.MaxOn = flags[4];
  g.HandOff = flags[5];
}

// Builds keys such as "FTText.Exts" or "FTOther.B". The group number indexes kGroupNames
// unchecked, so it must lie between 0 and kGroupCount - 1.
std::string GroupKey(int32_t g, std::string_view suffix) {
  return std::string("FT") + kGroupNames[static_cast<size_t>(g)] + std::string(suffix);
}

// The pointer form of dynamic_cast gives null for another kind of stream instead of throwing, so
// this works as a plain type test.
bool IsListStream(const TAnStream& stream) {
  return dynamic_cast<const TClpStream*>(&stream) != nullptr;
}

}  // namespace

// The NonZero, NonEmpty and True writers leave a line out when the value is 0, empty or false,
// which keeps the text short. A new field needs the same key in ReadFromStream, and a reading rule
// that fits its absence.
void TDClass::WriteToStream(TAnStream& s) {
  s.WriteInteger("IID", IID);
  s.WriteString("Caption", Caption);
  s.WriteValue("URL", foundation::EncodeLineBreaks(URL));
  s.WriteStringNonEmpty("Dir", Dir);
  // MVer is written as soon as one of the six lists has an entry; the Bx modes alone do not call
  // for it. It tells the reader that the lists already carry their flag lines.
  if (!RSrvsIn.empty() || !RSrvsEx.empty() || !RPathIn.empty() || !RPathEx.empty() || !RFileIn.empty() ||
      !RFileEx.empty()) {
    s.WriteInteger("MVer", kFilterListVersion);
  }
  s.WriteIntegerNonZero("Lev", Lev);
  s.WriteIntegerNonZero("OtherSrvLev", OtherSrvLev);
  s.WriteIntegerNonZero("When", When);
  s.WriteIntegerNonZero("Hour", Hour);
  s.WriteIntegerNonZero("Minute", Minute);
  s.WriteIntegerNonZero("Weekday", Weekday);
  s.WriteIntegerNonZero("Day", Day);
  s.WriteIntegerNonZero("Month", Month);
  s.WriteStringNonEmpty("User", User);
  s.WriteStringNonEmpty("Psw", Psw);
  s.WriteBooleanTrue("LimBTSize", LimBTSize);
  s.WriteBooleanTrue("LimBNumber", LimBNumber);
  s.WriteBooleanTrue("LimBTime", LimBTime);
  s.WriteIntegerNonZero("LimTSize", LimTSize);
  s.WriteIntegerNonZero("LimNumber", LimNumber);
  s.WriteIntegerNonZero("LimTime", LimTime);
  s.WriteBooleanTrue("EnableForms", EnableForms);
  s.WriteIntegerNonZero("FMGroup", FMGroup);
  s.WriteIntegerNonZero("FM3Lev", FM3Lev);
  s.WriteBooleanTrue("CheckSize", CheckSize);
  s.WriteBooleanTrue("SkipMedia", SkipMedia);
  s.WriteIntegerNonZero("LTMethod", LTMethod);
  s.WriteBooleanTrue("LTNoFollow", LTNoFollow);
  s.WriteBooleanTrue("Once", Once);
  s.WriteIntegerNonZero("pswMethod", pswMethod);
  // Stops before kOther, so the extensions of that group are not stored, while its flags and sizes
  // are written below.
  for (int32_t g = 0; g < kOther; ++g) {
    s.WriteStringNonEmpty(GroupKey(g, ".Exts"), foundation::EncodeLineBreaks(Group(g).Exts));
  }
  for (int32_t g = 0; g < kGroupCount; ++g) s.WriteString(GroupKey(g, ".B"), GroupFlags(Group(g)));
  // The sizes come as pairs of MaxSize and MinSize, followed by a block of scopes. With seven
  // groups, group 1 has its MaxSize at index 2, its MinSize at 3 and its Scope at 14 + 1 = 15.
  // ReadFromStream uses the same indexes, so both must change together.
  int32_t sizes[kSizeFields];
  for (int32_t g = 0; g < kGroupCount; ++g) {
    sizes[2 * g] = Group(g).MaxSize;
    sizes[2 * g + 1] = Group(g).MinSize;
    sizes[2 * kGroupCount + g] = Group(g).Scope;
  }
  s.WriteString("FTSizes", foundation::IntArrayToStr(sizes));
  // The key holds the opposite of the field, and the reader negates it back. It is written for
  // both values.
  s.WriteBoolean("NotIgnoreLogout", !IgnoreLogout);
  // This array and the one below are matched by index, so the three filters must stand in the same
  // order in both.
  const std::pair<const char*, int32_t> filters[] = {{"RSrvs", RSrvsBx}, {"RPath", RPathBx}, {"RFile", RFileBx}};
  const std::vector<std::string>* lists[][2] = {{&RSrvsIn, &RSrvsEx}, {&RPathIn, &RPathEx}, {&RFileIn, &RFileEx}};
  for (size_t f = 0; f < 3; ++f) {
    const std::string name = filters[f].first;
    s.WriteIntegerNonZero(name + "Bx", filters[f].second);
    // An empty list is passed on as an empty text, which leaves its key out of the stream.
    s.WriteStringNonEmpty(name + "In", lists[f][0]->empty() ? "" : ListText(*lists[f][0]));
    s.WriteStringNonEmpty(name + "Ex", lists[f][1]->empty() ? "" : ListText(*lists[f][1]));
  }
  s.WriteIntegerNonZero("RProtBx", RProtBx);
  s.WriteIntegerNonZero("RProt", RProt);
  // Time 0 still encodes to "0:0:0:0:0:0:0:0:", which is not empty, so this line appears even for
  // a project that has not run.
  s.WriteStringNonEmpty("LastStart", foundation::DoubleToByteText(LastStart));
  s.WriteStringNonEmpty("LastEnd", foundation::DoubleToByteText(LastEnd));
  s.WriteStringNonEmpty("LastStarted", TimeText(LastStart));
  s.WriteStringNonEmpty("LastEnded", TimeText(LastEnd));
  s.WriteIntegerNonZero("S200", S200);
  s.WriteIntegerNonZero("S304", S304);
  s.WriteIntegerNonZero("S400", S400);
  s.WriteIntegerNonZero("SErr", SErr);
  s.WriteIntegerNonZero("SAbr", SAbr);
  s.WriteIntegerNonZero("SPar", SPar);
  s.WriteIntegerNonZero("SSav", SSav);
  s.WriteIntegerNonZero("SLast", SLast);
  s.WriteInt64NonZero("SSiz", SSiz);
  s.WriteIntegerNonZero("SMdf", SMdf);
  s.WriteIntegerNonZero("SHTML", SHTML);
  s.WriteIntegerNonZero("SSuccDowns", SSuccDowns);
  s.WriteIntegerNonZero("LFiles", LFiles);
  s.WriteInt64NonZero("LSize", LSize);
  s.WriteBooleanTrue("Stopped", Stopped);
  s.WriteBooleanTrue("Search", Search);
  s.WriteIntegerNonZero("Copies", Copies);
  s.WriteIntegerNonZero("CopiesFmt", CopiesFmt);
  s.WriteBooleanTrue("CopiesZeros", CopiesZeros);
  s.WriteStringNonEmpty("CopiesDate", CopiesDate);
  s.WriteBooleanTrue("NoFileCheck", NoFileCheck);
  s.WriteIntegerNonZero("Flags", Flags);
  s.WriteBooleanTrue("MSIECache", MSIECache);
  s.WriteStringNonEmpty("CFKeywords", CFKeywords);
  s.WriteIntegerNonZero("CFFlags", CFFlags);
  s.WriteStringNonEmpty("Descr", foundation::Base64Encode(Descr));
  s.WriteBooleanTrue("History", History);
  s.WriteStringNonEmpty("DHistory", DHistory);
  // The substitutions go out under SubstsB only. The plain Substs key is an older form that
  // ReadFromStream still accepts.
  if (!Substs.empty()) s.WriteString("SubstsB", foundation::Base64Encode(Substs));
  s.WriteBooleanTrue("ApplyAllSubsts", ApplyAllSubsts);
  const int32_t dims[] = {ImgDim.MinWidth, ImgDim.MaxWidth, ImgDim.MinHeight, ImgDim.MaxHeight};
  s.WriteString("ImgDim", foundation::IntArrayToStr(dims));
  s.WriteBooleanTrue("DimsEnabled", ImgDim.DimsEnabled);
  s.WriteStringNonEmpty("Dims", ImgDim.Dims);
  s.WriteStringNonEmpty("PrevURL", PrevURL);
  s.WriteBooleanTrue("ExploreDirs", ExploreDirs);
  s.WriteBooleanTrue("ExploreSSMaps", ExploreSSMaps);
  // Stored in the negative, so the line appears only when errors are not ignored.
  s.WriteBooleanTrue("NoIgnoreErrors", !IgnoreErrors);
  s.WriteStringNonEmpty("SuspendFile", SuspendFile);
  s.WriteStringNonEmpty("SkipURLs", SkipURLs.Count() == 0 ? "" : ListText(SkipURLs.Items()));
  s.WriteBooleanTrue("ParseComplexScripts", ParseComplexScripts);
  s.WriteStringNonEmpty("Protection", Protection);
  s.WriteBooleanTrue("ArchiveFiles", ArchiveFiles);
  s.WriteBooleanTrue("ConvertRSS", ConvertRSS);
  s.WriteIntegerNonZero("Icon", Icon);
  s.WriteIntegerNonZero("Color", Color);
  s.WriteIntegerNonZero("IPAddr", IPAddr);
  s.WriteStringNonEmpty("Exported", Exported);
  s.WriteIntegerNonZero("ReportErrors", ReportErrors);
  s.WriteBooleanTrue("ReportAdded", ReportAdded);
  s.WriteBoolean("LIndexed", LIndexed);
  s.WriteBoolean("IndexFiles", IndexFiles);
  s.WriteStringNonEmpty("DEWTemplates", foundation::Base64Encode(DEWTemplates));
  // The pointer is taken once and kept in a local, so the test and the joining see the same list.
  // A null pointer means there are no patterns and writes no line.
  if (const TPatternList patterns = ExtractionPatterns()) {
    s.WriteString("EPatterns", foundation::Base64Encode(JoinLines(*patterns)));
  }
  s.WriteBooleanTrue("EPattSkip", EPattSkip);
  s.WriteStringNonEmpty("TorrentProject", TorrentProject);
  s.WriteBooleanTrue("SkipVideoBlocks", SkipVideoBlocks);
  // A settings text is no place for the map: only a project file saves it.
  if (!IsListStream(s)) EngineServices().SaveProjectMap(*this);
}

// Most fields are overwritten by whatever the stream gives, but LimTime, the group settings, the
// four image dimensions and the extraction patterns keep their values when their key is missing.
// Several steps depend on earlier ones: the caption and KeepPrimary need the URL, and the filter
// lists need the version.
void TDClass::ReadFromStream(TAnStream& s) {
  const int32_t iid = s.ReadInteger("IID");
  if (iid != 0 && !IIDInUse(iid)) {
    IID = iid;
    // The counter moves only upwards: with NextIID at 21, reading 30 makes it 31, and reading 25
    // then leaves it there. The INT32_MAX test keeps iid + 1 from overflowing.
    if (NextIID <= iid && iid < INT32_MAX) NextIID = iid + 1;
  } else {
    IID = NextIID++;
  }
  s.ReadString("Caption", Caption);
  // A caption of 200 bytes stays whole; one of 201 becomes its first 197 and the dots.
  if (Caption.size() > kCaptionLimit) Caption = Caption.substr(0, kCaptionKept) + std::string(kEllipsis);
  std::string url;
  s.ReadValue("URL", url);
  URL = foundation::DecodeLineBreaks(url, false);
  // Has to follow the decoding of the URL, which is the fallback. KeepPrimary is added to the URL
  // only at the end, so it does not show up in such a caption.
  if (Caption.empty()) Caption = URL;
  Dir = NormalizeStoredDir(ReadText(s, "Dir"));
  const int32_t version = s.ReadInteger("MVer");
  Lev = s.ReadInteger("Lev");
  OtherSrvLev = s.ReadInteger("OtherSrvLev");
  When = s.ReadInteger("When");
  Hour = s.ReadInteger("Hour");
  Minute = s.ReadInteger("Minute");
  Weekday = s.ReadInteger("Weekday");
  Day = s.ReadInteger("Day");
  Month = s.ReadInteger("Month");
  // Values above the limits fall back to 0 instead of failing the load.
  if (Hour > 24) Hour = 0;
  if (Minute > 60) Minute = 0;
  // With bit 256 set, a larger number is legal: 263 is 256 + 7 and stays, while a plain 8 becomes
  // 0.
  if (Weekday > 7 && (Weekday & 256) == 0) Weekday = 0;
  if (Day > 31) Day = 0;
  s.ReadString("User", User);
  s.ReadString("Psw", Psw);
  LimBTSize = s.ReadBoolean("LimBTSize");
  LimBNumber = s.ReadBoolean("LimBNumber");
  LimBTime = s.ReadBoolean("LimBTime");
  LimTSize = s.ReadInteger("LimTSize");
  // An absent key and a stored 0 look the same here, and both give the default.
  if (LimTSize == 0) LimTSize = 10000;
  LimNumber = s.ReadInteger("LimNumber");
  if (LimNumber == 0) LimNumber = 5000;
  // Unlike the two limits above, an absent key keeps the value the project already has, which is
  // 100 for a newly created one.
  if (s.ValueExists("LimTime")) LimTime = s.ReadInteger("LimTime");
  EnableForms = s.ReadBoolean("EnableForms");
  FMGroup = s.ReadInteger("FMGroup");
  FM3Lev = s.ReadInteger("FM3Lev");
  CheckSize = s.ReadBoolean("CheckSize");
  SkipMedia = s.ReadBoolean("SkipMedia");
  // LTranslate is an older switch. When true it wins over a stored LTMethod and selects method 2.
  LTMethod = s.ReadBoolean("LTranslate") ? 2 : s.ReadInteger("LTMethod");
  LTNoFollow = s.ReadBoolean("LTNoFollow");
  Once = s.ReadBoolean("Once");
  pswMethod = s.ReadInteger("pswMethod");
  // The presence of this one key decides for the whole block: without it the extensions, flags and
  // sizes of all groups stay as they were.
  if (s.ValueExists(GroupKey(kText, ".Exts"))) {
    for (int32_t g = 0; g < kOther; ++g) {
      Group(g).Exts = foundation::DecodeLineBreaks(ReadText(s, GroupKey(g, ".Exts")), true);
    }
    for (int32_t g = 0; g < kGroupCount; ++g) ReadGroupFlags(Group(g), ReadText(s, GroupKey(g, ".B")));
    // Zeroed first, so that numbers the text does not supply are not left uninitialised.
    int32_t sizes[kSizeFields] = {};
    foundation::StrToIntArray(ReadText(s, "FTSizes"), sizes);
    for (int32_t g = 0; g < kGroupCount; ++g) {
      Group(g).MaxSize = sizes[2 * g];
      Group(g).MinSize = sizes[2 * g + 1];
      Group(g).Scope = sizes[2 * kGroupCount + g];
    }
  }
  IgnoreLogout = !s.ReadBoolean("NotIgnoreLogout");
  // The members are references, so the loop below fills the project's own fields directly.
  struct TFilter {
    const char* name;
    int32_t& bx;
    std::vector<std::string>& in;
    std::vector<std::string>& ex;
  } filters[] = {
      {"RSrvs", RSrvsBx, RSrvsIn, RSrvsEx}, {"RPath", RPathBx, RPathIn, RPathEx}, {"RFile", RFileBx, RFileIn, RFileEx}};
  for (TFilter& f : filters) {
    const std::string name = f.name;
    f.bx = s.ReadInteger(name + "Bx");
    f.in = ReadList(s, name + "In");
    f.ex = ReadList(s, name + "Ex");
    // Lists in mode 2 carry no flag line and are left alone, which is why the mode is read before
    // this test.
    if (version < kFilterListVersion && f.bx != 2) {
      UpgradeFilterList(f.in);
      UpgradeFilterList(f.ex);
    }
  }
  RProtBx = s.ReadInteger("RProtBx");
  RProt = s.ReadInteger("RProt");
  LastStart = foundation::ByteTextToDouble(ReadText(s, "LastStart"));
  LastEnd = foundation::ByteTextToDouble(ReadText(s, "LastEnd"));
  S200 = s.ReadInteger("S200");
  S304 = s.ReadInteger("S304");
  S400 = s.ReadInteger("S400");
  SErr = s.ReadInteger("SErr");
  SAbr = s.ReadInteger("SAbr");
  SPar = s.ReadInteger("SPar");
  SSav = s.ReadInteger("SSav");
  SLast = s.ReadInteger("SLast");
  SSiz = s.ReadInt64("SSiz");
  SMdf = s.ReadInteger("SMdf");
  SHTML = s.ReadInteger("SHTML");
  SSuccDowns = s.ReadInteger("SSuccDowns");
  LFiles = s.ReadInteger("LFiles");
  LSize = s.ReadInt64("LSize");
  Stopped = s.ReadBoolean("Stopped");
  Search = s.ReadBoolean("Search");
  Copies = s.ReadInteger("Copies");
  CopiesFmt = s.ReadInteger("CopiesFmt");
  CopiesZeros = s.ReadBoolean("CopiesZeros");
  s.ReadString("CopiesDate", CopiesDate);
  NoFileCheck = s.ReadBoolean("NoFileCheck");
  Flags = s.ReadInteger("Flags");
  MSIECache = s.ReadBoolean("MSIECache");
  s.ReadString("CFKeywords", CFKeywords);
  CFFlags = s.ReadInteger("CFFlags");
  Descr = foundation::Base64Decode(ReadText(s, "Descr"));
  History = s.ReadBoolean("History");
  s.ReadString("DHistory", DHistory);
  // A SubstsB that is empty or holds only blanks and control characters counts as missing, and the
  // older plain Substs is read instead. The cast to unsigned char keeps bytes from 128 up from
  // comparing as negative, and so as blank, where char is signed.
  const std::string substs = ReadText(s, "SubstsB");
  bool blank = true;
  for (char c : substs) blank = blank && static_cast<unsigned char>(c) <= ' ';
  Substs = blank ? foundation::DecodeLineBreaks(ReadText(s, "Substs"), false) : foundation::Base64Decode(substs);
  ApplyAllSubsts = s.ReadBoolean("ApplyAllSubsts");
  if (s.ValueExists("ImgDim")) {
    int32_t dims[4] = {};
    foundation::StrToIntArray(ReadText(s, "ImgDim"), dims);
    ImgDim.MinWidth = dims[0];
    ImgDim.MaxWidth = dims[1];
    ImgDim.MinHeight = dims[2];
    ImgDim.MaxHeight = dims[3];
  }
  ImgDim.DimsEnabled = s.ReadBoolean("DimsEnabled");
  s.ReadString("Dims", ImgDim.Dims);
  s.ReadString("PrevURL", PrevURL);
  ExploreDirs = s.ReadBoolean("ExploreDirs");
  ExploreSSMaps = s.ReadBoolean("ExploreSSMaps");
  IgnoreErrors = !s.ReadBoolean("NoIgnoreErrors");
  s.ReadString("SuspendFile", SuspendFile);
  // Cleared first, because Add would otherwise mix the stored lines with those of an earlier
  // reading.
  SkipURLs.Clear();
  for (const std::string& line : ReadList(s, "SkipURLs")) SkipURLs.Add(line);
  ParseComplexScripts = s.ReadBoolean("ParseComplexScripts");
  s.ReadString("Protection", Protection);
  ArchiveFiles = s.ReadBoolean("ArchiveFiles");
  ConvertRSS = s.ReadBoolean("ConvertRSS");
  Icon = s.ReadInteger("Icon");
  Color = s.ReadInteger("Color");
  IPAddr = s.ReadInteger("IPAddr");
  s.ReadString("Exported", Exported);
  ReportErrors = s.ReadInteger("ReportErrors");
  ReportAdded = s.ReadBoolean("ReportAdded");
  LIndexed = s.ReadBoolean("LIndexed");
  IndexFiles = s.ReadBoolean("IndexFiles");
  DEWTemplates = foundation::Base64Decode(ReadText(s, "DEWTemplates"));
  const std::string patterns = ReadText(s, "EPatterns");
  // Without stored patterns the current ones stay in place. New ones are handed over as a shared
  // const list, so they are replaced as a whole and not edited.
  if (!patterns.empty()) {
    SetExtractionPatterns(
        std::make_shared<const std::vector<std::string>>(SplitLines(foundation::Base64Decode(patterns))));
  }
  EPattSkip = s.ReadBoolean("EPattSkip");
  s.ReadString("TorrentProject", TorrentProject);
  SkipVideoBlocks = s.ReadBoolean("SkipVideoBlocks");
  // An older key that is not written any more under its own name. It becomes an entry of the
  // Additional line in the URL text, so it must come after the URL has been read, or that
  // assignment would wipe it out.
  if (s.ReadBoolean(kKeepPrimaryFlag)) AddAdditionalFlag(kKeepPrimaryFlag);
}

}  // namespace vt::engine
