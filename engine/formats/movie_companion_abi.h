/* The C interface of the document companion library, loaded at run time from
 * the program folder. The library and the engine both include this header;
 * it is plain C so the library may be built in either language.
 *
 * Every block the library returns is the caller's until it hands it back to
 * the library's release routine (never to free() or delete: the library's
 * allocator is its own). */
#ifndef VT_ENGINE_FORMATS_MOVIE_COMPANION_ABI_H
#define VT_ENGINE_FORMATS_MOVIE_COMPANION_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File name of the library inside the program folder. */
#define VT_DOCUMENT_COMPANION_FILE_NAME "RUdev.so"

/* Largest expanded movie the library produces (256 MiB). */
#define VT_COMPANION_MAX_EXPANDED (256u * 1024u * 1024u)

/* "CompF": expands a compressed Flash movie ("CWS" or "FWC": zlib data after
 * the 8-byte header). `size` holds the body's size on entry and the expanded
 * movie's size on return. The result is an uncompressed "FWS" movie whose
 * length field states its size; it never exceeds the length the header
 * declares nor VT_COMPANION_MAX_EXPANDED. Null (size untouched) when the body
 * is not a compressed movie, declares more than that limit or does not
 * inflate. */
typedef char* (*VtCompF)(const char* body, uint32_t* size);

/* "PDF": the link-like strings of the Director movie in the file `fileName`,
 * one a line (LF separated), NUL-terminated; null when there are none or the
 * file cannot be read. `flags` is 0. */
typedef char* (*VtPdf)(const char* fileName, int32_t flags);

/* "ReleaseBlock": hands back a block returned by CompF or PDF; nothing for
 * null. */
typedef void (*VtReleaseBlock)(void* block);

#ifdef __cplusplus
}
#endif

#endif
