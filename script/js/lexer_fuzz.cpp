// Feeds arbitrary bytes to the lexer, reading a regular expression after
// every other "/", and checks that every token lies inside the text and that
// the lexer always moves on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/js/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::script;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CLexer lexer(text);
  const int limit = static_cast<int>(size) + 1;
  bool readRegExp = false;
  for (size_t steps = 0; steps <= size + 1; ++steps) {
    TToken peeked;
    lexer.Peek(peeked);
    const int before = lexer.Pos;
    TToken token;
    lexer.Next(token);
    if (token.Code != peeked.Code || token.Start != peeked.Start) std::abort();
    if (token.Code == tkEnd) return 0;
    if (token.Start < before || token.Length < 1 || token.Start + token.Length > limit) std::abort();
    if (lexer.Pos != token.Start + token.Length) std::abort();
    if (token.Code == tkSlash || token.Code == tkSlashAssign) {
      readRegExp = !readRegExp;
      if (readRegExp) {
        lexer.Pos = token.Start + 1;
        std::string body, flags;
        lexer.ReadRegExp(body, flags);
        if (lexer.Pos < token.Start + 1 || lexer.Pos > limit) std::abort();
        if (body.size() > size) std::abort();
      }
    }
  }
  std::abort();  // more tokens than bytes: the lexer stopped moving
}
