#include "platform/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/whole_file.h"

namespace vt::platform {

namespace {

// Every outside resource a document names (external entities, external DTD
// subsets, parameter entities) goes through this loader, which reads
// nothing: a feed must never make the program open a local file or a URL.
xmlParserInputPtr RefuseExternalResource(const char* /*url*/, const char* /*id*/, xmlParserCtxtPtr /*context*/) {
  return nullptr;
}

// libxml2 reports some problems (bad bytes for the declared encoding)
// through its generic handler, which prints to the standard error; the load
// reports them through its result instead.
void IgnoreMessage(void* /*context*/, const char* /*format*/, ...) {}

void InitialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalResource);
  });
}

// Internal entities are substituted; no network in any case; errors are
// collected in the context rather than printed. Neither DTD loading nor
// validation nor XML_PARSE_HUGE: the default expansion limits hold.
constexpr int kParseOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// libxml2 appends each substitution of an entity, and each piece of text
// after one, to the text node before it and measures that whole node to do
// so: a document that refers to a one-byte entity a million times (3 MB)
// keeps the parser busy for a minute or more, well inside the library's own
// expansion limits. References to the document's own (internal) entities
// are therefore bounded, in number, in the text they bring in, and in the
// text the parser rescans for them (the bytes of the current element's text
// before each reference, summed). No feed comes near these bounds; past one
// the load fails with a clear error. The five predefined entities (&amp; and
// friends) and character references are no entities of the document, are
// appended without rescanning, and do not count.
constexpr size_t kMaxEntityReferences = 10000;
constexpr size_t kMaxEntityTextBytes = 1000000;
constexpr size_t kMaxEntityRescanBytes = 64 * 1000 * 1000;

struct TEntityBudget {
  size_t references = 0;
  size_t textBytes = 0;
  size_t rescanBytes = 0;
  // Text of the current element since its start or its last child element:
  // what the next substitution rescans.
  size_t runBytes = 0;
  bool exceeded = false;
  // Text an entity brings in, once its replacement has been parsed.
  std::unordered_map<const xmlEntity*, size_t> expandedLengths;
};

// Every handler below is called with the parser as its user data, also for
// the nested parse of entity text, which libxml2 gives the same handlers and
// the same `_private`.
TEntityBudget* BudgetOf(void* userData) {
  return static_cast<TEntityBudget*>(static_cast<xmlParserCtxtPtr>(userData)->_private);
}

size_t ContentLength(const xmlNode* list) {
  size_t length = 0;
  for (const xmlNode* node = list; node; node = node->next) {
    xmlChar* text = xmlNodeGetContent(node);
    if (text) length += std::strlen(reinterpret_cast<const char*>(text));
    xmlFree(text);
  }
  return length;
}

// The text one reference to `entity` brings in: its replacement as parsed
// (nested references expanded) once libxml2 has parsed it at the first
// reference, its raw text before that.
size_t ExpandedLength(TEntityBudget& budget, const xmlEntity* entity) {
  if (!entity->children) return static_cast<size_t>(entity->length);
  const auto [found, added] = budget.expandedLengths.try_emplace(entity, 0);
  if (added) found->second = ContentLength(entity->children);
  return found->second;
}

// Every reference to a named entity goes through this lookup.
xmlEntityPtr LookUpCountedEntity(void* userData, const xmlChar* name) {
  auto* parser = static_cast<xmlParserCtxtPtr>(userData);
  TEntityBudget* budget = BudgetOf(userData);
  if (budget && budget->exceeded) {
    xmlStopParser(parser);
    return nullptr;
  }
  xmlEntityPtr entity = xmlSAX2GetEntity(userData, name);
  // Inside the document type the parser looks each declaration up once; that
  // is no reference.
  if (!budget || !entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || parser->inSubset != 0) return entity;
  const size_t length = ExpandedLength(*budget, entity);
  ++budget->references;
  budget->textBytes += length;
  budget->rescanBytes += budget->runBytes;
  budget->runBytes += length;
  if (budget->references > kMaxEntityReferences || budget->textBytes > kMaxEntityTextBytes ||
      budget->rescanBytes > kMaxEntityRescanBytes) {
    budget->exceeded = true;
    xmlStopParser(parser);
    return nullptr;
  }
  return entity;
}

void CountCharacters(void* userData, const xmlChar* text, int length) {
  xmlSAX2Characters(userData, text, length);
  if (TEntityBudget* budget = BudgetOf(userData)) budget->runBytes += static_cast<size_t>(length);
}

void StartElementRun(void* userData, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                     int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                     const xmlChar** attributes) {
  xmlSAX2StartElementNs(userData, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
  if (TEntityBudget* budget = BudgetOf(userData)) budget->runBytes = 0;
}

void EndElementRun(void* userData, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  xmlSAX2EndElementNs(userData, localName, prefix, uri);
  if (TEntityBudget* budget = BudgetOf(userData)) budget->runBytes = 0;
}

void CountEntityWork(xmlSAXHandler& handler) {
  handler.getEntity = LookUpCountedEntity;
  handler.characters = CountCharacters;
  handler.ignorableWhitespace = CountCharacters;
  handler.startElementNs = StartElementRun;
  handler.endElementNs = EndElementRun;
}

std::string FromXmlChars(const xmlChar* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

std::string TakeXmlChars(xmlChar* text) {
  std::string result = FromXmlChars(text);
  xmlFree(text);
  return result;
}

bool IsBlank(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

void DropBlankTextNodes(xmlNodePtr parent) {
  for (xmlNodePtr child = parent->children; child;) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && IsBlank(child->content)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      DropBlankTextNodes(child);
    }
    child = next;
  }
}

std::string_view NamespaceOf(xmlNsPtr ns) {
  return (ns && ns->href) ? std::string_view(reinterpret_cast<const char*>(ns->href)) : std::string_view();
}

std::string QualifiedName(xmlNsPtr ns, const xmlChar* name) {
  std::string result;
  if (ns && ns->prefix) result = FromXmlChars(ns->prefix) + ":";
  return result + FromXmlChars(name);
}

bool NameMatches(xmlNsPtr ns, const xmlChar* local, std::string_view name) {
  return FromXmlChars(local) == name || QualifiedName(ns, local) == name;
}

// The text and CDATA below `element`, in document order. libxml2 bounds the
// depth of a document it parses, so the recursion is bounded too.
void AppendCharacterData(const xmlNode* element, std::string& text) {
  for (const xmlNode* child = element->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content) text += reinterpret_cast<const char*>(child->content);
    } else if (child->type == XML_ELEMENT_NODE) {
      AppendCharacterData(child, text);
    }
  }
}

// True when `text` is UTF-8 (shortest forms, no surrogates) of characters
// XML 1.0 allows: tab, line feed, carriage return, U+0020 to U+D7FF, U+E000
// to U+FFFD and U+10000 to U+10FFFF.
bool IsXmlText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1Fu;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07u;
      length = 4;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF) return false;
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
    if (!allowed) return false;
    i += length;
  }
  return true;
}

}  // namespace

// --- TXmlNode ---------------------------------------------------------------

TXmlNodeKind TXmlNode::Kind() const {
  switch (node_->type) {
    case XML_ELEMENT_NODE:
      return TXmlNodeKind::kElement;
    case XML_ATTRIBUTE_NODE:
      return TXmlNodeKind::kAttribute;
    case XML_TEXT_NODE:
      return TXmlNodeKind::kText;
    case XML_CDATA_SECTION_NODE:
      return TXmlNodeKind::kCData;
    case XML_COMMENT_NODE:
      return TXmlNodeKind::kComment;
    case XML_PI_NODE:
      return TXmlNodeKind::kProcessingInstruction;
    default:
      return TXmlNodeKind::kOther;
  }
}

std::string TXmlNode::NodeName() const {
  switch (Kind()) {
    case TXmlNodeKind::kElement:
    case TXmlNodeKind::kAttribute:
      return QualifiedName(node_->ns, node_->name);
    case TXmlNodeKind::kText:
      return "#text";
    case TXmlNodeKind::kCData:
      return "#cdata-section";
    case TXmlNodeKind::kComment:
      return "#comment";
    default:
      return FromXmlChars(node_->name);
  }
}

std::string TXmlNode::LocalName() const {
  const TXmlNodeKind kind = Kind();
  return (kind == TXmlNodeKind::kElement || kind == TXmlNodeKind::kAttribute) ? FromXmlChars(node_->name) : NodeName();
}

std::string TXmlNode::NamespaceURI() const {
  const TXmlNodeKind kind = Kind();
  if (kind != TXmlNodeKind::kElement && kind != TXmlNodeKind::kAttribute) return {};
  return std::string(NamespaceOf(node_->ns));
}

std::vector<TXmlNode> TXmlNode::ChildNodes() const {
  std::vector<TXmlNode> result;
  if (Kind() != TXmlNodeKind::kElement) return result;
  for (xmlNodePtr child = node_->children; child; child = child->next) result.push_back(TXmlNode(child, document_));
  return result;
}

bool TXmlNode::HasChildNodes() const {
  return Kind() == TXmlNodeKind::kElement && node_->children != nullptr;
}

std::vector<TXmlNode> TXmlNode::AttributeNodes() const {
  std::vector<TXmlNode> result;
  if (Kind() != TXmlNodeKind::kElement) return result;
  for (xmlAttrPtr attribute = node_->properties; attribute; attribute = attribute->next) {
    result.push_back(TXmlNode(reinterpret_cast<xmlNodePtr>(attribute), document_));
  }
  return result;
}

std::string TXmlNode::Text() const {
  if (Kind() != TXmlNodeKind::kElement) return TakeXmlChars(xmlNodeGetContent(node_));
  const xmlNodePtr child = node_->children;
  if (!child) return {};
  if (!child->next && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
    return FromXmlChars(child->content);
  }
  throw EXmlDocumentError("Element \"" + NodeName() + "\" does not contain a single text node");
}

std::string TXmlNode::InnerText() const {
  if (Kind() != TXmlNodeKind::kElement) return Text();
  // Gathered here rather than by libxml2, whose buffer grows by exactly what
  // is added: an element of many small text pieces would be copied over and
  // over.
  std::string text;
  AppendCharacterData(node_, text);
  return text;
}

TXmlNode TXmlNode::FindChild(std::string_view name) const {
  if (Kind() != TXmlNodeKind::kElement) return {};
  const std::string_view ownNamespace = NamespaceOf(node_->ns);
  for (xmlNodePtr child = node_->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (!ownNamespace.empty() && !EqualNoCase(NamespaceOf(child->ns), ownNamespace)) continue;
    if (NameMatches(child->ns, child->name, name)) return TXmlNode(child, document_);
  }
  return {};
}

TXmlNode TXmlNode::Child(std::string_view name) const {
  TXmlNode found = FindChild(name);
  if (!found.IsNull()) return found;
  if (Kind() != TXmlNodeKind::kElement || !document_->Options().nodeAutoCreate) {
    throw EXmlDocumentError("Node \"" + std::string(name) + "\" not found");
  }
  // A prefixed name joins the namespace that prefix is bound to here; a plain
  // one joins this element's namespace, as a sibling written in the feed would.
  xmlNsPtr ns = node_->ns;
  std::string local(name);
  if (const size_t colon = local.find(':'); colon != std::string::npos) {
    const std::string prefix = local.substr(0, colon);
    ns = xmlSearchNs(node_->doc, node_, reinterpret_cast<const xmlChar*>(prefix.c_str()));
    if (ns) local = local.substr(colon + 1);
  }
  xmlNodePtr created = xmlNewDocNode(node_->doc, ns, reinterpret_cast<const xmlChar*>(local.c_str()), nullptr);
  if (!created || !xmlAddChild(node_, created)) {
    xmlFreeNode(created);
    throw EXmlDocumentError("Node \"" + std::string(name) + "\" could not be created");
  }
  return TXmlNode(created, document_);
}

void TXmlNode::SetText(std::string_view text) const {
  if (IsNull() || Kind() != TXmlNodeKind::kElement) throw EXmlDocumentError("Text can only be set on an element");
  if (text.size() > static_cast<size_t>(INT32_MAX) || !IsXmlText(text)) {
    throw EXmlDocumentError("Text for element \"" + NodeName() +
                            "\" is not UTF-8 or holds a character XML cannot carry");
  }
  // A text node takes the characters as they are (no entity references are
  // read from it), and the writer escapes them.
  xmlNodePtr textNode = nullptr;
  if (!text.empty()) {
    textNode =
        xmlNewDocTextLen(node_->doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    if (!textNode) throw EXmlDocumentError("Text for element \"" + NodeName() + "\" could not be created");
  }
  for (xmlNodePtr child = node_->children; child;) {
    xmlNodePtr next = child->next;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
  if (textNode) xmlAddChild(node_, textNode);
}

TXmlNode TXmlNode::FindAttribute(std::string_view name) const {
  if (Kind() != TXmlNodeKind::kElement) return {};
  for (xmlAttrPtr attribute = node_->properties; attribute; attribute = attribute->next) {
    if (NameMatches(attribute->ns, attribute->name, name)) {
      return TXmlNode(reinterpret_cast<xmlNodePtr>(attribute), document_);
    }
  }
  return {};
}

std::optional<std::string> TXmlNode::Attribute(std::string_view name) const {
  const TXmlNode attribute = FindAttribute(name);
  if (!attribute.IsNull()) return attribute.Text();
  if (document_ && document_->Options().attributeNull) return std::nullopt;
  return std::string();
}

// --- TXmlDocument -----------------------------------------------------------

TXmlDocument::TXmlDocument(TXmlDocumentOptions options) : options_(options) {
  InitialiseLibraryOnce();
}

TXmlDocument::~TXmlDocument() {
  Clear();
}

void TXmlDocument::Clear() {
  if (document_) xmlFreeDoc(document_);
  document_ = nullptr;
}

void TXmlDocument::LoadFromMemory(std::string_view bytes) {
  Clear();
  // The handler is kept per thread by libxml2, so set it on the loading one.
  xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!context || !context->sax) throw EXmlDocumentError("XML parser could not be created");
  TEntityBudget entityBudget;
  context->_private = &entityBudget;
  CountEntityWork(*context->sax);
  if (bytes.empty()) throw EXmlDocumentError("XML document is empty");
  // libxml2 takes the length as an int; a larger document is not a feed.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EXmlDocumentError("XML document is too large");
  xmlDocPtr parsed =
      xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kParseOptions);
  if (!parsed || !context->wellFormed || entityBudget.exceeded) {
    if (parsed) xmlFreeDoc(parsed);
    if (entityBudget.exceeded) {
      throw EXmlDocumentError("XML document refers to its own entities more than " +
                              std::to_string(kMaxEntityReferences) + " times, for more than " +
                              std::to_string(kMaxEntityTextBytes) + " bytes of text, or amid too much text");
    }
    const xmlError* error = xmlCtxtGetLastError(context.get());
    std::string message = "XML document is not well-formed";
    if (error && error->message) {
      message = "XML parse error at line " + std::to_string(error->line) + ": " + error->message;
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    }
    throw EXmlDocumentError(message);
  }
  document_ = parsed;
  if (!options_.preserveWhiteSpace) {
    if (xmlNodePtr root = xmlDocGetRootElement(document_)) DropBlankTextNodes(root);
  }
}

std::string TXmlDocument::SaveToMemory() const {
  if (!document_ || !xmlDocGetRootElement(document_)) throw EXmlDocumentError("XML document is empty");
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) throw EXmlDocumentError("XML document could not be written");
  // Empty elements keep the start and end tag pair of the files this program
  // writes by hand (`<status></status>`), rather than the short form.
  xmlSaveCtxtPtr saver = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_EMPTY);
  if (!saver) throw EXmlDocumentError("XML document could not be written");
  const long saved = xmlSaveDoc(saver, document_);
  const int closed = xmlSaveClose(saver);
  if (saved < 0 || closed < 0) throw EXmlDocumentError("XML document could not be written");
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

void TXmlDocument::SaveToFile(const std::string& path) const {
  std::string reason;
  if (!WriteFileWhole(path, SaveToMemory(), &reason)) {
    throw EXmlDocumentError("XML document could not be saved to " + path + ": " + reason);
  }
}

TXmlNode TXmlDocument::DocumentElement() const {
  if (!document_) return {};
  xmlNodePtr root = xmlDocGetRootElement(document_);
  return root ? TXmlNode(root, this) : TXmlNode();
}

}  // namespace vt::platform
