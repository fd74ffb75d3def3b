// The log texts of the stream captures, each written once.
#pragma once

namespace vt::net::streams {

// Followed by the URL and ".": the RealMedia index goes out.
inline constexpr char kTextWritingIndexOf[] = "Writing index of ";
// The ASF simple index goes out.
inline constexpr char kTextAddingMmsIndex[] = "Adding MMS index.";
// A description's type data whose lengths point past its end.
inline constexpr char kTextBrokenStreamDescription[] = "Stream description is broken.";
// A framing, packet or message length that does not fit what arrived.
inline constexpr char kTextBrokenStreamFraming[] = "Stream framing is broken.";
// Between the stream time and the total or URL of a progress line.
inline constexpr char kTextSecondsOf[] = " seconds of ";

}  // namespace vt::net::streams
