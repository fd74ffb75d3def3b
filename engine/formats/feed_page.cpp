/*
 * Turns a feed into an HTML page that the tag loop can scan for links. FeedPageText loads the feed
 * into a reader and writes the head, the channel part and one part per item, in feed order, into a
 * TPage. FeedToPage puts the result in place of the document. Feed texts go in without escaping,
 * so markup inside a description stays markup.
 */
#include "engine/formats/feed_page.h"

#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "engine/model/get_rec.h"
#include "script/feeds/feed_reader.h"

namespace vt::engine {

namespace {

constexpr std::string_view kFont = "<FONT FACE=\"Arial\" SIZE=\"2\">";

// The reader fills a required text the feed lacks with a placeholder; the
// page shows such a text as empty.
std::string Stored(const std::string& value, std::string_view placeholder) {
  // The match is exact, and each required field has its own placeholder, so a caller must pass the
  // one that belongs to the field it reads.
  return value == placeholder ? std::string() : value;
}

class TPage {
 public:
  // Each line ends in CR LF whatever the platform, and the tests compare these bytes.
  void Line(std::string_view text) {
    text_.append(text);
    text_.append("\r\n");
  }
  // Returned as a mutable reference so that FeedPageText can move the finished text out.
  std::string& Text() { return text_; }

 private:
  std::string text_;
};

std::string Anchor(const std::string& href, const std::string& text) {
  return "<A HREF=\"" + href + "\">" + text + "</A>";
}

void ChannelPart(TPage& page, const script::TRSSChannel& channel, const std::string& title) {
  const script::TRSSImage& image = channel.Optional.Image;
  const std::string imageUrl = Stored(image.Required.GetURL(), "URL Required");
  // Without an image URL the whole image block is left out, its link included. The anchor around
  // the image is opened and closed under the same condition, so the two tests must stay alike.
  if (!imageUrl.empty()) {
    const std::string link = Stored(image.Required.GetLink(), "Link Required");
    if (!link.empty()) page.Line("<A HREF=\"" + link + "\">");
    std::string img =
        "<IMG BORDER=0 SRC=\"" + imageUrl + "\" ALT=\"" + Stored(image.Required.GetTitle(), "Title Required") + "\"";
    // A size of 0 or less writes no attribute: width 0 and height 31 give only HEIGHT=31.
    if (image.Optional.GetWidth() > 0) img += " WIDTH=" + std::to_string(image.Optional.GetWidth());
    if (image.Optional.GetHeight() > 0) img += " HEIGHT=" + std::to_string(image.Optional.GetHeight());
    page.Line(img + ">");
    if (!link.empty()) page.Line("</A>");
  }
  page.Line("<BR>RSS Channel:");
  page.Line(Anchor(Stored(channel.Required.GetLink(), "Link Required"), title) + "<BR>");
  page.Line(Stored(channel.Required.GetDesc(), "Description Required") + "</A>");
  page.Line("<TABLE BORDER=0>");
  const script::TRSSChannelOpt& opt = channel.Optional;
  // The rows point at the channel's own strings, which outlive the loop. An empty value drops its
  // row, while the table tags are written in any case.
  const std::pair<std::string_view, const std::string*> rows[] = {{"Copyright:", &opt.Copyright},
                                                                  {"Editor:", &opt.ManagingEditor},
                                                                  {"Web Master:", &opt.WebMaster},
                                                                  {"Generator:", &opt.Generator},
                                                                  {"Docs:", &opt.Docs},
                                                                  {"Rating:", &opt.Rating}};
  for (const auto& [label, value] : rows) {
    if (value->empty()) continue;
    page.Line("<TR><TD>" + std::string(kFont) + std::string(label) + "</TD><TD>" + std::string(kFont) + *value +
              "</TD></TR>");
  }
  page.Line("</TABLE>");
  page.Line("<HR SIZE=1>");
}

void ItemPart(TPage& page, const script::TRSSItem& item) {
  page.Line(Anchor(item.Link, item.Title) + "<BR>");
  page.Line(item.Description + "<BR>");
  // Written even when empty, so an item without comments has a blank line here.
  page.Line(item.Comments);
  std::string author;
  // The name decides: without it the author's URL and mail address are left out too, and the last
  // line is the separator alone.
  if (!item.Author.Name.empty()) {
    author = "<BR>Author: ";
    if (!item.Author.URL.empty()) author += "<A HREF=\"" + item.Author.URL + "\">";
    author += item.Author.Name;
    if (!item.Author.URL.empty()) author += "</A>";
    if (!item.Author.EMail.empty()) author += " E-mail: " + Anchor("mailto:" + item.Author.EMail, item.Author.EMail);
  }
  page.Line(author + "<HR SIZE=1>");
}

}  // namespace

std::string FeedPageText(const std::string& feed) {
  script::TFeedReader reader;
  try {
    reader.LoadFromStream(feed);
  } catch (...) {
    // The page shows whatever the reader holds.
  }
  // The channel and the items are references into the reader, so it has to live until the page is
  // built.
  const script::TRSSChannel& channel = reader.Channel();
  const std::string title = Stored(channel.Required.GetTitle(), "Title Required");
  TPage page;
  for (std::string_view line : {"<HTML>", "<HEAD>"}) page.Line(line);
  page.Line("<TITLE>" + title + "</TITLE>");
  page.Line("</HEAD>");
  page.Line("<BODY BGCOLOR=#FFFFFF>");
  page.Line(kFont);
  ChannelPart(page, channel, title);
  const script::TRSSItems& items = reader.Items();
  for (int i = 0; i < items.Count(); ++i) ItemPart(page, items.GetItem(i));
  for (std::string_view line : {"</FONT>", "</BODY>", "</HTML>"}) page.Line(line);
  // Text() yields a reference, so without the move the whole page would be copied.
  return std::move(page.Text());
}

void FeedToPage(TDocParseState& state, std::string& document) {
  try {
    // The assignment happens only after the page is complete, so an exception during the build
    // leaves the feed's bytes in place.
    document = FeedPageText(document);
  } catch (...) {
    // Out of memory while building: the feed text stays.
  }
  if (state.Rec != nullptr) state.Rec->MIMEType = "text/html";
}

}  // namespace vt::engine
