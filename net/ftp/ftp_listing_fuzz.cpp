// Any server text as a listing: conversion and length reading never fail or
// read out of bounds, and the held-back part is always a tail of the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ftp/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string chunk = text;
  const size_t held = vt::net::ListingToHtml(chunk, size % 2 == 0);
  if (held > chunk.size() || held > text.size()) std::abort();
  vt::net::GetLengthFromListing(text, text.substr(0, size % 17), text, 2026);
  return 0;
}
