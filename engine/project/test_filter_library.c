/* A user filter library for the engine's tests. It records what the engine
 * hands it, and the tests read that back through the getters below (loading
 * the same file gives them the same copy of these variables).
 *
 * Built twice: complete, and with VT_TEST_FILTER_WITHOUT_SHUTDOWN lacking one
 * of the three routines, which the engine must then refuse to use. */
#include <stdint.h>
#include <string.h>

#include "engine/project/dll_filter_abi.h"

#define EXPORTED __attribute__((visibility("default")))

static char lastParameter[4096];
static int32_t lastReserved = -1;
static int initializeCalls;
static int shutdownCalls;

/* What Initialize leaves in the project's filter value, so a test can see
 * that the engine passed the project's own field. */
#define FILTER_DATA_MARK 4711

EXPORTED int32_t Initialize(const char* parameter, int32_t reserved, int32_t* filterData) {
  strncpy(lastParameter, parameter != NULL ? parameter : "", sizeof lastParameter - 1);
  lastReserved = reserved;
  ++initializeCalls;
  if (filterData != NULL) *filterData = FILTER_DATA_MARK + initializeCalls;
  return 1;
}

EXPORTED int32_t AllowFile(const void* body, int32_t length, const char* contentType, int32_t filterData,
                           char* message) {
  (void)contentType;
  (void)filterData;
  /* Discards bodies holding "drop me" and says so. */
  const char* text = (const char*)body;
  for (int32_t i = 0; i + 7 <= length; ++i) {
    if (memcmp(text + i, "drop me", 7) == 0) {
      strncpy(message, "dropped", VT_DLL_FILTER_MESSAGE_SIZE - 1);
      return VT_DLL_FILTER_DISCARD;
    }
  }
  return 0;
}

#ifndef VT_TEST_FILTER_WITHOUT_SHUTDOWN
EXPORTED void Shutdown(void) {
  ++shutdownCalls;
}
#endif

EXPORTED const char* TestFilterLastParameter(void) {
  return lastParameter;
}
EXPORTED int32_t TestFilterLastReserved(void) {
  return lastReserved;
}
EXPORTED int TestFilterInitializeCalls(void) {
  return initializeCalls;
}
EXPORTED int TestFilterShutdownCalls(void) {
  return shutdownCalls;
}

/* The routines must match the header's types. */
static TDllFilterInitialize const checkInitialize = &Initialize;
static TDllFilterAllowFile const checkAllowFile = &AllowFile;
EXPORTED const void* TestFilterTypesChecked(void) {
  return checkInitialize != NULL && checkAllowFile != NULL ? (const void*)lastParameter : NULL;
}
