/*
 * Reads an Atom document into the reader's channel and items. Parse picks the node that holds the
 * feed data, a "head" child if there is one and otherwise the root; ReadFeedHead takes the channel
 * texts from it, and a second walk turns each "entry" into an item and passes other elements to
 * the shared channel reader. With a head, the root is walked as well, so entries inside the head
 * come first in the list.
 */
#include "script/feeds/feed_parser_atom.h"

#include "foundation/text/encoding.h"
#include "script/feeds/feed_elements.h"

namespace vt::script {

namespace {

using platform::TXmlNodeKind;

// ReadChannelElement also knows title, link and generator; they are left out because ReadFeedHead
// reads them in their Atom form.
constexpr std::string_view kAtomChannelElements[] = {"language",  "ttl",       "image",   "rating",
                                                     "textInput", "skipHours", "skipDays"};

void ReadEntry(TRSSItem& item, const TXmlNode& entry, TFeedMessages& messages) {
  // A message is added only when both are missing; an entry with content but no title passes
  // silently.
  if (entry.FindChild("title").IsNull() && entry.FindChild("content").IsNull()) {
    NoteRequiredMissing(messages, "entry", "title");
  }
  if (const TXmlNode title = entry.FindChild("title"); !title.IsNull()) item.Title = ReadText(title);
  // The first link only, whatever its rel.
  if (const TXmlNode link = entry.FindChild("link"); !link.IsNull()) {
    if (const std::optional<std::string> href = link.Attribute("href")) item.Link = *href;
  }
  if (const TXmlNode content = entry.FindChild("content"); !content.IsNull()) {
    item.Description = ReadContent(content);
    // Without a mode attribute the optional is empty and compares unequal, so the text stays as
    // read.
    if (content.Attribute("mode") == std::optional<std::string>("base64")) {
      item.Description = DecodeBase64Text(item.Description);
    }
  }
  if (const TXmlNode author = entry.FindChild("author"); !author.IsNull()) {
    if (const TXmlNode name = author.FindChild("name"); !name.IsNull()) item.Author.Name = ReadText(name);
    if (const TXmlNode email = author.FindChild("email"); !email.IsNull()) item.Author.EMail = ReadText(email);
    if (const TXmlNode url = author.FindChild("url"); !url.IsNull()) item.Author.URL = ReadText(url);
  }
  if (const TXmlNode comments = entry.FindChild("comments"); !comments.IsNull()) item.Comments = ReadText(comments);
  if (const TXmlNode modified = entry.FindChild("modified"); !modified.IsNull()) {
    item.PubDate.ParseISODate(ReadText(modified));
  }
  if (const TXmlNode enclosure = entry.FindChild("enclosure"); !enclosure.IsNull())
    ReadEnclosure(item, enclosure, messages);
  if (const TXmlNode id = entry.FindChild("id"); !id.IsNull()) {
    item.GUID.Include = true;
    item.GUID.GUID = ReadText(id);
  }
  // Read after "modified", so pubDate decides DateTime when an entry has both, while TimeZone
  // keeps what "modified" set.
  if (const TXmlNode date = entry.FindChild("pubDate"); !date.IsNull()) item.PubDate.ParseRFC822Date(ReadText(date));
  if (const TXmlNode source = entry.FindChild("source"); !source.IsNull()) ReadSource(item, source, messages);
  ReadItemCategories(item, entry);
}

void ReadEntriesAndChannelElements(TFeedReader& reader, const TXmlNode& parent, TFeedMessages& messages) {
  for (const TXmlNode& child : parent.ChildNodes()) {
    if (child.Kind() != TXmlNodeKind::kElement) continue;
    if (child.NodeName() == "entry") {
      // The item joins the list before it is read, so an error raised in ReadEntry leaves it there
      // partly filled.
      ReadEntry(reader.Items().Add(), child, messages);
    } else {
      ReadChannelElement(reader.Channel(), child, messages, kAtomChannelElements);
    }
  }
}

}  // namespace

// Each match overwrites the one before, so the last title or link with an href wins, unlike in an
// entry, where the first link counts.
void ReadFeedHead(TRSSChannel& channel, const TXmlNode& feed) {
  for (const TXmlNode& child : feed.ChildNodes()) {
    if (child.Kind() != TXmlNodeKind::kElement) continue;
    const std::string name = child.NodeName();
    if (name == "title") {
      channel.Required.SetTitle(ReadText(child));
    } else if (name == "link") {
      if (const std::optional<std::string> href = child.Attribute("href")) channel.Required.SetLink(*href);
    } else if (name == "tagline") {
      channel.Required.SetDesc(ReadText(child));
    } else if (name == "generator") {
      channel.Optional.Generator = ReadText(child);
    } else if (name == "modified") {
      channel.Optional.PubDate.ParseISODate(ReadText(child));
    }
  }
}

// Encoded text is often wrapped over lines, so blanks and control characters go first: "aGVs", a
// line break and "bG8=" become "aGVsbG8=", which decodes to "hello".
std::string DecodeBase64Text(std::string_view text) {
  std::string packed;
  packed.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') packed += c;
  }
  return foundation::Base64Decode(packed);
}

void TFeedParserAtom::Parse() {
  const TXmlNode root = feedReader_.XMLFile().DocumentElement();
  const TXmlNode head = root.FindChild("head");
  const TXmlNode feed = head.IsNull() ? root : head;
  ReadFeedHead(feedReader_.Channel(), feed);
  ReadEntriesAndChannelElements(feedReader_, feed, Messages());
  // Without a head, `feed` is the root itself, and a second walk would add every entry twice.
  if (!head.IsNull()) ReadEntriesAndChannelElements(feedReader_, root, Messages());
}

}  // namespace vt::script
