/*
 * Parses, edits, queries and writes UTF-8 XML on top of a libxml2 tree. The document owns the
 * tree, while node handles are bare pointers into it: they dangle once their node is removed or
 * the document parses again or is destroyed. New nodes start detached, owned by the caller, until
 * AppendChild hands them to the tree. Attribute values, element text and instruction data pass
 * through one cleaning step before they are stored, so the tree holds text that XML 1.0 can carry.
 * Libxml2 failures are answered with false, null or an empty result.
 */
#include "platform/XmlDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <unordered_map>

namespace tessaly {

namespace {

// The pointer borrows the string's buffer, so it is good only while the string lives unchanged; a
// temporary lasts to the end of the calling expression.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
std::string Str(const xmlChar* s) { return s ? std::string(C(s)) : std::string(); }

struct TXmlFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};
// For strings libxml2 allocates for its caller: copies the text, then frees the original even if
// the copy throws. Null gives an empty string.
std::string Take(xmlChar* owned) {
  std::unique_ptr<xmlChar, TXmlFree> guard(owned);
  return Str(owned);
}

struct TParserCtxtDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct TXPathContextDeleter {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct TXPathObjectDeleter {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct TBufferDeleter {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

// The local static makes the initialisation run once, even when several threads create their first
// document together.
void EnsureLibraryInitialised() {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
}

// Text as XML 1.0 can hold it: nullopt when text is not UTF-8; C0 controls other than tab,
// line feed and carriage return, and U+FFFE/U+FFFF, become U+FFFD. Those bytes never occur
// inside a multi-byte sequence, so a byte scan suffices after the UTF-8 check.
std::optional<std::string> XmlSafeText(std::string_view text) {
  std::string s(text);
  if (!s.empty() && !xmlCheckUTF8(X(s))) return std::nullopt;
  // The C-string copy ends at the first NUL, so a shorter length reveals one inside the text.
  if (s.size() != std::string(s.c_str()).size()) {
    // Embedded NUL: xmlCheckUTF8 stopped early, so check the rest piece by piece.
    size_t start = 0;
    // With "a\0b" the pieces are "a" and "b". The <= admits a start equal to the size, as after a
    // trailing NUL, where the last piece is empty and the loop breaks.
    while (start <= s.size()) {
      const size_t end = s.find('\0', start);
      const std::string piece = s.substr(start, end == std::string::npos ? end : end - start);
      if (!piece.empty() && !xmlCheckUTF8(X(piece))) return std::nullopt;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) {
      // NUL is replaced here too, so the result has no embedded NUL and can later be passed as a C
      // string without being cut short.
      out += "\xEF\xBF\xBD";
    } else if (b == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
      // U+FFFE is EF BF BE and U+FFFF is EF BF BF; masking the last byte with FE turns both into
      // BE. U+FFFD itself ends in BD, which masks to BC, and is copied unchanged.
      out += "\xEF\xBF\xBD";
      // Together with the loop's own step this passes all three bytes of the sequence.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Drops, in the subtree of top, every namespace declaration that repeats the binding
// already in scope at its element, and points the references to it at the outer one.
// Freshly created elements carry their own declarations; this keeps the output free of
// the repetitions once they sit in the tree.
void DropRedundantDeclarations(xmlNodePtr top) {
  // Maps each removed declaration to the outer one that replaces it, for use on the descendants
  // visited later.
  std::unordered_map<xmlNsPtr, xmlNsPtr> remap;
  std::vector<xmlNsPtr> dropped;
  const auto fix = [&](xmlNsPtr ns) {
    auto it = remap.find(ns);
    return it == remap.end() ? ns : it->second;
  };
  xmlNodePtr cur = top;
  while (cur != nullptr) {
    if (cur->type == XML_ELEMENT_NODE) {
      xmlNsPtr* link = &cur->nsDef;
      while (*link != nullptr) {
        xmlNsPtr def = *link;
        // The search starts at the parent so that a declaration cannot find itself. Parents are
        // visited before children, so what it finds within the subtree has already survived this
        // pass, and one lookup in remap is enough.
        xmlNsPtr outer = cur->parent ? xmlSearchNs(cur->doc, cur->parent, def->prefix) : nullptr;
        // Both prefix and URI must agree: a prefix bound again to another URI changes the meaning
        // of the names below it and stays.
        if (outer != nullptr && xmlStrEqual(outer->href, def->href)) {
          *link = def->next;
          def->next = nullptr;
          remap[def] = outer;
          dropped.push_back(def);
        } else {
          // The link advances only past a kept declaration; after a removal it already points at
          // the next one.
          link = &def->next;
        }
      }
      if (!remap.empty()) {
        cur->ns = fix(cur->ns);
        for (xmlAttrPtr a = cur->properties; a != nullptr; a = a->next) a->ns = fix(a->ns);
      }
      if (cur->children != nullptr) {
        cur = cur->children;
        continue;
      }
    }
    while (cur != top && cur->next == nullptr) cur = cur->parent;
    // The climb ends at top, so its siblings and the rest of the tree are not visited.
    if (cur == top) break;
    cur = cur->next;
  }
  // Freed only after the walk, because elements and attributes further down may refer to a removed
  // declaration until their turn comes.
  for (xmlNsPtr ns : dropped) xmlFreeNs(ns);
}

// Takes the place of libxml2's own handler, so no subset is built. A DOCTYPE comes before the root
// element, so stopping here leaves Parse without a root and it answers false.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

}  // namespace

// Frees a detached node with its subtree. A node that sits in a tree must not reach this, which is
// why AppendChild releases its pointer on success.
void TXmlNodeDeleter::operator()(_xmlNode* node) const { xmlFreeNode(node); }

void TXmlDocument::TDocDeleter::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

// ---------------------------------------------------------------------------------------
// TXmlNode

bool TXmlNode::IsElement() const { return FNode && FNode->type == XML_ELEMENT_NODE; }

// Gives the name as written, such as "rdf:li", with the prefix the document uses. Node kinds
// without a name, such as text and comments, give an empty string.
std::string TXmlNode::Name() const {
  if (!FNode) return {};
  if (FNode->type == XML_ELEMENT_NODE) {
    if (FNode->ns && FNode->ns->prefix) return Str(FNode->ns->prefix) + ":" + Str(FNode->name);
    return Str(FNode->name);
  }
  if (FNode->type == XML_PI_NODE) return Str(FNode->name);
  return {};
}

std::string TXmlNode::LocalName() const {
  if (!FNode || (FNode->type != XML_ELEMENT_NODE && FNode->type != XML_PI_NODE)) return {};
  return Str(FNode->name);
}

std::string TXmlNode::NamespaceURI() const {
  if (!IsElement() || !FNode->ns) return {};
  return Str(FNode->ns->href);
}

// Joins the text of all descendants: for <a>x<b>y</b></a> the result is "xy". NodeValue, by
// contrast, reads only the node's own content and is empty for elements.
std::string TXmlNode::Text() const {
  if (!FNode) return {};
  return Take(xmlNodeGetContent(FNode));
}

std::string TXmlNode::NodeValue() const {
  if (!FNode) return {};
  switch (FNode->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return Str(FNode->content);
    default:
      return {};
  }
}

// A null node answers with a null node, so steps can be chained unchecked. Text and comments count
// here, unlike in ChildElements, and the parent of the root element is the document node.
TXmlNode TXmlNode::FirstChild() const { return TXmlNode(FNode ? FNode->children : nullptr); }
TXmlNode TXmlNode::NextSibling() const { return TXmlNode(FNode ? FNode->next : nullptr); }
TXmlNode TXmlNode::Parent() const { return TXmlNode(FNode ? FNode->parent : nullptr); }

std::vector<TXmlNode> TXmlNode::ChildElements() const {
  std::vector<TXmlNode> out;
  if (!FNode) return out;
  for (xmlNodePtr c = FNode->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.emplace_back(c);
  }
  return out;
}

std::vector<TXmlAttribute> TXmlNode::Attributes() const {
  std::vector<TXmlAttribute> out;
  if (!IsElement()) return out;
  // Libxml2 keeps namespace declarations apart from the attributes, so they are added by hand,
  // ahead of the others, as "xmlns" or "xmlns:prefix".
  for (xmlNsPtr ns = FNode->nsDef; ns != nullptr; ns = ns->next) {
    out.emplace_back(ns->prefix ? "xmlns:" + Str(ns->prefix) : std::string("xmlns"), Str(ns->href));
  }
  for (xmlAttrPtr a = FNode->properties; a != nullptr; a = a->next) {
    std::string name = Str(a->name);
    if (a->ns && a->ns->prefix) name = Str(a->ns->prefix) + ":" + name;
    out.emplace_back(std::move(name), Take(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a))));
  }
  return out;
}

// Looks only at real attributes; a namespace declaration, though listed by Attributes, is not
// found here.
bool TXmlNode::RemoveAttribute(std::string_view name) const {
  if (!IsElement()) return false;
  for (xmlAttrPtr a = FNode->properties; a != nullptr; a = a->next) {
    std::string qname = Str(a->name);
    if (a->ns && a->ns->prefix) qname = Str(a->ns->prefix) + ":" + qname;
    // Returns at once because xmlRemoveProp frees the attribute, and the loop could not step on
    // from it.
    if (qname == name) return xmlRemoveProp(a) == 0;
  }
  return false;
}

namespace {

// Matches by URI, whatever prefix the document chose. An attribute without a namespace never
// matches, not even for an empty URI.
xmlAttrPtr FindAttributeNS(xmlNodePtr node, std::string_view namespaceURI,
                           std::string_view localName) {
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
    if (a->ns && a->ns->href && Str(a->ns->href) == namespaceURI && Str(a->name) == localName)
      return a;
  }
  return nullptr;
}

}  // namespace

// An attribute that is present but empty gives an empty string; only a missing one gives nullopt.
std::optional<std::string> TXmlNode::AttributeNS(std::string_view namespaceURI,
                                                 std::string_view localName) const {
  if (!IsElement()) return std::nullopt;
  xmlAttrPtr a = FindAttributeNS(FNode, namespaceURI, localName);
  if (a == nullptr) return std::nullopt;
  return Take(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
}

bool TXmlNode::RemoveAttributeNS(std::string_view namespaceURI, std::string_view localName) const {
  if (!IsElement()) return false;
  xmlAttrPtr a = FindAttributeNS(FNode, namespaceURI, localName);
  return a != nullptr && xmlRemoveProp(a) == 0;
}

bool TXmlNode::HasAttributeInNamespace(std::string_view namespaceURI) const {
  if (!IsElement()) return false;
  for (xmlAttrPtr a = FNode->properties; a != nullptr; a = a->next) {
    if (a->ns && a->ns->href && Str(a->ns->href) == namespaceURI) return true;
  }
  return false;
}

// Searches the list built by Attributes, so "xmlns:..." names are found too and prefixes must
// match as written.
std::optional<std::string> TXmlNode::Attribute(std::string_view name) const {
  for (auto& [key, value] : Attributes()) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Takes ownership in every case: on refusal the child is freed when the call returns, so the
// caller cannot try again with it.
TXmlNode TXmlNode::AppendChild(TXmlNodePtr child) const {
  if (!FNode || !child) return {};
  const bool isDocument = FNode->type == XML_DOCUMENT_NODE;
  if (FNode->type != XML_ELEMENT_NODE && !isDocument) return {};
  // A node belongs to the document that created it and cannot move to another. For a document
  // node, FNode itself is that document.
  if (child->doc != FNode->doc && !(isDocument && child->doc == reinterpret_cast<xmlDocPtr>(FNode)))
    return {};
  // A document has one root element; instructions can still be added beside it.
  if (isDocument && child->type == XML_ELEMENT_NODE &&
      xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(FNode)) != nullptr) {
    return {};
  }
  // Only the returned node may be used from here on, since a text child that was merged has
  // already been freed.
  xmlNodePtr added = xmlAddChild(FNode, child.get());
  if (added == nullptr) return {};
  child.release();  // the tree owns it now (or libxml2 merged it into a neighbouring text)
  // Has to follow the insertion, because the declarations in scope depend on the new ancestors.
  if (added->type == XML_ELEMENT_NODE) DropRedundantDeclarations(added);
  return TXmlNode(added);
}

bool TXmlNode::RemoveChild(TXmlNode child) const {
  if (!FNode || !child || child.FNode->parent != FNode) return false;
  // Unlinking comes first because xmlFreeNode does not detach the node, and the parent and
  // siblings would keep pointers to freed memory. Handles into the removed subtree are dead
  // afterwards.
  xmlUnlinkNode(child.FNode);
  xmlFreeNode(child.FNode);
  return true;
}

bool TXmlNode::SetAttribute(std::string_view name, std::string_view value) const {
  if (!IsElement() || name.empty()) return false;
  std::optional<std::string> safe = XmlSafeText(value);
  if (!safe) return false;
  const std::string qname(name);

  // Declarations live in their own list, so they cannot be stored as attributes. "xmlns:dc" gives
  // the prefix "dc" after its six leading characters; "xmlns:" alone leaves none and is refused.
  if (qname == "xmlns" || qname.rfind("xmlns:", 0) == 0) {
    const bool isDefault = qname == "xmlns";
    const std::string prefix = isDefault ? std::string() : qname.substr(6);
    if (!isDefault && (prefix.empty() || xmlValidateNCName(X(prefix), 0) != 0)) return false;
    for (xmlNsPtr ns = FNode->nsDef; ns != nullptr; ns = ns->next) {
      const bool same =
          isDefault ? ns->prefix == nullptr : ns->prefix != nullptr && prefix == C(ns->prefix);
      if (same) {
        // Rebinds in place: every element and attribute that refers to this declaration moves to
        // the new URI with it. The declaration owns its URI string, so the old one is freed.
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(X(*safe));
        return true;
      }
    }
    return xmlNewNs(FNode, X(*safe), isDefault ? nullptr : X(prefix)) != nullptr;
  }

  const size_t colon = qname.find(':');
  if (colon != std::string::npos) {
    const std::string prefix = qname.substr(0, colon);
    const std::string local = qname.substr(colon + 1);
    // Looks for the prefix on this element and then its ancestors. If it is not declared, the
    // whole "prefix:local" is stored below as a plain name without a namespace.
    xmlNsPtr ns = xmlSearchNs(FNode->doc, FNode, X(prefix));
    if (ns != nullptr) return xmlSetNsProp(FNode, ns, X(local), X(*safe)) != nullptr;
  }
  return xmlSetNsProp(FNode, nullptr, X(qname), X(*safe)) != nullptr;
}

bool TXmlNode::SetText(std::string_view text) const {
  if (!IsElement()) return false;
  // Checked before anything is removed, so text that is not UTF-8 leaves the element as it was.
  std::optional<std::string> safe = XmlSafeText(text);
  if (!safe) return false;
  // Removes child elements as well as text. Unlinking moves the children pointer on to the next
  // child, which ends the loop.
  while (FNode->children != nullptr) {
    xmlNodePtr c = FNode->children;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
  }
  if (safe->empty()) return true;
  // The text is stored literally, so "&" and "<" need no escaping by the caller; the serialiser
  // escapes them.
  xmlNodePtr t = xmlNewDocTextLen(FNode->doc, X(*safe), static_cast<int>(safe->size()));
  if (t == nullptr) return false;
  if (xmlAddChild(FNode, t) == nullptr) {
    xmlFreeNode(t);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TXmlDocument

TXmlDocument::TXmlDocument() {
  EnsureLibraryInitialised();
  FDoc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

TXmlDocument::~TXmlDocument() = default;
TXmlDocument::TXmlDocument(TXmlDocument&&) noexcept = default;
TXmlDocument& TXmlDocument::operator=(TXmlDocument&&) noexcept = default;

bool TXmlDocument::Valid() const { return FDoc != nullptr; }

// The cast works because libxml2's document structure starts with the same fields as its nodes;
// type tells them apart.
TXmlNode TXmlDocument::DocumentNode() const {
  return TXmlNode(reinterpret_cast<xmlNodePtr>(FDoc.get()));
}

TXmlNode TXmlDocument::DocumentElement() const {
  return TXmlNode(FDoc ? xmlDocGetRootElement(FDoc.get()) : nullptr);
}

bool TXmlDocument::Parse(std::string_view utf8, size_t maxBytes) {
  // The old tree goes first, so a failed parse leaves a blank document rather than the earlier
  // content.
  FDoc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  // The second bound keeps the cast to int, which the parser's length needs, from overflowing.
  if (utf8.size() > maxBytes || utf8.size() > size_t(INT_MAX)) return false;
  std::unique_ptr<xmlParserCtxt, TParserCtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) return false;
  // A DOCTYPE is the door to entity expansion and external loads; XMP has no use for it.
  ctxt->sax->internalSubset = RefuseDoctype;
  // Whitespace-only text between elements is dropped so the serialiser can re-indent.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_NODICT | XML_PARSE_IGNORE_ENC;
  std::unique_ptr<_xmlDoc, TDocDeleter> parsed(xmlCtxtReadMemory(
      ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options));
  // A parsed document replaces the blank one only after passing all of these checks; otherwise it
  // is freed on return.
  if (!parsed || !ctxt->wellFormed || xmlDocGetRootElement(parsed.get()) == nullptr ||
      parsed->intSubset != nullptr || parsed->extSubset != nullptr) {
    return false;
  }
  FDoc = std::move(parsed);
  return true;
}

// Libxml2 keeps an undeclared prefix as part of the name. Given a binding for "dc", an element
// named "dc:title" with no namespace becomes "title" in that namespace, the root declares "dc",
// and the count grows by one.
size_t TXmlDocument::BindUndeclaredPrefixes(
    const std::vector<std::pair<std::string, std::string>>& bindings) {
  xmlNodePtr root = FDoc ? xmlDocGetRootElement(FDoc.get()) : nullptr;
  if (root == nullptr) return 0;
  // The namespace for a plain "prefix:local" name, declared on the root on first use; null
  // when the prefix is not one of bindings or the root binds it to something else.
  const auto namespaceFor = [&](const std::string& name, std::string& local) -> xmlNsPtr {
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return nullptr;
    const std::string prefix = name.substr(0, colon);
    // The first entry for a prefix decides; a later one with the same prefix is not tried.
    for (const auto& [boundPrefix, uri] : bindings) {
      if (boundPrefix != prefix) continue;
      xmlNsPtr ns = xmlSearchNs(FDoc.get(), root, X(prefix));
      if (ns == nullptr) ns = xmlNewNs(root, X(uri), X(prefix));
      if (ns == nullptr || Str(ns->href) != uri) return nullptr;
      local = name.substr(colon + 1);
      return ns;
    }
    return nullptr;
  };
  size_t bound = 0;
  // Iterative walk: the depth of the tree is the parser's, the loop holds no stack.
  xmlNodePtr cur = root;
  while (cur != nullptr) {
    if (cur->type == XML_ELEMENT_NODE) {
      std::string local;
      // An element already in a namespace is left alone, but its attributes are still examined, as
      // each carries its own.
      if (cur->ns == nullptr) {
        if (xmlNsPtr ns = namespaceFor(Str(cur->name), local)) {
          xmlNodeSetName(cur, X(local));
          xmlSetNs(cur, ns);
          ++bound;
        }
      }
      for (xmlAttrPtr a = cur->properties; a != nullptr; a = a->next) {
        if (a->ns != nullptr) continue;
        if (xmlNsPtr ns = namespaceFor(Str(a->name), local)) {
          xmlNodeSetName(reinterpret_cast<xmlNodePtr>(a), X(local));
          a->ns = ns;
          ++bound;
        }
      }
      if (cur->children != nullptr) {
        cur = cur->children;
        continue;
      }
    }
    while (cur != root && cur->next == nullptr) cur = cur->parent;
    if (cur == root) break;
    cur = cur->next;
  }
  return bound;
}

TXmlNodePtr TXmlDocument::CreateElement(std::string_view qualifiedName,
                                        std::string_view namespaceURI) const {
  if (!FDoc) return nullptr;
  const std::string qname(qualifiedName);
  // Zero means valid. Names such as "a:b:c" or ":a" are refused, so the split below finds at most
  // one colon.
  if (qname.empty() || xmlValidateQName(X(qname), 0) != 0) return nullptr;
  const size_t colon = qname.find(':');
  const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
  const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  if (!prefix.empty() && namespaceURI.empty()) return nullptr;
  std::optional<std::string> uri = XmlSafeText(namespaceURI);
  if (!uri) return nullptr;
  TXmlNodePtr node(xmlNewDocNode(FDoc.get(), nullptr, X(local), nullptr));
  if (!node) return nullptr;
  if (!uri->empty()) {
    // Declared on the element itself, as it has no parent yet to inherit from; AppendChild removes
    // the declaration if it proves redundant.
    xmlNsPtr ns = xmlNewNs(node.get(), X(*uri), prefix.empty() ? nullptr : X(prefix));
    if (ns == nullptr) return nullptr;
    xmlSetNs(node.get(), ns);
  }
  return node;
}

TXmlNodePtr TXmlDocument::CreateProcessingInstruction(std::string_view target,
                                                      std::string_view data) const {
  if (!FDoc) return nullptr;
  const std::string name(target);
  // The target "xml" is reserved in any letter case, since it would read as an XML declaration.
  if (name.empty() || xmlValidateName(X(name), 0) != 0 || xmlStrcasecmp(X(name), X("xml")) == 0)
    return nullptr;
  std::optional<std::string> safe = XmlSafeText(data);
  // A "?>" inside the data would end the instruction early when written out.
  if (!safe || safe->find("?>") != std::string::npos) return nullptr;
  return TXmlNodePtr(xmlNewDocPI(FDoc.get(), X(name), X(*safe)));
}

void TXmlDocument::SetSelectionNamespaces(
    std::vector<std::pair<std::string, std::string>> bindings) {
  // These prefixes serve the XPath expressions and need not match the document's own. An
  // unprefixed element name in XPath 1.0 means no namespace, even where the document declares a
  // default one.
  FNamespaces = std::move(bindings);
}

std::vector<TXmlNode> TXmlDocument::SelectNodes(std::string_view xpath, TXmlNode context) const {
  std::vector<TXmlNode> out;
  if (!FDoc) return out;
  std::unique_ptr<xmlXPathContext, TXPathContextDeleter> ctx(xmlXPathNewContext(FDoc.get()));
  if (!ctx) return out;
  // Errors answer an empty selection; they are not printed.
  ctx->error = [](void*, auto) {};
  for (const auto& [prefix, uri] : FNamespaces) {
    xmlXPathRegisterNs(ctx.get(), X(prefix), X(uri));
  }
  const std::string expr(xpath);
  // The context matters for relative paths; one starting with "/" begins at the document in either
  // case.
  xmlNodePtr at = context ? context.Raw() : reinterpret_cast<xmlNodePtr>(FDoc.get());
  std::unique_ptr<xmlXPathObject, TXPathObjectDeleter> result(
      xmlXPathNodeEval(at, X(expr), ctx.get()));
  // An expression that yields a number, string or boolean, such as count(//a), also answers an
  // empty selection.
  if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr) return out;
  const xmlNodeSetPtr set = result->nodesetval;
  out.reserve(set->nodeNr);
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNodePtr n = set->nodeTab[i];
    // Attribute and namespace nodes are different structures; this DOM does not hand them out.
    if (n == nullptr || n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) continue;
    // The handle stays good after the result is freed, as the result owns the set but not the
    // tree's nodes.
    out.emplace_back(n);
  }
  return out;
}

TXmlNode TXmlDocument::SelectSingleNode(std::string_view xpath, TXmlNode context) const {
  std::vector<TXmlNode> nodes = SelectNodes(xpath, context);
  return nodes.empty() ? TXmlNode() : nodes.front();
}

bool TXmlDocument::Serialize(std::string& out) const {
  out.clear();
  if (!FDoc || FDoc->children == nullptr) return false;
  std::unique_ptr<xmlBuffer, TBufferDeleter> buffer(xmlBufferCreate());
  if (!buffer) return false;
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
  if (save == nullptr) return false;
  const long written = xmlSaveDoc(save, FDoc.get());
  // Closing flushes what is pending into the buffer and frees the save context, so it comes before
  // the error check and before the buffer is read.
  const int closed = xmlSaveClose(save);
  if (written < 0 || closed < 0) return false;
  out.assign(C(xmlBufferContent(buffer.get())), static_cast<size_t>(xmlBufferLength(buffer.get())));
  return !out.empty();
}

}  // namespace tessaly
