#include "script/feeds/feed_parser_rss.h"

#include "script/feeds/feed_elements.h"

namespace vt::script {

void TFeedParserRSS::Parse() {
  // A document without a channel gets an empty one, which then has its
  // three required texts noted as missing.
  const TXmlNode channel = feedReader_.XMLFile().DocumentElement().Child("channel");
  RequireChildren(channel, "", {"title", "link", "description"}, Messages());
  for (const TXmlNode& child : channel.ChildNodes()) {
    if (child.Kind() != platform::TXmlNodeKind::kElement) continue;
    const std::string name = child.NodeName();
    if (name == "category") {
      ReadChannelCategory(feedReader_.Channel(), child);
    } else if (name == "item") {
      ReadItem(feedReader_.Items().Add(), child, TItemForm::kRSS, Messages());
    } else {
      ReadChannelElement(feedReader_.Channel(), child, Messages());
    }
  }
}

}  // namespace vt::script
