// RSS 0.9x/2.0: the root "rss" holds one "channel", which holds the channel
// elements, its categories and the items.
#pragma once

#include "script/feeds/feed_reader.h"

namespace vt::script {

class TFeedParserRSS : public TFeedParserBase {
 public:
  using TFeedParserBase::TFeedParserBase;

  // The channel must have title, link and description ("Required Field
  // Missing. Field: title" and so on); then its children are read in
  // document order, so for a single value the last element wins.
  void Parse() override;
};

}  // namespace vt::script
