/*
 * Turns the bytes of a feed into a filled channel and item list. LoadFromStream loads them into a
 * new XML document, then ParseDocument picks a parser by the root element's name. That parser
 * reads the document from the reader and writes its results back into it.
 */
#include "script/feeds/feed_reader.h"

#include <algorithm>

#include "foundation/text/text_helpers.h"
#include "script/feeds/feed_parser_atom.h"
#include "script/feeds/feed_parser_rdf.h"
#include "script/feeds/feed_parser_rss.h"

namespace vt::script {

namespace {

// The root name is lowered before the comparison, so "RDF" and "rdf" are alike. A prefix is part
// of the name: an RDF root must be written with "rdf:".
const struct {
  std::string_view rootName;  // lower case
  TXMLType type;
} kFormats[] = {{"rdf:rdf", xtRDF}, {"rss", xtRSS}, {"feed", xtAtom}};

std::unique_ptr<TFeedParserBase> MakeParser(TXMLType type, TFeedReader& reader) {
  switch (type) {
    case xtRDF:
      return std::make_unique<TFeedParserRDF>(reader);
    case xtRSS:
      return std::make_unique<TFeedParserRSS>(reader);
    case xtAtom:
      return std::make_unique<TFeedParserAtom>(reader);
  }
  // Reached only by a value outside the three enumerators, which kFormats cannot supply.
  return nullptr;
}

}  // namespace

TFeedReader::TFeedReader()
    : channel_(std::make_unique<TRSSChannel>()),
      items_(std::make_unique<TRSSItems>()),
      xmlFile_(std::make_unique<platform::TXmlDocument>(XMLFileOptions.Options)) {}

TFeedReader::~TFeedReader() = default;

void TFeedReader::LoadFromStream(std::string_view bytes) {
  RecreateXMLDocument();
  xmlFile_->LoadFromMemory(bytes);
  ParseDocument();
}

void TFeedReader::RecreateXMLDocument() {
  xmlFile_ = std::make_unique<platform::TXmlDocument>(XMLFileOptions.Options);
}

void TFeedReader::ParseDocument() {
  // The old results go before the format is known, so a document with an unknown root leaves an
  // empty channel and no items.
  channel_ = std::make_unique<TRSSChannel>();
  items_ = std::make_unique<TRSSItems>();
  messages_.clear();
  const platform::TXmlNode root = xmlFile_->DocumentElement();
  // A document without a root gets an empty name, matches no format and ends in the exception
  // below.
  const std::string rootName = root.IsNull() ? std::string() : root.NodeName();
  const std::string lowerName = foundation::LowerAscii(rootName);
  const auto* format = std::find_if(std::begin(kFormats), std::end(kFormats),
                                    [&](const auto& entry) { return entry.rootName == lowerName; });
  if (format == std::end(kFormats)) throw TFeedReaderException("unkown format: " + rootName);
  xmlType_ = format->type;
  if (const std::optional<std::string> version = root.Attribute("version")) version_ = *version;
  MakeParser(xmlType_, *this)->Parse();
}

}  // namespace vt::script
