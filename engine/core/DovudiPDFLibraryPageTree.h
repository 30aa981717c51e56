// The page tree of a document: page count, page lookup (cached), the selected
// page with its drawing layer, page sizes, and new pages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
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

// What a page lookup learnt about one page: its dictionary, the node whose Kids
// hold it, and the Kids entry that points at it (none when that entry is direct).
struct TPDFKnownPage {
  TPDFDictionary* Page = nullptr;
  TPDFDictionary* Parent = nullptr;
  TPDFIndRef* Pointer = nullptr;
  TPDFArray* PointerArray = nullptr;
};

// The page tree never loops or recurses on damaged trees: walks are iterative, bounded by
// the document's MaxPageTreeDepth and skip nodes already on the current path; Parent chains
// are bounded by MaxParentChain. Page dictionaries are cached by pointer, so whoever frees or
// recodes a page object or rebuilds Kids arrays behind the tree's back must call
// ForgetKnownPages().
class TPDFPageTree {
 public:
  // A tree over `pagesDict` (none gives an empty tree) of `document`.
  TPDFPageTree(TPDFDocument& document, TPDFDictionary* pagesDict);
  ~TPDFPageTree();

  // The root's /Count (0 without a root or number; negative counts as 0). Not checked
  // against the tree.
  int32_t PageCount();
  // Page `pageNum` (1-based) or none. Flat Kids arrays are indexed directly; other trees are
  // walked, resuming the previous walk when the page lies further on, so looking up every page
  // in order costs O(pages + nodes). A Kids reference that does not resolve to a dictionary is
  // replaced by a new blank 612 x 792 page (a new indirect object) that counts as a page.
  TPDFDictionary* GetPage(int32_t pageNum);
  int32_t Page() const { return FPage; }
  // Selects a page (out-of-range numbers select the current one again) and prepares it for
  // drawing: /Contents becomes an array of stream references whose last stream is a drawing
  // layer (/LC /dIZI; a new one is appended when needed; an array held by reference, which
  // other pages may share, is replaced by the page's own copy). Changes the document. When the page
  // cannot be found, FPageDict becomes none and FPage stays.
  void SetPage(int32_t pageNum);
  // The selected page's size in points from the nearest /MediaBox up the Parent chain (Rotate,
  // CropBox and UserUnit ignored); a page without any gets [0 0 612 792] (or the root's box
  // size) as its own. Cached until the next selection; 0 after a failed selection.
  double PageWidth();
  double PageHeight();
  // Gives the selected page its own /MediaBox and /CropBox [0 0 w h].
  void SetPageWidth(double width);
  void SetPageHeight(double height);
  // Inserts `pageCount` new pages (each with a drawing layer) so that the first becomes page
  // `startPos` (1 to PageCount() + 1; other values add nothing), raises the /Count of the
  // parent and its ancestors, moves cached page numbers along and selects page `startPos`.
  void NewPages(int32_t startPos, int32_t pageCount, double newPageWidth, double newPageHeight);
  // Takes page `pageNum` out of the tree: its Kids entry goes, /Count drops by one in its parent
  // and every ancestor, and the page that now has that number (else the last) is selected.
  // The page object itself stays (whatever still refers to it keeps a valid reference).
  // False, with nothing changed, when the page cannot be found in a Kids array.
  bool RemovePage(int32_t pageNum);
  // Sets the root's /Count when it is a number.
  void SetPageCount(int32_t newPageCount);
  // ---- content streams of the selected page (drawing writes into stream FLayer)
  // Appends a new empty drawing layer to /Contents and draws into it from then on; answers its
  // index, or 0 (nothing added) when /Contents is not an array or no page is ready.
  int32_t NewContentStream();
  // Replaces the data of the stream being drawn into (stored without a filter).
  bool SetContentStream(std::string data);
  // Draws into stream `index` (clamped to 1..count) from then on; false when `index` was out
  // of range. A stream whose data cannot be decoded is refused: the current one stays.
  bool SelectContentStream(int32_t index);
  // Moves entry `from` of /Contents to position `to` (1-based, both in range) and selects
  // the page again; false otherwise.
  bool MoveContentStream(int32_t from, int32_t to);
  // The decoded data of all the page's streams joined by one space, in /Contents order.
  std::string PageContentToString();
  // Whether drawing can read a stream's data back: no filter, or filters that decode.
  static bool Decodable(const TPDFStream& stream);

  // The selected page's resource dictionary: its own, else the nearest one up the Parent chain
  // (shared, changed in place), else a new empty one added to the page (also when the value
  // found is not a dictionary). None without a selected page.
  TPDFDictionary* Resources();
  // A dimension (TPDFDimension) of a page box, inherited through Parent, with CropBox falling
  // back to MediaBox and other boxes to CropBox then MediaBox; 0 when there is none.
  double PageBoxProperties(std::string_view boxName, int dimension);
  // Whether any Kids entry of the tree leads to a page (read only: nothing is replaced).
  // Linear in the tree at worst; the first page found ends the walk.
  bool HasPage();
  // Drops every cached page and the resumable walk (the tree is looked up afresh).
  void ForgetKnownPages();
  // Makes the tree agree with itself before a save: Kids references that lead to no
  // dictionary (objects lost from a damaged file) are taken out, and every Pages node
  // whose /Count differs from the pages found under it, as the walk finds them, gets that
  // number. Nodes already right are left untouched. Every Kids entry that leads to a page
  // is a page, as other readers count them. With `unshare`, a page or a Pages node met
  // again through another entry gets its own copy (holding the same content), so that each
  // page can be drawn on alone; past MaxPageCopies pages, shared entries stay shared and keep the
  // number found the first time. So the work is linear in the tree and bounded by
  // MaxPageCopies however its nodes are shared. A kid
  // that is its own ancestor counts nothing and a node beyond MaxPageTreeDepth adds nothing
  // (its pages are unreachable). Page objects parsed only for this are let go again.
  // Answers whether anything changed (cached pages are then forgotten).
  bool RepairCounts(bool unshare = false);

  TPDFStructure* FStructure;
  TPDFDictionary* FPagesDict = nullptr;
  int32_t FPage = 0;
  TPDFDictionary* FPageDict = nullptr;
  TPDFDictionary* FParentNode = nullptr;
  TPDFIndRef* FPagePointer = nullptr;
  TPDFArray* FPagePointerArray = nullptr;
  int32_t PageObjNum = 0;
  int32_t PageGenNum = 0;
  // Pages already looked up, by page number. Filled only for pages actually met, so an absurd
  // /Count costs nothing.
  std::map<int32_t, TPDFKnownPage> FKnownPages;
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
  // One Pages node being walked: its Kids, the next index to look at and the last page number
  // its /Count claims (pages beyond it are looked for after the node).
  struct TWalkFrame {
    TPDFDictionary* Node;
    TPDFArray* Kids;
    size_t Next;
    int64_t End;
  };
  TPDFDictionary* WalkTo(int32_t pageNum, TPDFArray* rootKids);
  void Remember(int32_t pageNum, const TPDFKnownPage& known);
  void UseKnown(const TPDFKnownPage& known);
  TPDFDictionary* NewBlankKidPage(TPDFDictionary* parent);
  TPDFStream* NewDrawingLayer();
  // The selected page's /Contents array (none when it is not one).
  TPDFArray* ContentsArray();
  TPDFIndRef* RefTo(TPDFDictionary* node);
  void ReadPageSize();
  TPDFArray* FindInheritedArray(std::string_view key);

  TPDFDocument& FDocument;
  // The resumable walk: frames from the root down, the nodes on that path and the number of
  // the last page counted.
  std::vector<TWalkFrame> FWalk;
  std::unordered_set<TPDFDictionary*> FWalkPath;
  int64_t FWalkCount = 0;
  bool FWalkValid = false;
  TPDFArray* FWalkRootKids = nullptr;
  // The root's Kids array last checked for holding pages only, and whether it does.
  TPDFArray* FFlatKidsChecked = nullptr;
  size_t FFlatKidsVerified = 0;  // leading entries of that array known to be pages
  bool FFlatKids = false;
};

}  // namespace tessaly
