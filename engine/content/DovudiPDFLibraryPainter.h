// Drawing on the selected page of a document: operators appended to the page's
// drawing layer (the last content stream, which selecting the page prepared), and the
// resources they name registered in the page's resource dictionary.
#pragma once

#include <string>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

class TPDFPainter {
 public:
  explicit TPDFPainter(TPDFDocument& doc) : FDoc(doc) {}

  // Draws `image` with its top-left corner at (left, top), filling width x height, all
  // in the document's units and from its origin corner (a metafile form keeps its
  // aspect ratio). False when no page is ready for drawing.
  bool DrawImage(TPDFImage& image, double left, double top, double width, double height);

 private:
  // Appends `text` to the drawing layer's data (stored without a filter from then on).
  void Append(const std::string& text);
  std::string Number(double value) const;

  TPDFDocument& FDoc;
};

// Adds /name -> ref to the page's XObject resources: the page's own resources, else
// the inherited ones of its parent (changed in place), else new ones. An entry that is
// a direct object stays; a reference to another object is replaced.
void UseXObject(TPDFDocument& doc, TPDFDictionary* page, const std::string& name, TPDFIndRef* ref);

}  // namespace tessaly
