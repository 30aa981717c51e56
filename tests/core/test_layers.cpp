// The engine's folders are layers that only look down: a source file may include headers
// of its own layer and of the layers below it, never of a layer above. The build links the
// layers the same way; this check keeps the includes honest before the linker has to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Bottom first. Content, signing and rendering go between metadata and the facade.
const std::vector<std::string> kLayerOrder = {"platform", "core",    "security", "metadata",
                                              "content",  "signing", "render",   "facade"};

// Position of a layer in kLayerOrder, -1 for a folder that is not a layer.
int Rank(const std::string& layer) {
  auto it = std::find(kLayerOrder.begin(), kLayerOrder.end(), layer);
  return it == kLayerOrder.end() ? -1 : int(it - kLayerOrder.begin());
}

// The includes of `text` (a file of `layer`) that name a layer above it or a folder that is
// no layer, one line each: "file:line includes folder/...".
std::vector<std::string> LayerViolations(const std::string& layer, const std::string& fileName,
                                         const std::string& text) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::vector<std::string> found;
  const int own = Rank(layer);
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    const int target = Rank(m[1].str());
    if (own < 0 || target < 0 || target > own)
      found.push_back(fileName + ":" + std::to_string(number) + " includes " + m[1].str() + "/...");
  }
  return found;
}

TEST(LayerIncludes, EveryEngineFolderIsALayer) {
  const fs::path engine = fs::path(TESSALY_SOURCE_DIR) / "engine";
  int folders = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(engine)) {
    if (!entry.is_directory()) continue;
    ++folders;
    EXPECT_GE(Rank(entry.path().filename().string()), 0)
        << entry.path() << " has no place in the layer order";
  }
  EXPECT_GE(folders, 5);
}

TEST(LayerIncludes, EngineIncludesOnlyDownward) {
  const fs::path engine = fs::path(TESSALY_SOURCE_DIR) / "engine";
  int files = 0;
  std::vector<std::string> violations;
  for (const fs::directory_entry& folder : fs::directory_iterator(engine)) {
    if (!folder.is_directory()) continue;
    const std::string layer = folder.path().filename().string();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      for (std::string& v : LayerViolations(layer, layer + "/" + entry.path().filename().string(),
                                            tessaly_test::ReadFile(entry.path())))
        violations.push_back(std::move(v));
    }
  }
  EXPECT_GT(files, 40);  // the scan found the sources
  std::string list;
  for (const std::string& v : violations) list += v + "\n";
  EXPECT_TRUE(violations.empty()) << list;
}

// The check itself, on planted text.
TEST(LayerIncludes, PlantedUpwardIncludesAreFound) {
  const std::string upward =
      "#include \"core/DovudiPDFLibraryDocument.h\"\n"
      "#include <string>\n"
      "#include \"metadata/DovudiPDFLibraryInfo.h\"\n"
      "  #  include \"facade/DovudiPDFLibrary1112.h\"\n";
  EXPECT_EQ(LayerViolations("core", "core/X.cpp", upward),
            (std::vector<std::string>{"core/X.cpp:3 includes metadata/...",
                                      "core/X.cpp:4 includes facade/..."}));
  EXPECT_EQ(LayerViolations("security", "security/X.h", "#include \"metadata/A.h\"\n").size(), 1u);
  EXPECT_EQ(LayerViolations("metadata", "metadata/X.h", "#include \"facade/A.h\"\n").size(), 1u);
  EXPECT_EQ(LayerViolations("platform", "platform/X.h", "#include \"core/A.h\"\n").size(), 1u);
  EXPECT_EQ(LayerViolations("render", "render/X.h", "#include \"facade/A.h\"\n").size(), 1u);
  // A folder that is no layer is reported too, whoever includes it.
  EXPECT_EQ(LayerViolations("facade", "facade/X.h", "#include \"gui/A.h\"\n").size(), 1u);
  EXPECT_EQ(LayerViolations("gui", "gui/X.h", "#include \"core/A.h\"\n").size(), 1u);
}

TEST(LayerIncludes, DownwardAndOwnIncludesPass) {
  const std::string text =
      "#include \"facade/DovudiPDFLibrary1112.h\"\n"
      "#include \"metadata/DovudiPDFLibraryInfo.h\"\n"
      "#include \"signing/A.h\"\n"
      "#include \"security/DovudiPDFLibraryEncrypt.h\"\n"
      "#include \"core/DovudiPDFLibraryDocument.h\"\n"
      "#include \"platform/SecureRandom.h\"\n"
      "#include \"Local.h\"\n"
      "#include <zlib.h>\n"
      "// #include \"gui/Window.h\" in a comment\n";
  EXPECT_TRUE(LayerViolations("facade", "facade/X.cpp", text).empty());
  EXPECT_TRUE(LayerViolations("security", "security/X.cpp",
                              "#include \"core/A.h\"\n#include \"platform/B.h\"\n#include \"security/C.h\"\n")
                  .empty());
  EXPECT_TRUE(LayerViolations("content", "content/X.cpp", "#include \"metadata/A.h\"\n").empty());
}

}  // namespace
