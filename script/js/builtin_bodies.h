// The bodies of the built-in functions, by the object that carries them. Each
// takes its arguments as elements 1 to n of `args` (padded to its argument
// slots) and its this object as `self.Global->ThisObject`.
#pragma once

#include "script/js/object.h"

namespace vt::script {

#define VT_BUILTIN(name) void name(JSFunc& self, TArgs& args, TVart& result);

// Global functions.
VT_BUILTIN(bi_isNaN)
VT_BUILTIN(bi_isFinite)
VT_BUILTIN(bi_parseInt)
VT_BUILTIN(bi_parseFloat)
VT_BUILTIN(bi_escape)
VT_BUILTIN(bi_unescape)

// Object.prototype.
VT_BUILTIN(bi_optoString)
VT_BUILTIN(bi_opvalueOf)
VT_BUILTIN(bi_ophasOwnProperty)
VT_BUILTIN(bi_opisPrototypeOf)
VT_BUILTIN(bi_oppropertyIsEnumerable)

// Boolean.prototype, Number.prototype, Function.prototype.
VT_BUILTIN(bi_bptoString)
VT_BUILTIN(bi_bpvalueOf)
VT_BUILTIN(bi_nptoString)
VT_BUILTIN(bi_nptoLocaleString)
VT_BUILTIN(bi_npvalueOf)
VT_BUILTIN(bi_fptoString)
VT_BUILTIN(bi_fpapply)
VT_BUILTIN(bi_fpcall)

// Math.
VT_BUILTIN(bi_mabs)
VT_BUILTIN(bi_macos)
VT_BUILTIN(bi_masin)
VT_BUILTIN(bi_matan)
VT_BUILTIN(bi_matan2)
VT_BUILTIN(bi_mceil)
VT_BUILTIN(bi_mcos)
VT_BUILTIN(bi_mexp)
VT_BUILTIN(bi_mfloor)
VT_BUILTIN(bi_mlog)
VT_BUILTIN(bi_mmax)
VT_BUILTIN(bi_mmin)
VT_BUILTIN(bi_mpow)
VT_BUILTIN(bi_mrandom)
VT_BUILTIN(bi_mround)
VT_BUILTIN(bi_msin)
VT_BUILTIN(bi_msqrt)
VT_BUILTIN(bi_mtan)

// Array.prototype.
VT_BUILTIN(bi_aptoString)
VT_BUILTIN(bi_aptoLocaleString)
VT_BUILTIN(bi_apjoin)
VT_BUILTIN(bi_apconcat)
VT_BUILTIN(bi_appop)
VT_BUILTIN(bi_appush)
VT_BUILTIN(bi_apreverse)
VT_BUILTIN(bi_apshift)
VT_BUILTIN(bi_apslice)
VT_BUILTIN(bi_apsort)
VT_BUILTIN(bi_apsplice)
VT_BUILTIN(bi_apunshift)

// String and String.prototype.
VT_BUILTIN(bi_sfromCharCode)
VT_BUILTIN(bi_sptoString)
VT_BUILTIN(bi_spvalueOf)
VT_BUILTIN(bi_spcharAt)
VT_BUILTIN(bi_spcharCodeAt)
VT_BUILTIN(bi_spconcat)
VT_BUILTIN(bi_spindexOf)
VT_BUILTIN(bi_splastIndexOf)
VT_BUILTIN(bi_spslice)
VT_BUILTIN(bi_spsubstr)
VT_BUILTIN(bi_spsubstring)
VT_BUILTIN(bi_sptoLowerCase)
VT_BUILTIN(bi_sptoUpperCase)
VT_BUILTIN(bi_spmatch)
VT_BUILTIN(bi_spreplace)
VT_BUILTIN(bi_spsearch)
VT_BUILTIN(bi_spsplit)

#undef VT_BUILTIN

// A new empty array made by the global object's Array constructor.
TJSObject* NewArray(JSGlobal& global);

}  // namespace vt::script
