// An XML document object over libxml2: load from memory, walk elements,
// attributes and text, look children up by name.
//
// Documents come from the web, so loading is locked down: no external
// entity, external DTD or other outside resource is ever read (not from the
// network, not from local files), and libxml2's default limits on entity
// expansion stay in force, so an exponentially nested entity fails the load
// instead of exhausting memory. Internal entities are substituted into the
// text, with their references bounded (at most 10,000 per document, at most
// 1,000,000 bytes of text brought in, and a bound on the text around them
// that the substitution rescans): past a bound the load fails
// (EXmlDocumentError), so loading stays linear in the document's size. The
// character encoding is taken from a byte-order mark or the XML
// declaration (UTF-8 without either); every text handed out is UTF-8.
//
// Text nodes holding only blanks (space, tab, line feed, carriage return)
// are dropped at load, unless white space is to be preserved: `<a> </a>` then
// has no child nodes, as between elements.
//
// A TXmlNode is a borrowed handle into its document; it is valid while the
// document lives and has not been reloaded. A document and its nodes belong
// to one thread at a time; distinct documents are independent.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace vt::platform {

// Every failure of this layer: a load of bytes that are not well-formed XML
// (the message names line and problem), an element whose text cannot be read,
// a child that is not there when missing children are not created.
class EXmlDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the document behaves on lookups.
struct TXmlDocumentOptions {
  // Child(name) appends an empty element of that name when none is found.
  bool nodeAutoCreate = true;
  // Attribute(name) of an absent attribute gives null (else an empty text).
  bool attributeNull = true;
  // Keep text nodes that hold only blanks.
  bool preserveWhiteSpace = false;
};

enum class TXmlNodeKind { kElement, kAttribute, kText, kCData, kComment, kProcessingInstruction, kOther };

class TXmlDocument;

class TXmlNode {
 public:
  TXmlNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  TXmlNodeKind Kind() const;

  // The qualified name ("dc:date"), the name without prefix ("date") and the
  // namespace name ("" when none). Text nodes are named "#text", CDATA
  // sections "#cdata-section", comments "#comment".
  std::string NodeName() const;
  std::string LocalName() const;
  std::string NamespaceURI() const;

  // Child nodes in document order (elements, text, CDATA, comments, ...).
  std::vector<TXmlNode> ChildNodes() const;
  bool HasChildNodes() const;
  // Attributes of an element in document order; namespace declarations are
  // not attributes here. Empty for every other kind.
  std::vector<TXmlNode> AttributeNodes() const;

  // The text of an attribute, text, CDATA, comment or processing instruction.
  // For an element: "" with no child nodes, the child's text with exactly one
  // text or CDATA child; any other element raises EXmlDocumentError (it holds
  // markup or mixed content).
  std::string Text() const;
  // The character data of this node and of everything below it, in document
  // order, with the markup between left out: `<t>a <b>bold</b> word</t>`
  // gives "a bold word". Comments and processing instructions add nothing.
  // Never raises.
  std::string InnerText() const;

  // The first child element whose qualified or local name is `name`; when
  // this element lies in a namespace, only children in the same namespace
  // (compared without regard to case) count. Null when there is none.
  TXmlNode FindChild(std::string_view name) const;
  // FindChild, but a missing child is appended as an empty element of that
  // name (in this element's namespace) when the document creates missing
  // nodes; otherwise EXmlDocumentError.
  TXmlNode Child(std::string_view name) const;

  // The attribute whose qualified or local name is `name`; null when none.
  TXmlNode FindAttribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const { return !FindAttribute(name).IsNull(); }
  // The attribute's text; for an absent one null or "" (see the options).
  std::optional<std::string> Attribute(std::string_view name) const;

 private:
  friend class TXmlDocument;
  TXmlNode(_xmlNode* node, const TXmlDocument* document) : node_(node), document_(document) {}

  _xmlNode* node_ = nullptr;
  const TXmlDocument* document_ = nullptr;
};

class TXmlDocument {
 public:
  // An empty document (no document element).
  explicit TXmlDocument(TXmlDocumentOptions options = {});
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Replaces the content with the document in `bytes`. On failure raises
  // EXmlDocumentError and leaves the document empty. Nodes handed out before
  // are invalid afterwards either way.
  void LoadFromMemory(std::string_view bytes);

  // The root element; null for an empty document.
  TXmlNode DocumentElement() const;
  const TXmlDocumentOptions& Options() const { return options_; }

 private:
  void Clear();

  TXmlDocumentOptions options_;
  _xmlDoc* document_ = nullptr;
};

}  // namespace vt::platform
