// The XMP packet object, the document-side keeper and the XML layer under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "metadata/DovudiPDFLibraryXMP.h"
#include "platform/XmlDom.h"

namespace tessaly {
namespace {

using namespace std::string_literals;

// The BOM bytes stand inside the begin attribute. Since the escaped quote follows \xBF directly,
// the hex escape ends there and takes in no later character.
const std::string kBegin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
// 1023 spaces plus the newline make 1024 bytes, so the padding can be compared as one block.
const std::string kPadding = std::string(1023, ' ') + "\n";
const std::string kEnd = "<?xpacket end=\"w\"?>\n";

// Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and so does not
// compile in a function that returns a string. After a failed save the caller goes on with
// whatever out then holds.
std::string Save(const TDovudiPDFLibraryXMP& xmp) {
  std::string out;
  EXPECT_TRUE(xmp.SaveToString(out));
  return out;
}

// Parses a saved packet with the XMP prefixes bound.
TXmlDocument ParsePacket(const std::string& packet) {
  // The prefixes bound below belong to the queries, not to the packet. A property stored as
  // xap:ModifyDate is therefore found as xmp:ModifyDate when both prefixes name the same
  // namespace.
  TXmlDocument doc;
  EXPECT_TRUE(doc.Parse(packet)) << packet;
  doc.SetSelectionNamespaces({{"x", std::string(kXMPNamespaceX)},
                              {"rdf", std::string(kXMPNamespaceRDF)},
                              {"dc", std::string(kXMPNamespaceDC)},
                              {"xmp", std::string(kXMPNamespaceXMP)},
                              {"pdf", std::string(kXMPNamespacePDF)}});
  return doc;
}

// Names of the child elements of every rdf:Description, one string per description.
std::vector<std::string> Layout(const std::string& packet) {
  TXmlDocument doc = ParsePacket(packet);
  std::vector<std::string> out;
  // The path starts at x:xmpmeta, so a packet with another root gives an empty vector. A
  // description that holds its properties only as attributes still counts, as an empty string.
  for (const TXmlNode& d : doc.SelectNodes("/x:xmpmeta/rdf:RDF/rdf:Description")) {
    std::string names;
    for (const TXmlNode& child : d.ChildElements())
      names += (names.empty() ? "" : " ") + child.Name();
    out.push_back(names);
  }
  return out;
}

// Answers "<absent>" when no node matches, which keeps a missing element apart from an element
// with empty text. Queries hand out no attributes, so callers that ask about one select the
// description that carries it, as in //rdf:Description[@pdf:Producer].
std::string ValueAt(const std::string& packet, const std::string& xpath) {
  TXmlDocument doc = ParsePacket(packet);
  TXmlNode node = doc.SelectSingleNode(xpath);
  return node ? node.Text() : "<absent>";
}

TEST(XMPPacket, FreshPacketBytes) {
  TDovudiPDFLibraryXMP xmp;
  ASSERT_FALSE(xmp.Error());
  // Nothing but the format: no empty property (an empty date is not even valid XMP).
  const std::string expected =
      kBegin +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "    <rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" rdf:about=\"\">\n"
      "      <dc:format>application/pdf</dc:format>\n"
      "    </rdf:Description>\n"
      "  </rdf:RDF>\n"
      "</x:xmpmeta>\n" +
      kPadding + kEnd;
  const std::string out = Save(xmp);
  EXPECT_EQ(out, expected);
  // The fixed parts, byte for byte: BOM inside the begin instruction, no declaration,
  // exactly 1024 bytes of padding right before the end instruction.
  EXPECT_EQ(out.substr(0, 21), "<?xpacket begin=\"\xEF\xBB\xBF\"");
  EXPECT_EQ(out.find("<?xml"), std::string::npos);
  const size_t end = out.rfind("<?xpacket end=");
  // Must stop the test if it fails: the offsets below subtract up to 1025 from an unsigned
  // position, which would wrap round for a smaller one.
  ASSERT_GT(end, 1025u);
  EXPECT_EQ(out.substr(end - 1024, 1024), kPadding);
  // The byte before the padding must be something other than a space, or the run of spaces would
  // be longer than the block just compared.
  EXPECT_NE(out[end - 1025], ' ');
}

// A packet with every mirrored property set once, in the order of the layout below.
void SetEveryProperty(TDovudiPDFLibraryXMP& xmp) {
  // The order of the calls fixes the starting layout: dc first, then xmp, then pdf, each namespace
  // getting its description when its first property is set. SetDCSubject is left out, so the
  // dc:subject case below adds a property instead of moving one. The short values differ from
  // those in the table, so each later call is a real change.
  xmp.SetAuthor(u"a");
  xmp.SetSubject(u"s");
  xmp.SetTitle(u"t");
  xmp.SetCreator(u"c");
  xmp.SetCreationDate(u"D:2001");
  xmp.SetModDate(u"D:2002");
  xmp.SetKeywords(u"k");
  xmp.SetProducer(u"p");
}

TEST(XMPPacket, UpdatedPropertyMovesToTheEndOfItsDescription) {
  using Setter = void (TDovudiPDFLibraryXMP::*)(std::u16string_view);
  // Each row sets one property again and gives the child names expected afterwards, one string per
  // description. For SetAuthor, "dc:format dc:creator dc:description dc:title" becomes "dc:format
  // dc:description dc:title dc:creator", while the xmp and pdf descriptions keep their order.
  const struct {
    Setter Set;
    std::u16string Value;
    std::vector<std::string> Layout;
    std::string XPath;
    std::string Text;
  } cases[] = {
      {&TDovudiPDFLibraryXMP::SetAuthor,
       u"Ann Example",
       {"dc:format dc:description dc:title dc:creator",
        "xmp:CreatorTool xmp:CreateDate xmp:ModifyDate", "pdf:Keywords pdf:Producer"},
       "//dc:creator/rdf:Seq/rdf:li",
       "Ann Example"},
      {&TDovudiPDFLibraryXMP::SetTitle,
       u"Grüße 中文",
       {"dc:format dc:creator dc:description dc:title",
        "xmp:CreatorTool xmp:CreateDate xmp:ModifyDate", "pdf:Keywords pdf:Producer"},
       "//dc:title/rdf:Alt/rdf:li[@xml:lang='x-default']",
       "Grüße 中文"},
      {&TDovudiPDFLibraryXMP::SetSubject,
       u"About",
       {"dc:format dc:creator dc:title dc:description",
        "xmp:CreatorTool xmp:CreateDate xmp:ModifyDate", "pdf:Keywords pdf:Producer"},
       "//dc:description/rdf:Alt/rdf:li[@xml:lang='x-default']",
       "About"},
      {&TDovudiPDFLibraryXMP::SetCreator,
       u"Writer",
       {"dc:format dc:creator dc:description dc:title",
        "xmp:CreateDate xmp:ModifyDate xmp:CreatorTool", "pdf:Keywords pdf:Producer"},
       "//xmp:CreatorTool",
       "Writer"},
      {&TDovudiPDFLibraryXMP::SetCreationDate,
       u"D:20210115173000+05'30'",
       {"dc:format dc:creator dc:description dc:title",
        "xmp:CreatorTool xmp:ModifyDate xmp:CreateDate", "pdf:Keywords pdf:Producer"},
       "//xmp:CreateDate",
       "2021-01-15T17:30:00+05:30"},
      {&TDovudiPDFLibraryXMP::SetModDate,
       u"D:20200101120000Z",
       {"dc:format dc:creator dc:description dc:title",
        "xmp:CreatorTool xmp:CreateDate xmp:ModifyDate", "pdf:Keywords pdf:Producer"},
       "//xmp:ModifyDate",
       "2020-01-01T12:00:00Z"},
      {&TDovudiPDFLibraryXMP::SetKeywords,
       u"a; b",
       {"dc:format dc:creator dc:description dc:title",
        "xmp:CreatorTool xmp:CreateDate xmp:ModifyDate", "pdf:Producer pdf:Keywords"},
       "//pdf:Keywords",
       "a; b"},
      {&TDovudiPDFLibraryXMP::SetDCSubject,
       u"one, two",
       {"dc:format dc:creator dc:description dc:title dc:subject",
        "xmp:CreatorTool xmp:CreateDate xmp:ModifyDate", "pdf:Keywords pdf:Producer"},
       "//dc:subject/rdf:Bag/rdf:li",
       "one, two"},
  };
  for (const auto& c : cases) {
    // A new packet for each row, because a move made by one row would change the starting order of
    // the next.
    TDovudiPDFLibraryXMP xmp;
    SetEveryProperty(xmp);
    (xmp.*c.Set)(c.Value);
    const std::string out = Save(xmp);
    EXPECT_EQ(Layout(out), c.Layout) << c.XPath;
    EXPECT_EQ(ValueAt(out, c.XPath), c.Text) << c.XPath;
  }
}

TEST(XMPPacket, SameValueIsNotWrittenAgainAndAnEmptyValueClears) {
  TDovudiPDFLibraryXMP xmp;
  xmp.SetTitle(u"T");
  xmp.SetAuthor(u"A");
  xmp.SetTitle(u"T");  // unchanged: stays before dc:creator
  // Had the second SetTitle(u"T") rewritten the element, the title would have moved to the end and
  // the layout would read "dc:format dc:creator dc:title".
  EXPECT_EQ(Layout(Save(xmp))[0], "dc:format dc:title dc:creator");
  xmp.SetKeywords(u"");  // a fresh packet holds no keywords: nothing to do, no description
  // Still only the dc description: clearing a property that is not there must not create an empty
  // pdf description.
  EXPECT_EQ(Layout(Save(xmp)).size(), 1u);

  // Every property clears the same way; the list ones lose their container too.
  using Setter = void (TDovudiPDFLibraryXMP::*)(std::u16string_view);
  const struct {
    Setter Set;
    std::u16string Value;
    std::string XPath;
  } cases[] = {
      {&TDovudiPDFLibraryXMP::SetTitle, u"T", "//dc:title"},
      {&TDovudiPDFLibraryXMP::SetAuthor, u"A", "//dc:creator"},
      {&TDovudiPDFLibraryXMP::SetSubject, u"S", "//dc:description"},
      {&TDovudiPDFLibraryXMP::SetDCSubject, u"s", "//dc:subject"},
      {&TDovudiPDFLibraryXMP::SetKeywords, u"K", "//pdf:Keywords"},
      {&TDovudiPDFLibraryXMP::SetCreator, u"C", "//xmp:CreatorTool"},
      {&TDovudiPDFLibraryXMP::SetProducer, u"P", "//pdf:Producer"},
      {&TDovudiPDFLibraryXMP::SetCreationDate, u"D:2020", "//xmp:CreateDate"},
      {&TDovudiPDFLibraryXMP::SetModDate, u"D:2020", "//xmp:ModifyDate"},
  };
  // One packet serves all rows, so each property has to be gone again before the next is set.
  for (const auto& c : cases) {
    (xmp.*c.Set)(c.Value);
    // Checked before clearing, so that a mistyped path cannot make the "<absent>" check below pass
    // by itself.
    EXPECT_NE(ValueAt(Save(xmp), c.XPath), "<absent>") << c.XPath;
    (xmp.*c.Set)(u"");
    EXPECT_EQ(ValueAt(Save(xmp), c.XPath), "<absent>") << c.XPath;
  }

  // The one string is split into two elements: "2b" gives part 2 and conformance b. They go into a
  // description of their own that declares the pdfaid namespace, since no earlier description
  // binds it.
  xmp.SetPDFAID(u"2b");
  const std::string out = Save(xmp);
  EXPECT_NE(out.find("<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                     "rdf:about=\"\">\n"
                     "      <pdfaid:part>2</pdfaid:part>\n"
                     "      <pdfaid:conformance>b</pdfaid:conformance>"),
            std::string::npos)
      << out;
}

TEST(XMPPacket, SetInfoPropertyAndKeyedAccess) {
  TDovudiPDFLibraryXMP xmp;
  // Keys are matched exactly and with their case: "Producer" and "dc:subject" are taken, while
  // "Trapped" and "title" answer false and change nothing, as the empty Title() below confirms.
  EXPECT_TRUE(xmp.SetInfoProperty("Producer", u"P"));
  EXPECT_TRUE(xmp.SetInfoProperty("dc:subject", u"S"));
  EXPECT_FALSE(xmp.SetInfoProperty("Trapped", u"True"));
  EXPECT_FALSE(xmp.SetInfoProperty("title", u"lower-case keys are not standard"));
  EXPECT_EQ(xmp.Producer(), u"P");
  EXPECT_EQ(xmp.DCSubject(), u"S");
  EXPECT_EQ(xmp.Title(), u"");

  // Returns 1 when the key is taken and 0 when it is not. The separator does not alter what is
  // read back: "x, y" returns whole although it contains the comma passed as separator.
  EXPECT_EQ(xmp.SetXMPInformation(u"dc:subject", u"x, y", u","), 1);
  EXPECT_EQ(xmp.GetXMPInformation(u"dc:subject", u""), u"x, y");
  EXPECT_EQ(xmp.SetXMPInformation(u"dc:title", u"x", u","), 0);
  // The refused call above must leave no trace, neither in its return value nor in what a later
  // read finds.
  EXPECT_EQ(xmp.GetXMPInformation(u"dc:title", u""), u"");
}

// A packet in another writer's style, with a case for each load rule: the author is in a Bag
// instead of a Seq, the subject has two items, and the producer is an attribute of its description
// instead of an element.
const std::string kStored = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Other Toolkit">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old Title</rdf:li></rdf:Alt></dc:title>
   <dc:creator><rdf:Bag><rdf:li>Bag Author</rdf:li></rdf:Bag></dc:creator>
   <dc:subject><rdf:Bag><rdf:li>first</rdf:li><rdf:li>second</rdf:li></rdf:Bag></dc:subject>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:pdf="http://ns.adobe.com/pdf/1.3/" pdf:Producer="Old Producer"/>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

TEST(XMPPacket, LoadReadsCreatorAndSubjectOnly) {
  TDovudiPDFLibraryXMP xmp;
  ASSERT_TRUE(xmp.LoadFromString(kStored));
  EXPECT_EQ(xmp.Author(), u"Bag Author");
  // Only the first of the two stored items is read.
  EXPECT_EQ(xmp.DCSubject(), u"first");
  // Title and producer are in the stored text, yet their getters stay empty: loading fills only
  // the author and the subject.
  EXPECT_EQ(xmp.Title(), u"");
  EXPECT_EQ(xmp.Producer(), u"");

  // A Seq item wins over a Bag item.
  TDovudiPDFLibraryXMP seq;
  std::string both = kStored;
  // A replacement of length 0 is an insertion, so the Seq lands after the Bag inside dc:creator.
  // That the Seq still wins shows that the kind of container decides, not the order in the
  // document.
  both.replace(both.find("</dc:creator>"), 0, "<rdf:Seq><rdf:li>Seq Author</rdf:li></rdf:Seq>");
  ASSERT_TRUE(seq.LoadFromString(both));
  EXPECT_EQ(seq.Author(), u"Seq Author");

  // Setting the title to empty clears the stored title (a loaded packet is never assumed
  // to agree with the empty cache); the author's Bag becomes a Seq; the shorthand Producer
  // attribute gives way to the element, so the packet never holds two producers.
  xmp.SetTitle(u"");
  // Works on the packet loaded from kStored, which has only the Bag; the text with both containers
  // went to the other object.
  xmp.SetAuthor(u"New Author");
  xmp.SetProducer(u"New Producer");
  const std::string out = Save(xmp);
  EXPECT_EQ(ValueAt(out, "//dc:title"), "<absent>");
  EXPECT_EQ(ValueAt(out, "//dc:creator/rdf:Seq/rdf:li"), "New Author");
  EXPECT_EQ(ValueAt(out, "//dc:creator/rdf:Bag"), "<absent>");
  EXPECT_EQ(ValueAt(out, "//rdf:Description/pdf:Producer"), "New Producer");
  EXPECT_EQ(ValueAt(out, "//rdf:Description[@pdf:Producer]"), "<absent>");
  // Searching backwards from position 0 can only match at 0, so this is a test that the output
  // starts with the text. The begin instruction comes out as it was stored, not in the form a
  // fresh packet gets.
  EXPECT_EQ(out.rfind("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta", 0), 0u);
  // An attribute of the root that the packet object does not manage has to survive the update.
  EXPECT_NE(out.find("x:xmptk=\"Other Toolkit\""), std::string::npos);
}

// A stored property is found by its namespace, whatever prefix or form the writer chose,
// and leaves exactly one element behind; a look-alike prefix bound elsewhere is not it.
TEST(XMPPacket, StoredPropertyIsReplacedInEveryFormAndPrefix) {
  const std::string tail = "</rdf:RDF></x:xmpmeta>";
  // Two prefixes for one and the same namespace; the rows below mix them to show that the prefix
  // does not decide a match.
  const std::string xap = "xmlns:xap='http://ns.adobe.com/xap/1.0/'";
  const std::string xmp = "xmlns:xmp='http://ns.adobe.com/xap/1.0/'";
  const struct {
    std::string Name;
    std::string RootDeclares;  // declarations on x:xmpmeta
    std::string Descriptions;
    // Stays at the stored number when a description already binds the XMP namespace or inherits it
    // from the root. The last row grows from 1 to 2, because its xmp prefix names another
    // namespace and the date needs a description of its own.
    size_t DescriptionCount;  // after the update
    std::string Kept;         // text that must survive, or empty
  } cases[] = {
      {"old prefix, attribute", "",
       "<rdf:Description rdf:about='' " + xap + " xap:ModifyDate='2001-01-01'/>", 1, ""},
      {"old prefix, element", "",
       "<rdf:Description rdf:about='' " + xap +
           "><xap:ModifyDate>2001</xap:ModifyDate>"
           "</rdf:Description>",
       1, ""},
      {"both prefixes, both forms, two descriptions", "",
       "<rdf:Description rdf:about='' " + xap +
           " xap:ModifyDate='2001'/>"
           "<rdf:Description rdf:about='' " +
           xmp +
           "><xmp:ModifyDate>2002</xmp:ModifyDate>"
           "</rdf:Description>",
       2, ""},
      {"namespace declared on the root only", xmp,
       "<rdf:Description rdf:about='' xmp:ModifyDate='2001'/>", 1, ""},
      {"customary prefix left undeclared", "",
       "<rdf:Description rdf:about='' " + xap +
           " xap:ModifyDate='2001'>"
           "<xmp:ModifyDate>2002</xmp:ModifyDate></rdf:Description>",
       1, ""},
      {"same prefix, another namespace", "",
       "<rdf:Description rdf:about='' xmlns:xmp='urn:not-xmp' xmp:ModifyDate='keep me'/>", 2,
       "keep me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stored =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/' " + c.RootDeclares +
        "><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" + c.Descriptions +
        tail;
    TDovudiPDFLibraryXMP packet;
    ASSERT_TRUE(packet.LoadFromString(stored));
    packet.SetModDate(u"D:20210203040506+01'00'");
    const std::string out = Save(packet);
    TXmlDocument doc = ParsePacket(out);
    EXPECT_EQ(doc.SelectNodes("//rdf:Description").size(), c.DescriptionCount) << out;
    // Counts by namespace, so an xap:ModifyDate element left beside the new one would make this 2.
    EXPECT_EQ(doc.SelectNodes("//rdf:Description/xmp:ModifyDate").size(), 1u) << out;
    // The attribute form has to go too, or the packet would state two dates.
    EXPECT_EQ(doc.SelectNodes("//rdf:Description[@xmp:ModifyDate]").size(), 0u) << out;
    EXPECT_EQ(ValueAt(out, "//xmp:ModifyDate"), "2021-02-03T04:05:06+01:00");
    if (!c.Kept.empty()) {
      EXPECT_NE(out.find(c.Kept), std::string::npos) << out;
    }
  }
}

// Every description of a packet names the same resource: a new one takes the rdf:about of
// those already there.
TEST(XMPPacket, NewDescriptionSharesTheStoredAbout) {
  // Its only description binds dc but not pdf, so setting the producer has to add a second one.
  const std::string stored =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='uuid:1234' xmlns:dc='http://purl.org/dc/elements/1.1/'/>"
      "</rdf:RDF></x:xmpmeta>";
  TDovudiPDFLibraryXMP xmp;
  ASSERT_TRUE(xmp.LoadFromString(stored));
  xmp.SetProducer(u"P");
  TXmlDocument doc = ParsePacket(Save(xmp));
  const auto descriptions = doc.SelectNodes("//rdf:Description");
  // Without the exact count the loop below could pass on the stored description alone.
  ASSERT_EQ(descriptions.size(), 2u);
  for (const TXmlNode& d : descriptions)
    EXPECT_EQ(d.AttributeNS(kXMPNamespaceRDF, "about").value_or("<none>"), "uuid:1234");
}

TEST(XMPDate, PartialAndFullDates) {
  // Parts are read from left to right and the result ends before the first that does not fit: in
  // D:20200230250000Z hour 25 fails, which leaves 2020-02-30 and drops the zone as well. The day
  // is not checked against its month. An hour without minutes gets ":00", so D:2020050713 gives
  // 13:00. Without a four-digit year the answer is empty.
  const struct {
    std::u16string In;
    std::u16string Out;
  } cases[] = {
      {u"D:2020", u"2020"},
      {u"D:202005", u"2020-05"},
      {u"D:20200507", u"2020-05-07"},
      {u"D:2020050713", u"2020-05-07T13:00"},
      {u"D:202005071345", u"2020-05-07T13:45"},
      {u"D:20200507134510", u"2020-05-07T13:45:10"},
      {u"D:20210115070000-05'00'", u"2021-01-15T07:00:00-05:00"},
      {u"D:20210115173000+05'30'", u"2021-01-15T17:30:00+05:30"},
      {u"D:20210115173000+05'30", u"2021-01-15T17:30:00+05:30"},
      {u"D:20210115173000+0530", u"2021-01-15T17:30:00+05:30"},
      {u"D:20210115173000+05", u"2021-01-15T17:30:00+05:00"},
      {u"D:20200101120000Z", u"2020-01-01T12:00:00Z"},
      {u"D:20200101120000Z00'00'", u"2020-01-01T12:00:00Z"},
      {u"D:2020+01'00'", u"2020"},                           // a zone needs a time
      {u"D:202013", u"2020"},                                // no month 13: the year alone
      {u"D:20200230250000Z", u"2020-02-30"},                 // no hour 25
      {u"D:20200101120000+25'00'", u"2020-01-01T12:00:00"},  // a zone that does not read
      {u"20200507", u"2020-05-07"},                          // without the optional D:
      {u"2020-05-07T13:45:10Z", u"2020-05-07T13:45:10Z"},    // already XMP
      {u"D:20", u""},
      {u"D:", u""},
      {u"yesterday", u""},
      {u"", u""},
  };
  // Both sides are turned into UTF-8 so that a failure prints readable text.
  for (const auto& c : cases)
    EXPECT_EQ(WideToUTF8(XMPDateFromPDFDate(c.In)), WideToUTF8(c.Out)) << WideToUTF8(c.In);
}

TEST(XMPPacket, LastMatchingDescriptionWinsAndOthersAreLeftAlone) {
  // Both descriptions bind the Dublin Core namespace, the second under the prefix "other", so both
  // could take the new title.
  const std::string stored =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>a</dc:format>"
      "</rdf:Description>"
      "<rdf:Description xmlns:other='http://purl.org/dc/elements/1.1/'><other:format>b"
      "</other:format></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  TDovudiPDFLibraryXMP xmp;
  ASSERT_TRUE(xmp.LoadFromString(stored));
  xmp.SetTitle(u"T");
  const std::string out = Save(xmp);
  // The title joins the last description and is named dc:title there, although that description's
  // own prefix for the namespace is "other". Neither stored dc:format is merged or renamed.
  EXPECT_EQ(Layout(out), (std::vector<std::string>{"dc:format", "other:format dc:title"}));
  EXPECT_EQ(out.find("<?xpacket end="), std::string::npos);  // nothing to pad before
  EXPECT_EQ(out.find(' ' + kPadding), std::string::npos);
}

// Older packets have rdf:RDF as their root, or the x:xapmeta wrapper; they are XMP all the
// same and take the new values. A document without rdf:RDF is not, and is kept.
TEST(XMPPacket, PacketsWithoutXmpmetaAreUpdatedWhenTheyHoldRdf) {
  const std::string rdf = "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
  const std::string description =
      "<rdf:Description about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description>";
  // The last row does contain an rdf:RDF, but below a root with another name, and its title comes
  // out as it was stored.
  const struct {
    std::string Stored;
    bool Updated;
  } cases[] = {
      {"<rdf:RDF " + rdf + ">" + description + "</rdf:RDF>", true},
      {"<x:xapmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " + rdf + ">" + description +
           "</rdf:RDF></x:xapmeta>",
       true},
      {"<other " + rdf + "><rdf:RDF>" + description + "</rdf:RDF></other>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    TDovudiPDFLibraryXMP xmp;
    // Loading succeeds for the last row too: being well-formed is enough here, and whether updates
    // reach the text shows only on saving.
    ASSERT_TRUE(xmp.LoadFromString(c.Stored));
    xmp.SetTitle(u"New");
    // The getter gives back the value just set even where the saved text keeps the old one, so it
    // says nothing about what will be written.
    EXPECT_EQ(xmp.Title(), u"New");
    const std::string out = Save(xmp);
    EXPECT_EQ(out.find("New") != std::string::npos, c.Updated) << out;
    // The mirror of the check above: each output holds exactly one of the two titles, so an update
    // that added a second title next to the first would fail.
    EXPECT_EQ(out.find("Old") != std::string::npos, !c.Updated) << out;
    TXmlDocument doc = ParsePacket(out);
    EXPECT_EQ(doc.SelectNodes("//dc:title").size(), 1u) << out;
  }
}

TEST(XMPPacket, UnparseableSourceAnswersFalseAndCannotBeSaved) {
  // The first three are not well-formed. The last two are, so there it is the DOCTYPE, with an
  // inner entity or an outside reference, that gets them refused.
  const std::string bad[] = {
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>",  // truncated
      "not xml at all",
      "<a></b>",
      "<!DOCTYPE x [<!ENTITY e 'boom'>]><x:xmpmeta xmlns:x='adobe:ns:meta/'>&e;</x:xmpmeta>",
      "<!DOCTYPE x SYSTEM 'file:///etc/passwd'><x:xmpmeta xmlns:x='adobe:ns:meta/'/>",
  };
  for (const std::string& source : bad) {
    TDovudiPDFLibraryXMP xmp;
    EXPECT_FALSE(xmp.LoadFromString(source)) << source;
    // A setter called after the failed load must not turn the object back into a packet that can
    // be saved.
    xmp.SetTitle(u"T");
    // Filled beforehand so that the check for "" proves that a failed save empties the string,
    // rather than leaving it as it was.
    std::string out = "unchanged?";
    EXPECT_FALSE(xmp.SaveToString(out)) << source;
    EXPECT_EQ(out, "");
  }
  // An empty source keeps the fresh packet.
  TDovudiPDFLibraryXMP empty;
  EXPECT_TRUE(empty.LoadFromString(""));
  EXPECT_EQ(Layout(Save(empty)), (std::vector<std::string>{"dc:format"}));
}

TEST(XMPPacket, SavedPacketLoadsBackAndSavesIdentically) {
  TDovudiPDFLibraryXMP xmp;
  // Covers text outside ASCII, the characters XML has to escape, and U+1F600, which takes two
  // units in UTF-16 and four bytes in UTF-8.
  xmp.SetAuthor(u"Ζωή & <Ünïcode> \U0001F600");
  xmp.SetDCSubject(u"tag \"quoted\"");
  // The literal is split after \x01 because the c of "char" is itself a hex digit and would be
  // read as part of the escape.
  xmp.SetTitle(
      u"ctrl\x01"
      u"char");  // not representable in XML 1.0
  const std::string first = Save(xmp);
  // The control character is saved as U+FFFD, whose UTF-8 bytes are EF BF BD. This literal is
  // split before "char" for the same reason as the one above.
  EXPECT_NE(first.find("ctrl\xEF\xBF\xBD"
                       "char"),
            std::string::npos);

  TDovudiPDFLibraryXMP again;
  ASSERT_TRUE(again.LoadFromString("\xEF\xBB\xBF" + first));  // a stream may carry a BOM
  EXPECT_EQ(again.Author(), u"Ζωή & <Ünïcode> \U0001F600");
  EXPECT_EQ(again.DCSubject(), u"tag \"quoted\"");
  // Equal byte for byte: loading and saving without a change adds no second padding and shifts no
  // indentation. The title is compared here as well, although loading does not read it into its
  // getter.
  EXPECT_EQ(Save(again), first);
}

TEST(XMPPacket, OutputIsWellFormedForXmllint) {
  // GTEST_SKIP returns from the test, so nothing below runs on a machine without the tool.
  if (!tessaly_test::HaveTool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  TDovudiPDFLibraryXMP xmp;
  xmp.SetTitle(u"Grüße & <more>");
  xmp.SetAuthor(u"中文");
  xmp.SetDCSubject(u"s");
  xmp.SetModDate(u"D:20210115130000+01'00'");
  const auto path = tessaly_test::TempDir() / "packet.xml";
  tessaly_test::WriteFile(path, Save(xmp));
  // An independent parser judges the output here, where the other tests read it back through the
  // project's own XML layer. With --noout it prints only its complaints, which are shown if the
  // check fails.
  const auto result =
      tessaly_test::RunCommand("xmllint --noout " + tessaly_test::ShellQuote(path.string()));
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
}

// ---------------------------------------------------------------------------------------
// The keeper against a stand-in document

class FakeDocument : public TPDFMetadataHost {
 public:
  std::string Stream;
  bool Refuses = false;  // as a document without a catalog
  // Counts the calls to GetMetadata, by which the tests prove that the keeper reads late and not
  // again.
  int Reads = 0;
  int Stores = 0;
  std::string GetMetadata() override {
    ++Reads;
    return Stream;
  }
  bool StoreMetadataStream(std::string_view xmp) override {
    // Returns before the counter and the stream are touched, so both keep showing the state before
    // the refused store.
    if (Refuses) return false;
    ++Stores;
    Stream.assign(xmp);
    return true;
  }
};

TEST(XMPKeeper, CreatesLazilyAndWritesBackBeforeSave) {
  FakeDocument doc;
  TPDFMetadataKeeper keeper;
  EXPECT_FALSE(keeper.HasPacket());
  // Syncing must not itself create a packet; the count of 0 reads below shows that the document
  // was not even asked.
  EXPECT_FALSE(keeper.SyncBeforeSave(doc));  // no packet: the stream is written as loaded
  EXPECT_EQ(doc.Reads, 0);

  keeper.ForwardInfo(doc, "Custom", u"ignored");  // creates the packet all the same
  EXPECT_TRUE(keeper.HasPacket());
  keeper.ForwardInfo(doc, "Author", u"Ann");
  EXPECT_EQ(keeper.SetXMPInformation(doc, u"dc:subject", u"k", u","), 1);
  // Three calls have used the packet by now, but only the first, the one with the unknown key, had
  // to read the stream.
  EXPECT_EQ(doc.Reads, 1);

  EXPECT_TRUE(keeper.SyncBeforeSave(doc));
  EXPECT_EQ(doc.Stores, 1);
  EXPECT_EQ(ValueAt(doc.Stream, "//dc:creator/rdf:Seq/rdf:li"), "Ann");
  EXPECT_EQ(doc.Stream.find("ignored"), std::string::npos);
  // The packet object was replaced by one loaded from the written text.
  EXPECT_EQ(keeper.Packet(doc).Author(), u"Ann");
  EXPECT_EQ(keeper.GetXMPInformation(doc, u"dc:subject", u""), u"k");
  // Still 1: after the sync the packet came from the text just written, not from asking the
  // document again.
  EXPECT_EQ(doc.Reads, 1);
}

TEST(XMPKeeper, StoredStreamIsKeptWhenThePacketCannotBeUsed) {
  const std::string garbage = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>broken";
  FakeDocument doc;
  doc.Stream = garbage;
  TPDFMetadataKeeper keeper;
  // The stored text does not parse, so the packet made here cannot be saved. The sync then answers
  // false and never reaches the store, which keeps the document's own bytes.
  keeper.ForwardInfo(doc, "Title", u"T");
  EXPECT_FALSE(keeper.SyncBeforeSave(doc));
  EXPECT_EQ(doc.Stream, garbage);
  EXPECT_EQ(doc.Stores, 0);

  FakeDocument refusing;
  refusing.Refuses = true;
  // Here the stream parses and the author really changes; it is the document that refuses the new
  // text, and again its stream must stay as it was.
  refusing.Stream = kStored;
  TPDFMetadataKeeper other;
  other.ForwardInfo(refusing, "Author", u"Changed");
  EXPECT_FALSE(other.SyncBeforeSave(refusing));
  EXPECT_EQ(refusing.Stream, kStored);
}

TEST(XMPKeeper, SetMetadataStoresAndReloads) {
  FakeDocument doc;
  TPDFMetadataKeeper keeper;
  EXPECT_TRUE(keeper.SetMetadata(doc, kStored));
  EXPECT_EQ(doc.Stream, kStored);
  EXPECT_EQ(keeper.Packet(doc).Author(), u"Bag Author");
  // The new packet is loaded from the text passed in, so the document is written to but not read.
  EXPECT_EQ(doc.Reads, 0);

  doc.Refuses = true;
  EXPECT_FALSE(keeper.SetMetadata(doc, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"));
  EXPECT_EQ(doc.Stream, kStored);
  EXPECT_EQ(keeper.Packet(doc).Author(), u"");  // the packet object is replaced regardless
}

TEST(XMPKeeper, DecodeMetadataText) {
  // The s suffix keeps the zero bytes: a plain literal turned into std::string would end at the
  // first of them. Omega, U+03A9, is A9 03 here and 03 A9 in the big-endian text below.
  const std::string le = "\xFF\xFE<\0?\0x\0p\0a\0c\0k\0e\0t\0 \0\xA9\x03"s;
  const std::string be = "\xFE\xFF\0<\0?\0x\0p\0a\0c\0k\0e\0t\0 \x03\xA9"s;
  // The byte order mark selects the decoding, and data without one gives empty text. The UTF-8
  // mark is dropped from the result, while the UTF-16 one remains as U+FEFF.
  const struct {
    std::string Data;
    std::u16string Text;
  } cases[] = {
      {"\xEF\xBB\xBF<?xpacket \xCE\xA9", u"<?xpacket Ω"},
      {le, u"\uFEFF<?xpacket Ω"},
      {be, u"\uFEFF<?xpacket Ω"},
      {"<x:xmpmeta/>", u""},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeMetadataText(c.Data), c.Text);
}

// ---------------------------------------------------------------------------------------
// The XML layer

TEST(XmlDom, NamespacesAttributesAndSelection) {
  TXmlDocument doc;
  TXmlNode root = doc.DocumentNode().AppendChild(doc.CreateElement("a:root", "urn:a"));
  ASSERT_TRUE(root);
  EXPECT_FALSE(doc.DocumentNode().AppendChild(doc.CreateElement("second", "")));  // one root
  TXmlNodePtr child = doc.CreateElement("a:child", "urn:a");
  // A temporary node over the raw pointer sets the attribute while child still owns the element.
  // The move below hands that ownership to the tree, so from then on only the returned node is
  // used.
  TXmlNode(child.get()).SetAttribute("xmlns:b", "urn:b");
  TXmlNode c = root.AppendChild(std::move(child));
  TXmlNode leaf = c.AppendChild(doc.CreateElement("b:leaf", "urn:b"));
  leaf.SetText("x < y");
  leaf.SetAttribute("xml:lang", "de");
  leaf.SetAttribute("plain", "1");
  // The namespace declaration is listed as an ordinary attribute. The one for the prefix a is not
  // listed, since the child inherits it from the root.
  EXPECT_EQ(c.Attributes(), (std::vector<TXmlAttribute>{{"xmlns:b", "urn:b"}}));
  EXPECT_EQ(leaf.Attributes(), (std::vector<TXmlAttribute>{{"xml:lang", "de"}, {"plain", "1"}}));

  std::string out;
  // The declaration of a was never set by hand; it comes from creating the root with a namespace.
  // It is written once, and "x < y" is escaped only in the output.
  ASSERT_TRUE(doc.Serialize(out));
  EXPECT_EQ(out,
            "<a:root xmlns:a=\"urn:a\">\n"
            "  <a:child xmlns:b=\"urn:b\">\n"
            "    <b:leaf xml:lang=\"de\" plain=\"1\">x &lt; y</b:leaf>\n"
            "  </a:child>\n"
            "</a:root>\n");

  // Selection uses its own prefixes, not the document's.
  doc.SetSelectionNamespaces({{"p", "urn:a"}, {"q", "urn:b"}});
  EXPECT_EQ(doc.SelectNodes("/p:root/p:child/q:leaf").size(), 1u);
  // With a context node the query is relative: q:leaf finds a child of c.
  EXPECT_EQ(doc.SelectSingleNode("q:leaf", c), leaf);
  EXPECT_TRUE(doc.SelectNodes("/a:root").empty());          // unbound prefix: an invalid query
  EXPECT_TRUE(doc.SelectNodes("//q:leaf/@plain").empty());  // attributes are not handed out
  EXPECT_TRUE(c.RemoveChild(leaf));
  // The leaf was the only child of c, so FirstChild() now gives an empty node, and removing that
  // has to answer false.
  EXPECT_FALSE(root.RemoveChild(c.FirstChild()));
  EXPECT_TRUE(doc.SelectNodes("//q:leaf").empty());
}

TEST(XmlDom, ParseIsBoundedAndLoadsNothingExternal) {
  TXmlDocument doc;
  EXPECT_TRUE(doc.Parse("<a>text</a>"));
  // The same text as above, 11 bytes long, now against a limit of 5.
  EXPECT_FALSE(doc.Parse("<a>text</a>", 5));  // above the caller's bound
  EXPECT_FALSE(doc.DocumentElement());        // a failed parse leaves the document empty
  std::string out;
  EXPECT_FALSE(doc.Serialize(out));
  // The file really exists and can be read, so the failed parse below cannot be put down to a
  // missing file.
  const std::string secret = (tessaly_test::TempDir() / "secret.txt").string();
  tessaly_test::WriteFile(secret, "SECRET");
  EXPECT_FALSE(doc.Parse("<!DOCTYPE a [<!ENTITY s SYSTEM 'file://" + secret + "'>]><a>&s;</a>"));
  // Encoding declarations are ignored: the text is UTF-8.
  ASSERT_TRUE(doc.Parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xBC</a>"));
  // C3 BC is one character in UTF-8. Had the declared ISO-8859-1 been followed, the two bytes
  // would have become two characters and four bytes of output.
  EXPECT_EQ(doc.DocumentElement().Text(), "\xC3\xBC");
}

}  // namespace
TEST(XMPPacket, NamespacesDeclaredAboveTheDescriptionsStayInStepAcrossSaves) {
  // Common writers declare every namespace on x:xmpmeta and write properties as
  // attributes; each save must update them in place, not add a description.
  std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
      "xmlns:xmp='http://ns.adobe.com/xap/1.0/'><rdf:RDF>"
      "<rdf:Description rdf:about='' xmp:CreatorTool='Tool' xmp:ModifyDate='2020-01-01T00:00:00Z'/>"
      "</rdf:RDF></x:xmpmeta>";
  // Each round loads the previous round's output into a new object. The first has to replace the
  // attribute with an element, and the second has to find that element through the namespace
  // declared on the root. The dates are already in XMP form and pass through unchanged.
  for (const char16_t* date : {u"2021-01-01T00:00:00Z", u"2022-01-01T00:00:00Z"}) {
    TDovudiPDFLibraryXMP xmp;
    ASSERT_TRUE(xmp.LoadFromString(packet));
    xmp.SetModDate(date);
    packet = Save(xmp);
  }
  TXmlDocument doc = ParsePacket(packet);
  // A description added on each save would make this 3 after the two rounds.
  EXPECT_EQ(doc.SelectNodes("//rdf:Description").size(), 1u);
  EXPECT_EQ(doc.SelectNodes("//xmp:ModifyDate").size(), 1u);
  EXPECT_EQ(ValueAt(packet, "//xmp:ModifyDate"), "2022-01-01T00:00:00Z");
  EXPECT_EQ(ValueAt(packet, "//rdf:Description[@xmp:ModifyDate]"), "<absent>");
}

}  // namespace tessaly
