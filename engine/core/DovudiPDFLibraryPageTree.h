// The page tree of a document: page count, page lookup (cached), the selected
// page with its drawing layer, page sizes, and new pages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

class TPDFDocument;

enum TPDFDimension { pdLeft = 0, pdTop = 1, pdWidth = 2, pdHeight = 3, pdRight = 4, pdBottom = 5 };

// A view of a four-number array as a rectangle with normalised corners.
class TPDFRectangle {
 public:
  explicit TPDFRectangle(TPDFArray* array);
  bool IsRectangle() const { return FArray != nullptr; }
  double GetDimension(int dimension) const;
  void SetDimension(int dimension, double value);
  TPDFArray* FArray = nullptr;
  TPDFNumeric* FLLX = nullptr;
  TPDFNumeric* FLLY = nullptr;
  TPDFNumeric* FURX = nullptr;
  TPDFNumeric* FURY = nullptr;
};

class TPDFPageTree {
 public:
  // A tree over `pagesDict` (none gives an empty tree) of `document`.
  TPDFPageTree(TPDFDocument& document, TPDFDictionary* pagesDict);
  ~TPDFPageTree();

  int32_t PageCount();
  TPDFDictionary* GetPage(int32_t pageNum);
  int32_t Page() const { return FPage; }
  // Selects a page (out-of-range numbers keep the current one) and prepares its drawing layer.
  void SetPage(int32_t pageNum);
  double PageWidth();
  double PageHeight();
  void SetPageWidth(double width);
  void SetPageHeight(double height);
  void NewPages(int32_t startPos, int32_t pageCount, double newPageWidth, double newPageHeight);
  void SetPageCount(int32_t newPageCount);
  TPDFDictionary* Resources();
  double PageBoxProperties(std::string_view boxName, int dimension);

  TPDFStructure* FStructure;
  TPDFDictionary* FPagesDict = nullptr;
  int32_t FPage = 0;
  TPDFDictionary* FPageDict = nullptr;
  TPDFDictionary* FParentNode = nullptr;
  TPDFIndRef* FPagePointer = nullptr;
  TPDFArray* FPagePointerArray = nullptr;
  int32_t PageObjNum = 0;
  int32_t PageGenNum = 0;
  std::vector<TPDFDictionary*> FKnownPages;
  double DefaultPageWidth = 612;
  double DefaultPageHeight = 792;
  double FPageWidth = 0;
  double FPageHeight = 0;
  bool GotPageWidth = false;
  bool GotPageHeight = false;
  double FUserUnit = 1.0;
  std::vector<TPDFStream*> FPageContent;
  int32_t FLayer = 0;
  bool FCanDraw = false;
  bool FUseUnsafeLayers = false;
  bool LayersCombined = false;
  TPDFArray* FAnnots = nullptr;
  // Called with the page dictionary whenever a page is selected.
  std::function<void(TPDFDictionary*)> FOnPageAccess;
  // Called after selection with the drawing layer's decoded content (the painter hooks in here).
  std::function<void(const std::string&)> FOnResetDrawingState;

 private:
  TPDFDocument& FDocument;
};

}  // namespace tessaly
