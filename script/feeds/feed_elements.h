// The reading rules and element readers that the three feed parsers share.
//
// Names of elements and attributes are compared exactly. A child is found
// by its qualified or local name; when the parent lies in a namespace, only
// children of that namespace count (platform TXmlNode::FindChild). A value
// is the text of an attribute, or the character data of an element with
// any markup inside flattened: an XHTML title, Atom content of type "xhtml"
// or raw HTML in a description reads as its text and the feed goes on. An
// element or attribute that is present but empty reads as "" and, as a
// number, leaves the property as it was; feeds are full of empty
// <comments/> and <category term="..."/> elements, and one of them must not
// cost the rest of the feed. A missing required element or attribute adds
// "Required Field Missing. Field: ..." to the parse's messages and leaves
// its part of the model at the placeholder; the parse goes on. Numbers that
// are no integer raise EFeedValueError and end the parse; what was written
// before stays.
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

// Adds "Required Field Missing. Field: " followed by `parent`, " -> " and
// `name`, or by `name` alone when `parent` is empty.
void NoteRequiredMissing(TFeedMessages& messages, std::string_view parent, std::string_view name);
// Notes every one of `names` that `element` has no child of, in that order;
// true when none is missing.
bool RequireChildren(const TXmlNode& element, std::string_view parent, std::initializer_list<std::string_view> names,
                     TFeedMessages& messages);

// Runs the channel-level reader named by the child's qualified name (title,
// link, description, language, copyright, managingEditor, webMaster,
// pubDate, lastBuildDate, generator, docs, cloud, ttl, image, rating,
// textInput, skipHours, skipDays); with `only` given, just those names.
// False when the name has no reader here.
bool ReadChannelElement(TRSSChannel& channel, const TXmlNode& child, TFeedMessages& messages,
                        std::span<const std::string_view> only = {});
// A new channel category from a "category" element.
void ReadChannelCategory(TRSSChannel& channel, const TXmlNode& element);

// Where the RSS 1.0 item differs from the RSS 0.9x/2.0 one: the description
// is the plain value of "description" (no content or content:encoded), and
// a guid without isPermaLink leaves IsPermaLink false.
enum class TItemForm { kRSS, kRDF };
// Fills `item` from an item element (the item is already in the list).
void ReadItem(TRSSItem& item, const TXmlNode& element, TItemForm form, TFeedMessages& messages);
// The parts an Atom entry shares with an item. An enclosure or source that
// lacks a required attribute is not taken (its Include stays false).
void ReadEnclosure(TRSSItem& item, const TXmlNode& element, TFeedMessages& messages);
void ReadSource(TRSSItem& item, const TXmlNode& element, TFeedMessages& messages);
// A new item category for every child whose local name is "category".
void ReadItemCategories(TRSSItem& item, const TXmlNode& element);

}  // namespace vt::script
