// A small document object model over libxml2, standing in for the platform XML services
// that the XMP packet needs: parsing untrusted text safely, namespaced elements,
// attributes (namespace declarations appear as "xmlns"/"xmlns:p" attributes, as in a DOM),
// processing instructions, child removal, XPath with prefix bindings and an indenting
// serialiser without XML declaration. Every libxml2 resource is owned by an RAII wrapper.
//
// Lifetime rules: a TXmlNode is a non-owning handle into its document's tree; it becomes
// invalid when the node is removed, when the document is re-parsed or destroyed. A
// TXmlNodePtr owns a node that is not in a tree yet; it must be appended or dropped
// before its document is re-parsed or destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace tessaly {

// Longest text TXmlDocument::Parse accepts unless the caller passes another bound.
// Element depth is bounded by libxml2's default limit (256 levels without XML_PARSE_HUGE).
inline constexpr size_t kXmlMaxInputBytes = size_t(64) << 20;

struct TXmlNodeDeleter {
  void operator()(_xmlNode* node) const;
};
// A node outside any tree, owned by the caller until it is appended.
using TXmlNodePtr = std::unique_ptr<_xmlNode, TXmlNodeDeleter>;

// (name, value) of one attribute; names are qualified ("xml:lang", "xmlns:dc").
using TXmlAttribute = std::pair<std::string, std::string>;

// Non-owning handle to a node of a TXmlDocument (or to the document node itself). A
// default-constructed handle names no node; every query on it answers empty.
class TXmlNode {
 public:
  TXmlNode() = default;
  explicit TXmlNode(_xmlNode* node) : FNode(node) {}

  explicit operator bool() const { return FNode != nullptr; }
  bool operator==(const TXmlNode& other) const = default;
  _xmlNode* Raw() const { return FNode; }

  bool IsElement() const;
  // Qualified name of an element ("dc:title"), target of a processing instruction, empty
  // for other kinds.
  std::string Name() const;
  std::string LocalName() const;
  // Namespace of an element; empty when it has none.
  std::string NamespaceURI() const;
  // All text below the node, concatenated (UTF-8).
  std::string Text() const;
  // Content of a text, CDATA, comment or processing-instruction node; empty for elements.
  std::string NodeValue() const;

  TXmlNode FirstChild() const;
  TXmlNode NextSibling() const;
  TXmlNode Parent() const;
  std::vector<TXmlNode> ChildElements() const;

  // Namespace declarations of an element ("xmlns", "xmlns:p") followed by its attributes.
  std::vector<TXmlAttribute> Attributes() const;
  // Value of one attribute by qualified name (declarations included), or nothing.
  std::optional<std::string> Attribute(std::string_view name) const;
  // Value of the attribute named localName in namespaceURI, whatever its prefix, or nothing.
  std::optional<std::string> AttributeNS(std::string_view namespaceURI,
                                         std::string_view localName) const;

  // Appends child as the last child of this element or document node and takes it over;
  // namespace declarations on the child's subtree that repeat one already in scope are
  // dropped. Answers the appended node, or an empty handle (child freed) when this is not
  // an element or document, the child comes from another document, or a document would
  // gain a second root element.
  TXmlNode AppendChild(TXmlNodePtr child) const;
  // Unlinks child from this node and frees it. False when child is not a child of this.
  bool RemoveChild(TXmlNode child) const;
  // Sets an attribute of an element. "xmlns" and "xmlns:p" declare (or redeclare) a
  // namespace; "p:name" uses the namespace bound to p in scope ("xml" always is) and is
  // kept as a plain qualified name when p is unbound. value must be UTF-8; characters that
  // XML 1.0 cannot hold become U+FFFD. False when this is not an element or the text is
  // not UTF-8.
  bool SetAttribute(std::string_view name, std::string_view value) const;
  // Removes the attribute of this element whose qualified name (as Attributes() gives
  // it) is `name`; false when there is none.
  bool RemoveAttribute(std::string_view name) const;
  // Removes the attribute of this element named localName in namespaceURI, whatever prefix
  // it is written with; false when there is none.
  bool RemoveAttributeNS(std::string_view namespaceURI, std::string_view localName) const;
  // Whether this element has an attribute in namespaceURI (declarations do not count).
  bool HasAttributeInNamespace(std::string_view namespaceURI) const;
  // Replaces the children of an element by one text node (none for an empty text); same
  // text rules and answer as SetAttribute.
  bool SetText(std::string_view text) const;

 private:
  _xmlNode* FNode = nullptr;
};

// One XML document. Owns its libxml2 tree; movable, not copyable.
class TXmlDocument {
 public:
  // An empty document (no children). Valid() is false when libxml2 could not allocate it.
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(TXmlDocument&&) noexcept;
  TXmlDocument& operator=(TXmlDocument&&) noexcept;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  bool Valid() const;
  // The document node: parent of the root element and of top-level instructions.
  TXmlNode DocumentNode() const;
  TXmlNode DocumentElement() const;

  // Replaces the content by the parsed UTF-8 text (an encoding declaration is ignored).
  // Never touches the network, loads no DTD and no external entity, and substitutes no
  // entity; a document with a DOCTYPE is refused. On failure (ill-formed, DOCTYPE, longer
  // than maxBytes) the document is left empty and the answer is false. All handles into
  // the previous content become invalid either way.
  bool Parse(std::string_view utf8, size_t maxBytes = kXmlMaxInputBytes);

  // Gives elements and attributes written with a prefix that no declaration binds (which
  // libxml2 keeps as plain names such as "xmp:ModifyDate") the namespace that bindings name
  // for that prefix, declared once on the root element. Other prefixes stay unbound.
  // Answers how many names were bound.
  size_t BindUndeclaredPrefixes(const std::vector<std::pair<std::string, std::string>>& bindings);

  // A new element "prefix:local" (or "local") in namespaceURI, carrying its own
  // declaration of the prefix so it is well formed on its own. Null when the name is not a
  // valid qualified name or namespaceURI is empty while a prefix is given.
  TXmlNodePtr CreateElement(std::string_view qualifiedName, std::string_view namespaceURI) const;
  // A new processing instruction. Null when target is not a valid name or data holds "?>".
  TXmlNodePtr CreateProcessingInstruction(std::string_view target, std::string_view data) const;

  // Prefix-to-namespace bindings used by the XPath queries below.
  void SetSelectionNamespaces(std::vector<std::pair<std::string, std::string>> bindings);
  // Nodes selected by an XPath 1.0 expression, in document order, evaluated at context
  // (the document node when empty). Empty when the expression is invalid or selects no
  // node set.
  std::vector<TXmlNode> SelectNodes(std::string_view xpath, TXmlNode context = {}) const;
  // The first of SelectNodes, or an empty handle.
  TXmlNode SelectSingleNode(std::string_view xpath, TXmlNode context = {}) const;

  // The document as indented UTF-8 text without XML declaration. False (out cleared) when
  // the document has no content or libxml2 fails to write it.
  bool Serialize(std::string& out) const;

 private:
  struct TDocDeleter {
    void operator()(_xmlDoc* doc) const;
  };
  std::unique_ptr<_xmlDoc, TDocDeleter> FDoc;
  std::vector<std::pair<std::string, std::string>> FNamespaces;
};

}  // namespace tessaly
