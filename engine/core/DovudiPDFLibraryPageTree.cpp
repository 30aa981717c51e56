#include "core/DovudiPDFLibraryPageTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {

namespace {

// A last content stream larger than this gets a fresh drawing layer after it, so that
// drawing never rewrites a huge stream.
constexpr size_t kMaxReusedLayerSize = 500000;

// A missing item or one that is not a number reads as 0, so a short or damaged box still gives a
// size.
double NumberAt(const TPDFArray* array, size_t index) {
  TPDFObject* item = array->Item(index);
  TPDFObject* value = item ? item->Resolve() : nullptr;
  return value && value->IsNumeric() ? static_cast<TPDFNumeric*>(value)->FValue : 0.0;
}

TPDFDictionary* ParentOf(TPDFDictionary* node) {
  TPDFObject* parent = node->FindValueByKeyName("Parent", true);
  return parent ? parent->AsDictionary() : nullptr;
}

TPDFArray* ArrayValue(TPDFDictionary* dict, std::string_view key) {
  TPDFObject* value = dict->FindValueByKeyName(key, true);
  return value ? value->AsArray() : nullptr;
}

// Recognises the mark that NewDrawingLayer puts on its streams; the two must use the same key and
// name, or SetPage would add a new layer on each visit.
bool IsDrawingLayer(TPDFStream* stream) {
  TPDFObject* mark = stream->FDictionary->FindValueByKeyName("LC", true);
  return mark && mark->IsName() && static_cast<TPDFName*>(mark)->FValue == "dIZI";
}

// The node type as the walk sees it: the /Type name, or Pages for an untyped node with Kids.
std::string NodeType(const TPDFDictionary* node) {
  std::string type = node->DictType();
  if (type.empty() && node->Has("Kids")) type = "Pages";
  return type;
}

// A leaf that counts as a page: typed so, or untyped with contents (as the direct lookup
// of flat Kids arrays takes it), so that both lookups and the counts agree.
bool IsPageLeaf(const TPDFDictionary* node, const std::string& type) {
  return type == "Page" || (type.empty() && node->Has("Contents"));
}

}  // namespace

// ---------------------------------------------------------------- rectangle

TPDFRectangle::TPDFRectangle(TPDFArray* array) {
  // FArray is set only after all four entries have proved numeric, and the getters and setters
  // test it first. A malformed box therefore reads as 0 and ignores writes.
  if (!array || array->Count() != 4) return;
  TPDFNumeric* numbers[4];
  for (size_t i = 0; i < 4; ++i) {
    TPDFObject* item = array->Item(i);
    TPDFObject* value = item ? item->Resolve() : nullptr;
    numbers[i] = value ? value->AsNumeric() : nullptr;
    if (!numbers[i]) return;
  }
  // The corners point at the array's own numbers, so SetDimension changes the box in place.
  FArray = array;
  FLLX = numbers[0];
  FLLY = numbers[1];
  FURX = numbers[2];
  FURY = numbers[3];
  // Only the view is normalised; the array keeps its order.
  if (FURX->FValue < FLLX->FValue) std::swap(FLLX, FURX);
  // For [612 792 0 0] both pairs are swapped: the left edge then points at the third entry, the
  // top edge at the second, and the width reads 612.
  if (FURY->FValue < FLLY->FValue) std::swap(FLLY, FURY);
}

double TPDFRectangle::GetDimension(int dimension) const {
  if (!FArray) return 0;
  switch (dimension) {
    case pdLeft:
      return FLLX->FValue;
    case pdTop:
      return FURY->FValue;
    case pdWidth:
      return FURX->FValue - FLLX->FValue;
    case pdHeight:
      return FURY->FValue - FLLY->FValue;
    case pdRight:
      return FURX->FValue;
    case pdBottom:
      return FLLY->FValue;
    default:
      return 0;
  }
}

// Each case writes one edge. Setting the width keeps the left edge and moves the right one, while
// setting the left edge leaves the right one alone and so changes the width. With left 10, a width
// of 200 puts the right edge at 210; moving left to 20 then makes the width 190.
void TPDFRectangle::SetDimension(int dimension, double value) {
  if (!FArray) return;
  switch (dimension) {
    case pdLeft:
      FLLX->SetTo(value);
      break;
    case pdTop:
      FURY->SetTo(value);
      break;
    case pdWidth:
      FURX->SetTo(FLLX->FValue + value);
      break;
    case pdHeight:
      FURY->SetTo(FLLY->FValue + value);
      break;
    case pdRight:
      FURX->SetTo(value);
      break;
    case pdBottom:
      FLLY->SetTo(value);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- page tree

TPDFPageTree::TPDFPageTree(TPDFDocument& document, TPDFDictionary* pagesDict)
    : FStructure(document.FStructure.get()), FPagesDict(pagesDict), FDocument(document) {}

TPDFPageTree::~TPDFPageTree() = default;

// Trusts the root's /Count and walks nothing. A missing, non-numeric or negative count gives 0.
int32_t TPDFPageTree::PageCount() {
  if (!FPagesDict) return 0;
  TPDFObject* value = FPagesDict->FindValueByKeyName("Count", true);
  int32_t count = value && value->IsNumeric() ? static_cast<TPDFNumeric*>(value)->AsInteger() : 0;
  if (count < 0) count = 0;
  // Known pages beyond the count are dropped, so a lowered count cannot leave stale numbers
  // behind: when it falls from 10 to 8, entries 9 and 10 go.
  if (!FKnownPages.empty() && FKnownPages.rbegin()->first > count)
    FKnownPages.erase(FKnownPages.upper_bound(count), FKnownPages.end());
  return count;
}

// Changes only a /Count that already exists as a number; it neither makes nor removes pages.
void TPDFPageTree::SetPageCount(int32_t newPageCount) {
  if (!FPagesDict) return;
  TPDFObject* value = FPagesDict->FindValueByKeyName("Count", true);
  if (value && value->IsNumeric()) static_cast<TPDFNumeric*>(value)->SetTo(newPageCount);
}

void TPDFPageTree::ForgetKnownPages() {
  FKnownPages.clear();
  FFlatKidsChecked = nullptr;
  FWalk.clear();
  FWalkPath.clear();
  FWalkCount = 0;
  FWalkValid = false;
  FWalkRootKids = nullptr;
}

bool TPDFPageTree::RepairCounts(bool unshare) {
  if (!FPagesDict) return false;
  const size_t maxDepth = static_cast<size_t>(std::max(1, FDocument.FLimits.MaxPageTreeDepth));
  const int64_t maxCount = std::numeric_limits<int32_t>::max();
  struct Frame {
    TPDFDictionary* Node;
    TPDFArray* Kids;
    size_t Next;
    int64_t Found;
    std::vector<size_t> Lost;  // Kids entries leading to no dictionary
  };
  std::vector<Frame> stack;
  std::unordered_set<TPDFDictionary*> onPath;
  std::unordered_set<TPDFArray*> kidsOnPath;
  std::unordered_map<TPDFDictionary*, int64_t> finished;
  std::unordered_set<TPDFDictionary*> pagesMet;
  std::vector<TPDFIndObj*> parsedHere;
  bool changed = false;
  // Each Kids entry that leads to a page met before gets a page of its own (so that drawing
  // on one page never shows on another), as long as the pages stay within MaxPageCopies;
  // past it, shared entries stay shared.
  const int64_t maxPages = std::max<int64_t>(0, FDocument.FLimits.MaxPageCopies);
  int64_t pagesCounted = 0;
  // A copy of `node` held by `parent`'s Kids at `index`, sharing its values' references.
  auto copyInto = [&](TPDFDictionary* node, TPDFDictionary* parent, TPDFArray* kids, size_t index) {
    TPDFDictionary* copy = FStructure->Decode(node->Output())->AsDictionary();
    if (!copy) return node;
    if (TPDFIndRef* parentRef = RefTo(parent)) copy->Add("Parent", parentRef);
    kids->Replace(index, FDocument.NewObjRef(copy));
    kids->FChanged = true;
    changed = true;
    return copy;
  };

  auto enter = [&](TPDFDictionary* node) {
    TPDFArray* kids = ArrayValue(node, "Kids");
    // A Kids array already being walked above is walked there only.
    if (kids && !kidsOnPath.insert(kids).second) kids = nullptr;
    stack.push_back({node, kids, 0, 0, {}});
    onPath.insert(node);
  };
  enter(FPagesDict);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (!frame.Kids || frame.Next >= frame.Kids->Count()) {
      if (!frame.Lost.empty()) {
        // One pass over the array, however many entries go.
        std::vector<TPDFObject*> kept;
        kept.reserve(frame.Kids->Count() - frame.Lost.size());
        size_t lost = 0;
        for (size_t i = 0; i < frame.Kids->Items.size(); ++i) {
          TPDFObject* item = frame.Kids->Items[i];
          if (lost < frame.Lost.size() && frame.Lost[lost] == i) {
            ++lost;
            if (item) {
              item->Release();
              FStructure->RemoveObject(item);
            }
          } else {
            kept.push_back(item);
          }
        }
        frame.Kids->Items.swap(kept);
        frame.Kids->FChanged = true;
        changed = true;
      }
      TPDFObject* count = frame.Node->FindValueByKeyName("Count", true);
      if (!count || !count->IsNumeric() ||
          static_cast<TPDFNumeric*>(count)->FValue != double(frame.Found)) {
        frame.Node->Add("Count", FStructure->NewNumeric(double(frame.Found)));
        changed = true;
      }
      TPDFDictionary* node = frame.Node;
      int64_t found = frame.Found;
      onPath.erase(node);
      if (frame.Kids) kidsOnPath.erase(frame.Kids);
      finished.emplace(node, found);
      stack.pop_back();
      if (!stack.empty()) stack.back().Found = std::min(maxCount, stack.back().Found + found);
      continue;
    }
    size_t index = frame.Next++;
    TPDFObject* item = frame.Kids->Item(index);
    if (!item) continue;
    TPDFDictionary* node = nullptr;
    if (item->IsIndRef()) {
      auto* ref = static_cast<TPDFIndRef*>(item);
      TPDFIndObj* record = FDocument.FindObj(ref->ObjNum, ref->GenNum);
      const bool wasParsed = record && record->FDecoded;
      TPDFObject* resolved = item->Resolve();
      if (record && !wasParsed && record->FDecoded) parsedHere.push_back(record);
      node = resolved ? resolved->AsDictionary() : nullptr;
      if (!node) {
        frame.Lost.push_back(index);
        continue;
      }
    } else {
      // Pages held directly in Kids are pages all the same.
      node = item->AsDictionary();
      if (!node) continue;
    }
    std::string type = NodeType(node);
    if (type == "Pages") {
      if (onPath.count(node)) continue;  // a kid that is its own ancestor
      auto done = finished.find(node);
      if (unshare && done != finished.end() && pagesCounted + done->second <= maxPages &&
          item->IsIndRef()) {
        // A node met again through another parent: its own copy, walked as a node of its own.
        node = copyInto(node, frame.Node, frame.Kids, index);
        done = finished.end();
      }
      if (done != finished.end()) {
        frame.Found = std::min(maxCount, frame.Found + done->second);
        pagesCounted += done->second;
      } else if (stack.size() < maxDepth) {
        enter(node);  // `frame` is not used past this point
      }
      continue;
    }
    if (IsPageLeaf(node, type)) {
      if (!pagesMet.insert(node).second && unshare && pagesCounted < maxPages && item->IsIndRef())
        copyInto(node, frame.Node, frame.Kids, index);
      frame.Found = std::min(maxCount, frame.Found + 1);
      ++pagesCounted;
    }
  }

  // Page objects parsed only to be counted go back to their source text, as a save
  // would let them go; the nodes whose counts changed stay.
  for (TPDFIndObj* record : parsedHere) {
    TPDFObject* obj = record->RawObj();
    if (obj && obj != FPagesDict && obj != FPageDict && !record->HasChanged()) record->DropParsed();
  }
  if (changed) ForgetKnownPages();
  return changed;
}

bool TPDFPageTree::HasPage() {
  if (!FPagesDict) return false;
  const size_t maxDepth = static_cast<size_t>(std::max(1, FDocument.FLimits.MaxPageTreeDepth));
  // Depth first, each node entered once: the first page found ends the walk.
  std::vector<std::pair<TPDFArray*, size_t>> stack;
  std::unordered_set<TPDFDictionary*> entered = {FPagesDict};
  if (TPDFArray* kids = ArrayValue(FPagesDict, "Kids")) stack.emplace_back(kids, 0);
  while (!stack.empty()) {
    auto& [kids, next] = stack.back();
    if (next >= kids->Count()) {
      stack.pop_back();
      continue;
    }
    TPDFObject* item = kids->Item(next++);
    TPDFObject* resolved = item ? item->Resolve() : nullptr;
    TPDFDictionary* node = resolved ? resolved->AsDictionary() : nullptr;
    if (!node) continue;
    const std::string type = NodeType(node);
    if (type == "Pages") {
      TPDFArray* sub = ArrayValue(node, "Kids");
      if (sub && stack.size() < maxDepth && entered.insert(node).second) stack.emplace_back(sub, 0);
    } else if (IsPageLeaf(node, type)) {
      return true;
    }
  }
  return false;
}

void TPDFPageTree::Remember(int32_t pageNum, const TPDFKnownPage& known) {
  // A number once answered keeps naming the same page.
  FKnownPages.emplace(pageNum, known);
}

// Publishes where the page hangs in the tree. A page held directly in Kids has no reference, so
// its numbers come from the dictionary itself.
void TPDFPageTree::UseKnown(const TPDFKnownPage& known) {
  FParentNode = known.Parent;
  FPagePointer = known.Pointer;
  FPagePointerArray = known.PointerArray;
  PageObjNum = known.Pointer ? known.Pointer->ObjNum : known.Page->FIndObjNum;
  PageGenNum = known.Pointer ? known.Pointer->GenNum : known.Page->FIndGenNum;
}

// Null for a node that is not an indirect object, since there is no number to refer to; callers
// then leave out the Parent entry.
TPDFIndRef* TPDFPageTree::RefTo(TPDFDictionary* node) {
  if (!node || !node->FIsIndirect) return nullptr;
  return FStructure->NewIndirectRef(node->FIndObjNum, node->FIndGenNum);
}

// Stands in for a Kids entry that leads nowhere. Its Page type makes it count in later walks, and
// its boxes are US Letter, 612 by 792 points. It has no Contents; SetPage adds them when the page
// is opened for drawing.
TPDFDictionary* TPDFPageTree::NewBlankKidPage(TPDFDictionary* parent) {
  TPDFStructure* s = FStructure;
  TPDFDictionary* page = s->NewDictionary();
  page->Add("Type", s->NewCommonName("Page"));
  if (TPDFIndRef* parentRef = RefTo(parent)) page->Add("Parent", parentRef);
  page->Add("Resources", s->NewDictionary());
  page->Add("MediaBox", s->NewIntArray({0, 0, 612, 792}));
  page->Add("CropBox", s->NewIntArray({0, 0, 612, 792}));
  page->Add("Rotate", s->NewNumeric(0));
  return page;
}

TPDFStream* TPDFPageTree::NewDrawingLayer() {
  TPDFStream* layer = FStructure->NewStream();
  layer->FDictionary->Add("LC", FStructure->NewCommonName("dIZI"));
  return layer;
}

TPDFDictionary* TPDFPageTree::GetPage(int32_t pageNum) {
  int32_t count = PageCount();
  if (!FPagesDict || pageNum < 1 || pageNum > count) return nullptr;
  auto known = FKnownPages.find(pageNum);
  if (known != FKnownPages.end()) {
    UseKnown(known->second);
    return known->second.Page;
  }
  TPDFArray* kids = ArrayValue(FPagesDict, "Kids");
  if (!kids) return nullptr;
  FParentNode = FPagesDict;
  // A Kids array with one entry per page, each a page, is indexed directly. Every entry
  // before the one asked for must be a page: one that is a node (say, the root listed in
  // its own Kids) would shift the pages after it. The entries are checked as far as a
  // page is asked for, each once, so loading reads only the first page.
  if (kids->Count() == static_cast<size_t>(count)) {
    if (FFlatKidsChecked != kids) {
      FFlatKidsChecked = kids;
      FFlatKidsVerified = 0;
      FFlatKids = true;
    }
    while (FFlatKids && FFlatKidsVerified < static_cast<size_t>(pageNum)) {
      TPDFObject* item = kids->Item(FFlatKidsVerified);
      TPDFObject* target = item ? item->Resolve() : nullptr;
      TPDFDictionary* node = target ? target->AsDictionary() : nullptr;
      if (node && IsPageLeaf(node, NodeType(node)))
        ++FFlatKidsVerified;
      else
        FFlatKids = false;
    }
  }
  if (kids->Count() == static_cast<size_t>(count) && FFlatKids) {
    TPDFObject* item = kids->Item(static_cast<size_t>(pageNum - 1));
    TPDFObject* target = item ? item->Resolve() : nullptr;
    TPDFDictionary* page = target ? target->AsDictionary() : nullptr;
    if (page && (page->DictType() == "Page" || page->Has("Contents"))) {
      TPDFKnownPage found{page, FPagesDict, item->AsIndRef(), kids};
      Remember(pageNum, found);
      UseKnown(found);
      return page;
    }
  }
  return WalkTo(pageNum, kids);
}

// Walks the tree in page order until it has passed `pageNum` pages. FWalk holds the open nodes
// with the next kid of each, and FWalkCount the pages passed so far, so asking for pages in
// ascending order goes on from the last stop. A target at or before that stop starts again from
// the root.
TPDFDictionary* TPDFPageTree::WalkTo(int32_t pageNum, TPDFArray* rootKids) {
  const int64_t target = pageNum;
  if (!FWalkValid || FWalkRootKids != rootKids || target <= FWalkCount) {
    FWalk.clear();
    FWalkPath.clear();
    // The root's End is the largest value, so the root frame is never dropped when a walk resumes.
    FWalk.push_back({FPagesDict, rootKids, 0, std::numeric_limits<int64_t>::max()});
    FWalkPath.insert(FPagesDict);
    FWalkCount = 0;
    FWalkValid = true;
    FWalkRootKids = rootKids;
  } else {
    // Resume the previous walk: a fresh walk would skip, just as the previous one did, every
    // kid already passed, and would pass over the outermost node whose /Count ends before the
    // target instead of entering it.
    for (size_t i = 1; i < FWalk.size(); ++i) {
      // End is the number of the last page a node claims. Suppose a node entered after 10 pages
      // claims 5, so its End is 15. With target 20 it is left behind and the count becomes 15,
      // even if fewer of its pages were seen. The outermost such node takes all deeper frames with
      // it.
      if (target <= FWalk[i].End) continue;
      FWalkCount = FWalk[i].End;
      // The nodes leave the path set while their frames still exist to name them; otherwise a
      // later visit would take them for ancestors.
      for (size_t j = i; j < FWalk.size(); ++j) FWalkPath.erase(FWalk[j].Node);
      FWalk.erase(FWalk.begin() + static_cast<std::ptrdiff_t>(i), FWalk.end());
      break;
    }
  }

  const size_t maxDepth = static_cast<size_t>(std::max(1, FDocument.FLimits.MaxPageTreeDepth));
  int64_t counted = FWalkCount;
  for (;;) {
    // Fetched anew on each turn, because a push below may move the frames.
    TWalkFrame& frame = FWalk.back();
    if (!frame.Kids || frame.Next >= frame.Kids->Count()) {
      // The target lies in this node's /Count but its kids hold no such page.
      FWalkCount = counted;
      return nullptr;
    }
    size_t index = frame.Next++;
    TPDFObject* item = frame.Kids->Item(index);
    if (!item || !item->IsIndRef()) continue;
    TPDFObject* resolved = item->Resolve();
    TPDFDictionary* node = resolved ? resolved->AsDictionary() : nullptr;
    if (!node) {
      // A broken kid becomes a blank page. It counts as a page, so that page numbers do not
      // change between this walk and later ones.
      node = NewBlankKidPage(frame.Node);
      TPDFIndRef* ref = FDocument.NewObjRef(node);
      // The new reference takes the broken kid's place in the array, so later walks find the same
      // blank page there.
      frame.Kids->Replace(index, ref);
      item = ref;
    } else {
      std::string type = NodeType(node);
      if (type == "Pages") {
        if (FWalkPath.count(node)) continue;  // a kid that is its own ancestor
        // A negative /Count is taken as 0, so the running number never goes backwards.
        int64_t claimed = std::max<int64_t>(0, node->IntValue("Count", 0));
        // A subtree that ends before the target is skipped on its /Count alone, without reading
        // its kids. After 3 pages, a node claiming 4 is skipped for target 8 but entered for
        // target 7.
        if (counted + claimed < target) {
          counted += claimed;
          continue;
        }
        // Too deep a tree is treated as if this node had no kids: its pages stay unreachable.
        TPDFArray* subKids = FWalk.size() < maxDepth ? ArrayValue(node, "Kids") : nullptr;
        FWalk.push_back({node, subKids, 0, counted + claimed});
        FWalkPath.insert(node);
        continue;
      }
      if (!IsPageLeaf(node, type)) continue;
    }
    ++counted;
    TPDFKnownPage found{node, frame.Node, item->AsIndRef(), frame.Kids};
    // Pages passed on the way are remembered too, so going back to one of them needs no new walk.
    Remember(static_cast<int32_t>(counted), found);
    if (counted == target) {
      FWalkCount = counted;
      UseKnown(found);
      return node;
    }
  }
}

void TPDFPageTree::SetPage(int32_t pageNum) {
  GotPageWidth = false;
  GotPageHeight = false;
  if (pageNum < 1 || pageNum > PageCount()) pageNum = FPage;
  FCanDraw = false;

  TPDFDictionary* page = GetPage(pageNum);
  if (!page) {
    FPageDict = nullptr;
    FPageWidth = 0;
    FPageHeight = 0;
    FAnnots = nullptr;
    FPageContent.clear();
    FLayer = 0;
    return;
  }
  FPage = pageNum;
  FPageDict = page;

  TPDFObject* annots = page->FindValueByKeyName("Annots", true);
  FAnnots = annots ? annots->AsArray() : nullptr;
  if (FDocument.FPagesUntouched) {
    FPageContent.clear();
    FLayer = 0;
    if (FOnPageAccess) FOnPageAccess(page);
    return;
  }

  TPDFStructure* s = FStructure;
  TPDFArray* contents = nullptr;
  TPDFObject* raw = page->FindValueByKeyName("Contents", false);
  if (raw && raw->IsArray()) {
    contents = raw->AsArray();
  } else if (raw && raw->IsIndRef()) {
    TPDFObject* resolved = raw->Resolve();
    if (resolved && resolved->IsArray()) {
      // Other pages may share the array: this page gets its own, so that a layer added
      // for drawing here never shows on them.
      TPDFArray* shared = resolved->AsArray();
      contents = s->NewArray();
      contents->ReserveItems(shared->Count());
      for (size_t i = 0; i < shared->Count(); ++i) {
        TPDFObject* item = shared->Item(i);
        contents->Add(item && item->IsIndRef()
                          ? s->NewIndirectRef(item->AsIndRef()->ObjNum, item->AsIndRef()->GenNum)
                          : s->Decode(item ? item->Output() : std::string("null")));
      }
      page->Add("Contents", contents);
    } else {
      contents = s->NewArray();
      contents->Add(raw);  // held by the array before the entry lets go of it
      page->Add("Contents", contents);
    }
  } else {
    contents = s->NewArray();
    if (raw && raw->IsStream()) {
      // A stream held directly (only made by code, never parsed) stays an indirect object.
      contents->Add(raw->FIsIndirect ? s->NewIndirectRef(raw->FIndObjNum, raw->FIndGenNum)
                                     : FDocument.NewObjRef(raw));
    } else if (!raw || raw->IsNull()) {
      contents->Add(FDocument.NewObjRef(NewDrawingLayer()));
    }
    page->Add("Contents", contents);
  }

  TPDFObject* last = contents->Count() ? contents->Item(contents->Count() - 1) : nullptr;
  TPDFObject* lastResolved = last ? last->Resolve() : nullptr;
  TPDFStream* lastStream = lastResolved ? lastResolved->AsStream() : nullptr;
  // A last stream whose data cannot be read back would lose that data once drawn into.
  if (!lastStream || (!FUseUnsafeLayers && !IsDrawingLayer(lastStream)) ||
      (lastStream->FStream.size() > kMaxReusedLayerSize && !LayersCombined) ||
      !Decodable(*lastStream)) {
    contents->Add(FDocument.NewObjRef(NewDrawingLayer()));
  }

  FPageContent.clear();
  FPageContent.reserve(contents->Count());
  for (size_t i = 0; i < contents->Count(); ++i) {
    TPDFObject* item = contents->Item(i);
    TPDFObject* resolved = item ? item->Resolve() : nullptr;
    TPDFStream* stream = resolved ? resolved->AsStream() : nullptr;
    if (!stream) {
      stream = s->NewStream();
      contents->Replace(i, FDocument.NewObjRef(stream));
    } else if (!item->IsIndRef()) {
      TPDFIndRef* ref = stream->FIsIndirect
                            ? s->NewIndirectRef(stream->FIndObjNum, stream->FIndGenNum)
                            : FDocument.NewObjRef(stream);
      contents->ReplaceNoKill(i, ref);
    }
    FPageContent.push_back(stream);
  }
  FLayer = static_cast<int32_t>(FPageContent.size());

  if (FOnResetDrawingState) FOnResetDrawingState(FPageContent.back()->GetDecodedStream());
  FCanDraw = true;
  if (FOnPageAccess) FOnPageAccess(page);
}

// Looks for an array on the page itself, then up the Parent chain. A value of another type is
// passed over and the climb goes on. The hop limit ends it when Parent links form a loop.
TPDFArray* TPDFPageTree::FindInheritedArray(std::string_view key) {
  TPDFDictionary* node = FPageDict;
  for (int hops = 0; node && hops <= FDocument.FLimits.MaxParentChain; ++hops) {
    if (TPDFArray* array = ArrayValue(node, key)) return array;
    node = ParentOf(node);
  }
  return nullptr;
}

// Needs a current page. Width and height are read together, so both flags are set at once. The
// absolute difference copes with boxes whose corners are reversed: [612 792 0 0] is 612 by 792.
void TPDFPageTree::ReadPageSize() {
  if (TPDFArray* box = FindInheritedArray("MediaBox")) {
    FPageWidth = std::fabs(NumberAt(box, 2) - NumberAt(box, 0));
    FPageHeight = std::fabs(NumberAt(box, 3) - NumberAt(box, 1));
  } else {
    DefaultPageWidth = 612;
    DefaultPageHeight = 792;
    // The climb may have missed the root because of a broken Parent link, so the root's own box is
    // tried before settling for 612 by 792.
    if (TPDFArray* rootBox = FPagesDict ? ArrayValue(FPagesDict, "MediaBox") : nullptr) {
      DefaultPageWidth = std::fabs(NumberAt(rootBox, 2) - NumberAt(rootBox, 0));
      DefaultPageHeight = std::fabs(NumberAt(rootBox, 3) - NumberAt(rootBox, 1));
    }
    // The size found is written to the page, so asking for the size of a page without any MediaBox
    // changes that page.
    FPageDict->Add("MediaBox",
                   FStructure->NewDoubleArray({0, 0, DefaultPageWidth, DefaultPageHeight}));
    FPageWidth = DefaultPageWidth;
    FPageHeight = DefaultPageHeight;
  }
  GotPageWidth = true;
  GotPageHeight = true;
}

double TPDFPageTree::PageWidth() {
  if (!GotPageWidth && FPageDict) ReadPageSize();
  return FPageWidth;
}

double TPDFPageTree::PageHeight() {
  if (!GotPageHeight && FPageDict) ReadPageSize();
  return FPageHeight;
}

void TPDFPageTree::SetPageWidth(double width) {
  if (!FPageDict) return;
  // The other side is read before the boxes are purged, as it may come from the very MediaBox
  // removed below. That read can also set FPageWidth, so the new width is stored after it.
  double height = PageHeight();
  FPageWidth = width;
  GotPageWidth = true;
  // Both boxes are replaced by ones starting at 0, 0, so an earlier offset of the origin is lost
  // and the crop covers the whole page.
  FPageDict->PurgeKey("MediaBox");
  FPageDict->PurgeKey("CropBox");
  FPageDict->Add("MediaBox", FStructure->NewDoubleArray({0, 0, width, height}));
  FPageDict->Add("CropBox", FStructure->NewDoubleArray({0, 0, width, height}));
}

void TPDFPageTree::SetPageHeight(double height) {
  if (!FPageDict) return;
  // Read first for the same reason as the height in SetPageWidth.
  double width = PageWidth();
  FPageHeight = height;
  GotPageHeight = true;
  FPageDict->PurgeKey("MediaBox");
  FPageDict->PurgeKey("CropBox");
  FPageDict->Add("MediaBox", FStructure->NewDoubleArray({0, 0, width, height}));
  FPageDict->Add("CropBox", FStructure->NewDoubleArray({0, 0, width, height}));
}

// Inserts blank pages so that the first becomes number `startPos`; one past the count appends.
// With 10 pages, adding 2 at 4 makes pages 4 and 5, and the old page 4 becomes 6. Counts, Kids and
// known pages must all be updated before the final SetPage, which looks the new page up by number.
void TPDFPageTree::NewPages(int32_t startPos, int32_t pageCount, double newPageWidth,
                            double newPageHeight) {
  if (!FPagesDict || pageCount <= 0) return;
  const int32_t count = PageCount();
  TPDFArray* kids = nullptr;
  TPDFDictionary* parent = nullptr;
  size_t position = 0;
  // At either end the pages go straight into the root's Kids, and no existing page has to be
  // found.
  if (startPos == 1 || startPos == count + 1) {
    kids = ArrayValue(FPagesDict, "Kids");
    if (!kids) return;
    parent = FPagesDict;
    position = startPos == 1 ? 0 : kids->Count();
  } else {
    if (startPos < 1 || startPos > count + 1) return;
    // Elsewhere the new pages become siblings of the page before them, directly after it. The
    // lookup also puts that page in FKnownPages, so `at` finds it.
    TPDFDictionary* previous = GetPage(startPos - 1);
    if (!previous) return;
    const TPDFKnownPage& known = FKnownPages.at(startPos - 1);
    kids = known.PointerArray;
    parent = known.Parent;
    // Kids holds either the reference or, for a page held directly, the dictionary itself; the
    // search compares pointers.
    TPDFObject* entry = known.Pointer ? static_cast<TPDFObject*>(known.Pointer) : previous;
    auto it = std::find(kids->Items.begin(), kids->Items.end(), entry);
    if (it == kids->Items.end()) return;
    position = static_cast<size_t>(it - kids->Items.begin()) + 1;
  }

  // The parent and every ancestor count the new pages; the root always does, even when
  // broken Parent links do not lead back to it.
  std::unordered_set<TPDFDictionary*> counted;
  auto addToCount = [&](TPDFDictionary* node) {
    TPDFObject* value = node->FindValueByKeyName("Count", true);
    if (value && value->IsNumeric()) {
      auto* number = static_cast<TPDFNumeric*>(value);
      number->SetTo(number->FValue + pageCount);
    }
  };
  TPDFDictionary* node = parent;
  for (int hops = 0; node && hops <= FDocument.FLimits.MaxParentChain; ++hops) {
    // A node met twice means the Parent links loop. Stopping there keeps its count from growing
    // more than once.
    if (!counted.insert(node).second) break;
    addToCount(node);
    node = ParentOf(node);
  }
  if (!counted.count(FPagesDict)) addToCount(FPagesDict);

  TPDFStructure* s = FStructure;
  std::vector<TPDFObject*> refs;
  std::vector<TPDFKnownPage> made;
  refs.reserve(static_cast<size_t>(pageCount));
  made.reserve(static_cast<size_t>(pageCount));
  for (int32_t i = 0; i < pageCount; ++i) {
    TPDFDictionary* page = s->NewDictionary();
    page->Add("Type", s->NewCommonName("Page"));
    if (TPDFIndRef* parentRef = RefTo(parent)) page->Add("Parent", parentRef);
    page->Add("MediaBox", s->NewDoubleArray({0, 0, newPageWidth, newPageHeight}));
    page->Add("CropBox", s->NewDoubleArray({0, 0, newPageWidth, newPageHeight}));
    page->Add("Rotate", s->NewNumeric(0));
    TPDFDictionary* resources = s->NewDictionary();
    resources->Add("ProcSet", s->NewArray({s->NewCommonName("PDF"), s->NewCommonName("Text"),
                                           s->NewCommonName("ImageB"), s->NewCommonName("ImageC"),
                                           s->NewCommonName("ImageI")}));
    page->Add("Resources", resources);
    TPDFArray* contents = s->NewArray();
    page->Add("Contents", contents);
    TPDFIndRef* ref = FDocument.NewObjRef(page);
    contents->Add(FDocument.NewObjRef(NewDrawingLayer()));
    refs.push_back(ref);
    made.push_back({page, parent, ref, kids});
  }
  // One insertion for all the new pages keeps adding many pages linear in the Kids size.
  for (TPDFObject* ref : refs) ref->Hold();
  kids->Items.insert(kids->Items.begin() + static_cast<std::ptrdiff_t>(position), refs.begin(),
                     refs.end());
  kids->FChanged = true;

  // Pages from the insertion point on move up, so every number still names its page.
  std::vector<decltype(FKnownPages)::node_type> moved;
  // All entries are taken out before any goes back. Moving them one at a time would fail: with a
  // shift of 1, page 4 could not become 5 while the old 5 is still in the map.
  for (auto it = FKnownPages.lower_bound(startPos); it != FKnownPages.end();)
    moved.push_back(FKnownPages.extract(it++));
  for (auto& entry : moved) {
    int64_t newNumber = int64_t(entry.key()) + pageCount;
    // A number that no longer fits in 32 bits is left out of the map.
    if (newNumber > std::numeric_limits<int32_t>::max()) continue;
    entry.key() = static_cast<int32_t>(newNumber);
    FKnownPages.insert(std::move(entry));
  }
  for (int32_t i = 0; i < pageCount; ++i) {
    int64_t number = int64_t(startPos) + i;
    if (number > std::numeric_limits<int32_t>::max()) break;
    FKnownPages.insert_or_assign(static_cast<int32_t>(number), made[static_cast<size_t>(i)]);
  }
  // Counts changed under the resumable walk; later misses walk from the root.
  FWalk.clear();
  FWalkPath.clear();
  FWalkCount = 0;
  FWalkValid = false;

  SetPage(startPos);
}

// Takes a page out of its Kids array and lowers the counts above it. When the page or its entry
// cannot be found it returns false before touching the tree.
bool TPDFPageTree::RemovePage(int32_t pageNum) {
  TPDFDictionary* page = GetPage(pageNum);
  if (!page) return false;
  const TPDFKnownPage known = FKnownPages.at(pageNum);
  TPDFArray* kids = known.PointerArray;
  if (!kids) return false;
  TPDFObject* entry = known.Pointer ? static_cast<TPDFObject*>(known.Pointer) : page;
  auto it = std::find(kids->Items.begin(), kids->Items.end(), entry);
  if (it == kids->Items.end()) return false;
  kids->Delete(static_cast<size_t>(it - kids->Items.begin()));

  std::unordered_set<TPDFDictionary*> counted;
  auto dropFromCount = [&](TPDFDictionary* node) {
    TPDFObject* value = node->FindValueByKeyName("Count", true);
    if (value && value->IsNumeric()) {
      auto* number = static_cast<TPDFNumeric*>(value);
      // Stops at 0, so a count that was already too low does not turn negative.
      number->SetTo(std::max(0.0, number->FValue - 1));
    }
  };
  TPDFDictionary* node = known.Parent;
  for (int hops = 0; node && hops <= FDocument.FLimits.MaxParentChain; ++hops) {
    if (!counted.insert(node).second) break;
    dropFromCount(node);
    node = ParentOf(node);
  }
  // As in NewPages, the root is counted even when the Parent chain never reaches it, because
  // PageCount reads only the root.
  if (!counted.count(FPagesDict)) dropFromCount(FPagesDict);

  // Every later page moves down by one, so the known pages are dropped and found again on demand.
  ForgetKnownPages();
  // With no page left, SetPage falls back to FPage; 0 makes its lookup fail and clears the page
  // state.
  FPage = 0;
  FPageDict = nullptr;
  // The page that moved into the gap becomes current, or the new last page: removing 3 of 5 shows
  // the new 3, removing 5 of 5 shows 4.
  SetPage(std::min(pageNum, PageCount()));
  return true;
}

// Null when Contents is a single stream, as it may be before SetPage has turned it into an array.
TPDFArray* TPDFPageTree::ContentsArray() {
  if (!FPageDict) return nullptr;
  TPDFObject* contents = FPageDict->FindValueByKeyName("Contents", true);
  return contents ? contents->AsArray() : nullptr;
}

bool TPDFPageTree::Decodable(const TPDFStream& stream) {
  if (!stream.FDictionary->Has("Filter") || stream.FStream.empty()) return true;
  if (!stream.GetDecodedStream().empty()) return true;
  // A compressed empty stream (the content of many blank pages) decodes to nothing and is
  // read all the same; damaged data that gives nothing is not.
  const std::vector<TPDFFilterStep> steps = StreamFilterSteps(*stream.FDictionary, nullptr);
  return steps.size() == 1 && (steps[0].Name == "FlateDecode" || steps[0].Name == "Fl") &&
         IsEmptyFlateStream(stream.FStream);
}

// Adds an empty layer on top, selects it and returns its number, or 0 when the page is not open
// for drawing. Contents and FPageContent grow together to keep their indexes equal.
int32_t TPDFPageTree::NewContentStream() {
  TPDFArray* contents = FCanDraw ? ContentsArray() : nullptr;
  if (!contents) return 0;
  TPDFStream* layer = NewDrawingLayer();
  contents->Add(FDocument.NewObjRef(layer));
  FPageContent.push_back(layer);
  FLayer = static_cast<int32_t>(FPageContent.size());
  return FLayer;
}

bool TPDFPageTree::SetContentStream(std::string data) {
  if (!FCanDraw || FLayer < 1 || size_t(FLayer) > FPageContent.size()) return false;
  TPDFStream* layer = FPageContent[size_t(FLayer - 1)];
  // The new data is plain, so the old filter entries must go, or readers would try to decode it.
  layer->FDictionary->DeleteEntryByKeyName("Filter");
  layer->FDictionary->DeleteEntryByKeyName("DecodeParms");
  layer->SetStream(std::move(data));
  return true;
}

// An index out of range still selects the nearest stream but returns false: 9 out of 3 selects 3.
// A stream that cannot be decoded leaves the selection as it was.
bool TPDFPageTree::SelectContentStream(int32_t index) {
  if (!FCanDraw || FPageContent.empty()) return false;
  const int32_t count = static_cast<int32_t>(FPageContent.size());
  const int32_t chosen = std::clamp(index, 1, count);
  if (!Decodable(*FPageContent[size_t(chosen - 1)])) return false;
  FLayer = chosen;
  return chosen == index;
}

bool TPDFPageTree::MoveContentStream(int32_t from, int32_t to) {
  TPDFArray* contents = FCanDraw ? ContentsArray() : nullptr;
  if (!contents) return false;
  const int64_t count = static_cast<int64_t>(contents->Count());
  if (from < 1 || to < 1 || from > count || to > count) return false;
  contents->Move(size_t(from - 1), size_t(to - 1));
  // Rebuilds FPageContent in the new order. It also selects the last stream, and may add a layer
  // if the stream now last is not fit for drawing.
  SetPage(FPage);
  return true;
}

std::string TPDFPageTree::PageContentToString() {
  std::string text;
  for (size_t i = 0; i < FPageContent.size(); ++i) {
    // The space keeps the last token of one stream from joining the first of the next: "RG" and
    // "10 w" would otherwise read as "RG10 w".
    if (i) text += ' ';
    text += FPageContent[i]->GetDecodedStream();
  }
  return text;
}

TPDFDictionary* TPDFPageTree::Resources() {
  if (!FPageDict) return nullptr;
  // The nearest /Resources up the Parent chain: a page that inherits its resources from
  // a node further up must not get an empty dictionary that hides them.
  TPDFObject* found = FDocument.GetPageInheritedValue(FPageDict, "Resources");
  // The dictionary found may belong to a node further up, in which case additions to it show on
  // the other pages below that node.
  if (found && found->IsDictionary()) return found->AsDictionary();
  TPDFDictionary* fresh = FStructure->NewDictionary();
  FPageDict->Add("Resources", fresh);
  return fresh;
}

// A box missing from the whole Parent chain falls back to CropBox and then MediaBox, so a page
// with only a MediaBox gives the same answer for each box name. Without any box the result is 0.
double TPDFPageTree::PageBoxProperties(std::string_view boxName, int dimension) {
  if (!FPageDict) return 0;
  TPDFArray* box = FindInheritedArray(boxName);
  if (!box && boxName != "MediaBox") {
    if (boxName != "CropBox") box = FindInheritedArray("CropBox");
    if (!box) box = FindInheritedArray("MediaBox");
  }
  if (!box) return 0;
  return TPDFRectangle(box).GetDimension(dimension);
}

// ---------------------------------------------------------------- document members

TPDFObject* TPDFDocument::GetPageInheritedValue(TPDFDictionary* start, std::string_view key) {
  TPDFDictionary* node = start;
  // Unlike FindInheritedArray, this stops at the first value that is not null, whatever its type,
  // so callers must check the type themselves.
  for (int hops = 0; node && hops <= FLimits.MaxParentChain; ++hops) {
    TPDFObject* value = node->FindValueByKeyName(key, true);
    if (value && !value->IsNull()) return value;
    node = ParentOf(node);
  }
  return nullptr;
}

// The angle is returned as stored, without being brought into the range 0 to 359; a page with no
// numeric Rotate gives 0.
int32_t TPDFDocument::PageRotation() {
  if (!FPageTree || !FPageTree->FPageDict) return 0;
  TPDFObject* value = GetPageInheritedValue(FPageTree->FPageDict, "Rotate");
  return value && value->IsNumeric() ? static_cast<TPDFNumeric*>(value)->AsInteger() : 0;
}

}  // namespace tessaly
