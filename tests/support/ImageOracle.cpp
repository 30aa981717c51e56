/*
 * Checks an imported picture by a round trip: the command line tool turns it into a PDF, qpdf
 * checks the structure, two independent renderers draw the page, and a Python script compares each
 * drawing with the source as PIL decodes it. The steps run in that order and the first to fail
 * before the comparison ends the run with its message. The Python scripts are written to temporary
 * files and run through the shell.
 */
#include "ImageOracle.h"

#include <unistd.h>

#include "TestSupport.h"

namespace tessaly_test {

namespace fs = std::filesystem;

namespace {

// The Python that has the distribution's PIL (a python3 earlier on the PATH may not).
std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Largest channel difference between two pictures decoded by PIL (the first as `frame`
// and over white when it has alpha); -1 and a message when they differ in size or fail.
int Compare(const fs::path& source, int frame, const fs::path& rendered, std::string& message) {
  const fs::path script = TempDir() / "compare.py";
  // Transparent sources are laid over white first, since a rendered page has a white background.
  // The last line prints the worst channel: extrema of ((0, 3), (0, 1), (0, 7)) print 7.
  WriteFile(
      script,
      "import sys\n"
      "from PIL import Image, ImageChops\n"
      "src = Image.open(sys.argv[1])\n"
      "src.seek(int(sys.argv[2]))\n"
      "if src.mode in ('RGBA', 'LA', 'PA') or (src.mode == 'P' and 'transparency' in src.info):\n"
      "    rgba = src.convert('RGBA')\n"
      "    white = Image.new('RGBA', rgba.size, (255, 255, 255, 255))\n"
      "    src = Image.alpha_composite(white, rgba)\n"
      "a = src.convert('RGB')\n"
      "b = Image.open(sys.argv[3]).convert('RGB')\n"
      "if a.size != b.size:\n"
      "    print('sizes differ: source %s, rendered %s' % (a.size, b.size)); sys.exit(1)\n"
      "extrema = ImageChops.difference(a, b).getextrema()\n"
      "print(max(high for low, high in extrema))\n");
  const CommandResult result =
      RunCommand(Python() + " " + ShellQuote(script.string()) + " " + ShellQuote(source.string()) +
                 " " + std::to_string(frame) + " " + ShellQuote(rendered.string()));
  // Covers the script's own exit on differing sizes as well as a Python exception. The text is
  // appended, so the message can hold the failures of both renderings.
  if (result.ExitCode != 0) {
    message += "compare: " + result.Output;
    return -1;
  }
  // stoi stops at the newline that print adds after the number.
  return std::stoi(result.Output);
}

}  // namespace

bool MakeImageWithPIL(const std::string& code, const fs::path& path) {
  const fs::path script = TempDir() / "make.py";
  // The path stands inside a single-quoted Python string, so it must not hold a quote or a
  // backslash.
  WriteFile(script, "from PIL import Image\npath = " + std::string("'") + path.string() + "'\n" +
                        code + "\n");
  // The code may end well without saving a picture, hence the check for the file.
  return RunCommand(Python() + " " + ShellQuote(script.string())).ExitCode == 0 && fs::exists(path);
}

bool HaveImageOracle() {
  return HaveTool("mutool") && HaveTool("pdftoppm") && HaveTool("qpdf") &&
         RunCommand(Python() + " -c 'import PIL'").ExitCode == 0;
}

TImageComparison RenderMatchesSource(const fs::path& image, int options, int frame) {
  // Both differences start at -1, so an early return already reads as a failed step.
  TImageComparison out;
  const fs::path dir = TempDir();
  const fs::path pdf = dir / "image.pdf";
  const CommandResult made =
      RunCli("image " + ShellQuote(image.string()) + " -o " + ShellQuote(pdf.string()) +
             " --quiet --options " + std::to_string(options));
  if (made.ExitCode != 0) {
    out.Message = "tessaly-cli image: " + made.Output;
    return out;
  }
  const CommandResult check = RunCommand("qpdf --check " + ShellQuote(pdf.string()));
  if (check.ExitCode != 0) {
    out.Message = "qpdf --check: " + check.Output;
    return out;
  }
  // pdftoppm adds .png to the name it is given, so its stem has no extension here and gets one
  // below when the file is read.
  const fs::path mupdf = dir / "mupdf.png", poppler = dir / "poppler";
  if (RunCommand("mutool draw -q -r 72 -o " + ShellQuote(mupdf.string()) + " " +
                 ShellQuote(pdf.string()) + " 1")
              .ExitCode != 0 ||
      RunCommand("pdftoppm -r 72 -png -singlefile " + ShellQuote(pdf.string()) + " " +
                 ShellQuote(poppler.string()))
              .ExitCode != 0) {
    out.Message = "rendering failed";
    return out;
  }
  out.MaxDifference = Compare(image, frame, mupdf, out.Message);
  out.PopplerDifference = Compare(image, frame, poppler.string() + ".png", out.Message);
  return out;
}

}  // namespace tessaly_test
