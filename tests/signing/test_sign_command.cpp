// tessaly-cli sign: a visible signature where it was asked for, judged on poppler's
// render; default field names; one message per failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SignOracle.h"
#include "SigningFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using signing_test::FixtureDir;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::WriteFile;

// Commands are handed over as one line of shell text, so a path goes through here first; a folder
// name with a space in it would otherwise split into two arguments.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Two pages of different sizes, so a signature on the wrong page or spot shows.
std::string TwoPages() {
  // The strings become objects 1, 2, 3 and 4 in the order given, and the references rely on that:
  // /Pages 2 0 R is the second string, and the kids are the third and fourth. A string added in
  // the middle means renumbering the references.
  return tessaly_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] >>",
  });
}

// A `width` x `height` pixel BMP, every pixel pure red, written by hand (24 bits,
// bottom-up rows; `width` a multiple of 4, so rows need no padding).
std::string RedBmp(uint32_t width = 4, uint32_t height = 2) {
  // BMP numbers are stored low byte first. char() keeps the low eight bits of each shifted value,
  // so 78, the file size of the default 4 x 2 image, comes out as 4E 00 00 00.
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string pixels;
  // Samples run blue, green, red, so red is 00 00 FF. The length 3 has to be given because the
  // literal begins with a NUL byte and would otherwise be taken as an empty string.
  for (uint32_t i = 0; i < width * height; ++i) pixels += std::string("\x00\x00\xff", 3);
  // The pixels start at byte 54, after 14 bytes of file header and 40 of image header, and
  // RedBlueBmp counts on that offset. The positive height is what makes the rows bottom-up. For 4
  // x 2 pixels there are 24 pixel bytes and 78 bytes in the file.
  return "BM" + le32(uint32_t(54 + pixels.size())) + le32(0) + le32(54) + le32(40) + le32(width) +
         le32(height) + le16(1) + le16(24) + le32(0) + le32(uint32_t(pixels.size())) + le32(2835) +
         le32(2835) + le32(0) + le32(0) + pixels;
}

// The colour of pixel (x, y) of a PPM that pdftoppm rendered; -1 components when absent.
struct Rgb {
  // The -1 defaults make an absent pixel fail whichever colour is expected: R is not above 200,
  // and the sum is -3 rather than 765.
  int R = -1, G = -1, B = -1;
};
// Reads the picture as raw bytes and computes where the pixel's three samples lie; x counts from
// the left and y from the top, both from 0. An unreadable header, a point past the right or bottom
// edge, or a file that ends too early gives the default Rgb.
Rgb PixelAt(const fs::path& ppm, int x, int y) {
  const std::string bytes = ReadFile(ppm);
  // "P6\nW H\n255\n" then the samples.
  int width = 0, height = 0, maxValue = 0, consumed = 0;
  // %n stores how many characters were read and is not counted in the return value, so 3 means
  // that width, height and maximum were all found. For a 400 x 300 page the header runs to the end
  // of 255 and consumed is 14.
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3)
    return {};
  // One whitespace byte separates the header from the samples, hence the + 1. With consumed = 14
  // and width 400, pixel (200, 200) starts at 14 + 1 + 3 * (200 * 400 + 200) = 240615.
  const size_t start = size_t(consumed) + 1 + size_t(3 * (y * width + x));
  // Without the width test, an x past the right edge would quietly read a pixel of the next row.
  if (x >= width || y >= height || start + 3 > bytes.size()) return {};
  // Plain char may be signed, and a full sample of 255 would then turn into -1, the mark of an
  // absent pixel; the casts keep it 255.
  return {static_cast<unsigned char>(bytes[start]), static_cast<unsigned char>(bytes[start + 1]),
          static_cast<unsigned char>(bytes[start + 2])};
}

// Signs page 2 of a plain, an AES-256 and an RC4 copy of the same document with a red image, then
// renders the result and looks at single pixels. pdfsig and qpdf judge the file before that, so a
// wrong pixel on its own points to the drawing and not to a broken file.
TEST(SignCommand, VisibleSignatureIsDrawnOnThePageAndPlaceAsked) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  if (!tessaly_test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "plain.pdf", TwoPages());
  WriteFile(dir / "red.bmp", RedBmp());
  // The appearance and its image are encrypted with their objects' keys in encrypted files.
  struct Source {
    // Becomes part of the file names and the prefix of the rendered pages, so it must differ from
    // case to case and suit a file name.
    const char* Name;
    const char* Encrypt;  // qpdf arguments, empty for the plain file
  };
  for (const Source& source :
       {Source{"plain", ""}, Source{"aes256", "--encrypt u o 256 --"},
        Source{"rc4", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --"}}) {
    SCOPED_TRACE(source.Name);
    const fs::path in = dir / (std::string(source.Name) + "-in.pdf");
    const fs::path out = dir / (std::string(source.Name) + "-out.pdf");
    std::string password;
    if (*source.Encrypt) {
      // After --encrypt come the user password, the owner password and the key length; the closing
      // -- ends the encryption options so that the file names can follow. The signing run and the
      // tools below open the file with the user password u.
      ASSERT_EQ(RunCommand("qpdf " + std::string(source.Encrypt) + " " + Q(dir / "plain.pdf") +
                           " " + Q(in))
                    .ExitCode,
                0);
      password = "u";
    } else {
      fs::copy_file(dir / "plain.pdf", in);
    }
    const std::string pw = password.empty() ? "" : " --password " + password;
    // Page 2 is 400 x 300 points; the field's lower-left corner at (100, 50), 200 x 100.
    const auto run = RunCli("sign " + Q(in) + " -o " + Q(out) + " --pfx " +
                            Q(FixtureDir() / "signer.pfx") + " --pfx-password secret --image " +
                            Q(dir / "red.bmp") + " --page 2 --rect 100,50,200,100" + pw);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("signed"), std::string::npos);
    const signing_test::PdfsigVerdict v = signing_test::Pdfsig(out, password);
    EXPECT_EQ(v.Valid, 1) << v.Output;
    EXPECT_EQ(v.Total, 1);
    EXPECT_EQ(signing_test::QpdfCheck(out, password), 0);
    // pdftoppm appends the page number and suffix to this prefix, so the plain case yields
    // plain-1.ppm and plain-2.ppm.
    const fs::path pages = dir / source.Name;
    const std::string upw = password.empty() ? "" : " -upw " + password;
    // At 72 dpi one pixel is one point, so page coordinates serve as pixel coordinates once y is
    // turned over.
    ASSERT_EQ(RunCommand("pdftoppm -r 72" + upw + " " + Q(out) + " " + Q(pages)).ExitCode, 0);
    // Rows count from the top: the field spans y 150..250 and x 100..300 on page 2.
    struct Probe {
      const char* Page;
      int X, Y;
      bool Red;
    };
    // The red probes are the middle of the field and two points 5 pixels inside opposite corners;
    // the white ones on page 2 lie 5 pixels outside the left and right edges and 10 above the top.
    // (200, 692) on page 1 is where the middle would fall if the page number were ignored: 792 -
    // 100 = 692. The image is 2:1 like the field, so it can reach the corners undistorted.
    for (const Probe& p : {Probe{"-2.ppm", 200, 200, true}, Probe{"-2.ppm", 105, 155, true},
                           Probe{"-2.ppm", 295, 245, true}, Probe{"-2.ppm", 95, 200, false},
                           Probe{"-2.ppm", 200, 140, false}, Probe{"-2.ppm", 305, 200, false},
                           Probe{"-1.ppm", 200, 692, false}}) {
      const Rgb c = PixelAt(pages.string() + p.Page, p.X, p.Y);
      SCOPED_TRACE(std::string(p.Page) + " at " + std::to_string(p.X) + "," + std::to_string(p.Y));
      if (p.Red) {
        // Red is judged with some slack, while white below must be exact, so even a faint trace of
        // the field outside its place fails.
        EXPECT_GT(c.R, 200);
        EXPECT_LT(c.G, 60);
        EXPECT_LT(c.B, 60);
      } else {
        EXPECT_EQ(c.R + c.G + c.B, 3 * 255);
      }
    }
  }
}

// Signs twice without naming a field. The second run must find the first default name taken and
// move on to Signature2, and both signatures have to be valid afterwards.
TEST(SignCommand, WithoutAFieldNameTheFirstFreeDefaultNameIsTaken) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  const std::string pfx = " --pfx " + Q(FixtureDir() / "signer.pfx") + " --pfx-password secret";
  ASSERT_EQ(RunCli("sign " + Q(dir / "in.pdf") + " -o " + Q(dir / "a.pdf") + pfx).ExitCode, 0);
  const auto second = RunCli("sign " + Q(dir / "a.pdf") + " -o " + Q(dir / "b.pdf") + pfx +
                             " --subfilter detached");
  ASSERT_EQ(second.ExitCode, 0) << second.Output;
  // The quotation marks are part of the search, so a name such as Signature20 does not pass.
  EXPECT_NE(second.Output.find("\"Signature2\""), std::string::npos) << second.Output;
  const signing_test::PdfsigVerdict v = signing_test::Pdfsig(dir / "b.pdf");
  EXPECT_EQ(v.Signatures, 2);
  EXPECT_EQ(v.Valid, 2) << v.Output;
  // Standard input to standard output gives the same kind of file.
  const auto piped = RunCommand(std::string(TESSALY_CLI_PATH) + " sign - -o -" + pfx + " < " +
                                Q(dir / "in.pdf") + " > " + Q(dir / "piped.pdf"));
  // A lone - stands for standard input and, after -o, for standard output. The shell sends
  // standard output to piped.pdf, so a status line printed there would end up inside the document.
  ASSERT_EQ(piped.ExitCode, 0) << piped.Output;
  EXPECT_EQ(signing_test::Pdfsig(dir / "piped.pdf").Valid, 1);
}

// Exit code 2 stands for arguments refused as such (no --pfx, a zero width, an unknown
// sub-filter), and 1 for a run that failed over a file, a password or a page number.
TEST(SignCommand, EachFailureNamesItsCause) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  WriteFile(dir / "text.txt", "not an image");
  const std::string in = Q(dir / "in.pdf"), out = " -o " + Q(dir / "out.pdf");
  const std::string signer = " --pfx " + Q(FixtureDir() / "signer.pfx");
  struct Case {
    std::string Args;
    int Exit;
    const char* Says;
  };
  // The cases share one output path. That works because none of them may create it: a file left by
  // one case would fail the existence check there and in the cases after it.
  const Case cases[] = {
      {in + out, 2, "--pfx"},
      {in + out + signer + " --pfx-password wrong", 1, "certificate password is wrong"},
      {in + out + " --pfx " + Q(FixtureDir() / "certonly.pfx") + " --pfx-password secret", 1,
       "private key"},
      {in + out + " --pfx " + Q(FixtureDir() / "notpfx.pfx") + " --pfx-password secret", 1,
       "not a PFX"},
      {in + out + " --pfx " + Q(dir / "none.pfx"), 1, "no such certificate file"},
      {in + out + signer + " --pfx-password secret --page 3", 1, "has no page 3"},
      {in + out + signer + " --pfx-password secret --image " + Q(dir / "text.txt"), 1, "no image"},
      {in + out + signer + " --pfx-password secret --rect 1,2,0,4", 2, "--rect"},
      {in + out + signer + " --pfx-password secret --subfilter sha256", 2, "--subfilter"},
      {in + " -o " + in + signer + " --pfx-password secret", 1, ""},
      {Q(dir / "none.pdf") + out + signer + " --pfx-password secret", 1, "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    const auto run = RunCli("sign " + c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
    // The word searched for is the password given in most of the cases, so finding it means that
    // an argument was echoed. Messages, and paths quoted in them, must not contain that word for
    // another reason.
    EXPECT_EQ(run.Output.find("secret"), std::string::npos) << "a password was shown";
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  }
  // One case names the source as its own target, so the source is compared with a freshly built
  // copy at the end; TwoPages gives the same bytes on each call.
  EXPECT_EQ(ReadFile(dir / "in.pdf"), TwoPages());
}

// A BMP whose left half is red and right half blue, to tell which way an image stands.
std::string RedBlueBmp(uint32_t width, uint32_t height) {
  // Starts from the red image and overwrites pixels in place, so sizes and header stay right. In a
  // 40 x 20 image the right half begins at x = 20, and its first pixel is at 54 + 3 * 20 = 114.
  // The rows are all alike, so their bottom-up order does not matter here; a half turn swaps the
  // colours.
  std::string bmp = RedBmp(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = width / 2; x < width; ++x)
      bmp.replace(54 + 3 * (y * width + x), 3, "\xff\x00\x00", 3);
  return bmp;
}

// The source's last "startxref" made to point nowhere, so the reader must rebuild.
std::string Damaged(const std::string& pdf) {
  // The last startxref is the newest one in a file with several revisions. What stands before it,
  // the objects and trailer data included, is kept, so a rebuild has what it needs. Offset 3 lies
  // inside the %PDF header, where no cross-reference section can begin. Callers pass complete
  // files that contain the word.
  const size_t at = pdf.rfind("startxref");
  return pdf.substr(0, at) + "startxref\n3\n%%EOF\n";
}

bool IsRed(const Rgb& c) { return c.R > 200 && c.G < 60 && c.B < 60; }
// No component exceeds 255, so the sum reaches 765 just when the three are full.
bool IsWhite(const Rgb& c) { return c.R + c.G + c.B == 3 * 255; }

// Goes through three sources whose last offset is wrong: a plain one and an encrypted one, which
// are signed through a repaired copy, and a signed one, which is refused. The signed file from the
// first stage is the input for the third.
TEST(SignCommand, ADamagedUnsignedSourceIsSignedThroughARepairedCopy) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "damaged.pdf", Damaged(TwoPages()));
  const std::string pfx = " --pfx " + Q(FixtureDir() / "signer.pfx") + " --pfx-password secret";
  const auto run = RunCli("sign " + Q(dir / "damaged.pdf") + " -o " + Q(dir / "signed.pdf") + pfx);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("repaired full copy"), std::string::npos) << run.Output;
  const signing_test::PdfsigVerdict v = signing_test::Pdfsig(dir / "signed.pdf");
  EXPECT_EQ(v.Valid, 1) << v.Output;
  EXPECT_EQ(v.Total, 1) << v.Output;
  EXPECT_EQ(signing_test::QpdfCheck(dir / "signed.pdf"), 0);
  // Both pages must have survived the rebuild. The output is compared whole, so extra text
  // captured with the number fails as well.
  EXPECT_EQ(RunCommand("qpdf --show-npages " + Q(dir / "signed.pdf")).Output, "2\n");
  // An encrypted one keeps its encryption through the repaired copy.
  WriteFile(dir / "plain.pdf", TwoPages());
  ASSERT_EQ(
      RunCommand("qpdf --encrypt u o 256 -- " + Q(dir / "plain.pdf") + " " + Q(dir / "aes.pdf"))
          .ExitCode,
      0);
  // The damage is done to the encrypted bytes, behind the trailer data, so the reader still learns
  // which encryption is in use and can open the file with the password.
  WriteFile(dir / "damaged-aes.pdf", Damaged(ReadFile(dir / "aes.pdf")));
  const auto encrypted = RunCli("sign " + Q(dir / "damaged-aes.pdf") + " -o " +
                                Q(dir / "signed-aes.pdf") + pfx + " --password u");
  ASSERT_EQ(encrypted.ExitCode, 0) << encrypted.Output;
  EXPECT_NE(encrypted.Output.find("repaired full copy"), std::string::npos) << encrypted.Output;
  EXPECT_EQ(signing_test::Pdfsig(dir / "signed-aes.pdf", "u").Valid, 1);
  EXPECT_EQ(signing_test::QpdfCheck(dir / "signed-aes.pdf", "u"), 0);
  // R = 6 is qpdf's line for the revision of the security handler that goes with AES-256, so a
  // repaired copy that dropped or lowered the encryption would fail here.
  EXPECT_NE(RunCommand("qpdf --show-encryption --password=u " + Q(dir / "signed-aes.pdf"))
                .Output.find("R = 6"),
            std::string::npos);
  // A damaged source that carries a signature is refused: a rewrite would break it.
  ASSERT_EQ(RunCli("sign " + Q(dir / "signed.pdf") + " -o " + Q(dir / "twice.pdf") + pfx).ExitCode,
            0);
  WriteFile(dir / "damaged-signed.pdf", Damaged(ReadFile(dir / "twice.pdf")));
  const auto refused =
      RunCli("sign " + Q(dir / "damaged-signed.pdf") + " -o " + Q(dir / "refused.pdf") + pfx);
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("would break the signatures"), std::string::npos) << refused.Output;
  EXPECT_FALSE(fs::exists(dir / "refused.pdf"));
}

// First renders images that must appear on a cropped and on a turned page, then runs requests that
// must be refused without a file, and last signs with the undamaged PNG to show that its truncated
// twin was refused for the damage.
TEST(SignCommand, ARequestedImageAlwaysShowsOrTheCommandFails) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  if (!tessaly_test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const fs::path dir = tessaly_test::TempDir();
  // Page 1 shows only its crop box; page 2 is turned a quarter clockwise.
  WriteFile(
      dir / "in.pdf",
      tessaly_test::BuildPdf({
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [100 200 500 700] >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>",
      }));
  // 40 x 20 pixels: 30 x 15 points.
  WriteFile(dir / "red.bmp", RedBmp(40, 20));
  const std::string in = Q(dir / "in.pdf"),
                    pfx = " --pfx " + Q(FixtureDir() / "signer.pfx") + " --pfx-password secret";
  struct Probe {
    int X, Y;  // pixel of the page as viewed (crop box, rotation), rows from the top, 72 dpi
    bool Red;
  };
  struct Case {
    std::string Options;
    int Page;
    std::vector<Probe> Probes;
  };
  // Without --rect the image covers x 0..30 and y 0..15, so (28, 13) is just inside while (33, 5)
  // and (5, 18) are just outside. With 10,10,100,50 on page 1 the field spans y 500 - 60 = 440 to
  // 490; on page 2 it spans 612 - 60 = 552 to 602. x runs from 10 to 110 on both.
  const Case cases[] = {
      // Without --rect: the image's own size in the visible top-left corner.
      {"", 1, {{2, 2, true}, {28, 13, true}, {33, 5, false}, {5, 18, false}}},
      {"", 2, {{2, 2, true}, {28, 13, true}, {33, 5, false}, {5, 18, false}}},
      // --rect counts from the visible lower-left corner: page 1 shows 400 x 500 points,
      // page 2 shows 792 x 612.
      {" --rect 10,10,100,50",
       1,
       {{60, 465, true}, {12, 442, true}, {5, 465, false}, {60, 495, false}}},
      {" --rect 10,10,100,50",
       2,
       {{60, 577, true}, {105, 555, true}, {115, 577, false}, {60, 545, false}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.Page) + c.Options);
    const fs::path out = dir / ("out" + std::to_string(++n) + ".pdf");
    const auto run = RunCli("sign " + in + " -o " + Q(out) + pfx + " --image " +
                            Q(dir / "red.bmp") + " --page " + std::to_string(c.Page) + c.Options);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(signing_test::Pdfsig(out).Valid, 1);
    EXPECT_EQ(signing_test::QpdfCheck(out), 0);
    const fs::path pages = dir / ("page" + std::to_string(n));
    // -cropbox renders the crop box instead of the media box. Without it page 1 would come out as
    // 612 x 792 pixels, and the probes, which count from the visible corner, would miss.
    ASSERT_EQ(RunCommand("pdftoppm -r 72 -cropbox -f " + std::to_string(c.Page) + " -l " +
                         std::to_string(c.Page) + " " + Q(out) + " " + Q(pages))
                  .ExitCode,
              0);
    const fs::path picture = pages.string() + "-" + std::to_string(c.Page) + ".ppm";
    for (const Probe& p : c.Probes) {
      SCOPED_TRACE("at " + std::to_string(p.X) + "," + std::to_string(p.Y));
      const Rgb colour = PixelAt(picture, p.X, p.Y);
      EXPECT_TRUE(p.Red ? IsRed(colour) : IsWhite(colour))
          << colour.R << " " << colour.G << " " << colour.B;
    }
  }
  // An image that cannot be imported whole, numbers no page holds, and a field off the
  // visible page are refused before anything is written.
  const std::string png =
      RunCommand(
          "python3 -c \"import zlib,struct,sys\n"
          "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
          "raw=b''.join(b'\\\\x00'+b'\\\\xff\\\\x00\\\\x00'*64 for _ in range(64))\n"
          "sys.stdout.buffer.write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+chunk(b'IHDR',struct.pack('>"
          "IIBBBBB',64,64,8,2,0,0,0))"
          "+chunk(b'IDAT',zlib.compress(raw)))\" > " +
          Q(dir / "whole.png"))
          .Output;
  const std::string whole = ReadFile(dir / "whole.png");
  // If python3 is not there, the shell still creates an empty whole.png. The check stops the test
  // then, and it also keeps size() - 20 below from wrapping around.
  ASSERT_GT(whole.size(), 40u) << png;
  // The script writes the IDAT chunk last, so the missing 20 bytes are that chunk's checksum and
  // the end of its compressed data. The header stays intact, and the damage shows when the pixels
  // are read.
  WriteFile(dir / "truncated.png", whole.substr(0, whole.size() - 20));
  struct Refusal {
    std::string Options;
    int Exit;
    const char* Says;
  };
  // Numbers that no page can hold are refused as arguments, with exit code 2. A field that merely
  // crosses an edge needs the page to be known and gives 1: 380 + 100 = 480 passes the 400 points
  // visible on page 1, and 580 + 50 = 630 passes the 612 of page 2.
  const Refusal refusals[] = {
      {" --image " + Q(dir / "truncated.png"), 1, "damaged"},
      {" --image " + Q(dir / "red.bmp") + " --rect 1e300,0,10,10", 2, "--rect"},
      {" --image " + Q(dir / "red.bmp") + " --rect nan,0,10,10", 2, "--rect"},
      {" --image " + Q(dir / "red.bmp") + " --rect 0,0,inf,10", 2, "--rect"},
      {" --image " + Q(dir / "red.bmp") + " --rect 380,10,100,50 --page 1", 1,
       "does not lie on page 1"},
      {" --image " + Q(dir / "red.bmp") + " --rect 10,580,100,50 --page 2", 1,
       "does not lie on page 2"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.Options);
    const auto run = RunCli("sign " + in + " -o " + Q(dir / "refused.pdf") + pfx + r.Options);
    EXPECT_EQ(run.ExitCode, r.Exit) << run.Output;
    EXPECT_NE(run.Output.find(r.Says), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(dir / "refused.pdf"));
  }
  // The whole PNG is fine.
  const auto good =
      RunCli("sign " + in + " -o " + Q(dir / "png.pdf") + pfx + " --image " + Q(dir / "whole.png"));
  EXPECT_EQ(good.ExitCode, 0) << good.Output;
}

TEST(SignCommand, TheImageStandsUprightOnATurnedPage) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  if (!tessaly_test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "redblue.bmp", RedBlueBmp(40, 20));
  const std::string pfx = " --pfx " + Q(FixtureDir() / "signer.pfx") + " --pfx-password secret";
  // -90 is the same turn as 270 and must give the same picture. The angle stands on the /Pages
  // node and not on the page, so the signer has to take it as an inherited value.
  for (int rotate : {0, 90, 180, 270, -90}) {
    SCOPED_TRACE("/Rotate " + std::to_string(rotate));
    const fs::path in = dir / ("turned" + std::to_string(rotate) + ".pdf");
    WriteFile(
        in, tessaly_test::BuildPdf({
                "<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate " + std::to_string(rotate) + " >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>",
            }));
    const fs::path out = dir / "out.pdf";
    // 120 x 40 points, 20 points from the left and bottom of the page as viewed.
    const auto run = RunCli("sign " + Q(in) + " -o " + Q(out) + pfx + " --image " +
                            Q(dir / "redblue.bmp") + " --rect 20,20,120,40");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(signing_test::Pdfsig(out).Valid, 1);
    // The output and the picture have the same names in each pass, so a failed run must end the
    // test here; otherwise the probes would read the picture of the previous angle.
    ASSERT_EQ(RunCommand("pdftoppm -r 72 " + Q(out) + " " + Q(dir / "turned")).ExitCode, 0);
    const fs::path picture = dir / "turned-1.ppm";
    // A quarter turn makes the 300 x 200 page 300 high. -90 % 180 is -90 in C++, which is not 0
    // either, so the negative angle takes the right branch.
    const int viewedHeight = rotate % 180 == 0 ? 200 : 300;
    const int row = viewedHeight - 40;  // the middle of the field
    // The field spans x 20..140 with its middle at 80. The 2:1 image covers that width when
    // stretched and 40..120 when fitted and centred, so 50 and 110 fall on its left and right
    // halves both ways. 10 and 150 below lie 10 points outside the field.
    const Rgb left = PixelAt(picture, 50, row), right = PixelAt(picture, 110, row);
    EXPECT_TRUE(IsRed(left)) << left.R << " " << left.G << " " << left.B;
    EXPECT_TRUE(right.B > 200 && right.R < 60 && right.G < 60)
        << right.R << " " << right.G << " " << right.B;
    EXPECT_TRUE(IsWhite(PixelAt(picture, 10, row)));
    EXPECT_TRUE(IsWhite(PixelAt(picture, 150, row)));
  }
}

}  // namespace
