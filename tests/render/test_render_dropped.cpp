// Content the renderer cannot draw is never dropped in silence: tessaly-cli render names
// each thing left out on standard error and exits with 1, as its help promises; a font
// drawn with a substitute chosen through its /ToUnicode characters is said, exit 0.
#include <gtest/gtest.h>

#include <string>

#include "RenderFixtures.h"
#include "TestSupport.h"

namespace tessaly_test {
namespace {

TEST(RenderDropped, ContentLeftOutIsNamedAndExitsWithOne) {
  struct TCase {
    const char* Name;
    OnePage Page;
    const char* Said;  // what standard error must hold; empty: nothing at all
    int Exit = 1;      // 1: drawn in part; 0: drawn, with a note when something is said
  };
  OnePage drawable;
  drawable.Content = "0 0 1 rg 10 10 50 50 re f";
  OnePage noDescendant;
  noDescendant.Content = "BT /F1 20 Tf 10 30 Td <00410042> Tj ET";
  noDescendant.Resources = "<< /Font << /F1 5 0 R >> >>";
  noDescendant.Objects = {
      "<< /Type /Font /Subtype /Type0 /BaseFont /Broken /Encoding /Identity-H >>"};
  OnePage missingFont;
  missingFont.Content = "BT /F9 20 Tf 10 30 Td (lost) Tj ET";
  OnePage badImage;
  badImage.Content = "q 50 0 0 50 10 10 cm /Im1 Do Q";
  badImage.Resources = "<< /XObject << /Im1 5 0 R >> >>";
  badImage.Objects = {
      "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /DCTDecode /Length 9 >>\nstream\nnot jpeg!\nendstream"};
  OnePage substituted;
  substituted.Content = "BT /F1 20 Tf 10 30 Td <00010002> Tj ET";
  substituted.Resources = "<< /Font << /F1 5 0 R >> >>";
  const std::string cmap = "1 beginbfrange <0001> <0002> <0041> endbfrange";
  substituted.Objects = {
      "<< /Type /Font /Subtype /Type0 /BaseFont /Unknown /Encoding /Identity-H /DescendantFonts [6 "
      "0 R] "
      "/ToUnicode 7 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Unknown /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering "
      "(Identity) /Supplement 0 >> >>",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"};
  const TCase cases[] = {
      {"everything drawn", drawable, "", 0},
      {"a font drawn with a substitute through /ToUnicode", substituted, "Fonts substituted: /F1 (",
       0},
      {"a composite font without a descendant", noDescendant,
       "text in font /F1 (the composite font has no descendant"},
      {"a font the resources do not hold", missingFont, "text shown with no font selected"},
      {"an image that cannot be decoded", badImage, "image (object 5): JPEG data"},
  };
  const auto dir = TempDir();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir / "in.pdf", OnePagePdf(c.Page));
    const auto result = RunCli("render " + ShellQuote((dir / "in.pdf").string()) + " -o " +
                               ShellQuote((dir / "out.png").string()) + " --quiet");
    EXPECT_EQ(result.ExitCode, c.Exit) << result.Output;
    if (std::string(c.Said).empty()) {
      EXPECT_EQ(result.Output, "");
      continue;
    }
    EXPECT_EQ(result.Output.find("drawn in part: Content not drawn: ") != std::string::npos,
              c.Exit == 1)
        << result.Output;
    EXPECT_NE(result.Output.find(c.Said), std::string::npos) << result.Output;
    // The page is still written, as far as it was drawn.
    EXPECT_TRUE(std::filesystem::exists(dir / "out.png"));
    std::filesystem::remove(dir / "out.png");
  }
}

}  // namespace
}  // namespace tessaly_test
