// States and field types of the dataset framework.
//
// The framework built on these (TDataSet, TField, TFieldDefs, TIndexDefs,
// TParams, TDataSource) keeps to the rules below, which the table and query
// components rely on:
// - A dataset is in exactly one state. dsInactive until it opens; dsBrowse
//   while open and unchanged; dsEdit and dsInsert between Edit/Insert and
//   Post/Cancel; dsSetKey while key buffers are filled; dsBlockRead while
//   BlockReadSize is above 0; the remaining states are entered only for the
//   duration of one call (calculating fields, judging a record for a filter,
//   reading new, old or current values, internal calculation) and restore
//   the previous state after it.
// - Records are read into a ring of BufferCount record buffers; ActiveRecord
//   indexes the current one. The derived dataset fills buffers through its
//   record-reading virtual (current, next or prior record) and keeps its
//   cursor on the record of the active buffer (UpdateCursorPos);
//   Resync re-reads the ring around the current record after a change.
// - Each record buffer ends with its bookmark and its bookmark flag
//   (current, before first, after last, inserted).
#pragma once

#include <cstdint>

namespace vt::platform {

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
};

enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

}  // namespace vt::platform
