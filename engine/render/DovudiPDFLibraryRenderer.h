// Interpreting page content onto a canvas: graphics state, paths, text, images, forms,
// Type 3 glyphs, marked content and annotations.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryCanvas.h"
#include "render/DovudiPDFLibraryColorSpace.h"
#include "render/DovudiPDFLibraryContentLexer.h"
#include "render/DovudiPDFLibraryICCProfiles.h"
#include "render/DovudiPDFLibraryRenderFont.h"
#include "render/DovudiPDFLibraryShading.h"

namespace tessaly {

class TPDFDocument;

// Which annotations a rendering draws.
struct TPDFAnnotationSettings {
  bool RenderFormFields = true;
  bool RenderAnnotations = true;
  bool RenderFormFieldsOnly = false;
  bool IsPrinting = false;
};

// Optional-content groups hidden by the document's default view (object numbers).
struct TPDFOCGStateList {
  std::unordered_set<int32_t> Hidden;
  static TPDFOCGStateList FromDocument(TPDFDictionary* catalog);
};

class TPDFRenderer {
 public:
  TPDFRenderer(TPDFGenericCanvas& canvas, const TPDFLimits& limits, TPDFOCGStateList ocgStates,
               TPDFAnnotationSettings annotations);
  ~TPDFRenderer();

  // Draws `page` (its content, then its annotations) with `pageMatrix` taking page space
  // to the canvas's device space. Stops at the first error, keeping what was drawn.
  void RenderPage(TPDFDictionary* page, const TPDFMatrix& pageMatrix);
  // Whether anything the page can draw (its resources, those of its forms, patterns, soft
  // masks and annotation appearances, within the nesting limit) sets a blend mode other
  // than Normal: such a page must be drawn on a transparent backdrop, not on white.
  static bool PageBlends(TPDFDictionary* page, const TPDFLimits& limits);
  // Whether ICC profiles of images are left unused (their alternate spaces convert them).
  void SetIgnoreICCProfiles(bool ignore) { FIgnoreICCProfiles = ignore; }
  // "Rendering exception: ..." when the content stopped part-way, else "Content not
  // drawn: ..." naming what was left out (text without a usable font, an image that
  // cannot be decoded); then, on a line of its own, "Fonts substituted: ..." naming
  // the fonts drawn with another font chosen through their /ToUnicode characters.
  // Empty when everything was drawn as the file says.
  const std::string& ErrorDesc() const { return FErrorDesc; }

 private:
  struct TGraphicsState;
  struct TTextState;
  struct TContentFrame;
  class TStop;

  // One content stream (a page, a form, a glyph procedure, an appearance) run to its end.
  void Execute(std::string_view content, TPDFDictionary* resources);
  void RunForm(TPDFStream* form, TPDFDictionary* parentResources, const TPDFMatrix* placement);
  void RunOperator(const std::string& op);
  void DrawAnnotations(TPDFDictionary* page, bool highlightsOnly);
  // An annotation without an appearance, drawn from what other viewers make for it.
  void DrawMadeAppearance(TPDFDictionary* annot, const std::string& subtype);

  // Operator groups.
  bool GeneralStateOperator(const std::string& op);
  bool PathOperator(const std::string& op);
  bool TextOperator(const std::string& op);
  bool ColorOperator(const std::string& op);
  void PaintPath(bool fill, bool evenOdd, bool stroke, bool close);
  void ApplyExtGState(const std::string& name);
  void ApplySoftMask(TPDFObject* softMask);
  // What a shading pattern adds around its paint: the box it is clipped to and the
  // colour under it.
  struct TPatternArea {
    bool HasBox = false;
    TPDFMatrix BoxSpace;
    double Box[4] = {0, 0, 0, 0};
    bool HasBackground = false;
    TPDFPaint Background;
  };
  // The paint of the selected fill or stroke pattern; none when it cannot be drawn.
  std::optional<TPDFPaint> PatternPaint(bool stroke, TPatternArea* area = nullptr);
  void PaintShading(const std::string& name);
  // The device area painting can reach now, for shadings to limit their work to.
  TPDFDeviceArea VisibleArea();
  // Whether a colour space paints nothing at all (the separation /None).
  static bool PaintsNothing(const TPDFColorSpace* space);
  std::shared_ptr<const TPDFPatternSource> TilingPattern(TPDFStream* pattern,
                                                         const TPDFMatrix& patternToDevice,
                                                         const TPDFPaint& uncoloured);
  void SetFont(const std::string& name, double size);
  void ShowText(const std::string& bytes);
  void ShowType3Glyph(TPDFRenderFont& font, uint32_t code, const TPDFMatrix& glyphToUser);
  void NextLine(double tx, double ty);
  void EndText();
  void DoXObject(const std::string& name);
  void DrawImageObject(TPDFDictionary* dict, std::string_view data, TPDFDictionary* resources,
                       TPDFStream* cacheKey);
  void InlineImage();
  void SetColor(bool stroke, bool useSpaceOperands);
  void SetColorSpace(bool stroke, const TPDFContentOperand& name);
  void SetDeviceColor(bool stroke, int components);
  void SetPaintColor(bool stroke, TPDFColorValue color);
  void TakeComponents(size_t available, int count, double* values) const;
  void BeginMarkedContent(bool withProperties);
  bool Visible(TPDFObject* optionalContent, int depth = 0) const;
  bool VisibilityExpression(TPDFObject* expression, int depth) const;
  bool Painting() const { return FHiddenDepth == 0; }

  // Operand access: numbers counted from the first operand; missing ones read as 0.
  size_t Operands() const { return FOperands.size(); }
  double Num(size_t index) const;
  const TPDFContentOperand* Operand(size_t index) const {
    return index < FOperands.size() ? &FOperands[index] : nullptr;
  }
  TPDFObject* Resource(const char* category, const std::string& name) const;
  void CheckBudget();

  TPDFGenericCanvas* FCanvas;  // the picture, or a soft mask's layer while one is drawn
  const TPDFLimits& FLimits;
  TPDFOCGStateList FOCGStateList;
  TPDFAnnotationSettings FAnnotations;
  TPDFFontLibrary FFonts;
  std::unique_ptr<TPDFStructure> FScratch;  // inline image dictionaries
  // The colour manager of this rendering and the colour spaces cs and CS loaded.
  std::unique_ptr<TPDFPageColorSpaces> FColors = std::make_unique<TPDFPageColorSpaces>(FLimits);
  // The ICC profile transforms of this rendering's images.
  std::unique_ptr<TPDFICCTransformCache> FICCTransforms =
      std::make_unique<TPDFICCTransformCache>(FLimits);

  std::vector<TGraphicsState> FStates;  // FStates.back() is the current state
  std::unique_ptr<TTextState> FText;
  std::vector<TPDFContentOperand> FOperands;
  std::vector<TContentFrame> FFrames;   // content streams being run, innermost last
  bool FPathOpen = false;               // path operators since the last painting
  double FCurrentX = 0, FCurrentY = 0;  // current point in user space (for v and y)
  bool FPendingClip = false;
  bool FPendingClipEvenOdd = false;
  int FHiddenDepth = 0;            // marked-content levels since a hidden group began
  std::vector<bool> FMarkedHides;  // per open marked-content level, whether it began hiding
  TPDFMatrix FPageMatrix;          // page space to device space, where annotations start
  bool FIgnoreICCProfiles = false;
  int FNesting = 0;
  int FSoftMaskDepth = 0;  // soft masks being drawn inside one another
  uint64_t FOperatorCount = 0;
  std::chrono::steady_clock::time_point FDeadline;
  std::string FErrorDesc;
  // What was left out, each once, in the order met.
  std::vector<std::string> FDropped;
  size_t FDroppedMore = 0;  // notes past the number kept
  void NoteDropped(std::string what);
  // Fonts drawn with a substitute chosen through /ToUnicode, each once.
  std::vector<std::string> FSubstituted;
  // The resource name each font was selected by, for the notes.
  std::unordered_map<const TPDFRenderFont*, std::string> FFontNames;
  // Where the innermost content stream stood when the page stopped part-way, kept as a
  // number: the lexer that knew it is gone by the time the stop is reported.
  std::optional<size_t> FStopPosition;
  struct TCachedImage {
    TPDFDecodedImage Image;
    int WantedWidth = 0;
    int WantedHeight = 0;
  };
  std::unordered_map<const TPDFStream*, std::shared_ptr<TCachedImage>> FImageCache;
  // Tiling cells already drawn, for the same placement and colour.
  struct TCachedCell {
    TPDFMatrix PatternToDevice;
    double R, G, B;
    std::shared_ptr<const TPDFPatternSource> Source;
  };
  std::unordered_map<const TPDFStream*, TCachedCell> FCellCache;
  uint64_t FImageCacheBytes = 0;
};

}  // namespace tessaly
