// Every bound the engine puts on untrusted input, in one place. A document
// carries its own copy, so callers can raise a limit for one job.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaly {

struct TPDFLimits {
  // Nesting of arrays and dictionaries in one object; deeper input ends the container.
  int MaxNestingDepth = 256;
  // Output of one stream's filter chain; a decompression bomb stops here.
  uint64_t MaxDecodedStreamSize = uint64_t(1) << 30;
  // Filters applied to one stream.
  int MaxFiltersPerStream = 16;
  // Highest object number accepted from cross-reference data (the PDF
  // implementation limit is 8,388,607; leave room above it).
  int32_t MaxObjectNumber = 16777215;
  // Cross-reference entries kept for a file of `fileSize` bytes. Every object takes
  // at least a byte of the file, so more entries than bytes can only come from data
  // that names numbers without objects; the table never grows past what the file holds.
  int64_t MaxXRefEntriesFor(int64_t fileSize) const {
    int64_t byFile = fileSize + 4096;
    return byFile < int64_t(MaxObjectNumber) + 1 ? byFile : int64_t(MaxObjectNumber) + 1;
  }
  // Trailers ("trailer" dictionaries and cross-reference streams' dictionaries) read
  // when cross-reference data is rebuilt, the newest first.
  int MaxRepairTrailers = 64;
  // Pages of one document. Every Kids entry that leads to a page counts as a page, so a
  // small tree whose nodes are shared can name millions; pages past this are not counted.
  int64_t MaxPages = int64_t(1) << 20;
  // Pages copied when a page tree lists one page (or one node) more than once, so that
  // each entry has a page of its own to draw on; past them, entries stay shared.
  int64_t MaxPageCopies = int64_t(1) << 17;
  // Levels of Pages nodes followed while walking the page tree.
  int MaxPageTreeDepth = 256;
  // Entries of a Parent chain followed when looking up inherited attributes.
  int MaxParentChain = 256;
  // Nodes of the interactive form's field tree (fields and their kids) visited by one
  // walk; a larger or looping tree is looked at only this far.
  int MaxFormFieldNodes = 100000;
  // Output of one metadata stream (the XMP packet, stream-valued information
  // entries); larger packets are refused rather than read.
  uint64_t MaxDecodedMetadataSize = uint64_t(16) << 20;
  // Filter output of one arena over one operation (a load and save, an info
  // read), all streams together; many streams each under the per-stream bound
  // still cannot keep decoding without end.
  uint64_t MaxDecodedBytesPerOperation = uint64_t(4) << 30;
  // Decoded samples of one imported image (a gigapixel's worth of bytes); an image
  // file that names a larger picture is refused before anything is allocated for it.
  uint64_t MaxImageBytes = uint64_t(1) << 30;
  // Image files larger than this are not read for import.
  uint64_t MaxImageFileSize = uint64_t(1) << 30;
  // Records replayed from one metafile.
  uint64_t MaxMetafileRecords = 1 << 20;
  // Pages (IFDs) followed in one TIFF file.
  int MaxTIFFPages = 65535;
  // Certificate (PFX) files larger than this are refused unread; real ones hold a few
  // kilobytes, a long chain some tens.
  uint64_t MaxPFXFileSize = uint64_t(16) << 20;
  // Key-derivation iterations spent opening one PFX file, its MAC and all its encrypted
  // parts together (exporters name 2,000 to 600,000 per part). A file naming more is
  // refused before any derivation runs, so a crafted count cannot stall a signing run.
  uint64_t MaxPFXKeyDerivationIterations = 10000000;
  // Bags (parts, certificates, keys and others) taken from one PFX file.
  int MaxPFXBags = 1024;
  // Depth of bags nested inside one another in a PFX file.
  int MaxPFXBagNesting = 8;
  // Signature values (the DER bytes of a /Contents) larger than this are not parsed, nor
  // is more room reserved for one when signing; real ones, certificate chains and
  // revocation data included, stay well under a megabyte.
  uint64_t MaxSignatureSize = uint64_t(4) << 20;
  // Room reserved in a signature for its time-stamp token; tokens of public authorities,
  // their certificates included, take a few kilobytes.
  uint64_t MaxTimestampTokenSize = 16384;
  // Form fields visited while looking for signatures, and the levels of Kids followed.
  int MaxFormFields = 100000;
  int MaxFormFieldDepth = 64;
  // A field's full name (its parents' names joined by dots) is cut to this many bytes.
  size_t MaxFormFieldNameBytes = 4096;
  // Signatures checked in one file. Each one reads the ranges it signs, which may be the
  // whole file, so the work of a check is this many times the file's size at most.
  int MaxSignaturesPerFile = 100;
  // Objects changed after a signed revision that are compared and classified for one
  // signature; a file with more is judged as changed beyond what can be told.
  int MaxChangedObjects = 100000;
  // Changes listed per signature (the rest are counted in one line), and objects
  // reached from one permitted change when its new objects are accounted for.
  int MaxListedChanges = 200;
  int MaxChangeReach = 10000;
  // Certificates, CRLs and OCSP responses read from the document security store, each.
  int MaxValidationDataItems = 10000;
  // ---- rendering
  // Pixels of one rendered picture. A page box and resolution that ask for more are
  // drawn at the highest resolution that fits, and the render error says so.
  uint64_t MaxRenderPixels = uint64_t(64) << 20;
  // Pixels of one decoded image; larger images are sampled down while they decode.
  uint64_t MaxRenderImagePixels = uint64_t(16) << 20;
  // Levels of form XObjects, Type 3 glyphs, patterns and annotation appearances
  // drawn inside one another.
  int MaxRenderNesting = 28;
  // Content operators executed for one page, its forms, glyphs and annotations together.
  uint64_t MaxRenderOperators = 20000000;
  // Decoded bytes of one page's content streams together, when drawing; a page whose
  // content decodes to more (a Flate bomb) is not drawn past them, and the render error
  // says so.
  uint64_t MaxPageContentBytes = uint64_t(256) << 20;
  // Wall-clock time for one page, the decoding of its streams included; the picture
  // holds what was drawn when it runs out.
  int RenderTimeBudgetMs = 20000;
  // Fonts kept loaded during one page (each embedded font program is parsed once).
  int MaxRenderFonts = 512;
  // Bytes of one embedded font program; a larger one is refused unread and the font is
  // drawn with a substitute.
  uint64_t MaxFontProgramBytes = uint64_t(64) << 20;
  // Width entries kept for one composite font, /W and /W2 each; CIDs past them take the
  // default width.
  size_t MaxFontWidthEntries = 1000000;
  // Bytes read from one installed CID-to-Unicode table; a substitute draws no CID past them.
  uint64_t MaxCIDToUnicodeBytes = uint64_t(4) << 20;
  // Ranges and single codes of one CMap, those taken over through usecmap included;
  // mappings past them are dropped and their codes read as CID 0.
  size_t MaxCMapMappings = 1000000;
  // CMaps reached through usecmap (and /UseCMap) from one CMap; deeper ones are not read.
  int MaxCMapUseDepth = 8;
  // Codespace ranges of one CMap; later ranges are ignored.
  size_t MaxCMapCodespaceRanges = 256;
  // Bytes of one CMap program (predefined files and streams alike); the rest is not read.
  uint64_t MaxCMapProgramBytes = uint64_t(16) << 20;
  // Table entries (samples times outputs) of one sampled function; a function naming a
  // larger table is refused before anything is read.
  uint64_t MaxSampledFunctionValues = uint64_t(1) << 22;
  // Functions in one stitching function's list; a longer list makes the function unusable.
  int MaxStitchedFunctions = 1024;
  // Levels of stitching functions inside one another; a deeper one is unusable.
  int MaxFunctionDepth = 8;
  // Functions read for one top-level function (shared ones counted each time they are
  // met); past them the whole function is unusable.
  int MaxFunctionsPerLoad = 4096;
  // Bytes of one calculator function's program; a longer program is refused.
  uint64_t MaxCalculatorBytes = uint64_t(1) << 20;
  // Compiled operators of one calculator program, and braces inside braces; a program
  // past either is refused, so running it stays bounded by its length.
  size_t MaxCalculatorInstructions = size_t(1) << 16;
  int MaxCalculatorNesting = 64;
  // Levels of colour spaces that name other spaces (Indexed bases, alternates, a pattern
  // space's underlying space, names looked up in resources); a deeper one is not read.
  int MaxColorSpaceNesting = 8;
  // Colour spaces of each kind one rendering keeps loaded (Separation by name, Lab,
  // DeviceN, Indexed); past them a space is loaded again each time it is named.
  size_t MaxKeptColorSpaces = 1024;
  // Colours of single tints one DeviceN space remembers; the memory is emptied when full.
  size_t MaxCachedTintColors = 1000;
  // Bytes of one ICC profile; a larger one is not applied and its image shows through
  // the alternate space.
  uint64_t MaxICCProfileBytes = uint64_t(16) << 20;
  // Profile transforms kept for one rendering; past them a transform is made for its
  // image and dropped.
  size_t MaxICCTransforms = 64;
  // Triangles and patches of one mesh shading, subdivisions included; later ones are left out.
  uint32_t MaxShadingPatches = 100000;
  // Decoded bytes of one mesh shading's stream; the rest of the mesh is not read.
  uint64_t MaxShadingMeshBytes = uint64_t(64) << 20;
  // Pixels along each side of a function-based shading's raster; a shading larger on
  // the page is drawn from a coarser raster.
  int MaxShadingRasterSide = 1024;
  // Colour stops of one axial or radial gradient; past them colours between stops are
  // straight blends.
  int MaxShadingStops = 4096;
  // Times a mesh piece that reaches out of the visible area is halved; what is still too
  // large then is left out.
  int MaxShadingOuterSplits = 24;
  // Times a mesh piece is split into four so that its colours follow the shading's
  // function; fewer when the pieces would pass MaxShadingPatches.
  int MaxShadingColorSplits = 6;
  // Samples along either side of one image drawn (and bits of one fax row); row buffers
  // are sized from it. An image that names a larger side is not drawn.
  int MaxRenderImageSide = 1 << 20;
  // Memory libjpeg may take for one image: whole-image buffers of progressive files
  // beyond it fail instead of being allocated, and the image is not drawn.
  uint64_t MaxJPEGMemory = uint64_t(512) << 20;
  // Memory jbig2dec may take for one image, its page and symbol dictionaries together;
  // a page needing more fails to decode.
  uint64_t MaxJBIG2Memory = uint64_t(256) << 20;
  // Bytes the decoded samples of one JPEG 2000 image may take (OpenJPEG keeps 4 a
  // sample); an image whose lowest resolution needs more is refused before it is decoded.
  uint64_t MaxJPXSampleBytes = uint64_t(512) << 20;
  // Graphics states saved at once (q without Q), and marked-content levels open, in one
  // page; a deeper save is ignored, and forms, glyphs and patterns past it are not drawn.
  size_t MaxSavedStates = 4096;
  // Soft masks drawn inside one another; each takes a picture of the page's size, so a
  // deeper mask is left out.
  int MaxSoftMaskDepth = 4;
  // Bytes of decoded images kept for reuse during one page; an image past them is
  // decoded again each time it is drawn.
  uint64_t MaxImageCacheBytes = uint64_t(64) << 20;
  // Annotations drawn on one page; the rest are not drawn.
  int MaxAnnotations = 1000000;
  // Coordinates read from one annotation's point lists (/InkList, /Vertices,
  // /QuadPoints) when its appearance is made; the rest are not drawn.
  size_t MaxAnnotationPoints = 1 << 20;
  // Tiling pattern cells kept drawn during one page; the cells are dropped when full.
  size_t MaxCachedTilingCells = 256;
  // Pixels along each side of one tiling pattern's cell; a cell larger on the page is
  // drawn coarser and scaled.
  int MaxTilingCellSide = 2048;
  // Bytes of glyph pictures kept for reuse by one page's canvas (each glyph is drawn once
  // per size, angle and quarter-pixel offset); when full the kept glyphs are dropped.
  uint64_t MaxGlyphCacheBytes = uint64_t(32) << 20;
  // Operands kept before one content operator; older ones are dropped.
  size_t MaxContentOperands = 256;
  // Arrays inside arrays in one content operand; deeper items are dropped.
  int MaxContentArrayNesting = 32;
};

}  // namespace tessaly
