// The FLV player's calls: the requests the window sends to it, the "volume"
// command it sends back, and where a player sits in the viewer.
//
// A request is the player's invoke text: the function's name and one text
// argument, the argument's &, < and > written as XML entities, so any path
// reaches the player intact. The four functions the window calls are
// FLVSetSkin (a skin file, or "" for the player's own controls), FLVSetVideo
// (the file to play), FLVChangeVolume (0 to 100 as text) and FLVPlay.
//
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string>

namespace vt::ui {

inline constexpr char kFLVSetSkin[] = "FLVSetSkin";
inline constexpr char kFLVSetVideo[] = "FLVSetVideo";
inline constexpr char kFLVChangeVolume[] = "FLVChangeVolume";
inline constexpr char kFLVPlay[] = "FLVPlay";
// The request that starts playing (it has no argument).
inline constexpr char kFLVPlayRequest[] = "<invoke name=\"FLVPlay\" returntype=\"xml\"/>";
// The command the player sends when its volume control moves.
inline constexpr char kFLVVolumeCommand[] = "volume";

// The request calling `function` with `argument`.
std::string FLVInvokeText(const std::string& function, const std::string& argument);

// A request taken apart: the function's name and its first text argument
// (none for a call without one). Nothing for text that is not a request.
struct TFLVCall {
  std::string Function;
  std::optional<std::string> Argument;
};
std::optional<TFLVCall> ParseFLVInvoke(const std::string& request);

// The volume of a "volume" command's argument: its leading decimal digits
// (100 when there are none), at most 100.
int FLVVolumeOfArgument(const std::string& argument);

// Where a player of a `mediaWidth` x `mediaHeight` movie sits in an area of
// `areaWidth` x `areaHeight`: a movie larger than the area is fitted to it
// keeping `aspect` (width / height) and centred along the other side; one
// that fits is shown at its own size, centred; one of unknown size (a side
// below 1) takes the whole area.
struct TPlayerRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TPlayerRect&) const = default;
};
TPlayerRect PlayerRect(int mediaWidth, int mediaHeight, double aspect, int areaWidth, int areaHeight);

}  // namespace vt::ui
