// The automation table: names and ids of the engine objects' members, and
// the conversion of variant arguments to property values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/qn_class.h"

namespace vt::engine {

// Member ids (several names share an id: a folder's ADDFOLDER is a
// project's STARTDOWNLOAD).
enum TAutomationId : int32_t {
  kIdIType = 1,
  kIdCount = 2,
  kIdList = 3,
  kIdCaption = 5,
  kIdDir = 6,
  kIdExpanded = 7,
  kIdIID = 8,
  kIdURL = 9,
  kIdOwner = 10,
  kIdLevel = 11,
  kIdOtherSrvLevel = 12,
  kIdUsr = 13,
  kIdPsw = 14,
  kIdWhen = 15,
  kIdHour = 16,
  kIdMinute = 17,
  kIdWeekday = 18,
  kIdDay = 19,
  kIdMonth = 20,
  kIdOnce = 21,
  kIdTag = 22,
  kIdAssignSettings = 23,
  kIdPlainDir = 24,
  kIdSetExtractionPatterns = 25,
  kIdFilterServer = 30,
  kIdFilterServerIn = 31,
  kIdFilterServerEx = 32,
  kIdFilterDir = 33,
  kIdFilterDirIn = 34,
  kIdFilterDirEx = 35,
  kIdFilterFile = 36,
  kIdFilterFileIn = 37,
  kIdFilterFileEx = 38,
  kIdEnableForms = 41,
  kIdLimitByTotalSize = 42,
  kIdLimitByNumber = 43,
  kIdLimitByTime = 44,
  kIdLimitSize = 45,
  kIdLimitNumber = 46,
  kIdLimitTime = 47,
  kIdEnableScript = 48,
  kIdEnableJava = 49,
  kIdS200 = 50,
  kIdS304 = 51,
  kIdS400 = 52,
  kIdSErrors = 53,
  kIdSAborted = 54,
  kIdSParsed = 55,
  kIdSSaved = 56,
  kIdSSize = 57,
  kIdSModified = 58,
  kIdSLastStatus = 59,
  kIdStopped = 60,
  kIdLastStart = 61,
  kIdLastEnd = 62,
  kIdLFiles = 63,
  kIdLSize = 64,
  kIdQueued = 65,
  kIdDownloading = 66,
  kIdGetFFParameter = 70,
  kIdSetFFParameter = 71,
  kIdFMCheck = 75,
  kIdFMLevel = 76,
  kIdFMCheckSize = 77,
  kIdFMSkipMedia = 78,
  kIdLinksTranslation = 79,
  kIdAddFolder = 200,
  kIdAddProject = 201,
  kIdStartDownload = 200,
  kIdStopDownload = 201,
  kIdPauseDownload = 202,
  kIdSearchContents = 300,
  kIdSearchResultComplete = 301,
  kIdSearchResultCount = 302,
  kIdSearchResult = 303,
  kIdChannelURL = 1000,
  kIdChannelCount = 1001,
  kIdChannelMsg = 1002,
  kIdChannelLength = 1003,
  kIdChannelRead = 1004,
};

// The id of a member name (any letter case); nothing for an unknown name.
std::optional<int32_t> AutomationIdOf(std::string_view name);

// What an argument gives a property of each kind. Nothing when the argument's
// kind does not fit the property (the call then changes nothing). May throw
// foundation::EConvertError (a text that is not a number), which the
// interface turns into DISP_E_EXCEPTION.
std::optional<int32_t> IntegerArgument(const platform::automation::TVariant& arg);
std::optional<bool> BooleanArgument(const platform::automation::TVariant& arg);
std::optional<std::string> StringArgument(const platform::automation::TVariant& arg);

// Property helpers for members of the objects: no argument reads into
// `result`, one fitting argument writes, more is DISP_E_BADPARAMCOUNT.
// `readOnly` members ignore a write.
platform::automation::HRESULT IntegerProperty(int32_t& field, const TInvokeArgs& args,
                                              platform::automation::TVariant& result, bool readOnly = false);
platform::automation::HRESULT BooleanProperty(bool& field, const TInvokeArgs& args,
                                              platform::automation::TVariant& result, bool readOnly = false);
platform::automation::HRESULT StringProperty(std::string& field, const TInvokeArgs& args,
                                             platform::automation::TVariant& result, bool readOnly = false);
// Reads only: the value, or DISP_E_BADPARAMCOUNT for two or more arguments.
platform::automation::HRESULT ReadOnlyValue(const platform::automation::TVariant& value, const TInvokeArgs& args,
                                            platform::automation::TVariant& result);

// The members of the queue manager `manager`: ITYPE and CAPTION read, the
// connection ids through the engine's queue manager (DISP_E_BADVARTYPE for a
// bad index or kind), every other id without effect.
platform::automation::HRESULT InvokeQueueManagerID(TQNClass& manager, int32_t id, const TInvokeArgs& args,
                                                   platform::automation::TVariant& result);

// A wide text of an 8-bit one and back (the system code page is UTF-8).
std::u16string ToWide(const std::string& text);
std::string ToNarrow(const std::u16string& text);

}  // namespace vt::engine
