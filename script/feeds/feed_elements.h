// The reading rules and element readers that the three feed parsers share.
//
// Names of elements and attributes are compared exactly. A child is found
// by its qualified or local name; when the parent lies in a namespace, only
// children of that namespace count (platform TXmlNode::FindChild). A value
// is the text of an attribute, or of an element with no child or one text
// or CDATA child; an element holding markup or mixed content cannot be read
// (EXmlDocumentError). An element or attribute that is present but empty
// reads as "" and, as a number, leaves the property as it was; feeds are
// full of empty <comments/> and <category term="..."/> elements, and one
// of them must not cost the rest of the feed. Numbers that are no integer
// raise EFeedValueError; missing required elements raise
// TFeedReaderException "Required Field Missing. Field: ...". Every failure
// ends the parse; what was written before stays.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/xml_document.h"
#include "script/feeds/feed_model.h"

namespace vt::script {

using platform::TXmlNode;

// The value of an attribute or element, as described above.
std::string ReadText(const TXmlNode& node);
// The value as a number: false (and `value` untouched) for an empty value.
bool ReadNumber(const TXmlNode& node, int& value);
// The value of the element itself when it has no child, else the value of
// its first child (a CDATA section or leading text taken whole, an element
// child read by ReadText).
std::string ReadContent(const TXmlNode& element);
// The text of an attribute that must be there; EFeedValueError when absent.
std::string ReadAttributeText(const TXmlNode& element, std::string_view name);

// Raises TFeedReaderException "Required Field Missing. Field: " followed by
// `parent`, " -> " and `name`, or by `name` alone when `parent` is empty.
[[noreturn]] void RaiseRequiredMissing(std::string_view parent, std::string_view name);
// Raises for the first of `names` that `element` has no child of.
void RequireChildren(const TXmlNode& element, std::string_view parent, std::initializer_list<std::string_view> names);

// Runs the channel-level reader named by the child's qualified name (title,
// link, description, language, copyright, managingEditor, webMaster,
// pubDate, lastBuildDate, generator, docs, cloud, ttl, image, rating,
// textInput, skipHours, skipDays); with `only` given, just those names.
// False when the name has no reader here.
bool ReadChannelElement(TRSSChannel& channel, const TXmlNode& child, std::span<const std::string_view> only = {});
// A new channel category from a "category" element.
void ReadChannelCategory(TRSSChannel& channel, const TXmlNode& element);

// Where the RSS 1.0 item differs from the RSS 0.9x/2.0 one: the description
// is the plain value of "description" (no content or content:encoded), and
// a guid without isPermaLink leaves IsPermaLink false.
enum class TItemForm { kRSS, kRDF };
// Fills `item` from an item element (the item is already in the list).
void ReadItem(TRSSItem& item, const TXmlNode& element, TItemForm form);
// The parts an Atom entry shares with an item.
void ReadEnclosure(TRSSItem& item, const TXmlNode& element);
void ReadSource(TRSSItem& item, const TXmlNode& element);
// A new item category for every child whose local name is "category".
void ReadItemCategories(TRSSItem& item, const TXmlNode& element);

}  // namespace vt::script
