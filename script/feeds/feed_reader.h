// TFeedReader: loads the bytes of a downloaded feed (RSS 0.9x/2.0, RSS
// 1.0/RDF or Atom) into a channel and its items.
//
// The bytes are parsed as an XML document (encoding from the byte-order mark
// or the XML declaration; no outside resource is ever read, see
// platform/xml_document.h), the format is recognised by the root element and
// the matching TFeedParserBase fills the model. A missing required element
// does not end the parse: its "Required Field Missing. Field: ..." message
// is kept in Messages(), in document order, and the rest of the feed is
// read. Every failure leaves as an exception: platform::EXmlDocumentError
// for bytes that are not XML (or that lean on their own entities beyond
// the document layer's bounds), TFeedReaderException for an unknown root,
// EFeedValueError for a value that is no number. What was read before a
// failure stays in the model, so a caller that catches the exception still
// reads the channel and the items before the broken one. One reader belongs
// to one thread; readers on different threads are independent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/xml_document.h"
#include "script/feeds/feed_model.h"

namespace vt::script {

// The settings every XML document of a reader is made with: missing
// children are created on lookup by name and absent attributes read as
// null. White space is not preserved; external resources are never resolved
// and nothing is validated (the document layer offers neither).
struct TXMLFileOptions {
  std::string DOMVendor = "libxml2";
  platform::TXmlDocumentOptions Options{.nodeAutoCreate = true, .attributeNull = true, .preserveWhiteSpace = false};
};

class TFeedReader {
 public:
  // An empty channel and item list, an empty document, Version "2.0",
  // XMLType xtRDF.
  TFeedReader();
  ~TFeedReader();
  TFeedReader(const TFeedReader&) = delete;
  TFeedReader& operator=(const TFeedReader&) = delete;

  // RecreateXMLDocument, the bytes loaded into the new document, then
  // ParseDocument. When the bytes are not well-formed XML the channel and
  // the items stay those from before the call.
  void LoadFromStream(std::string_view bytes);
  // Replaces the document by a new, empty one made with XMLFileOptions.
  void RecreateXMLDocument();
  // Fills a new channel and item list from the current document: the root
  // "rdf:RDF", "rss" or "feed" (any case) picks the parser; any other root
  // raises TFeedReaderException "unkown format: " and the root's name, with
  // the channel and items new and empty. The root's "version" attribute,
  // when it has one, becomes Version. Messages() starts empty.
  void ParseDocument();

  TXMLFileOptions XMLFileOptions;

  TRSSChannel& Channel() { return *channel_; }
  const TRSSChannel& Channel() const { return *channel_; }
  TRSSItems& Items() { return *items_; }
  const TRSSItems& Items() const { return *items_; }
  const std::string& Version() const { return version_; }
  TXMLType XMLType() const { return xmlType_; }
  const platform::TXmlDocument& XMLFile() const { return *xmlFile_; }
  // The required-element messages of the last parse, in document order.
  const TFeedMessages& Messages() const { return messages_; }

 private:
  friend class TFeedParserBase;

  std::unique_ptr<TRSSChannel> channel_;
  std::unique_ptr<TRSSItems> items_;
  TFeedMessages messages_;
  std::string version_ = "2.0";
  TXMLType xmlType_ = xtRDF;
  std::unique_ptr<platform::TXmlDocument> xmlFile_;
};

// The base of the three format parsers: each reads the reader's XMLFile and
// writes into its Channel and Items.
class TFeedParserBase {
 public:
  explicit TFeedParserBase(TFeedReader& feedReader) : feedReader_(feedReader) {}
  virtual ~TFeedParserBase() = default;
  TFeedParserBase(const TFeedParserBase&) = delete;
  TFeedParserBase& operator=(const TFeedParserBase&) = delete;

  // Fills the model; raises as TFeedReader describes.
  virtual void Parse() = 0;

 protected:
  // Where the parse keeps the messages of missing required elements.
  TFeedMessages& Messages() { return feedReader_.messages_; }

  TFeedReader& feedReader_;
};

}  // namespace vt::script
