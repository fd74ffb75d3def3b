/*
 * Copies the XML elements of an RSS channel and its items into the fields of TRSSChannel and
 * TRSSItem. ReadChannelElement finds a channel element's reader by name in kChannelReaders;
 * channel categories and items have their own entry points. Trouble takes two paths: a missing
 * required part is noted in `messages` and reading goes on, while a malformed number or an absent
 * attribute asked of ReadAttributeText throws EFeedValueError. A throw leaves the fields written
 * so far in place, so the order of assignments matters.
 */
#include "script/feeds/feed_elements.h"

#include <algorithm>

#include "foundation/text/text_helpers.h"
#include "script/feeds/feed_dates.h"

namespace vt::script {

using platform::TXmlNodeKind;

namespace {

using foundation::TrimBlanks;

using TChannelReader = void (*)(TRSSChannel&, const TXmlNode&, TFeedMessages&);

void ReadCloud(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& /*messages*/) {
  TRSSCloud& cloud = channel.Optional.Cloud;
  // Any attribute at all marks the cloud as present; an element with none is passed over without
  // an error.
  cloud.Include = !element.AttributeNodes().empty();
  if (!cloud.Include) return;
  // A cloud names all five attributes; one left out cannot be read.
  cloud.Domain = ReadAttributeText(element, "domain");
  const std::string port = ReadAttributeText(element, "port");
  int32_t portNumber = 0;
  // A blank port is no error: SetPort is not called and the earlier port stays. Trimming also
  // matters for the number itself, since ReadDecimalInteger accepts nothing after the digits.
  if (!TrimBlanks(port).empty()) {
    if (!ReadDecimalInteger(TrimBlanks(port), portNumber)) {
      throw EFeedValueError("\"" + port + "\" is not a valid integer value (attribute port of cloud)");
    }
    cloud.SetPort(portNumber);
  }
  cloud.Path = ReadAttributeText(element, "path");
  cloud.RegisterProcedure = ReadAttributeText(element, "registerProcedure");
  cloud.Protocol = ReadAttributeText(element, "protocol");
}

// The text of `name` when `element` has such a child, else "": a required
// part that was noted as missing reads as its placeholder.
std::string ReadChildText(const TXmlNode& element, std::string_view name) {
  const TXmlNode child = element.FindChild(name);
  return child.IsNull() ? std::string() : ReadText(child);
}

void ReadImage(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& messages) {
  // The result is ignored on purpose of reading on: a missing part is noted, and ReadChildText
  // then hands "" to its setter.
  RequireChildren(element, "image", {"url", "title", "link"}, messages);
  TRSSImage& image = channel.Optional.Image;
  image.Include = element.HasChildNodes();
  image.Required.SetURL(ReadChildText(element, "url"));
  image.Required.SetTitle(ReadChildText(element, "title"));
  image.Required.SetLink(ReadChildText(element, "link"));
  if (const TXmlNode description = element.FindChild("description"); !description.IsNull()) {
    image.Optional.Description = ReadText(description);
  }
  int number = 0;
  // The setter runs only for an element that is there and not blank; text that is no number throws
  // out of ReadNumber, after the required parts and the description have been stored.
  if (const TXmlNode width = element.FindChild("width"); !width.IsNull() && ReadNumber(width, number)) {
    image.Optional.SetWidth(number);
  }
  if (const TXmlNode height = element.FindChild("height"); !height.IsNull() && ReadNumber(height, number)) {
    image.Optional.SetHeight(number);
  }
}

void ReadTextInput(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& messages) {
  RequireChildren(element, "textInput", {"title", "description", "name", "link"}, messages);
  TRSSTextInput& textInput = channel.Optional.TextInput;
  // Any child node sets Include, even when some of the required four were just noted as missing.
  textInput.Include = element.HasChildNodes();
  textInput.Title = ReadChildText(element, "title");
  textInput.Description = ReadChildText(element, "description");
  textInput.Link = ReadChildText(element, "link");
  textInput.TextInputName = ReadChildText(element, "name");
}

// The value of any child node: elements and attributes by ReadText, text
// and other nodes by their own text.
std::string ReadAnyNode(const TXmlNode& node) {
  return node.Kind() == TXmlNodeKind::kElement ? ReadText(node) : node.Text();
}

void ReadSkipHours(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& /*messages*/) {
  for (const TXmlNode& child : element.ChildNodes()) {
    const std::string value = ReadAnyNode(child);
    for (int hour = 0; hour < 24; ++hour) {
      // Each child node counts, whatever its name. The comparison is with the exact text, so "7"
      // sets hour 7, and white space between elements matches no hour. Hours are only ever
      // switched on here.
      if (value == std::to_string(hour)) channel.Optional.SkipHours.Hour(hour) = true;
    }
  }
}

void ReadSkipDays(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& /*messages*/) {
  for (const TXmlNode& child : element.ChildNodes()) {
    // Day gives a pointer to the flag of the named day; a null one means there is no flag to set,
    // and the node is skipped.
    if (bool* day = channel.Optional.SkipDays.Day(ReadAnyNode(child))) *day = true;
  }
}

void ReadLanguage(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& /*messages*/) {
  const std::string value = ReadText(element);
  channel.Optional.Language = LanguageFromCode(value);
  // The raw code is kept only when LanguageFromCode answers langX; otherwise XLang is cleared, so
  // no code from an earlier element lingers beside a known language.
  channel.Optional.XLang = channel.Optional.Language == langX ? value : std::string();
}

void ReadTTL(TRSSChannel& channel, const TXmlNode& element, TFeedMessages& /*messages*/) {
  int number = 0;
  // A blank element leaves the earlier value alone.
  if (ReadNumber(element, number)) channel.Optional.SetTTL(number);
}

// Maps an element name to the function that stores it. The lambdas capture nothing, which lets
// them convert to the plain TChannelReader pointer. Names must match the node name exactly, case
// included. "category" is absent because ReadChannelCategory handles it, so ReadChannelElement
// answers false for it.
const struct {
  std::string_view name;
  TChannelReader read;
} kChannelReaders[] = {
    {"title", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Required.SetTitle(ReadText(e)); }},
    {"link", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Required.SetLink(ReadText(e)); }},
    {"description", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Required.SetDesc(ReadText(e)); }},
    {"language", ReadLanguage},
    {"copyright", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.Copyright = ReadText(e); }},
    {"managingEditor",
     [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.ManagingEditor = ReadText(e); }},
    {"webMaster", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.WebMaster = ReadText(e); }},
    {"pubDate",
     [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.PubDate.ParseRFC822Date(ReadText(e)); }},
    {"lastBuildDate",
     [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.LastBuildDate.ParseRFC822Date(ReadText(e)); }},
    {"generator", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.Generator = ReadText(e); }},
    {"docs", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.Docs = ReadText(e); }},
    {"cloud", ReadCloud},
    {"ttl", ReadTTL},
    {"image", ReadImage},
    {"rating", [](TRSSChannel& c, const TXmlNode& e, TFeedMessages&) { c.Optional.Rating = ReadText(e); }},
    {"textInput", ReadTextInput},
    {"skipHours", ReadSkipHours},
    {"skipDays", ReadSkipDays},
};

}  // namespace

std::string ReadText(const TXmlNode& node) {
  // Markup inside a text element is common (XHTML titles and content, raw
  // HTML in descriptions); its character data is the value, so one such
  // element never ends the feed.
  return node.InnerText();
}

// Has three outcomes: true with the number, false with `value` untouched when the text is blank,
// and EFeedValueError for anything else that is no 32-bit integer. Callers therefore test the
// result before storing. ReadEnclosure also passes an attribute node.
bool ReadNumber(const TXmlNode& node, int& value) {
  const std::string text = ReadText(node);
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  int32_t number = 0;
  if (!ReadDecimalInteger(trimmed, number)) {
    throw EFeedValueError("\"" + text + "\" is not a valid integer value (" + node.NodeName() + ")");
  }
  value = number;
  return true;
}

// Without child nodes the value comes from ReadText; otherwise the first child alone gives it, by
// way of ReadAnyNode.
std::string ReadContent(const TXmlNode& element) {
  const std::vector<TXmlNode> children = element.ChildNodes();
  if (children.empty()) return ReadText(element);
  return ReadAnyNode(children.front());
}

// Throws when the attribute is absent, so a caller for whom it is optional, or merely to be noted
// as missing, must ask HasAttribute first.
std::string ReadAttributeText(const TXmlNode& element, std::string_view name) {
  const std::optional<std::string> value = element.Attribute(name);
  if (!value) {
    throw EFeedValueError("Attribute \"" + std::string(name) + "\" of " + element.NodeName() + " has no value");
  }
  return *value;
}

void NoteRequiredMissing(TFeedMessages& messages, std::string_view parent, std::string_view name) {
  std::string message = "Required Field Missing. Field: ";
  // With parent "image" and name "url" the message ends in "Field: image -> url"; an empty parent
  // leaves out the arrow.
  if (!parent.empty()) message += std::string(parent) + " -> ";
  messages.push_back(message + std::string(name));
}

bool RequireChildren(const TXmlNode& element, std::string_view parent, std::initializer_list<std::string_view> names,
                     TFeedMessages& messages) {
  bool complete = true;
  for (std::string_view name : names) {
    // The loop does not stop at the first gap, so every missing name gets its own message.
    if (!element.FindChild(name).IsNull()) continue;
    NoteRequiredMissing(messages, parent, name);
    complete = false;
  }
  return complete;
}

// Returns true only when a reader has run. Nodes that are not elements, names outside `only` and
// names without a table entry give false and leave the channel unchanged. An empty `only` means no
// restriction. An EFeedValueError from the reader passes through to the caller.
bool ReadChannelElement(TRSSChannel& channel, const TXmlNode& child, TFeedMessages& messages,
                        std::span<const std::string_view> only) {
  if (child.Kind() != TXmlNodeKind::kElement) return false;
  const std::string name = child.NodeName();
  if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) return false;
  for (const auto& reader : kChannelReaders) {
    if (reader.name == name) {
      reader.read(channel, child, messages);
      return true;
    }
  }
  return false;
}

void ReadChannelCategory(TRSSChannel& channel, const TXmlNode& element) {
  // Add supplies a fresh entry on each call, so repeated categories are all kept, in contrast to
  // the single fields, where a later element overwrites an earlier one.
  TRSSChannelCategory& category = channel.Optional.Categories.Add();
  category.Category = ReadText(element);
  if (element.HasAttribute("domain")) category.Domain = ReadAttributeText(element, "domain");
}

void ReadEnclosure(TRSSItem& item, const TXmlNode& element, TFeedMessages& messages) {
  bool complete = true;
  // All three are checked before any is read: each gap gets a message, and ReadAttributeText below
  // cannot throw for a missing one.
  for (std::string_view name : {"url", "length", "type"}) {
    if (element.HasAttribute(name)) continue;
    NoteRequiredMissing(messages, "enclosure", name);
    complete = false;
  }
  if (!complete) return;
  item.Enclosure.URL = ReadAttributeText(element, "url");
  int length = 0;
  // A blank length keeps the Length the item already had; one that is no number throws.
  if (ReadNumber(element.FindAttribute("length"), length)) item.Enclosure.Length = length;
  item.Enclosure.EnclosureType = ReadAttributeText(element, "type");
  // Set last, so a throw over the length does not mark the enclosure as present, although its URL
  // is already stored.
  item.Enclosure.Include = true;
}

void ReadSource(TRSSItem& item, const TXmlNode& element, TFeedMessages& messages) {
  // Without the url the whole source is dropped, its title included, and only the message remains.
  if (!element.HasAttribute("url")) {
    NoteRequiredMissing(messages, "source", "url");
    return;
  }
  item.Source.Include = true;
  item.Source.Title = ReadText(element);
  item.Source.URL = ReadAttributeText(element, "url");
}

void ReadItemCategories(TRSSItem& item, const TXmlNode& element) {
  for (const TXmlNode& child : element.ChildNodes()) {
    // Compares the local name, so a category written with a namespace prefix counts as well.
    if (child.Kind() != TXmlNodeKind::kElement || child.LocalName() != "category") continue;
    TRSSItemCategory& category = item.Categories.Add();
    category.Title = ReadText(child);
    if (child.HasAttribute("domain")) category.Domain = ReadAttributeText(child, "domain");
  }
}

// Fills the item from whichever children exist; absent ones leave their fields as they were.
// `form` affects two things: where the description comes from and what a guid without isPermaLink
// means. An incomplete enclosure or source only adds a message and the remaining parts are still
// read, but an EFeedValueError ends the item at that point.
void ReadItem(TRSSItem& item, const TXmlNode& element, TItemForm form, TFeedMessages& messages) {
  // An item with neither keeps an empty title; its link and the rest are read.
  if (element.FindChild("title").IsNull() && element.FindChild("description").IsNull()) {
    NoteRequiredMissing(messages, "item", "title");
  }
  if (const TXmlNode title = element.FindChild("title"); !title.IsNull()) item.Title = ReadText(title);
  if (const TXmlNode link = element.FindChild("link"); !link.IsNull()) item.Link = ReadText(link);
  if (form == TItemForm::kRSS) {
    // Each one read replaces the one before: description wins over
    // content:encoded, which wins over content.
    for (std::string_view name : {"content", "content:encoded", "description"}) {
      if (const TXmlNode content = element.FindChild(name); !content.IsNull()) item.Description = ReadContent(content);
    }
  } else if (const TXmlNode description = element.FindChild("description"); !description.IsNull()) {
    item.Description = ReadText(description);
  }
  if (const TXmlNode author = element.FindChild("author"); !author.IsNull()) item.Author.Name = ReadText(author);
  if (const TXmlNode comments = element.FindChild("comments"); !comments.IsNull()) {
    item.Comments = ReadText(comments);
  }
  // Goes into the same PubDate field as the pubDate element further down, which is parsed later
  // and so has the last word when an item carries both.
  if (const TXmlNode date = element.FindChild("dc:date"); !date.IsNull()) item.PubDate.ParseISODate(ReadText(date));
  if (const TXmlNode enclosure = element.FindChild("enclosure"); !enclosure.IsNull()) {
    ReadEnclosure(item, enclosure, messages);
  }
  if (const TXmlNode guid = element.FindChild("guid"); !guid.IsNull()) {
    item.GUID.Include = true;
    item.GUID.GUID = ReadText(guid);
    if (guid.HasAttribute("isPermaLink")) {
      // Only the exact text "true" counts as yes; "TRUE" or "1" gives false.
      item.GUID.IsPermaLink = ReadAttributeText(guid, "isPermaLink") == "true";
    } else if (form == TItemForm::kRSS) {
      // In the RSS form a guid is a permanent link unless the attribute says otherwise; in the
      // other form IsPermaLink keeps its earlier value.
      item.GUID.IsPermaLink = true;
    }
  }
  if (const TXmlNode date = element.FindChild("pubDate"); !date.IsNull()) item.PubDate.ParseRFC822Date(ReadText(date));
  if (const TXmlNode source = element.FindChild("source"); !source.IsNull()) ReadSource(item, source, messages);
  ReadItemCategories(item, element);
}

}  // namespace vt::script
