/* The user filter library: a shared library outside the program that a
 * project names in its start text ("dllfilter=name,parameter") to look at
 * downloaded pages. Its author builds it against this header alone, so it is
 * plain C and says everything the library may rely on.
 *
 * The library exports three routines with C linkage under exactly these
 * names; one that lacks any of them is not used. All three are called on the
 * engine's main thread, one project at a time.
 *
 *   Initialize   called after loading, once per "dllfilter=" line of a start
 *                (a second line in the same start calls it again on the library
 *                already loaded).
 *                parameter:  the text after the first "," of the line, macros
 *                            expanded, zero-terminated; valid for the call only.
 *                reserved:   always 0.
 *                filterData: the project's 32-bit filter value; whatever the
 *                            library stores there is handed back to AllowFile.
 *                The result is not looked at.
 *
 *   AllowFile    called for each downloaded body of an HTML type while the
 *                project runs.
 *                body, length: the body's bytes (not zero-terminated); valid
 *                            for the call only.
 *                contentType: the type as the server sent it, zero-terminated.
 *                filterData: the value Initialize left in the project.
 *                message:    a buffer of VT_DLL_FILTER_MESSAGE_SIZE bytes,
 *                            zeroed; a zero-terminated text written there is
 *                            logged as "DLL Filter: " and the text.
 *                Returns 1 to discard the body (the file is not kept), any
 *                other value to keep it.
 *
 *   Shutdown     called once when the project's run ends; the library is
 *                unloaded right after it.
 */
#ifndef VT_ENGINE_PROJECT_DLL_FILTER_ABI_H
#define VT_ENGINE_PROJECT_DLL_FILTER_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VT_DLL_FILTER_INITIALIZE "Initialize"
#define VT_DLL_FILTER_ALLOW_FILE "AllowFile"
#define VT_DLL_FILTER_SHUTDOWN "Shutdown"
#define VT_DLL_FILTER_MESSAGE_SIZE 301
#define VT_DLL_FILTER_DISCARD 1

typedef int32_t (*TDllFilterInitialize)(const char* parameter, int32_t reserved, int32_t* filterData);
typedef int32_t (*TDllFilterAllowFile)(const void* body, int32_t length, const char* contentType, int32_t filterData,
                                       char* message);
typedef void (*TDllFilterShutdown)(void);

#ifdef __cplusplus
}
#endif

#endif
