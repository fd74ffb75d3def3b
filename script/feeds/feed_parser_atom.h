// Atom: the header (title, link, tagline, generator, modified) fills the
// channel, every "entry" an item (title, link, content, author, id,
// modified); the RSS channel elements language, ttl, image, rating,
// textInput, skipHours and skipDays are read as well.
#pragma once

#include <string>
#include <string_view>

#include "script/feeds/feed_reader.h"

namespace vt::script {

class TFeedParserAtom : public TFeedParserBase {
 public:
  using TFeedParserBase::TFeedParserBase;

  // The header is read completely before the first entry. The header
  // element is the root's "head" child when there is one, else the root;
  // entries and channel elements are read from it and, with a head, also
  // from the root, where such feeds put their entries.
  void Parse() override;
};

// Reads the header elements of `feed` into `channel`: title, the href of
// the last link that has one, tagline, generator, modified (ISO date).
void ReadFeedHead(TRSSChannel& channel, const platform::TXmlNode& feed);

// The bytes that the base64 text stands for. Line breaks and other blanks,
// which base64 content carries every so many characters, are skipped.
std::string DecodeBase64Text(std::string_view text);

}  // namespace vt::script
