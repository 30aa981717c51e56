// Telling a signed document: a signature field whose value carries the signed byte ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibrarySignedFields.h"

namespace tessaly {
namespace {

// Catalog 1 with `form` as its /AcroForm, one page, then `fields` as objects 4, 5, ...
std::string FormFile(const std::string& form, const std::vector<std::string>& fields) {
  // The form text is pasted into the catalog as it stands, so it brings its own /AcroForm key, and
  // an empty string gives a catalog without a form.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R " + form + " >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  // Order fixes the object numbers: three bodies come first, so fields[0] is 4 0 R and fields[2]
  // is 6 0 R. The cases write these references out by hand, so another body placed before the
  // fields would shift them all.
  bodies.insert(bodies.end(), fields.begin(), fields.end());
  return tessaly_test::BuildPdf(bodies);
}

// A true result takes both /FT /Sig, on the field or inherited through its parent, and a /V with
// /ByteRange, written inline or referenced. The false cases each lack one of these; in the loop
// case objects 4 and 5 are each other's kids, so the walk must also end.
TEST(SignedFields, ASignatureFieldWithByteRangesMakesTheDocumentSigned) {
  const std::string signature = "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>";
  struct Case {
    const char* Name;
    std::string Form;
    // Not every entry is a field: object 5 can be the signature value, and object 6 the form
    // dictionary itself.
    std::vector<std::string> Fields;
    bool Signed;
  };
  for (const Case& c : {
           Case{"no form", "", {}, false},
           Case{"signed field",
                "/AcroForm << /Fields [4 0 R] >>",
                {"<< /FT /Sig /V 5 0 R >>", signature},
                true},
           Case{"type inherited from the parent",
                "/AcroForm 6 0 R",
                {"<< /FT /Sig /Kids [5 0 R] >>", "<< /Parent 4 0 R /V " + signature + " >>",
                 "<< /Fields [4 0 R] >>"},
                true},
           Case{
               "kid naming another type",
               "/AcroForm << /Fields [4 0 R] >>",
               {"<< /FT /Sig /Kids [5 0 R] >>", "<< /Parent 4 0 R /FT /Tx /V " + signature + " >>"},
               false},
           Case{"signature field not signed",
                "/AcroForm << /Fields [4 0 R] >>",
                {"<< /FT /Sig /T (Empty) >>"},
                false},
           Case{"value without byte ranges",
                "/AcroForm << /Fields [4 0 R] >>",
                {"<< /FT /Sig /V << /Type /Sig /Contents <00> >> >>"},
                false},
           Case{"text field",
                "/AcroForm << /Fields [4 0 R] >>",
                {"<< /FT /Tx /V " + signature + " >>"},
                false},
           Case{"kids in a loop",
                "/AcroForm << /Fields [4 0 R] >>",
                {"<< /Kids [5 0 R] >>", "<< /Kids [4 0 R] >>"},
                false},
       }) {
    TPDFDocument doc;
    ASSERT_EQ(doc.LoadFromString(FormFile(c.Form, c.Fields), u""), lrOkay) << c.Name;
    EXPECT_EQ(HasSignedField(doc), c.Signed) << c.Name;
  }
}

// The walk stops after the nodes the limits allow.
TEST(SignedFields, TheWalkIsBounded) {
  // The chain is 4 to 5 to 6, with the type on 5 and the byte ranges on 6, so nothing counts as
  // signed before the third node.
  const std::string file = FormFile("/AcroForm << /Fields [4 0 R] >>",
                                    {"<< /Kids [5 0 R] >>", "<< /FT /Sig /Kids [6 0 R] >>",
                                     "<< /V << /ByteRange [0 1 2 3] >> >>"});
  // Two nodes end the walk at object 5, giving false; three just reach object 6, giving true.
  // Testing both sides catches a limit that is off by one.
  for (int nodes : {2, 3}) {
    TPDFLimits limits;
    limits.MaxFormFieldNodes = nodes;
    TPDFDocument doc(limits);
    ASSERT_EQ(doc.LoadFromString(file, u""), lrOkay);
    EXPECT_EQ(HasSignedField(doc), nodes == 3) << nodes;
  }
}

}  // namespace
}  // namespace tessaly
