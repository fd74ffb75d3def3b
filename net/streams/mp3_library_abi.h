/* The companion MP3 capture library as the client sees it: a shared library
 * of its own beside the program, loaded at the first hand-off, with three
 * entry points of C linkage and the C calling convention. Texts are
 * NUL-terminated 8-bit strings.
 *
 *   InitMFile(window, url, user, password) -> capture handle (32 bits)
 *     prepares a capture of the URL that reports to the window
 *   OpenMFile(handle)   runs the capture; returns when it ended or was closed
 *   CloseMFile(handle)  ends a running capture, so that OpenMFile returns;
 *                       called from another thread than OpenMFile
 *
 * While OpenMFile runs, the library reports through the window record's Post
 * function (any thread): message 32790 with a data block (wParam its
 * address, lParam its byte count) and 32791 with a status text (wParam its
 * address). Post copies what it is given before it returns, so the library
 * may reuse or free its bytes at once. Posts after OpenMFile returned are
 * not allowed.
 *
 * Plain C so that a library of any origin can be built against it. */
#ifndef VT_NET_STREAMS_MP3_LIBRARY_ABI_H
#define VT_NET_STREAMS_MP3_LIBRARY_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VT_MP3_LIBRARY_FILE_NAME "libvistrel-mp3capture.so"

typedef struct VtMp3Window {
  uint64_t Handle; /* the client's window */
  /* 1 when the message was queued for the window, 0 when it was refused
   * (another message, a bad block, or a window that is gone). */
  int (*Post)(uint64_t handle, uint32_t message, uintptr_t wParam, intptr_t lParam);
} VtMp3Window;

typedef uint32_t (*VtInitMFile)(const VtMp3Window* window, const char* url, const char* user, const char* password);
typedef void (*VtOpenMFile)(uint32_t handle);
typedef void (*VtCloseMFile)(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif
