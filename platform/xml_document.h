// An XML document object over libxml2: load from memory, walk elements,
// attributes and text, look children up by name, set an element's text and
// save the document as UTF-8, to memory or whole to a file.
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

  // Replaces everything below this element by `text` (no child at all for
  // an empty text); markup characters in it are escaped when the document is
  // saved, so the text reads back as given. Raises EXmlDocumentError, and
  // changes nothing, when this is not an element or when `text` is not
  // UTF-8 or holds a character XML 1.0 cannot carry (a control character
  // other than tab, line feed and carriage return): a document saved with it
  // could not be loaded again.
  void SetText(std::string_view text) const;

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

  // Makes the document empty (no document element). Nodes handed out before
  // are invalid afterwards.
  void Clear();

  // The document as UTF-8 bytes: the XML declaration (encoding "UTF-8", and
  // standalone="yes" when the loaded declaration said so), then the content
  // as loaded and changed, without indentation added. Raises
  // EXmlDocumentError for an empty document.
  std::string SaveToMemory() const;

  // Writes SaveToMemory() to `path` whole or not at all, so that a crash or a
  // kill at any moment leaves either the old file or the new one: the bytes
  // go to a new temporary file beside `path` (its name `path` + ".tmp" and
  // six random characters), are flushed to the disk, and the temporary file
  // is renamed over `path`; then the folder itself is flushed. On failure
  // (an empty document, a missing or unwritable folder, a full disk) raises
  // EXmlDocumentError naming `path` and the system's reason; `path` is then
  // as it was and the temporary file is removed. Never changes the working
  // directory.
  void SaveToFile(const std::string& path) const;

  // The root element; null for an empty document.
  TXmlNode DocumentElement() const;
  const TXmlDocumentOptions& Options() const { return options_; }

 private:
  TXmlDocumentOptions options_;
  _xmlDoc* document_ = nullptr;
};

}  // namespace vt::platform
