// The engine's folders are layers, and the top CMakeLists.txt is their one map: each
// layer's target_link_libraries lines name the layers it may include (PUBLIC when its
// headers include them, PRIVATE when only its .cpp files do). This check reads those lines
// as the table of allowed links and holds the sources to it: a file includes headers of its
// own layer and of the layers it links, every link is used, and the links have no cycle, so
// nothing can include upward.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// For each layer, the layers it links and whether the link is PUBLIC.
using LinkTable = std::map<std::string, std::map<std::string, bool>>;

// The layers of a CMake text: every tessaly_engine_layer(tessaly_X X) call is one layer,
// and target_link_libraries(tessaly_X ...) names its links. Other targets and libraries
// are not layers and are skipped.
LinkTable ReadLinkTable(const std::string& cmake) {
  const std::string text = std::regex_replace(cmake, std::regex("#[^\n]*"), "");
  LinkTable table;
  static const std::regex layer(R"(tessaly_engine_layer\(\s*tessaly_(\w+)\s+(\w+)\s*\))");
  for (std::sregex_iterator it(text.begin(), text.end(), layer), end; it != end; ++it)
    if ((*it)[1] == (*it)[2]) table[(*it)[1].str()];
  static const std::regex links(R"(target_link_libraries\(\s*tessaly_(\w+)([^)]*)\))");
  for (std::sregex_iterator it(text.begin(), text.end(), links), end; it != end; ++it) {
    if (!table.count((*it)[1].str())) continue;
    std::map<std::string, bool>& own = table[(*it)[1].str()];
    std::istringstream words((*it)[2].str());
    bool isPublic = true;  // CMake's plain signature is public
    for (std::string word; words >> word;) {
      if (word == "PUBLIC" || word == "INTERFACE" || word == "PRIVATE") {
        isPublic = word != "PRIVATE";
      } else if (word.rfind("tessaly_", 0) == 0 && table.count(word.substr(8))) {
        own[word.substr(8)] = own[word.substr(8)] || isPublic;
      }
    }
  }
  return table;
}

LinkTable EngineLinkTable() {
  return ReadLinkTable(tessaly_test::ReadFile(fs::path(TESSALY_SOURCE_DIR) / "CMakeLists.txt"));
}

// Links that close a cycle (a layer reaching itself), one line each.
std::vector<std::string> CycleFaults(const LinkTable& table) {
  std::vector<std::string> found;
  std::function<bool(const std::string&, const std::string&, std::set<std::string>&)> reaches =
      [&](const std::string& from, const std::string& to, std::set<std::string>& seen) {
        if (from == to) return true;
        if (!seen.insert(from).second || !table.count(from)) return false;
        for (const auto& [next, isPublic] : table.at(from))
          if (reaches(next, to, seen)) return true;
        return false;
      };
  for (const auto& [layer, links] : table)
    for (const auto& [linked, isPublic] : links) {
      std::set<std::string> seen;
      if (reaches(linked, layer, seen))
        found.push_back(layer + " links " + linked + ", which leads back to " + layer);
    }
  return found;
}

// The includes of `text` (a file of `layer`) that the table does not allow, one line each:
// "file:line includes folder/... (why)". `used` collects the layers the file includes.
std::vector<std::string> LayerViolations(const LinkTable& table, const std::string& layer,
                                         const std::string& fileName, const std::string& text,
                                         std::set<std::string>* used = nullptr) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  const bool header = fileName.size() > 2 && fileName.compare(fileName.size() - 2, 2, ".h") == 0;
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    const std::string target = m[1].str();
    const std::string where =
        fileName + ":" + std::to_string(number) + " includes " + target + "/...";
    if (!table.count(layer)) {
      found.push_back(where + " (" + layer + " is no layer)");
    } else if (!table.count(target)) {
      found.push_back(where + " (" + target + " is no layer)");
    } else if (target != layer && !table.at(layer).count(target)) {
      found.push_back(where + " (" + layer + " does not link " + target + ")");
    } else if (target != layer && header && !table.at(layer).at(target)) {
      found.push_back(where + " (a header, but " + layer + " links " + target + " PRIVATE)");
    } else if (used) {
      used->insert(target);
    }
  }
  return found;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string list;
  for (const std::string& l : lines) list += l + "\n";
  return list;
}

TEST(LayerIncludes, EveryEngineFolderIsALayer) {
  const LinkTable table = EngineLinkTable();
  const fs::path engine = fs::path(TESSALY_SOURCE_DIR) / "engine";
  std::set<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(engine))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  EXPECT_GE(folders.size(), 8u);
  for (const std::string& folder : folders)
    EXPECT_TRUE(table.count(folder)) << folder << " has no layer target";
  for (const auto& [layer, links] : table)
    EXPECT_TRUE(folders.count(layer)) << layer << " has no folder";
}

TEST(LayerIncludes, TheLinkTableHasNoCycle) {
  const LinkTable table = EngineLinkTable();
  EXPECT_TRUE(table.count("facade") && table.at("facade").count("render"));  // the table was read
  EXPECT_TRUE(CycleFaults(table).empty()) << Lines(CycleFaults(table));
}

// Every include is allowed by a link, and every link is used by an include.
TEST(LayerIncludes, EngineIncludesExactlyWhatItLinks) {
  const LinkTable table = EngineLinkTable();
  const fs::path engine = fs::path(TESSALY_SOURCE_DIR) / "engine";
  int files = 0;
  std::vector<std::string> violations;
  for (const fs::directory_entry& folder : fs::directory_iterator(engine)) {
    if (!folder.is_directory()) continue;
    const std::string layer = folder.path().filename().string();
    std::set<std::string> used;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      for (std::string& v :
           LayerViolations(table, layer, layer + "/" + entry.path().filename().string(),
                           tessaly_test::ReadFile(entry.path()), &used))
        violations.push_back(std::move(v));
    }
    if (!table.count(layer)) continue;
    for (const auto& [linked, isPublic] : table.at(layer))
      if (!used.count(linked))
        violations.push_back(layer + " links " + linked + ", which none of its files includes");
  }
  EXPECT_GT(files, 40);  // the scan found the sources
  EXPECT_TRUE(violations.empty()) << Lines(violations);
}

// The check itself, on planted text.
const char kPlantedCMake[] = R"(
function(tessaly_engine_layer target folder)
endfunction()
tessaly_engine_layer(tessaly_platform platform)
target_link_libraries(tessaly_platform PUBLIC OpenSSL::Crypto PRIVATE ${CMAKE_DL_LIBS})
tessaly_engine_layer(tessaly_core core)
target_link_libraries(tessaly_core PRIVATE tessaly_platform ZLIB::ZLIB)
tessaly_engine_layer(tessaly_metadata metadata)
target_link_libraries(tessaly_metadata PUBLIC tessaly_core
  PRIVATE tessaly_platform)  # tessaly_render in a comment
tessaly_engine_layer(tessaly_render render)
target_link_libraries(tessaly_render tessaly_core)
add_library(tessaly_engine INTERFACE)
target_link_libraries(tessaly_engine INTERFACE tessaly_render)
)";

TEST(LayerIncludes, PlantedLinkLinesAreRead) {
  const LinkTable table = ReadLinkTable(kPlantedCMake);
  EXPECT_EQ(table, (LinkTable{{"platform", {}},
                              {"core", {{"platform", false}}},
                              {"metadata", {{"core", true}, {"platform", false}}},
                              {"render", {{"core", true}}}}));
  EXPECT_TRUE(CycleFaults(table).empty());
  LinkTable cyclic = table;
  cyclic["platform"]["metadata"] = true;  // an upward link
  EXPECT_EQ(CycleFaults(cyclic),
            (std::vector<std::string>{"core links platform, which leads back to core",
                                      "metadata links core, which leads back to metadata",
                                      "metadata links platform, which leads back to metadata",
                                      "platform links metadata, which leads back to platform"}));
}

TEST(LayerIncludes, PlantedIncludesOutsideTheTableAreFound) {
  const LinkTable table = ReadLinkTable(kPlantedCMake);
  const std::string upward =
      "#include \"core/DovudiPDFLibraryDocument.h\"\n"
      "#include <string>\n"
      "#include \"metadata/DovudiPDFLibraryInfo.h\"\n"
      "  #  include \"render/DovudiPDFLibraryRenderer.h\"\n";
  EXPECT_EQ(
      LayerViolations(table, "core", "core/X.cpp", upward),
      (std::vector<std::string>{"core/X.cpp:3 includes metadata/... (core does not link metadata)",
                                "core/X.cpp:4 includes render/... (core does not link render)"}));
  EXPECT_EQ(LayerViolations(table, "platform", "platform/X.h", "#include \"core/A.h\"\n").size(),
            1u);
  // Downward but not linked: render sits above metadata and does not use it.
  EXPECT_EQ(LayerViolations(table, "render", "render/X.cpp", "#include \"metadata/A.h\"\n"),
            (std::vector<std::string>{
                "render/X.cpp:1 includes metadata/... (render does not link metadata)"}));
  EXPECT_EQ(LayerViolations(table, "render", "render/X.cpp", "#include \"platform/A.h\"\n").size(),
            1u);
  // A header may include only what its layer links PUBLIC.
  EXPECT_EQ(
      LayerViolations(table, "metadata", "metadata/X.h", "#include \"platform/A.h\"\n"),
      (std::vector<std::string>{
          "metadata/X.h:1 includes platform/... (a header, but metadata links platform PRIVATE)"}));
  // A folder that is no layer is reported too, whoever includes it.
  EXPECT_EQ(LayerViolations(table, "render", "render/X.h", "#include \"gui/A.h\"\n").size(), 1u);
  EXPECT_EQ(LayerViolations(table, "gui", "gui/X.h", "#include \"core/A.h\"\n").size(), 1u);
}

TEST(LayerIncludes, PlantedLinkedAndOwnIncludesPass) {
  const LinkTable table = ReadLinkTable(kPlantedCMake);
  const std::string text =
      "#include \"metadata/DovudiPDFLibraryInfo.h\"\n"
      "#include \"core/DovudiPDFLibraryDocument.h\"\n"
      "#include \"platform/SecureRandom.h\"\n"
      "#include \"Local.h\"\n"
      "#include <zlib.h>\n"
      "// #include \"gui/Window.h\" in a comment\n";
  std::set<std::string> used;
  EXPECT_TRUE(LayerViolations(table, "metadata", "metadata/X.cpp", text, &used).empty());
  EXPECT_EQ(used, (std::set<std::string>{"metadata", "core", "platform"}));
  EXPECT_TRUE(
      LayerViolations(table, "metadata", "metadata/X.h", "#include \"core/A.h\"\n").empty());
  EXPECT_TRUE(LayerViolations(table, "render", "render/X.h",
                              "#include \"core/A.h\"\n#include \"render/B.h\"\n")
                  .empty());
}

}  // namespace
