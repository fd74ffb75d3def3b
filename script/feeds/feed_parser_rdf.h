// RSS 1.0/RDF: the channel, the items, the image and the text input are
// siblings under the root "rdf:RDF", so nearly everything is read at the
// root level, in document order.
#pragma once

#include "script/feeds/feed_reader.h"

namespace vt::script {

class TFeedParserRDF : public TFeedParserBase {
 public:
  using TFeedParserBase::TFeedParserBase;

  // Of the channel element only title, link and description are read; the
  // root's children are read by the channel-level readers, categories and
  // items. Where the channel and the root both set a required text, the
  // later in document order wins. No channel element leaves the
  // placeholders.
  void Parse() override;
};

}  // namespace vt::script
