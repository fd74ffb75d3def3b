/*
 * Writes one object as settings text by streaming it into a list of lines, joined once the stream
 * has closed.
 */
#include "engine/project/settings_text.h"

#include <vector>

#include "engine/model/engine_streams.h"
#include "engine/model/project.h"

namespace vt::engine {

std::string SaveObjectToText(foundation::TClass& object) {
  std::vector<std::string> lines;
  {
    TStringsStream stream(lines, foundation::TAnStream::kRewrite);
    stream.WriteObject(object);
  }
  return JoinLines(lines);
}

}  // namespace vt::engine
