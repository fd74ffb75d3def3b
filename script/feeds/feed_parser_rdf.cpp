/*
 * Walks the root's child elements once, in document order, and hands them by name to the shared
 * element readers, which fill the feed reader's channel, items and messages.
 */
#include "script/feeds/feed_parser_rdf.h"

#include "script/feeds/feed_elements.h"

namespace vt::script {

namespace {

constexpr std::string_view kChannelTexts[] = {"title", "link", "description"};

}  // namespace

void TFeedParserRDF::Parse() {
  TRSSChannel& channel = feedReader_.Channel();
  for (const TXmlNode& child : feedReader_.XMLFile().DocumentElement().ChildNodes()) {
    if (child.Kind() != platform::TXmlNodeKind::kElement) continue;
    const std::string name = child.NodeName();
    if (name == "channel") {
      for (const TXmlNode& part : child.ChildNodes()) ReadChannelElement(channel, part, Messages(), kChannelTexts);
    } else if (name == "category") {
      ReadChannelCategory(channel, child);
    } else if (name == "item") {
      // The item is added before it is read, so an item with missing parts still takes its place
      // in the list.
      ReadItem(feedReader_.Items().Add(), child, TItemForm::kRDF, Messages());
    } else {
      ReadChannelElement(channel, child, Messages());
    }
  }
}

}  // namespace vt::script
