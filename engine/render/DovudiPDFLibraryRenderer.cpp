/*
 * Interprets a PDF page's content streams and draws them on a TPDFGenericCanvas. RenderPage sets
 * up the budgets, then draws highlight appearances, the page content and the other annotations.
 * Execute lexes one stream and hands its operators to RunOperator, which tries the path, text,
 * colour and state handlers in turn. Forms, Type 3 glyphs, tiling cells and soft masks re-enter
 * Execute with a frame of their own. FStates and the canvas's Save and Restore must move in step,
 * and nested content can grow FStates, so references into it must not be used after such a call.
 * An exhausted budget unwinds as TStop.
 */
#include "render/DovudiPDFLibraryRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "render/DovudiPDFLibraryAnnotationAppearance.h"
#include "render/DovudiPDFLibraryFunction.h"
#include "render/DovudiPDFLibraryShading.h"

namespace tessaly {

// Ends the interpretation of a page with a message (a budget ran out).
class TPDFRenderer::TStop {
 public:
  explicit TStop(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

// q copies this whole record and Q drops the copy, so anything that must survive a Q belongs
// elsewhere, as the text matrices do in TTextState. A fresh record has an identity CTM and no
// colour spaces, so the page and annotation code fills in CTM, FillSpace and StrokeSpace before
// running content with one.
struct TPDFRenderer::TGraphicsState {
  TPDFMatrix CTM;
  std::shared_ptr<const TPDFColorSpace> FillSpace, StrokeSpace;
  // The components last set: of the space, or of a Pattern space's underlying space.
  std::array<double, kMaxColorComponents> FillComponents{}, StrokeComponents{};
  // The colours as the colour manager gives them (0x00BBGGRR); Fill and Stroke paint them.
  TPDFColorValue FillColor = 0, StrokeColor = 0;
  // Alpha is set by ca and CA and outlives a change of colour, because SetPaintColor rewrites just
  // R, G and B.
  TPDFPaint Fill, Stroke;
  bool FillIsPattern = false, StrokeIsPattern = false;
  // The pattern scn / SCN selected: its resource name and object (none before one is
  // selected); an uncoloured pattern's colour is FillColor / StrokeColor.
  std::string FillPattern, StrokePattern;
  // Not owned, and null while a Pattern space has nothing selected; PatternPaint then yields no
  // paint and the shape is left out.
  TPDFObject* FillPatternObject = nullptr;
  TPDFObject* StrokePatternObject = nullptr;
  TPDFStrokeStyle Style;
  // HScale is the Tz operand divided by 100, so 1 stands for 100 percent. Leading is subtracted
  // from y by T*, so a positive value moves down the page.
  double CharSpace = 0, WordSpace = 0, HScale = 1, Leading = 0, FontSize = 0, Rise = 0;
  int RenderMode = 0;
  TPDFRenderFont* Font = nullptr;
  // Also set for the cell of an uncoloured tiling pattern. While it is true, SetDeviceColor,
  // SetColorSpace and SetColor return without touching the state; it ends when the state pushed
  // for the glyph or cell is popped.
  bool ColorLocked = false;  // inside a Type 3 glyph that took its colour from the text (d1)
  int BlendMode = 0;         // as the canvas numbers them
  // RunForm reads this to decide whether a transparency group must be composed separately, and
  // DrawImageObject to lift the mask for an image that brings its own.
  bool SoftMasked = false;   // a soft mask from an ExtGState is in effect
};

// Kept outside TGraphicsState, so q and Q leave the matrices alone. Code that runs foreign content
// in the middle of a string, such as a Type 3 glyph or a tiling cell, has to copy this record and
// put it back itself.
struct TPDFRenderer::TTextState {
  TPDFMatrix Tm, Tlm;
  bool ClipPending = false;
};

// One entry per running Execute call. Lexer points to a local of that call, so the entry must be
// removed before the call returns or unwinds.
struct TPDFRenderer::TContentFrame {
  TPDFDictionary* Resources;
  TPDFContentLexer* Lexer;
  // Height of FStates when the stream began. Q does not pop below it, and Execute unwinds back to
  // it at the end, so a stream cannot consume its caller's saved states.
  size_t StateDepth;
  TPDFMatrix BaseCTM;  // the stream's own default space: where its patterns are placed
};

namespace {

// An operand that picks one of a few choices (line cap, line join, text render mode):
// outside 0..highest (or not a number) it is taken as the nearest choice, never
// converted as it stands, which a huge number would overflow.
int SmallChoice(double value, int highest) {
  // Written as a negation so that NaN, which fails every comparison, also ends up as 0. With
  // highest 2, -3 gives 0, 1.9 gives 1 and 1e300 gives 2.
  if (!(value > 0)) return 0;
  return value >= highest ? highest : int(value);
}

// Counts one more level for as long as it lives (nesting of forms, glyphs, masks).
class TLevel {
 public:
  // The destructor takes the level off again, so the counter stays right when TStop unwinds
  // through nested forms. The counter has to outlive this object.
  explicit TLevel(int& count) : FCount(count) { ++FCount; }
  ~TLevel() { --FCount; }
  TLevel(const TLevel&) = delete;
  TLevel& operator=(const TLevel&) = delete;

 private:
  int& FCount;
};

// Puts the renderer's canvas back when it leaves, also when a budget stops the page.
class TCanvasRestore {
 public:
  // Holds a reference to the renderer's canvas pointer as well as its old value. Code that goes on
  // drawing after the layer is finished must assign Saved() itself; the destructor covers the
  // early exits.
  explicit TCanvasRestore(TPDFGenericCanvas*& slot) : FSlot(slot), FSaved(slot) {}
  ~TCanvasRestore() { FSlot = FSaved; }
  TPDFGenericCanvas* Saved() const { return FSaved; }
  TCanvasRestore(const TCanvasRestore&) = delete;
  TCanvasRestore& operator=(const TCanvasRestore&) = delete;

 private:
  TPDFGenericCanvas*& FSlot;
  TPDFGenericCanvas* FSaved;
};

// Multiply's number among the blend modes BlendModeOf names.
constexpr int kBlendMultiply = 1;

// The blend mode of a /BM value: a name, or an array whose first known name counts.
int BlendModeOf(TPDFObject* value) {
  // The index is the blend mode number handed to the canvas, so the order matters: Normal must
  // stay 0, which callers test for as "no blending", and Multiply must stay at kBlendMultiply.
  static const char* const kNames[] = {"Normal",    "Multiply",   "Screen",     "Overlay",
                                       "Darken",    "Lighten",    "ColorDodge", "ColorBurn",
                                       "HardLight", "SoftLight",  "Difference", "Exclusion",
                                       "Hue",       "Saturation", "Color",      "Luminosity"};
  value = value ? value->Resolve() : nullptr;
  if (!value) return 0;
  std::vector<TPDFObject*> candidates;
  if (value->IsArray()) {
    candidates = value->AsArray()->Items;
  } else {
    candidates.push_back(value);
  }
  for (TPDFObject* candidate : candidates) {
    candidate = candidate ? candidate->Resolve() : nullptr;
    // Unusable entries are passed over instead of ending the search: an array of an unknown name
    // followed by /Screen gives 2. When nothing matches, the result is 0, Normal.
    if (!candidate || !candidate->IsName()) continue;
    for (int i = 0; i < 16; ++i) {
      if (candidate->AsName()->FValue == kNames[i]) return i;
    }
    if (candidate->AsName()->FValue == "Compatible") return 0;
  }
  return 0;
}

// Gives the dictionary of a stream as well as a plain one, so a caller can look up keys without
// knowing which it has. Anything else, a null included, gives nullptr.
TPDFDictionary* DictOf(TPDFObject* obj) {
  obj = obj ? obj->Resolve() : nullptr;
  if (!obj) return nullptr;
  if (obj->IsDictionary()) return obj->AsDictionary();
  if (obj->IsStream()) return obj->AsStream()->Dictionary();
  return nullptr;
}

// The empty string stands for both a missing value and one that is not a name; callers compare
// against the names they know and let the rest fall to their default.
std::string NameOf(TPDFObject* obj) {
  obj = obj ? obj->Resolve() : nullptr;
  return obj && obj->IsName() ? obj->AsName()->FValue : std::string();
}

// `out` is written once six numbers have been read and is untouched on failure. Callers rely on
// this: they pass a default identity matrix and ignore the result, so a missing or malformed
// /Matrix acts as identity.
bool ReadMatrix(TPDFObject* obj, TPDFMatrix& out) {
  obj = obj ? obj->Resolve() : nullptr;
  if (!obj || !obj->IsArray() || obj->AsArray()->Count() != 6) return false;
  double v[6];
  for (size_t i = 0; i < 6; ++i) {
    TPDFObject* item = obj->AsArray()->Item(i)->Resolve();
    if (!item || !item->IsNumeric()) return false;
    v[i] = item->AsNumeric()->FValue;
  }
  out = {v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

// The corners may come in either diagonal order: [100 200 0 50] gives x 0 to 100 and y 50 to 200.
// The outputs mean something only when the answer is true, since a non-finite value is detected
// after they are written.
bool ReadRect(TPDFObject* obj, double& x0, double& y0, double& x1, double& y1) {
  obj = obj ? obj->Resolve() : nullptr;
  if (!obj || !obj->IsArray() || obj->AsArray()->Count() != 4) return false;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    TPDFObject* item = obj->AsArray()->Item(i)->Resolve();
    if (!item || !item->IsNumeric()) return false;
    v[i] = item->AsNumeric()->FValue;
  }
  x0 = std::min(v[0], v[2]);
  x1 = std::max(v[0], v[2]);
  y0 = std::min(v[1], v[3]);
  y1 = std::max(v[1], v[3]);
  return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1);
}

std::string StreamText(TPDFStream* stream) {
  return stream ? DecodeStreamData(*stream, nullptr) : std::string();
}

}  // namespace

// Builds the set of hidden optional content groups, by object number, from the catalog's default
// configuration /D. Without /OCProperties or /D the set stays empty and nothing is hidden.
TPDFOCGStateList TPDFOCGStateList::FromDocument(TPDFDictionary* catalog) {
  TPDFOCGStateList list;
  TPDFDictionary* properties =
      catalog ? DictOf(catalog->FindValueByKeyName("OCProperties")) : nullptr;
  TPDFDictionary* view = properties ? DictOf(properties->FindValueByKeyName("D")) : nullptr;
  if (!view) return list;
  auto each = [](TPDFObject* arrayObj, auto&& action) {
    arrayObj = arrayObj ? arrayObj->Resolve() : nullptr;
    if (!arrayObj || !arrayObj->IsArray()) return;
    for (TPDFObject* item : arrayObj->AsArray()->Items) {
      // Looks at the reference itself without resolving it, because the object number is the
      // identity that Visible later checks. Direct entries have no number to store and are
      // skipped.
      if (item && item->IsIndRef()) action(item->AsIndRef()->ObjNum);
    }
  };
  // The order of the three steps decides conflicts. With BaseState OFF, groups 5 and 7 and an ON
  // list of 7, the set goes from {5, 7} to {5}; OFF runs last, so a group in both lists ends up
  // hidden.
  if (NameOf(view->FindValueByKeyName("BaseState")) == "OFF") {
    each(properties->FindValueByKeyName("OCGs"), [&](int32_t num) { list.Hidden.insert(num); });
  }
  each(view->FindValueByKeyName("ON"), [&](int32_t num) { list.Hidden.erase(num); });
  each(view->FindValueByKeyName("OFF"), [&](int32_t num) { list.Hidden.insert(num); });
  return list;
}

// FScratch holds the objects parsed out of inline images, apart from the document's own structure,
// so InlineImage can clear it after each one.
TPDFRenderer::TPDFRenderer(TPDFGenericCanvas& canvas, const TPDFLimits& limits,
                           TPDFOCGStateList ocgStates, TPDFAnnotationSettings annotations)
    : FCanvas(&canvas),
      FLimits(limits),
      FOCGStateList(std::move(ocgStates)),
      FAnnotations(annotations),
      FFonts(limits),
      FScratch(std::make_unique<TPDFStructure>(limits)),
      FText(std::make_unique<TTextState>()) {}

TPDFRenderer::~TPDFRenderer() = default;

// A missing or non-numeric operand reads as 0, so an operator can use its operands without
// checking each. Indexes count from the first operand of the current operator.
double TPDFRenderer::Num(size_t index) const {
  if (index >= FOperands.size() || !FOperands[index].IsNumber()) return 0;
  return FOperands[index].Number;
}

// Searches the resources of the innermost running stream and does not fall back to the outer ones.
// That is why RunForm and the glyph and tiling code choose a replacement dictionary before calling
// Execute.
TPDFObject* TPDFRenderer::Resource(const char* category, const std::string& name) const {
  TPDFDictionary* resources = FFrames.empty() ? nullptr : FFrames.back().Resources;
  TPDFDictionary* group = resources ? DictOf(resources->FindValueByKeyName(category)) : nullptr;
  return group ? group->FindValueByKeyName(name) : nullptr;
}

// Charged once per operator, per glyph shown and per annotation examined, so a single long string
// or annotation list is bounded too. It throws TStop, so callers need guards for whatever they
// must put back.
void TPDFRenderer::CheckBudget() {
  if (++FOperatorCount > FLimits.MaxRenderOperators) {
    throw TStop("the page runs more than " + std::to_string(FLimits.MaxRenderOperators) +
                " operators");
  }
  // Reading the clock costs more than counting, so it happens when the low eight bits are zero, at
  // counts 256, 512 and so on. Up to 255 cheap steps can therefore run past the deadline before it
  // is noticed.
  if ((FOperatorCount & 255) == 0 && std::chrono::steady_clock::now() > FDeadline) {
    throw TStop("the page's time budget of " + std::to_string(FLimits.RenderTimeBudgetMs) +
                " ms ran out");
  }
}

// Draws one page with pageMatrix as the transformation from page space to the canvas. A stop does
// not reach the caller as an exception: it becomes text in FErrorDesc, and what was drawn until
// then stays on the canvas. A null page leaves the canvas set up but draws nothing.
void TPDFRenderer::RenderPage(TPDFDictionary* page, const TPDFMatrix& pageMatrix) {
  // Fixed before anything is decoded or drawn, because the decode interrupt below copies this
  // value and CheckBudget compares against it.
  FDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(FLimits.RenderTimeBudgetMs);
  FPageMatrix = pageMatrix;
  FStates.assign(1, TGraphicsState{});
  FStates.back().CTM = pageMatrix;
  FStates.back().FillSpace = FStates.back().StrokeSpace = TPDFColorSpace::Device(1);
  FCanvas->SetCurrentXForm(pageMatrix);
  if (!page) return;

  TPDFDictionary* resources = nullptr;
  TPDFDictionary* node = page;
  // Resources may be inherited, so the nearest ancestor that has them supplies them. The count
  // ends the walk when /Parent entries form a loop.
  for (int i = 0; node && i < FLimits.MaxParentChain && !resources; ++i) {
    resources = DictOf(node->FindValueByKeyName("Resources"));
    node = DictOf(node->FindValueByKeyName("Parent"));
  }
  // Decoding is charged to the page's time budget: a stream that inflates without end
  // (a Flate bomb in the content, an image) stops decoding when the time is up.
  struct TDecodeBudget {
    // The callback is installed on the structure that owns the page, which outlives this call. The
    // destructor removes it on each way out, so decoding done later is not cut short by a deadline
    // that has passed.
    TPDFStructure* Arena;
    ~TDecodeBudget() {
      if (Arena) Arena->FDecodeInterrupt = nullptr;
    }
  } budget{page->FOwner};
  if (budget.Arena) {
    budget.Arena->FDecodeInterrupt = [deadline = FDeadline] {
      return std::chrono::steady_clock::now() > deadline;
    };
  }
  FStopPosition.reset();
  try {
    // The page's streams, decoded up to the bound on a page's content together.
    std::string content;
    bool cut = false;
    auto decodeInto = [&](TPDFStream* stream) {
      // The room left for the next part. A newline is added after each array part, so content can
      // already be longer than the bound; without the min, the unsigned subtraction would wrap to
      // a huge number. With a bound of 100 and 101 bytes held, the room is 0.
      const uint64_t room = FLimits.MaxPageContentBytes -
                            std::min<uint64_t>(content.size(), FLimits.MaxPageContentBytes);
      bool truncated = false;
      std::string part = DecodeStreamData(*stream, nullptr, &truncated, room);
      cut = cut || truncated;
      // The first part is moved instead of copied, which spares a copy of the whole content in the
      // common case of a single stream.
      if (content.empty())
        content = std::move(part);
      else
        content += part;
    };
    TPDFObject* contents = page->FindValueByKeyName("Contents");
    contents = contents ? contents->Resolve() : nullptr;
    if (contents && contents->IsStream()) {
      decodeInto(contents->AsStream());
    } else if (contents && contents->IsArray()) {
      for (TPDFObject* item : contents->AsArray()->Items) {
        TPDFObject* part = item ? item->Resolve() : nullptr;
        if (part && part->IsStream()) {
          decodeInto(part->AsStream());
          // The parts act as one stream, but a token does not continue across them. The newline
          // keeps a part ending in "1" and one starting with "0 g" from being read as "10 g".
          content += '\n';
        }
      }
    }
    // A decode can also be cut for another reason, such as the time running out, so the length is
    // checked as well before the size is blamed.
    const bool tooLarge = cut && content.size() >= FLimits.MaxPageContentBytes;
    // An interrupted decode returns partial data without throwing. Checking the clock here reports
    // the time as the cause before any of that data is run.
    if (std::chrono::steady_clock::now() > FDeadline) {
      throw TStop("the page's time budget of " + std::to_string(FLimits.RenderTimeBudgetMs) +
                  " ms ran out while its content was decoded");
    }
    DrawAnnotations(page, true);
    // A clip the content leaves at its outermost level must not reach the annotations.
    FCanvas->Save();
    // Execute leaves FStates at the height it found, but operators at the outermost level change
    // the bottom state itself. The annotation code therefore starts from a new state each time
    // instead of this one.
    Execute(content, resources);
    FCanvas->Restore();
    DrawAnnotations(page, false);
    // What was decoded is drawn; the rest of a content too large is said to be missing.
    if (tooLarge) {
      // Thrown after the annotations on purpose, so they are still drawn. No lexer is active at
      // this point, so the reported token position is 0 unless a stream recorded one.
      throw TStop("the page's content decodes to more than " +
                  std::to_string(FLimits.MaxPageContentBytes >> 20) +
                  " MiB; it was drawn as far as that");
    }
  } catch (const TStop& stop) {
    FErrorDesc = "Rendering exception: " + stop.Message + "\r\nToken position " +
                 std::to_string(FStopPosition.value_or(0));
    // Execute already removes its own frame while unwinding; clearing here ensures that no frame
    // keeps a pointer to a lexer that is gone.
    FFrames.clear();
  }
  // The list of skipped content is added when no message is present, so a stop message takes its
  // place. Substituted fonts are appended in either case, on a line of their own.
  if (FErrorDesc.empty() && !FDropped.empty()) {
    FErrorDesc = "Content not drawn: ";
    for (size_t i = 0; i < FDropped.size(); ++i) FErrorDesc += (i ? "; " : "") + FDropped[i];
    if (FDroppedMore) FErrorDesc += "; and " + std::to_string(FDroppedMore) + " more";
  }
  if (!FSubstituted.empty()) {
    if (!FErrorDesc.empty()) FErrorDesc += "\r\n";
    FErrorDesc += "Fonts substituted: ";
    for (size_t i = 0; i < FSubstituted.size(); ++i)
      FErrorDesc += (i ? "; " : "") + FSubstituted[i];
  }
}

namespace {

// Looks for a blend mode in `resources` and what they lead to; `budget` bounds the
// dictionaries looked at.
bool ResourcesBlend(TPDFDictionary* resources, int depth,
                    std::unordered_set<const TPDFDictionary*>& seen, int& budget) {
  // Inserting into `seen` before descending ends loops, such as a form whose resources contain the
  // form itself, and avoids walking shared resources twice. The budget is shared by the whole
  // search; when it runs out, the answer for the rest is false.
  if (!resources || depth <= 0 || --budget < 0 || !seen.insert(resources).second) return false;
  // Stops at the first entry that blends, and the callers' chain of || then skips the remaining
  // categories.
  auto each = [&](const char* category, auto&& visit) {
    TPDFDictionary* dict = DictOf(resources->FindValueByKeyName(category));
    if (!dict) return false;
    for (const auto& entry : dict->Entries) {
      if (--budget < 0) return false;
      TPDFObject* value = entry.Value ? entry.Value->Resolve() : nullptr;
      if (value && visit(value)) return true;
    }
    return false;
  };
  auto streamResources = [&](TPDFObject* value) {
    TPDFStream* stream = value->AsStream();
    return stream && ResourcesBlend(DictOf(stream->Dictionary()->FindValueByKeyName("Resources")),
                                    depth - 1, seen, budget);
  };
  return each("ExtGState",
              [&](TPDFObject* value) {
                TPDFDictionary* state = value->AsDictionary();
                if (!state) return false;
                // A soft mask's group can blend inside its own drawing even when this state's /BM
                // is Normal, so its resources are searched as well.
                if (BlendModeOf(state->FindValueByKeyName("BM")) != 0) return true;
                TPDFDictionary* mask = DictOf(state->FindValueByKeyName("SMask"));
                TPDFObject* group = mask ? mask->FindValueByKeyName("G") : nullptr;
                group = group ? group->Resolve() : nullptr;
                return group && streamResources(group);
              }) ||
         each("XObject", streamResources) || each("Pattern", streamResources);
}

}  // namespace

// Tells ahead of rendering whether the page may need blending, by looking at resources instead of
// running content. A blend mode that is listed but not used still answers true. The page's own
// /Resources entry is read, without the walk up /Parent that RenderPage makes.
bool TPDFRenderer::PageBlends(TPDFDictionary* page, const TPDFLimits& limits) {
  if (!page) return false;
  std::unordered_set<const TPDFDictionary*> seen;
  int budget = 10000;
  // Matches how deep forms can nest when drawn, and is at least 1, since ResourcesBlend refuses a
  // depth of 0 before looking at anything.
  const int depth = std::max(1, limits.MaxRenderNesting);
  if (ResourcesBlend(DictOf(page->FindValueByKeyName("Resources")), depth, seen, budget))
    return true;
  TPDFObject* annots = page->FindValueByKeyName("Annots");
  annots = annots ? annots->Resolve() : nullptr;
  if (!annots || !annots->IsArray()) return false;
  for (TPDFObject* item : annots->AsArray()->Items) {
    if (--budget < 0) return false;
    TPDFDictionary* annot = DictOf(item);
    // A highlight without an appearance is made to multiply.
    if (!annot) continue;
    if (!annot->Has("AP")) {
      if (NameOf(annot->FindValueByKeyName("Subtype")) == "Highlight") return true;
      continue;
    }
    TPDFDictionary* appearances = DictOf(annot->FindValueByKeyName("AP"));
    TPDFObject* normal = appearances ? appearances->FindValueByKeyName("N") : nullptr;
    normal = normal ? normal->Resolve() : nullptr;
    if (!normal) continue;
    if (normal->IsStream()) {
      if (ResourcesBlend(DictOf(normal->AsStream()->Dictionary()->FindValueByKeyName("Resources")),
                         depth, seen, budget))
        return true;
    } else if (TPDFDictionary* states = normal->AsDictionary()) {
      // All states of the appearance are examined, not just the one /AS selects, so the answer
      // does not depend on the current state of a button.
      for (const auto& entry : states->Entries) {
        TPDFObject* state = entry.Value ? entry.Value->Resolve() : nullptr;
        if (state && state->IsStream() &&
            ResourcesBlend(DictOf(state->AsStream()->Dictionary()->FindValueByKeyName("Resources")),
                           depth, seen, budget))
          return true;
      }
    }
  }
  return false;
}

// Keeps up to sixteen distinct notes and counts those that come after. Repeats of a kept note are
// ignored, so a broken font used in a thousand strings is told once.
void TPDFRenderer::NoteDropped(std::string what) {
  constexpr size_t kKeptNotes = 16;
  if (std::find(FDropped.begin(), FDropped.end(), what) != FDropped.end()) return;
  if (FDropped.size() < kKeptNotes)
    FDropped.push_back(std::move(what));
  else
    ++FDroppedMore;
}

// Runs one content stream with the given resources; it is also the way back in for nested content.
// The frame records the current CTM as the base for patterns, so callers must set the CTM before
// the call. FOperands is shared by all levels: after a nested call it no longer holds the caller's
// operands.
void TPDFRenderer::Execute(std::string_view content, TPDFDictionary* resources) {
  TPDFContentLexer lexer(content, FLimits);
  FFrames.push_back({resources, &lexer, FStates.size(), FStates.back().CTM});
  std::string op;
  try {
    while (lexer.Next(FOperands, op)) {
      CheckBudget();
      RunOperator(op);
    }
  } catch (const TStop&) {
    // The innermost stream tells where the page stopped; its frame goes with its lexer.
    if (!FStopPosition) FStopPosition = lexer.Position();
    FFrames.pop_back();
    throw;
  }
  // Saves a stream left open are undone here, so they cannot reach its caller.
  while (FStates.size() > FFrames.back().StateDepth) {
    FStates.pop_back();
    FCanvas->Restore();
  }
  FFrames.pop_back();
}

// Tries the handlers in turn; each answers true when the operator is its own, even if it did
// nothing for lack of operands.
void TPDFRenderer::RunOperator(const std::string& op) {
  // PathOperator looks at op[0] without a check, so an empty operator must not get that far.
  if (op.empty()) return;
  if (PathOperator(op) || TextOperator(op) || ColorOperator(op) || GeneralStateOperator(op)) return;
  if (op == "Do") {
    if (const auto* name = Operand(Operands() - 1); name && name->IsName()) DoXObject(name->Text);
  } else if (op == "BI") {
    InlineImage();
  } else if (op == "BMC") {
    BeginMarkedContent(false);
  } else if (op == "BDC") {
    BeginMarkedContent(true);
  } else if (op == "EMC") {
    // A surplus EMC is ignored. The stack remembers for each level whether it added to
    // FHiddenDepth, so nested hidden sections are counted down by exactly what they counted up.
    if (!FMarkedHides.empty()) {
      if (FMarkedHides.back()) --FHiddenDepth;
      FMarkedHides.pop_back();
    }
  } else if (op == "sh") {
    if (const auto* name = Operand(Operands() - 1); name && name->IsName())
      PaintShading(name->Text);
  } else if (op == "d0") {
    // A glyph with its own colours: nothing to change.
  } else if (op == "d1") {
    // Applies to the state pushed for the glyph by ShowType3Glyph, so the lock disappears with it
    // and the text's own colours can be changed again afterwards.
    FStates.back().ColorLocked = true;
  }
  // BX, EX, MP, DP and unknown operators draw nothing.
}

bool TPDFRenderer::GeneralStateOperator(const std::string& op) {
  TGraphicsState& gs = FStates.back();
  if (op == "q") {
    // At the limit the operator is consumed without saving on either side, which keeps FStates and
    // the canvas's stack at matching heights.
    if (FStates.size() >= FLimits.MaxSavedStates) return true;
    FStates.push_back(gs);
    FCanvas->Save();
  } else if (op == "Q") {
    // An unmatched Q is ignored. If a form starts with four states, a Q inside it has an effect
    // only when there are five or more; the 1 protects the page's bottom state when no frame
    // exists.
    if (FStates.size() > (FFrames.empty() ? 1 : std::max<size_t>(1, FFrames.back().StateDepth))) {
      FStates.pop_back();
      FCanvas->Restore();
    }
  } else if (op == "cm") {
    if (Operands() < 6) return true;
    TPDFMatrix m{Num(Operands() - 6), Num(Operands() - 5), Num(Operands() - 4),
                 Num(Operands() - 3), Num(Operands() - 2), Num(Operands() - 1)};
    // The new matrix applies first and the old CTM after it. With a scaling by 2 over a
    // translation by 10, x = 5 becomes 10 and then 20, not 30.
    gs.CTM = m.Then(gs.CTM);
    FCanvas->SetCurrentXForm(gs.CTM);
  } else if (op == "w") {
    gs.Style.Width = std::fabs(Num(0));
  } else if (op == "J") {
    gs.Style.Cap = SmallChoice(Num(0), 2);
  } else if (op == "j") {
    gs.Style.Join = SmallChoice(Num(0), 2);
  } else if (op == "M") {
    gs.Style.MiterLimit = Num(0);
  } else if (op == "d") {
    // Cleared before the operand is read, so an empty or missing array means a solid line. Entries
    // that are not numbers are left out.
    gs.Style.Dash.clear();
    if (const auto* array = Operand(0); array && array->IsArray()) {
      for (const auto& item : array->Items) {
        if (item.IsNumber()) gs.Style.Dash.push_back(item.Number);
      }
    }
    gs.Style.DashPhase = Num(1);
  } else if (op == "gs") {
    if (const auto* name = Operand(0); name && name->IsName()) ApplyExtGState(name->Text);
  } else if (op == "ri" || op == "i") {
    // Rendering intent and flatness: Cairo decides both.
  } else {
    return false;
  }
  return true;
}

// Applies the keys that are present and leaves the rest of the state as it was, as the gs operator
// requires. An unknown name changes nothing.
void TPDFRenderer::ApplyExtGState(const std::string& name) {
  TPDFDictionary* dict = DictOf(Resource("ExtGState", name));
  if (!dict) return;
  TGraphicsState& gs = FStates.back();
  if (dict->Has("LW")) gs.Style.Width = std::fabs(dict->NumberValue("LW", 1));
  if (dict->Has("LC")) gs.Style.Cap = dict->IntValue("LC", 0);
  if (dict->Has("LJ")) gs.Style.Join = dict->IntValue("LJ", 0);
  if (dict->Has("ML")) gs.Style.MiterLimit = dict->NumberValue("ML", 10);
  if (TPDFObject* dash = dict->FindValueByKeyName("D");
      dash && dash->IsArray() && dash->AsArray()->Count() == 2) {
    TPDFObject* array = dash->AsArray()->Item(0)->Resolve();
    TPDFObject* phase = dash->AsArray()->Item(1)->Resolve();
    gs.Style.Dash.clear();
    if (array && array->IsArray()) {
      for (TPDFObject* item : array->AsArray()->Items) {
        if (item && item->Resolve() && item->Resolve()->IsNumeric())
          gs.Style.Dash.push_back(item->Resolve()->AsNumeric()->FValue);
      }
    }
    gs.Style.DashPhase = phase && phase->IsNumeric() ? phase->AsNumeric()->FValue : 0;
  }
  if (TPDFObject* font = dict->FindValueByKeyName("Font");
      font && font->IsArray() && font->AsArray()->Count() == 2) {
    TPDFDictionary* fontDict = DictOf(font->AsArray()->Item(0));
    TPDFObject* size = font->AsArray()->Item(1)->Resolve();
    // Font and size are taken separately: if the font entry is not a dictionary, the current font
    // stays while the new size still applies.
    if (fontDict) gs.Font = FFonts.Font(fontDict);
    if (size && size->IsNumeric()) gs.FontSize = size->AsNumeric()->FValue;
  }
  if (dict->Has("CA")) gs.Stroke.Alpha = std::clamp(dict->NumberValue("CA", 1), 0.0, 1.0);
  if (dict->Has("ca")) gs.Fill.Alpha = std::clamp(dict->NumberValue("ca", 1), 0.0, 1.0);
  if (dict->Has("BM")) {
    gs.BlendMode = BlendModeOf(dict->FindValueByKeyName("BM"));
    // The canvas holds the blend mode itself, so it is told along with the state. The canvas's
    // Restore has to bring the old one back when the state is popped.
    FCanvas->SetBlendMode(gs.BlendMode);
  }
  // Has to stay the last step: ApplySoftMask pushes states while it draws the group, which can
  // move the storage of FStates and leave `gs` pointing to freed memory.
  if (dict->Has("SMask")) ApplySoftMask(dict->FindValueByKeyName("SMask"));
}

// Draws the mask's group once, now, into a layer and hands that layer to the canvas as the mask
// for later painting. The current CTM places the group, so later cm operators do not move the
// mask. When a nesting limit is reached or no layer can be had, the mask in effect stays as it is.
void TPDFRenderer::ApplySoftMask(TPDFObject* softMask) {
  TPDFDictionary* mask = DictOf(softMask);
  TPDFObject* group = mask ? mask->FindValueByKeyName("G") : nullptr;
  group = group ? group->Resolve() : nullptr;
  if (!mask || !group || !group->IsStream()) {
    // /None, or a mask that cannot be drawn: painting is not masked.
    FCanvas->SetSoftMask(nullptr, false, nullptr);
    FStates.back().SoftMasked = false;
    return;
  }
  if (FNesting >= FLimits.MaxRenderNesting || FStates.size() >= FLimits.MaxSavedStates ||
      FSoftMaskDepth >= FLimits.MaxSoftMaskDepth) {
    return;
  }
  std::unique_ptr<TPDFGenericCanvas> layer = FCanvas->NewLayer();
  if (!layer) return;
  // Any value other than /Alpha is treated as luminosity, a missing /S included.
  const bool luminosity = NameOf(mask->FindValueByKeyName("S")) != "Alpha";
  TPDFDictionary* groupDict = group->AsStream()->Dictionary();
  if (luminosity) {
    // The backdrop, in the group's colour space; black by default.
    TPDFPaint backdrop{0, 0, 0, 1, nullptr};
    TPDFObject* bc = mask->FindValueByKeyName("BC");
    TPDFDictionary* groupAttributes = DictOf(groupDict->FindValueByKeyName("Group"));
    TPDFObject* space = groupAttributes ? groupAttributes->FindValueByKeyName("CS") : nullptr;
    std::unique_ptr<TPDFColorSpace> colorSpace =
        space ? TPDFColorSpace::Load(space, FFrames.back().Resources) : nullptr;
    // /BC is used when its number of components matches the group's colour space; otherwise the
    // black default stands. Entries that are not numbers count as 0.
    if (bc && bc->IsArray() && colorSpace &&
        int(bc->AsArray()->Count()) == colorSpace->Components()) {
      double components[kMaxColorComponents] = {}, rgb[3];
      for (size_t i = 0; i < bc->AsArray()->Count(); ++i) {
        TPDFObject* item = bc->AsArray()->Item(i)->Resolve();
        components[i] = item && item->IsNumeric() ? item->AsNumeric()->FValue : 0;
      }
      colorSpace->ToRGB(components, rgb);
      backdrop = {rgb[0], rgb[1], rgb[2], 1, nullptr};
    }
    layer->PaintAll(backdrop);
  }
  // The group is drawn where the ExtGState was set, plain: no alpha, blend or mask of its own.
  TCanvasRestore restore(FCanvas);
  // A copy and not a reference, as the push below may move FStates. It keeps the CTM, which is
  // needed again for the group's area once the state has been popped.
  TGraphicsState plain = FStates.back();
  plain.Fill.Alpha = plain.Stroke.Alpha = 1;
  plain.BlendMode = 0;
  plain.SoftMasked = false;
  FCanvas = layer.get();
  FCanvas->SetCurrentXForm(plain.CTM);
  FStates.push_back(plain);
  FCanvas->Save();
  TLevel level(FSoftMaskDepth);
  RunForm(group->AsStream(), FFrames.back().Resources, nullptr);
  FStates.pop_back();
  FCanvas->Restore();
  // Set back by hand here instead of waiting for the destructor, because SetSoftMask below must go
  // to the canvas being masked and not to the layer.
  FCanvas = restore.Saved();

  uint8_t transfer[256];
  bool hasTransfer = false;
  if (std::unique_ptr<TPDFFunction> function =
          TPDFFunction::Load(mask->FindValueByKeyName("TR"), FLimits);
      function && function->Inputs() == 1 && function->Outputs() >= 1) {
    std::vector<double> out(size_t(function->Outputs()));
    // The function is sampled once for each of the 256 byte levels. For a function giving 1 - x,
    // level 51 is 0.2, the result 0.8, and the entry 204. The clamp comes before the conversion so
    // that the result fits a byte.
    for (int i = 0; i < 256; ++i) {
      double in = i / 255.0;
      function->Evaluate(&in, out.data());
      transfer[i] = uint8_t(std::lround(std::clamp(out[0], 0.0, 1.0) * 255));
    }
    hasTransfer = true;
  }
  // Outside the group's box the mask keeps the backdrop as it is: the transfer function
  // shapes only what the group covers, as other readers apply it.
  TPDFDeviceArea groupArea;
  bool hasArea = false;
  double bx0, by0, bx1, by1;
  if (ReadRect(groupDict->FindValueByKeyName("BBox"), bx0, by0, bx1, by1)) {
    TPDFMatrix groupMatrix;
    ReadMatrix(groupDict->FindValueByKeyName("Matrix"), groupMatrix);
    const TPDFMatrix toDevice = groupMatrix.Then(plain.CTM);
    // Starts inside out, so the first corner sets all four sides. All four corners are needed
    // because a rotated or skewed box has its extremes at different corners.
    groupArea = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (double x : {bx0, bx1}) {
      for (double y : {by0, by1}) {
        double dx, dy;
        toDevice.Apply(x, y, dx, dy);
        groupArea.X0 = std::min(groupArea.X0, dx);
        groupArea.Y0 = std::min(groupArea.Y0, dy);
        groupArea.X1 = std::max(groupArea.X1, dx);
        groupArea.Y1 = std::max(groupArea.Y1, dy);
      }
    }
    // A box that overflowed to infinity is not passed on; the canvas then gets no area at all.
    hasArea = std::isfinite(groupArea.X0) && std::isfinite(groupArea.Y0) &&
              std::isfinite(groupArea.X1) && std::isfinite(groupArea.Y1);
  }
  FCanvas->SetSoftMask(layer.get(), luminosity, hasTransfer ? transfer : nullptr,
                       hasArea ? &groupArea : nullptr);
  FStates.back().SoftMasked = true;
}

// ---- paths

bool TPDFRenderer::PathOperator(const std::string& op) {
  // Path operators have one or two characters. In the switch, an operator that merely shares a
  // first letter, such as cm, cs, BT or sh, answers false and goes on to the other handlers.
  if (op.size() > 2) return false;
  switch (op[0]) {
    case 'm':
      // With too few operands a real m is still claimed but does nothing; a longer operator that
      // starts with m answers false. The operators for lines and curves use the same test.
      if (op.size() != 1 || Operands() < 2) return op.size() == 1;
      // Operands are counted from the end, so surplus ones in front are ignored. The current point
      // is remembered here because v needs it as a control point.
      FCurrentX = Num(Operands() - 2);
      FCurrentY = Num(Operands() - 1);
      FCanvas->MoveTo(FCurrentX, FCurrentY);
      FPathOpen = true;
      return true;
    case 'l':
      if (op.size() != 1 || Operands() < 2) return op.size() == 1;
      FCurrentX = Num(Operands() - 2);
      FCurrentY = Num(Operands() - 1);
      FCanvas->AddLineToPath(FCurrentX, FCurrentY);
      FPathOpen = true;
      return true;
    case 'c':
      if (op == "cs") return false;
      if (op != "c" || Operands() < 6) return op == "c";
      FCanvas->AddBezierToPath(Num(Operands() - 6), Num(Operands() - 5), Num(Operands() - 4),
                               Num(Operands() - 3), Num(Operands() - 2), Num(Operands() - 1));
      FCurrentX = Num(Operands() - 2);
      FCurrentY = Num(Operands() - 1);
      FPathOpen = true;
      return true;
    case 'v':
      if (op.size() != 1 || Operands() < 4) return op.size() == 1;
      // v has no first control point of its own: the current point serves as one. The update of
      // FCurrentX and FCurrentY must therefore come after this call.
      FCanvas->AddBezierToPath(FCurrentX, FCurrentY, Num(Operands() - 4), Num(Operands() - 3),
                               Num(Operands() - 2), Num(Operands() - 1));
      FCurrentX = Num(Operands() - 2);
      FCurrentY = Num(Operands() - 1);
      FPathOpen = true;
      return true;
    case 'y':
      if (op.size() != 1 || Operands() < 4) return op.size() == 1;
      FCurrentX = Num(Operands() - 2);
      FCurrentY = Num(Operands() - 1);
      // y gives the first control point and the end point, and the end point doubles as the second
      // control point.
      FCanvas->AddBezierToPath(Num(Operands() - 4), Num(Operands() - 3), FCurrentX, FCurrentY,
                               FCurrentX, FCurrentY);
      FPathOpen = true;
      return true;
    case 'h':
      if (op.size() != 1) return false;
      FCanvas->ClosePath();
      return true;
    case 'r':
      if (op != "re") return false;
      if (Operands() >= 4) {
        double x = Num(Operands() - 4), y = Num(Operands() - 3), w = Num(Operands() - 2),
               h = Num(Operands() - 1);
        FCanvas->MoveTo(x, y);
        FCanvas->AddLineToPath(x + w, y);
        FCanvas->AddLineToPath(x + w, y + h);
        FCanvas->AddLineToPath(x, y + h);
        FCanvas->ClosePath();
        // The rectangle is a closed subpath, so the current point returns to its starting corner.
        // Width and height may be negative; the corners are used as they come.
        FCurrentX = x;
        FCurrentY = y;
        FPathOpen = true;
      }
      return true;
    case 'S':
      if (op.size() != 1) return false;
      PaintPath(false, false, true, false);
      return true;
    case 's':
      if (op.size() != 1) return false;
      PaintPath(false, false, true, true);
      return true;
    case 'f':
    case 'F':
      if (op == "f" || op == "F") {
        PaintPath(true, false, false, false);
        return true;
      }
      if (op == "f*") {
        PaintPath(true, true, false, false);
        return true;
      }
      return false;
    case 'B':
      if (op == "B" || op == "B*") {
        PaintPath(true, op == "B*", true, false);
        return true;
      }
      return false;
    case 'b':
      if (op == "b" || op == "b*") {
        PaintPath(true, op == "b*", true, true);
        return true;
      }
      return false;
    case 'n':
      if (op.size() != 1) return false;
      PaintPath(false, false, false, false);
      return true;
    case 'W':
      if (op == "W" || op == "W*") {
        // W only marks the path. The clip is applied by the painting operator that ends the path,
        // so the path itself is still painted under the old clip.
        FPendingClip = true;
        FPendingClipEvenOdd = op == "W*";
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Ends the current path for all painting operators, n included, which arrives with every flag
// false. The order is close, fill, stroke, clip, and then a new path. The clip is applied even
// when the content is hidden, because it also governs visible content that follows.
void TPDFRenderer::PaintPath(bool fill, bool evenOdd, bool stroke, bool close) {
  TGraphicsState& gs = FStates.back();
  if (close) FCanvas->ClosePath();
  if (FPathOpen && Painting()) {
    // A pattern that cannot be drawn leaves the area as it is, as does the separation /None.
    if (fill && PaintsNothing(gs.FillSpace.get())) fill = false;
    if (stroke && PaintsNothing(gs.StrokeSpace.get())) stroke = false;
    if (fill) {
      if (!gs.FillIsPattern) {
        FCanvas->FillPath(gs.Fill, evenOdd);
      } else {
        TPatternArea area;
        // Drawing a tiling cell pushes states, so `gs` must not be used after this call. The paint
        // is a copy and remains valid.
        if (std::optional<TPDFPaint> paint = PatternPaint(false, &area)) {
          if (area.HasBox) {
            // The shading's box limits the fill, its background included, and must not remain as a
            // clip, hence the Save and Restore around both fills.
            FCanvas->Save();
            FCanvas->ClipRectangle(area.BoxSpace, area.Box[0], area.Box[1], area.Box[2],
                                   area.Box[3]);
          }
          if (area.HasBackground) FCanvas->FillPath(area.Background, evenOdd);
          FCanvas->FillPath(*paint, evenOdd);
          if (area.HasBox) FCanvas->Restore();
        }
      }
    }
    if (stroke) {
      // Read again, because PatternPaint for the fill may have moved FStates and left `gs` behind.
      const TGraphicsState& state = FStates.back();
      if (!state.StrokeIsPattern) {
        FCanvas->StrokePath(state.Stroke, state.Style);
      } else if (std::optional<TPDFPaint> paint = PatternPaint(true)) {
        FCanvas->StrokePath(*paint, FStates.back().Style);
      }
    }
  }
  if (FPendingClip && FPathOpen) FCanvas->ClipPath(FPendingClipEvenOdd);
  FCanvas->BeginPath();
  FPathOpen = false;
  FPendingClip = false;
}

// ---- colours

void TPDFRenderer::SetPaintColor(bool stroke, TPDFColorValue color) {
  // Takes the colour as 0x00BBGGRR and stores each channel as a fraction: a red byte of 51 becomes
  // 0.2. The alpha of the paint is kept.
  TGraphicsState& gs = FStates.back();
  (stroke ? gs.StrokeColor : gs.FillColor) = color;
  TPDFPaint& paint = stroke ? gs.Stroke : gs.Fill;
  paint.R = ColorRed(color) / 255.0;
  paint.G = ColorGreen(color) / 255.0;
  paint.B = ColorBlue(color) / 255.0;
}

// Colour operands are taken from the top of the stack: the last one written is the last
// component; components the stack does not hold read as 0.
void TPDFRenderer::TakeComponents(size_t available, int count, double* values) const {
  // Filled from the back. For count 3 and operands 9 0.1 0.2 0.3, the values are 0.1 0.2 0.3 and
  // the 9 is ignored; with a single operand it becomes the last component and the others are 0.
  // The test comes before the decrement because `available` is unsigned.
  for (int i = count - 1; i >= 0; --i) values[i] = available > 0 ? Num(--available) : 0;
}

void TPDFRenderer::SetDeviceColor(bool stroke, int components) {
  TGraphicsState& gs = FStates.back();
  if (gs.ColorLocked) return;
  auto& space = stroke ? gs.StrokeSpace : gs.FillSpace;
  // g, rg and k select the device space as well as the colour, so a later sc is read in this
  // space, and a pattern chosen before is switched off.
  space = FColors->Device(components);
  auto& values = stroke ? gs.StrokeComponents : gs.FillComponents;
  TakeComponents(Operands(), components, values.data());
  (stroke ? gs.StrokeIsPattern : gs.FillIsPattern) = false;
  SetPaintColor(stroke, space->GetColor(values.data()));
}

// Selecting a space also resets the colour to the space's initial one. The paint's RGB is left
// alone for a Pattern space, where it has no meaning until a pattern is chosen.
void TPDFRenderer::SetColorSpace(bool stroke, const TPDFContentOperand& name) {
  TGraphicsState& gs = FStates.back();
  if (gs.ColorLocked || !name.IsName()) return;
  std::shared_ptr<const TPDFColorSpace> space =
      FColors->Resolve(name.Text, FFrames.empty() ? nullptr : FFrames.back().Resources);
  auto& values = stroke ? gs.StrokeComponents : gs.FillComponents;
  space->InitialColor(values.data());
  const bool pattern = space->IsPattern();
  (stroke ? gs.StrokeIsPattern : gs.FillIsPattern) = pattern;
  if (pattern) {
    // No pattern is selected until scn names one.
    (stroke ? gs.StrokePattern : gs.FillPattern).clear();
    (stroke ? gs.StrokePatternObject : gs.FillPatternObject) = nullptr;
  } else {
    SetPaintColor(stroke, space->GetColor(values.data()));
  }
  (stroke ? gs.StrokeSpace : gs.FillSpace) = std::move(space);
}

// Reads the operands according to the current colour space. In a Pattern space the last operand is
// a name; otherwise the numbers fill the space's components.
void TPDFRenderer::SetColor(bool stroke, bool withPattern) {
  (void)withPattern;  // sc and scn read their operands alike
  TGraphicsState& gs = FStates.back();
  if (gs.ColorLocked) return;
  const auto& space = stroke ? gs.StrokeSpace : gs.FillSpace;
  if (!space) return;
  auto& values = stroke ? gs.StrokeComponents : gs.FillComponents;
  if (!space->IsPattern()) {
    TakeComponents(Operands(), space->Components(), values.data());
    (stroke ? gs.StrokeIsPattern : gs.FillIsPattern) = false;
    SetPaintColor(stroke, space->GetColor(values.data()));
    return;
  }
  // The last operand names the pattern; an uncoloured tiling pattern's colour in the
  // underlying space comes before it. A pattern that cannot be found paints white.
  const TPDFContentOperand* last = Operands() > 0 ? &FOperands.back() : nullptr;
  TPDFObject* pattern = last && last->IsName() ? Resource("Pattern", last->Text) : nullptr;
  pattern = pattern ? pattern->Resolve() : nullptr;
  TPDFDictionary* dict = DictOf(pattern);
  if (!dict) {
    (stroke ? gs.StrokeIsPattern : gs.FillIsPattern) = false;
    (stroke ? gs.StrokePattern : gs.FillPattern).clear();
    (stroke ? gs.StrokePatternObject : gs.FillPatternObject) = nullptr;
    SetPaintColor(stroke, 0xFFFFFF);
    return;
  }
  (stroke ? gs.StrokeIsPattern : gs.FillIsPattern) = true;
  (stroke ? gs.StrokePattern : gs.FillPattern) = last->Text;
  (stroke ? gs.StrokePatternObject : gs.FillPatternObject) = pattern;
  const bool uncoloured =
      dict->IntValue("PatternType", 0) == 1 && dict->IntValue("PaintType", 0) == 2;
  if (uncoloured && space->Components() > 0) {
    // The name on top is left out of the count. For "0.2 0.4 0.6 /P0 scn" three operands are
    // available and give the components 0.2, 0.4 and 0.6.
    TakeComponents(Operands() - 1, space->Components(), values.data());
    SetPaintColor(stroke, space->GetColor(values.data()));
  }
}

bool TPDFRenderer::ColorOperator(const std::string& op) {
  if (op == "g") {
    SetDeviceColor(false, 1);
  } else if (op == "G") {
    SetDeviceColor(true, 1);
  } else if (op == "rg") {
    SetDeviceColor(false, 3);
  } else if (op == "RG") {
    SetDeviceColor(true, 3);
  } else if (op == "k") {
    SetDeviceColor(false, 4);
  } else if (op == "K") {
    SetDeviceColor(true, 4);
  } else if (op == "cs" || op == "CS") {
    if (Operands() > 0) SetColorSpace(op == "CS", FOperands.back());
  } else if (op == "sc" || op == "scn") {
    SetColor(false, op == "scn");
  } else if (op == "SC" || op == "SCN") {
    SetColor(true, op == "SCN");
  } else {
    return false;
  }
  return true;
}

// ---- text

bool TPDFRenderer::TextOperator(const std::string& op) {
  TGraphicsState& gs = FStates.back();
  TTextState& text = *FText;
  if (op == "BT") {
    // Each BT starts from identity matrices. Font, spacing and render mode belong to the graphics
    // state and carry over.
    text.Tm = text.Tlm = TPDFMatrix{};
  } else if (op == "ET") {
    EndText();
  } else if (op == "Tc") {
    gs.CharSpace = Num(0);
  } else if (op == "Tw") {
    gs.WordSpace = Num(0);
  } else if (op == "Tz") {
    gs.HScale = Num(0) / 100;
  } else if (op == "TL") {
    gs.Leading = Num(0);
  } else if (op == "Tf") {
    const auto* name = Operand(0);
    if (name && name->IsName()) SetFont(name->Text, Num(1));
  } else if (op == "Tr") {
    gs.RenderMode = SmallChoice(Num(0), 7);
  } else if (op == "Ts") {
    gs.Rise = Num(0);
  } else if (op == "Td") {
    NextLine(Num(0), Num(1));
  } else if (op == "TD") {
    // TD sets the leading to minus ty, so "0 -14 TD" gives 14, and a later T* moves by -14 again.
    gs.Leading = -Num(1);
    NextLine(Num(0), Num(1));
  } else if (op == "Tm") {
    if (Operands() >= 6) {
      // Tm replaces both matrices instead of multiplying them, so the next Td counts from this
      // position.
      text.Tm = text.Tlm = TPDFMatrix{Num(0), Num(1), Num(2), Num(3), Num(4), Num(5)};
    }
  } else if (op == "T*") {
    NextLine(0, -gs.Leading);
  } else if (op == "Tj") {
    if (Operands() > 0 && FOperands.back().IsString()) ShowText(FOperands.back().Text);
  } else if (op == "'") {
    NextLine(0, -gs.Leading);
    if (Operands() > 0 && FOperands.back().IsString()) ShowText(FOperands.back().Text);
  } else if (op == "\"") {
    if (Operands() >= 3) {
      // The two numbers are stored in the state and keep applying to later strings. With fewer
      // than three operands the spacing is left alone, but the line still advances.
      gs.WordSpace = Num(0);
      gs.CharSpace = Num(1);
    }
    NextLine(0, -gs.Leading);
    if (Operands() > 0 && FOperands.back().IsString()) ShowText(FOperands.back().Text);
  } else if (op == "TJ") {
    if (Operands() == 0 || !FOperands.back().IsArray()) return true;
    // Moved out of FOperands because showing a string may run a glyph procedure or a pattern cell,
    // whose operators overwrite that list while the loop is still going through it.
    std::vector<TPDFContentOperand> items = std::move(FOperands.back().Items);
    for (const auto& item : items) {
      // Fetched anew for each item, since ShowText may have moved the storage of FStates.
      TGraphicsState& state = FStates.back();
      if (item.IsString()) {
        ShowText(item.Text);
      } else if (item.IsNumber() && state.Font) {
        // Numbers are thousandths of the font size and are subtracted: 120 at size 12 gives -1.44,
        // which moves back to the left. Horizontal scaling applies to horizontal text and not to
        // vertical text.
        double shift = -item.Number / 1000 * state.FontSize;
        TPDFMatrix move = state.Font->Vertical() ? TPDFMatrix::Translation(0, shift)
                                                 : TPDFMatrix::Translation(shift * state.HScale, 0);
        FText->Tm = move.Then(FText->Tm);
      }
    }
  } else {
    return false;
  }
  return true;
}

void TPDFRenderer::NextLine(double tx, double ty) {
  // Moves relative to the start of the current line, not to where the last glyph ended, which is
  // why Tlm is kept apart from Tm.
  FText->Tlm = TPDFMatrix::Translation(tx, ty).Then(FText->Tlm);
  FText->Tm = FText->Tlm;
}

void TPDFRenderer::EndText() {
  // Glyphs shown with modes 4 to 7 collect into one clip that takes effect at ET. The flag keeps
  // ET from applying a clip when none was collected.
  if (FText->ClipPending) {
    FCanvas->EndTextClip();
    FText->ClipPending = false;
  }
}

void TPDFRenderer::SetFont(const std::string& name, double size) {
  TGraphicsState& gs = FStates.back();
  // The size is stored even when the font is not found. In that case Font becomes null and
  // ShowText notes the missing text instead of using the previous font.
  gs.FontSize = size;
  TPDFDictionary* dict = DictOf(Resource("Font", name));
  gs.Font = dict ? FFonts.Font(dict) : nullptr;
  // Keeps the first resource name a font was seen under, for the messages. The same font
  // dictionary may have other names in other resources.
  if (gs.Font) FFontNames.try_emplace(gs.Font, name);
}

// Shows one string. Glyphs of outline fonts are gathered into a run and painted together at the
// end; Type 3 glyphs are drawn one at a time. Tm moves by each code's advance even when nothing is
// painted, so hidden, invisible or missing glyphs still take up their space.
void TPDFRenderer::ShowText(const std::string& bytes) {
  // Type 3 glyphs and tiling patterns push graphics states, so the state is read into
  // locals first.
  TPDFRenderFont* font = FStates.back().Font;
  if (!font) {
    NoteDropped("text shown with no font selected, or one the resources do not hold");
    return;
  }
  TTextState& text = *FText;
  const int renderMode = FStates.back().RenderMode;
  int mode = renderMode >= 0 && renderMode <= 7 ? renderMode : 0;
  // Even modes below 7 fill, 1, 2, 5 and 6 stroke, and 4 to 7 add to the clip. Mode 3 does none of
  // these and merely advances.
  bool fill = (mode == 0 || mode == 2 || mode == 4 || mode == 6) &&
              !PaintsNothing(FStates.back().FillSpace.get());
  bool stroke = (mode == 1 || mode == 2 || mode == 5 || mode == 6) &&
                !PaintsNothing(FStates.back().StrokeSpace.get());
  // A Type 3 glyph and a tiling pattern's cell run content of their own, which reuses
  // the operand list the text came from.
  std::string ownCopy;
  std::string_view codes = bytes;
  if (font->IsType3() || FStates.back().FillIsPattern || FStates.back().StrokeIsPattern) {
    ownCopy = bytes;
    codes = ownCopy;
  }
  std::optional<TPDFPaint> fillPaint, strokePaint;
  if (fill && Painting()) {
    fillPaint = FStates.back().FillIsPattern ? PatternPaint(false)
                                             : std::optional<TPDFPaint>(FStates.back().Fill);
  }
  if (stroke && Painting()) {
    strokePaint = FStates.back().StrokeIsPattern ? PatternPaint(true)
                                                 : std::optional<TPDFPaint>(FStates.back().Stroke);
  }
  // Taken after the patterns were prepared, as that may have moved FStates. The metrics are copied
  // out next because Type 3 glyphs push further states in the loop.
  const TGraphicsState& gs = FStates.back();
  bool clip = mode >= 4;
  if (clip) text.ClipPending = true;
  const double size = gs.FontSize, hscale = gs.HScale, rise = gs.Rise;
  const double charSpace = gs.CharSpace, wordSpace = gs.WordSpace;
  const TPDFMatrix em = font->EmMatrix();

  TPDFGlyphRun run;
  run.Face = font->CairoFace();
  if (font->SubstitutedThroughToUnicode() && FSubstituted.size() < 16) {
    auto named = FFontNames.find(font);
    std::string note = "/" + (named != FFontNames.end() ? named->second : std::string("?")) + " (" +
                       font->Problem() + ")";
    if (std::find(FSubstituted.begin(), FSubstituted.end(), note) == FSubstituted.end())
      FSubstituted.push_back(std::move(note));
  }
  if (!run.Face && !font->IsType3() && (fill || stroke || clip)) {
    auto named = FFontNames.find(font);
    NoteDropped("text in font /" + (named != FFontNames.end() ? named->second : std::string("?")) +
                " (" + font->Problem() + ")");
  }
  TPDFMatrix tmLinear = text.Tm;
  // The run has a single matrix for its glyph shapes, so the translation is removed here and each
  // glyph carries its own position instead.
  tmLinear.e = tmLinear.f = 0;
  run.FontMatrix = TPDFMatrix{em.a, em.b, em.c, em.d, 0, 0}
                       .Then(TPDFMatrix{size * hscale, 0, 0, size, 0, 0})
                       .Then(tmLinear);
  auto flush = [&]() {
    if (run.Glyphs.empty()) return;
    if (Painting()) {
      if (fillPaint) FCanvas->FillGlyphs(run, *fillPaint);
      if (strokePaint) FCanvas->StrokeGlyphs(run, *strokePaint, FStates.back().Style);
    }
    if (clip) FCanvas->AddGlyphsToTextClip(run);
    run.Glyphs.clear();
  };

  size_t pos = 0;
  uint32_t code = 0;
  int byteCount = 0;
  while (font->NextCode(codes, pos, code, byteCount)) {
    // Each code is charged like an operator, since one string can hold a great many glyphs and
    // each Type 3 glyph runs a stream.
    CheckBudget();
    bool vertical = font->Vertical();
    double w1 = 0, vx = 0, vy = 0;
    if (vertical) font->VerticalMetrics(code, w1, vx, vy);
    // The glyph's origin in text space, before Tm: the vertical origin sits v away.
    double ox = vertical ? -vx * size : 0, oy = (vertical ? -vy * size : 0) + rise;
    if (font->IsType3()) {
      // Invisible text (modes 3 and 7) runs no glyph procedures.
      flush();
      TPDFMatrix glyph =
          font->FontMatrix().Then(TPDFMatrix{size * hscale, 0, 0, size, ox, oy}).Then(text.Tm);
      if (fill || stroke) ShowType3Glyph(*font, code, glyph);
    } else if (run.Face && font->HasGlyph(code)) {
      uint32_t index = font->GlyphIndex(code);
      double ux, uy;
      // The offset of the font's em matrix is applied here, scaled like the outline, because
      // run.FontMatrix was built without it. Positions are in user space; the canvas adds the CTM.
      text.Tm.Apply(ox + em.e * size * hscale, oy + em.f * size, ux, uy);
      run.Glyphs.push_back({index, ux, uy});
    }
    // Word spacing counts for the single-byte code 32 alone, not for a multi-byte code of the same
    // value. With a width of 0.5, size 12, Tc 1 and Tw 2, a space advances 9 units, or 4.5 at a
    // horizontal scale of 0.5.
    double spacing = charSpace + (byteCount == 1 && code == 32 ? wordSpace : 0);
    if (vertical) {
      text.Tm = TPDFMatrix::Translation(0, w1 * size + spacing).Then(text.Tm);
    } else {
      text.Tm =
          TPDFMatrix::Translation((font->Advance(code) * size + spacing) * hscale, 0).Then(text.Tm);
    }
  }
  flush();
}

void TPDFRenderer::ShowType3Glyph(TPDFRenderFont& font, uint32_t code,
                                  const TPDFMatrix& glyphToUser) {
  // A code without a procedure draws nothing, and the caller still advances. The nesting limit
  // also ends a glyph procedure that shows text in its own font.
  TPDFStream* proc = font.CharProc(code);
  if (!proc || FNesting >= FLimits.MaxRenderNesting || FStates.size() >= FLimits.MaxSavedStates)
    return;
  // The procedure may hold BT and Tm of its own, which would otherwise lose the position in the
  // outer string.
  TTextState savedText = *FText;
  FStates.push_back(FStates.back());
  FCanvas->Save();
  FStates.back().CTM = glyphToUser.Then(FStates.back().CTM);
  FCanvas->SetCurrentXForm(FStates.back().CTM);
  TPDFDictionary* resources =
      font.Type3Resources() ? font.Type3Resources() : FFrames.back().Resources;
  TLevel level(FNesting);
  // The height before the push above, so the loop at the end also removes this glyph's own state,
  // with one canvas Restore for each state removed.
  size_t depth = FStates.size() - 1;
  Execute(StreamText(proc), resources);
  while (FStates.size() > depth) {
    FStates.pop_back();
    FCanvas->Restore();
  }
  *FText = savedText;
}

// ---- shadings and patterns

TPDFDeviceArea TPDFRenderer::VisibleArea() {
  TPDFDeviceArea area;
  FCanvas->DeviceClipExtents(area.X0, area.Y0, area.X1, area.Y1);
  return area;
}

// The separation named None produces no marks, so shapes in it are skipped instead of painted. A
// null space or one of another kind answers false.
bool TPDFRenderer::PaintsNothing(const TPDFColorSpace* space) {
  const auto* separation = dynamic_cast<const TPDFSeparationColorSpace*>(space);
  return separation && separation->SeparationName() == "None";
}

// sh paints everything inside the current clip, without using a path. The shading is placed by the
// current CTM, unlike a shading pattern, which PatternPaint places by the stream's base matrix.
void TPDFRenderer::PaintShading(const std::string& name) {
  if (!Painting()) return;
  const TGraphicsState& gs = FStates.back();
  std::string error;
  std::unique_ptr<TPDFShadingPaint> shading =
      LoadShading(Resource("Shading", name), FFrames.back().Resources, FLimits, gs.CTM,
                  VisibleArea(), error, FColors->Manager());
  if (!shading || !shading->Pattern) return;
  // Copied from the fill to take over its alpha; the pattern then stands in for the colour.
  TPDFPaint paint = gs.Fill;
  paint.Pattern = FCanvas->PatternSource(shading->Pattern.release(), gs.CTM);
  if (!paint.Pattern) return;
  FCanvas->Save();
  if (shading->HasBBox) {
    FCanvas->ClipRectangle(gs.CTM, shading->BBox[0], shading->BBox[1], shading->BBox[2],
                           shading->BBox[3]);
  }
  FCanvas->PaintAll(paint);
  FCanvas->Restore();
}

// Turns the selected pattern into a paint, or answers nothing when it cannot be drawn, in which
// case callers leave the shape out. `area` is filled for shading patterns when the caller passes
// one. May run a tiling cell, so references into FStates do not hold after it.
std::optional<TPDFPaint> TPDFRenderer::PatternPaint(bool stroke, TPatternArea* area) {
  const TGraphicsState& gs = FStates.back();
  TPDFObject* pattern = stroke ? gs.StrokePatternObject : gs.FillPatternObject;
  TPDFDictionary* dict = DictOf(pattern);
  if (!dict) return std::nullopt;
  TPDFMatrix matrix;
  ReadMatrix(dict->FindValueByKeyName("Matrix"), matrix);
  // Uses the CTM the stream started with and not the current one, so a cm before a shape moves the
  // shape but not the pattern inside it.
  const TPDFMatrix patternToDevice = matrix.Then(FFrames.back().BaseCTM);
  TPDFPaint paint = stroke ? gs.Stroke : gs.Fill;
  std::shared_ptr<const TPDFPatternSource> source;
  if (dict->IntValue("PatternType", 0) == 2) {
    // A shading pattern: its box and background matter to filled areas.
    std::string error;
    std::unique_ptr<TPDFShadingPaint> shading =
        LoadShading(dict->FindValueByKeyName("Shading"), FFrames.back().Resources, FLimits,
                    patternToDevice, VisibleArea(), error, FColors->Manager());
    if (shading && shading->Pattern)
      source = FCanvas->PatternSource(shading->Pattern.release(), patternToDevice);
    if (source && area) {
      area->HasBox = shading->HasBBox;
      area->BoxSpace = patternToDevice;
      std::copy(shading->BBox, shading->BBox + 4, area->Box);
      area->HasBackground = shading->HasBackground;
      area->Background = shading->Background;
      // The background is part of the same painting, so it takes the opacity of the fill.
      area->Background.Alpha = paint.Alpha;
    }
  } else if (dict->IntValue("PatternType", 0) == 1 && pattern->IsStream()) {
    const TPDFStream* key = pattern->AsStream();
    auto found = FCellCache.find(key);
    const TPDFMatrix& m = patternToDevice;
    // One cell is kept per pattern stream. It is used again when the placement and the colour are
    // exactly equal; a different one is drawn anew and replaces it. Comparing the colour matters
    // for uncoloured patterns, whose cell is painted in it.
    auto same = [&](const TCachedCell& cell) {
      const TPDFMatrix& c = cell.PatternToDevice;
      return c.a == m.a && c.b == m.b && c.c == m.c && c.d == m.d && c.e == m.e && c.f == m.f &&
             cell.R == paint.R && cell.G == paint.G && cell.B == paint.B;
    };
    if (found != FCellCache.end() && same(found->second)) {
      source = found->second.Source;
    } else {
      source = TilingPattern(pattern->AsStream(), patternToDevice, paint);
      if (source) {
        // Emptied as a whole at the limit. Paints in use share ownership of their source, so
        // clearing does not take it from them.
        if (FCellCache.size() >= FLimits.MaxCachedTilingCells) FCellCache.clear();
        FCellCache[key] = {patternToDevice, paint.R, paint.G, paint.B, source};
      }
    }
  }
  if (!source) return std::nullopt;
  paint.Pattern = std::move(source);
  return paint;
}

std::shared_ptr<const TPDFPatternSource> TPDFRenderer::TilingPattern(
    TPDFStream* pattern, const TPDFMatrix& patternToDevice, const TPDFPaint& uncoloured) {
  // The cell is drawn once, at the size it shows on the picture (within a bound), and repeated.
  const double maxCellSide = std::max(4.0, double(FLimits.MaxTilingCellSide));
  if (FNesting >= FLimits.MaxRenderNesting || FStates.size() >= FLimits.MaxSavedStates)
    return nullptr;
  TPDFDictionary* dict = pattern->Dictionary();
  double x0, y0, x1, y1;
  if (!ReadRect(dict->FindValueByKeyName("BBox"), x0, y0, x1, y1)) return nullptr;
  const double xStep = std::fabs(dict->NumberValue("XStep", 0)),
               yStep = std::fabs(dict->NumberValue("YStep", 0));
  if (!(xStep > 0) || !(yStep > 0) || !std::isfinite(xStep) || !std::isfinite(yStep))
    return nullptr;
  // The length of one step after the matrix, so rotation does not change it. A step of 10 scaled
  // by 2.5 gives 25 pixels; one of 0.3 pixels is raised to 4.
  const double shownWidth = xStep * std::hypot(patternToDevice.a, patternToDevice.b);
  const double shownHeight = yStep * std::hypot(patternToDevice.c, patternToDevice.d);
  if (!std::isfinite(shownWidth) || !std::isfinite(shownHeight)) return nullptr;
  // At least a few pixels, so a cell smaller than a pixel still has a fair mean colour.
  const int width = int(std::clamp(std::ceil(shownWidth), 4.0, maxCellSide));
  const int height = int(std::clamp(std::ceil(shownHeight), 4.0, maxCellSide));
  // Pattern space to the cell's pixels: one step across the picture, y downwards.
  const TPDFMatrix toCell{
      width / xStep, 0, 0, -height / yStep, -x0 * width / xStep, height + y0 * height / yStep};
  TPDFMatrix fromCell;
  if (!toCell.Invert(fromCell)) return nullptr;
  std::unique_ptr<TPDFGenericCanvas> layer = FCanvas->NewLayer(width, height);
  if (!layer) return nullptr;

  TCanvasRestore restore(FCanvas);
  // The cell inherits the rest of the caller's state but is drawn opaque and without blend or
  // mask; these apply when the finished pattern is painted, and would count twice otherwise.
  TGraphicsState cell = FStates.back();
  cell.CTM = toCell;
  cell.Fill.Alpha = cell.Stroke.Alpha = 1;
  cell.BlendMode = 0;
  cell.SoftMasked = false;
  // Keeps the cell from painting with the pattern that is being drawn, which is still the selected
  // one in the copied state.
  cell.FillIsPattern = cell.StrokeIsPattern = false;
  if (dict->IntValue("PaintType", 1) == 2) {
    // Uncoloured: the cell's shapes take the colour given with the pattern.
    cell.Fill = cell.Stroke = TPDFPaint{uncoloured.R, uncoloured.G, uncoloured.B, 1, nullptr};
    cell.ColorLocked = true;
  }
  FCanvas = layer.get();
  FCanvas->SetCurrentXForm(toCell);
  FStates.push_back(cell);
  FCanvas->Save();
  FCanvas->ClipRectangle(toCell, x0, y0, x1, y1);
  {
    TLevel level(FNesting);
    TTextState savedText = *FText;
    // The pattern is often needed in the middle of PaintPath, where the outer path is still open.
    // The cell begins without a path, and the flag returns for the outer one.
    bool pathOpen = FPathOpen;
    FPathOpen = false;
    TPDFDictionary* resources = DictOf(dict->FindValueByKeyName("Resources"));
    Execute(StreamText(pattern), resources ? resources : FFrames.back().Resources);
    FPathOpen = pathOpen;
    *FText = savedText;
  }
  FStates.pop_back();
  FCanvas->Restore();
  // Put back before the call below so that the pattern is made by the canvas that will use it. The
  // matrix there leads from cell pixels through pattern space to the device.
  FCanvas = restore.Saved();
  return FCanvas->LayerPattern(layer.get(), true, fromCell.Then(patternToDevice));
}

// ---- external objects and images

void TPDFRenderer::DoXObject(const std::string& name) {
  TPDFObject* obj = Resource("XObject", name);
  obj = obj ? obj->Resolve() : nullptr;
  if (!obj || !obj->IsStream()) return;
  TPDFStream* stream = obj->AsStream();
  TPDFDictionary* dict = stream->Dictionary();
  // /OC on the object hides it without any marked content around it. Testing it first also saves
  // decoding a hidden image.
  if (!Visible(dict->FindValueByKeyName("OC"))) return;
  std::string subtype = NameOf(dict->FindValueByKeyName("Subtype"));
  if (subtype == "Image") {
    DrawImageObject(dict, stream->Stream(), FFrames.back().Resources, stream);
  } else if (subtype == "Form") {
    RunForm(stream, FFrames.back().Resources, nullptr);
  }
}

// Draws a form XObject, a soft mask group or an annotation appearance. A point goes through the
// form's /Matrix, then `placement` if there is one, then the CTM. The clip and all state changes
// are undone at the end. At a nesting limit the form is skipped, which also ends forms that draw
// themselves.
void TPDFRenderer::RunForm(TPDFStream* form, TPDFDictionary* parentResources,
                           const TPDFMatrix* placement) {
  if (FNesting >= FLimits.MaxRenderNesting || FStates.size() >= FLimits.MaxSavedStates) return;
  TPDFDictionary* dict = form->Dictionary();
  TPDFMatrix matrix;
  ReadMatrix(dict->FindValueByKeyName("Matrix"), matrix);
  FStates.push_back(FStates.back());
  FCanvas->Save();
  TGraphicsState& gs = FStates.back();
  if (placement) gs.CTM = placement->Then(gs.CTM);
  gs.CTM = matrix.Then(gs.CTM);
  FCanvas->SetCurrentXForm(gs.CTM);
  double x0, y0, x1, y1;
  // A form without a usable /BBox is drawn unclipped instead of being dropped.
  if (ReadRect(dict->FindValueByKeyName("BBox"), x0, y0, x1, y1))
    FCanvas->ClipRectangle(gs.CTM, x0, y0, x1, y1);
  TPDFDictionary* resources = DictOf(dict->FindValueByKeyName("Resources"));
  TLevel level(FNesting);
  size_t depth = FStates.size() - 1;
  // A transparency group under alpha, a blend mode or a soft mask is drawn alone first and
  // then laid on as a whole.
  TPDFDictionary* groupAttributes = DictOf(dict->FindValueByKeyName("Group"));
  // Without alpha, blend or mask, composing the group separately is skipped and its content is
  // painted straight onto the canvas.
  const bool grouped = groupAttributes &&
                       NameOf(groupAttributes->FindValueByKeyName("S")) == "Transparency" &&
                       (gs.Fill.Alpha < 1 || gs.BlendMode != 0 || gs.SoftMasked);
  // Read before the alpha is reset: `inner` below is the same state as `gs`, so afterwards the
  // value would be 1.
  const double groupAlpha = gs.Fill.Alpha;
  if (grouped) {
    FCanvas->BeginGroup();
    TGraphicsState& inner = FStates.back();
    inner.Fill.Alpha = inner.Stroke.Alpha = 1;
    inner.BlendMode = 0;
    inner.SoftMasked = false;
  }
  bool pathOpen = FPathOpen;
  FPathOpen = false;
  Execute(StreamText(form), resources ? resources : parentResources);
  FPathOpen = pathOpen;
  // Must come before the states are popped, since BeginGroup followed this form's Save and the two
  // pairs have to nest.
  if (grouped) FCanvas->EndGroup(groupAlpha);
  while (FStates.size() > depth) {
    FStates.pop_back();
    FCanvas->Restore();
  }
}

// Draws an image XObject or an inline image into the unit square of the current CTM. A null
// cacheKey means the image must not be kept.
void TPDFRenderer::DrawImageObject(TPDFDictionary* dict, std::string_view data,
                                   TPDFDictionary* resources, TPDFStream* cacheKey) {
  if (!Painting()) return;
  // A stencil mask paints with the fill, a pattern's as well as a colour.
  std::optional<TPDFPaint> maskPaint = FStates.back().Fill;
  if (FStates.back().FillIsPattern && IsStencilMask(dict)) maskPaint = PatternPaint(false);
  if (!maskPaint) return;
  // An image's own /SMask takes the place of the graphics state's soft mask.
  TPDFObject* ownMask = dict->FindValueByKeyName("SMask");
  ownMask = ownMask ? ownMask->Resolve() : nullptr;
  // Turned off inside a Save of its own, so the graphics state's mask returns after this image.
  const bool unmasked = FStates.back().SoftMasked && ownMask && ownMask->IsStream();
  if (unmasked) {
    FCanvas->Save();
    FCanvas->SetSoftMask(nullptr, false, nullptr);
  }
  struct TRestore {
    // The guard brings the mask back on each return below: the cache hit, the failed decode and
    // the normal end.
    TPDFGenericCanvas* Canvas;
    bool Active;
    ~TRestore() {
      if (Active) Canvas->Restore();
    }
  } restoreMask{FCanvas, unmasked};
  TGraphicsState& gs = FStates.back();
  // Decode no finer than the image will show on the picture.
  double wide = std::ceil(std::hypot(gs.CTM.a, gs.CTM.b)),
         high = std::ceil(std::hypot(gs.CTM.c, gs.CTM.d));
  int wantedWidth = int(std::clamp(wide, 1.0, 1e6)), wantedHeight = int(std::clamp(high, 1.0, 1e6));
  if (cacheKey) {
    auto found = FImageCache.find(cacheKey);
    // A cached copy will do if it was asked for at least as large in both directions. One made for
    // 300 by 200 serves 150 by 100 but not 400 by 100, which is decoded again.
    if (found != FImageCache.end() && found->second->WantedWidth >= wantedWidth &&
        found->second->WantedHeight >= wantedHeight) {
      FCanvas->DrawImage(found->second->Image, *maskPaint);
      return;
    }
  }
  TPDFImageRequest request;
  request.Dict = dict;
  request.Data = data;
  request.Resources = resources;
  request.WantedWidth = wantedWidth;
  request.WantedHeight = wantedHeight;
  request.ColorManager = FColors->Manager();
  request.ICCTransforms = FICCTransforms.get();
  request.IgnoreICCProfiles = FIgnoreICCProfiles;
  auto decoded = std::make_shared<TCachedImage>();
  std::string error;
  const bool decodedImage = DecodeImage(request, FLimits, decoded->Image, error);
  // A decoded image may still have parts left out. That is noted while the image is drawn all the
  // same; only a failed decode ends here.
  if (!decodedImage || !decoded->Image.LeftOut.empty()) {
    std::string which = cacheKey && cacheKey->FIndObjNum > 0
                            ? "image (object " + std::to_string(cacheKey->FIndObjNum) + ")"
                            : std::string(cacheKey ? "image" : "inline image");
    NoteDropped(which + ": " + (decodedImage ? decoded->Image.LeftOut : error));
    if (!decodedImage) return;
  }
  FCanvas->DrawImage(decoded->Image, *maskPaint);
  uint64_t bytes = decoded->Image.Pixels.size();
  // An image that would exceed the total is drawn but not kept, and nothing else is evicted to
  // make room for it.
  if (cacheKey && FImageCacheBytes + bytes <= FLimits.MaxImageCacheBytes) {
    decoded->WantedWidth = wantedWidth;
    decoded->WantedHeight = wantedHeight;
    FImageCacheBytes += bytes;
    auto& slot = FImageCache[cacheKey];
    // A smaller version decoded earlier is replaced, so its bytes come off the total before the
    // new one is moved in.
    if (slot) FImageCacheBytes -= slot->Image.Pixels.size();
    slot = std::move(decoded);
  }
}

void TPDFRenderer::InlineImage() {
  TPDFDictionary* dict = nullptr;
  std::string_view data;
  if (!FFrames.back().Lexer->ReadInlineImage(*FScratch, dict, data)) return;
  // Passed without a cache key: the dictionary lives in FScratch, which is cleared right after, so
  // nothing lasting identifies the image.
  DrawImageObject(dict, data, FFrames.back().Resources, nullptr);
  FScratch->Clear();
}

// ---- optional content

void TPDFRenderer::BeginMarkedContent(bool withProperties) {
  bool hides = false;
  if (withProperties && Operands() >= 2 && FOperands[0].IsName() && FOperands[0].Text == "OC" &&
      FOperands[1].IsName()) {
    hides = !Visible(Resource("Properties", FOperands[1].Text));
  }
  // At the limit the level is recorded neither on the stack nor in FHiddenDepth, so the two agree
  // on what EMC has to undo.
  if (FMarkedHides.size() >= FLimits.MaxSavedStates) return;
  FMarkedHides.push_back(hides);
  if (hides) ++FHiddenDepth;
}

// Decides whether content tagged with a group or a membership dictionary is shown. Anything that
// cannot be judged, such as a missing dictionary or nesting beyond 8, counts as visible, so faulty
// optional content does not make a page vanish.
bool TPDFRenderer::Visible(TPDFObject* optionalContent, int depth) const {
  TPDFObject* resolved = optionalContent ? optionalContent->Resolve() : nullptr;
  if (!resolved || !resolved->IsDictionary() || depth > 8) return true;
  TPDFDictionary* dict = resolved->AsDictionary();
  std::string type = NameOf(dict->FindValueByKeyName("Type"));
  if (type == "OCMD") {
    // A visibility expression, when there is one, decides; else the groups and the policy.
    if (TPDFObject* expression = dict->FindValueByKeyName("VE");
        expression && expression->IsArray()) {
      return VisibilityExpression(expression, depth + 1);
    }
    TPDFObject* groups = dict->FindValueByKeyName("OCGs", false);
    std::vector<bool> states;
    TPDFObject* resolvedGroups = groups ? groups->Resolve() : nullptr;
    if (resolvedGroups && resolvedGroups->IsArray()) {
      for (TPDFObject* item : resolvedGroups->AsArray()->Items)
        states.push_back(Visible(item, depth + 1));
    } else if (resolvedGroups) {
      states.push_back(Visible(groups, depth + 1));
    }
    if (states.empty()) return true;
    std::string policy = NameOf(dict->FindValueByKeyName("P"));
    bool anyOn = std::find(states.begin(), states.end(), true) != states.end();
    bool anyOff = std::find(states.begin(), states.end(), false) != states.end();
    // With one group on and one off, AllOn and AllOff give false while AnyOff and the default, any
    // group on, give true.
    if (policy == "AllOn") return !anyOff;
    if (policy == "AnyOff") return anyOff;
    if (policy == "AllOff") return !anyOn;
    return anyOn;
  }
  // Hidden groups are known by object number, and a direct dictionary has none, so it cannot be
  // among them.
  if (!resolved->FIsIndirect) return true;
  return FOCGStateList.Hidden.count(resolved->FIndObjNum) == 0;
}

// Evaluates a /VE array: an operator name followed by operands, which are groups or nested arrays.
// The limits on depth and on operands bound the work for a looping or huge expression.
bool TPDFRenderer::VisibilityExpression(TPDFObject* expression, int depth) const {
  expression = expression ? expression->Resolve() : nullptr;
  if (!expression || depth > 16) return true;
  if (!expression->IsArray()) return Visible(expression, depth + 1);
  TPDFArray* items = expression->AsArray();
  const std::string op = items->Count() > 0 ? NameOf(items->Item(0)) : std::string();
  // A Not without an operand counts as visible.
  if (op == "Not") return items->Count() < 2 || !VisibilityExpression(items->Item(1), depth + 1);
  if (op != "And" && op != "Or") return true;
  // Starts from the neutral value, so an And without operands is true and an Or without operands
  // is false.
  bool result = op == "And";
  for (size_t i = 1; i < items->Count() && i <= 256; ++i) {
    bool value = VisibilityExpression(items->Item(i), depth + 1);
    result = op == "And" ? result && value : result || value;
  }
  return result;
}

// ---- annotations

namespace {}  // namespace

// Draws an annotation that has no /AP from content made up for it. That content is written in page
// space, so it runs directly under the page matrix without the fitting DrawAnnotations does for
// appearance streams.
void TPDFRenderer::DrawMadeAppearance(TPDFDictionary* annot, const std::string& subtype) {
  const TPDFMadeAppearance made = MakeAnnotationAppearance(*annot, subtype, FLimits);
  if (made.Content.empty()) {
    // Notes are drawn by other viewers from icons of their own.
    if (subtype == "Text") {
      NoteDropped("annotation /" + subtype +
                  (annot->FIndObjNum > 0 ? " (object " + std::to_string(annot->FIndObjNum) + ")"
                                         : std::string()) +
                  " without an appearance");
    }
    return;
  }
  // Starts from a new bottom state, since the page content may have left colours, line styles or a
  // font in the old one.
  FStates.assign(1, TGraphicsState{});
  TGraphicsState& gs = FStates.back();
  gs.CTM = FPageMatrix;
  gs.FillSpace = gs.StrokeSpace = TPDFColorSpace::Device(1);
  gs.Fill.Alpha = gs.Stroke.Alpha = made.Opacity;
  FCanvas->Save();
  FCanvas->SetCurrentXForm(FPageMatrix);
  if (made.Multiply) {
    gs.BlendMode = kBlendMultiply;
    FCanvas->SetBlendMode(gs.BlendMode);
  }
  if (made.FontSize > 0) {
    // The standard sans font the text of a made appearance is shown in.
    gs.Font = FFonts.Font(nullptr);
    gs.FontSize = made.FontSize;
  }
  TLevel level(FNesting);
  Execute(made.Content, nullptr);
  FStates.assign(1, TGraphicsState{});
  FCanvas->Restore();
}

// Called twice by RenderPage: with true before the content and with false after it, so that each
// annotation is considered in just one of the two passes.
void TPDFRenderer::DrawAnnotations(TPDFDictionary* page, bool highlightsOnly) {
  TPDFObject* annots = page->FindValueByKeyName("Annots");
  annots = annots ? annots->Resolve() : nullptr;
  if (!annots || !annots->IsArray()) return;
  const TPDFMatrix pageMatrix = FPageMatrix;
  int drawn = 0;
  for (TPDFObject* item : annots->AsArray()->Items) {
    // Counts entries looked at, including the ones skipped below, so the limit bounds the work and
    // not just what is drawn.
    if (++drawn > FLimits.MaxAnnotations) break;
    CheckBudget();
    TPDFDictionary* annot = DictOf(item);
    if (!annot) continue;
    std::string subtype = NameOf(annot->FindValueByKeyName("Subtype"));
    TPDFDictionary* appearances = DictOf(annot->FindValueByKeyName("AP"));
    // Highlights with an appearance of their own go under the content; a made one
    // darkens the content from above, as other viewers draw it.
    if ((subtype == "Highlight" && appearances) != highlightsOnly) continue;
    int flags = annot->IntValue("F", 0);
    // Bits of /F: 2 is hidden, 4 is print and 32 is no view. With F = 36 an annotation appears in
    // print but not on screen; with F = 0 it is the other way round.
    if (flags & 2) continue;
    if (FAnnotations.IsPrinting ? !(flags & 4) : (flags & 32)) continue;
    bool field = annot->Has("FT");  // a widget without FT counts as an annotation
    // Form fields follow RenderFormFields alone. Other annotations need RenderAnnotations and are
    // also left out when RenderFormFieldsOnly is set.
    if (field ? !FAnnotations.RenderFormFields
              : (!FAnnotations.RenderAnnotations || FAnnotations.RenderFormFieldsOnly)) {
      continue;
    }
    if (!Visible(annot->FindValueByKeyName("OC"))) continue;
    TPDFObject* normal = appearances ? appearances->FindValueByKeyName("N") : nullptr;
    normal = normal ? normal->Resolve() : nullptr;
    if (normal && normal->IsDictionary()) {
      std::string state = NameOf(annot->FindValueByKeyName("AS"));
      // With several states, as for a check box, /AS names the one to show. Without /AS, or when
      // its state is not there, nothing is drawn.
      normal = state.empty() ? nullptr : normal->AsDictionary()->FindValueByKeyName(state);
      normal = normal ? normal->Resolve() : nullptr;
    }
    if (!normal || !normal->IsStream()) {
      // An appearance is made just when /AP is missing altogether. One that exists but has no
      // usable stream is respected as drawing nothing.
      if (!appearances) DrawMadeAppearance(annot, subtype);
      continue;
    }
    TPDFStream* form = normal->AsStream();
    double rx0, ry0, rx1, ry1, bx0, by0, bx1, by1;
    if (!ReadRect(annot->FindValueByKeyName("Rect"), rx0, ry0, rx1, ry1) ||
        !ReadRect(form->Dictionary()->FindValueByKeyName("BBox"), bx0, by0, bx1, by1)) {
      continue;
    }
    // The appearance box, through its matrix, is fitted onto the annotation rectangle.
    TPDFMatrix matrix;
    ReadMatrix(form->Dictionary()->FindValueByKeyName("Matrix"), matrix);
    double xs[4], ys[4];
    matrix.Apply(bx0, by0, xs[0], ys[0]);
    matrix.Apply(bx1, by0, xs[1], ys[1]);
    matrix.Apply(bx1, by1, xs[2], ys[2]);
    matrix.Apply(bx0, by1, xs[3], ys[3]);
    double tx0 = *std::min_element(xs, xs + 4), tx1 = *std::max_element(xs, xs + 4);
    double ty0 = *std::min_element(ys, ys + 4), ty1 = *std::max_element(ys, ys + 4);
    // A box without width or height cannot be scaled onto the rectangle, and the division below
    // would give infinity. The negated test also catches NaN.
    if (!(tx1 - tx0 > 0) || !(ty1 - ty0 > 0)) continue;
    double sx = (rx1 - rx0) / (tx1 - tx0), sy = (ry1 - ry0) / (ty1 - ty0);
    // Scales and then shifts. A box from x = 10 to 20 on a rectangle from 100 to 150 gives sx = 5
    // and an offset of 50, so 10 lands on 100 and 20 on 150. RunForm applies this after the form's
    // own matrix.
    TPDFMatrix fit{sx, 0, 0, sy, rx0 - tx0 * sx, ry0 - ty0 * sy};
    FStates.assign(1, TGraphicsState{});
    FStates.back().CTM = pageMatrix;
    FStates.back().FillSpace = FStates.back().StrokeSpace = TPDFColorSpace::Device(1);
    FCanvas->SetCurrentXForm(pageMatrix);
    // There are no outer resources to fall back on, so an appearance must bring its own
    // /Resources.
    RunForm(form, nullptr, &fit);
  }
}

}  // namespace tessaly
