// The engine facade: the one object through which callers reach the PDF engine.
// It owns the open documents, keeps one selected, hands out integer handles for
// engine objects and records the reason of the last failure in an error code.
//
// No operation lets an exception out: failures answer 0 (or an empty value) and,
// where the error table says so, leave a code that LastErrorCode fetches. A facade
// and its documents belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryDocument.h"
#include "render/DovudiPDFLibraryPageRender.h"
#include "signing/DovudiPDFLibrarySignProcess.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"
#include "signing/DovudiPDFLibraryTokens.h"

namespace tessaly {

// One object of the selected document that did not read cleanly.
struct TPDFObjectProblem {
  int32_t ObjNum = 0;
  int64_t Offset = -1;  // where the object starts in the file; -1 inside an object stream
  std::string Problem;  // "does not parse", "its FlateDecode data is damaged"
};

// What CheckObjects found.
struct TPDFObjectCheck {
  size_t Objects = 0;  // objects of the file (the newest record of each number)
  size_t Streams = 0;  // streams among them, each decoded
  std::vector<TPDFObjectProblem> Problems;  // in the order of the file's objects
};

// Kinds of engine objects named by handles; a handle is only turned back into an
// object of the kind the operation expects.
enum TIntCastKind {
  ikDocument = 1,
  ikImageList = 2,
  ikCapturedPage = 3,
  ikSignProcess = 4,
  ikOpenFile = 5
};

// One entry of the handle table. Object is none once the object is gone, so its
// handle is refused from then on (entries are never removed: handles are not reused).
struct TIntCastEntry {
  int32_t Kind = 0;
  void* Object = nullptr;
};

class TRaruzUDI {
 public:
  // The first handle; a handle is this plus the object's index in FIntCasts.
  static constexpr int32_t kHandleBase = 0x58000000;  // 1476395008
  static constexpr int32_t kHandleIndexMask = 0x7FFFFFF;

  // Builds the initial state and one blank document with page 1 selected.
  TRaruzUDI();
  // Frees every document; nothing escapes.
  virtual ~TRaruzUDI();
  TRaruzUDI(const TRaruzUDI&) = delete;
  TRaruzUDI& operator=(const TRaruzUDI&) = delete;

  // ---- documents
  // Adds a blank document (page 1 selected) and selects it; answers its handle, 0 on failure.
  int32_t NewDocument();
  // Selects a document by handle; 0 when the handle names no document of this facade.
  int32_t SelectDocument(int32_t DocumentID);
  // Handle of the selected document.
  int32_t SelectedDocument();
  int32_t DocumentCount();
  // Frees a document. The only document is replaced by a new blank one first; a selected one
  // hands the selection to its predecessor (or the second when it was the first). 0 when the
  // handle names no document of this facade.
  int32_t RemoveDocument(int32_t DocumentID);
  // The selected document itself (never none while the facade lives); for the command line and
  // the engine's other subsystems. The facade keeps ownership.
  TPDFDocument* SelectedDocumentObject() { return FSelDoc; }

  // ---- errors and version
  // Answers the last error code and resets it to 0.
  int32_t LastErrorCode();
  // "11.12"; sets the error code to 0.
  std::u16string LibraryVersion();

  // ---- units (of the selected document)
  // 0 points, 1 millimetres, 2 inches; any other value is taken as 0. Answers 1.
  int32_t SetMeasurementUnits(int32_t MeasurementUnits);
  // One unit is NewScale points. Answers 1; 0 (scale unchanged) when NewScale is zero, negative
  // or not finite, since no length could be converted with it.
  int32_t SetScale(double NewScale);
  // 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right; other values store 0. Answers 1.
  int32_t SetOrigin(int32_t Origin);

  // ---- loading (a success adds the document and selects it with page 1 selected; a failure
  // changes neither the list nor the selection)
  // 401: no such file, a file that cannot be read (a folder, no permission), not a readable
  // PDF, or encrypted with a method the engine does not support (UnsupportedEncryption then
  // names it); 404: wrong password. A regular file is mapped read-only rather than read (the
  // system reads in only what is used). A save of a document whose file changed meanwhile
  // fails with 410; TPDFDocument::SourceChanged tells it for other jobs.
  int32_t LoadFromFile(const std::u16string& FileName, const std::u16string& Password);
  // Reads the whole stream; 401 or 404 as LoadFromFile.
  int32_t LoadFromStream(std::istream& InStream, const std::u16string& Password);
  int32_t LoadFromString(const std::string& Source, const std::u16string& Password);

  // ---- pages of the selected document
  int32_t PageCount();
  // Puts right the page tree's counts where they differ from the pages it holds, so that
  // PageCount and page numbers match what a reader shows, and gives each Kids entry that
  // names a page listed before a copy of its own, so that drawing on every page draws on
  // each once; 1 when anything changed.
  int32_t RepairPageCounts();
  // 1 when PageNumber is now selected; out-of-range numbers keep the current page and answer 0.
  int32_t SelectPage(int32_t PageNumber);
  int32_t SelectedPage();
  // Size of the selected page in the caller's units.
  double PageWidth();
  double PageHeight();
  // Sets the selected page's size (caller's units); a size the page does not take exactly is
  // rolled back and answers 0.
  int32_t SetPageDimensions(double NewPageWidth, double NewPageHeight);
  // Appends a page of the selected page's size and selects it; answers its number, 0 on failure.
  int32_t NewPage();

  // ---- saving (the selected document, whole, with a classic cross-reference table)
  // Stamps ModDate unless the caller set it. The file is replaced only once the new one is
  // complete; on failure it is left as it was, ModDate keeps its old value and the answer is
  // 0 with code 402 (a folder or a read-only file is in the way), 403 (the file cannot be
  // created or written, e.g. a full disk) or 410 (the file the document was loaded from
  // changed while it was read: truncated or rewritten by another program).
  int32_t SaveToFile(const std::u16string& FileName);
  // The file SaveToFile would write; empty with code 999 when nothing was produced.
  std::string SaveToString();
  // Stamps ModDate and appends an update of the changed objects to an existing file that
  // holds the loaded (or last saved) file's bytes, in the form of its newest cross-reference
  // section (see TPDFDocument::AppendToFile); 0 on failure (no code), also for a document
  // whose cross-reference data had to be rebuilt, which no update can follow.
  int32_t AppendToFile(const std::u16string& FileName);
  // Stamps ModDate and answers the update AppendToFile would add (AppendMode 1: the update
  // alone, its offsets counted as if it followed the loaded file's bytes; 0: those bytes
  // and the update; 2: InputString and the update); empty when no update can be written.
  std::string AppendToString(int32_t AppendMode, const std::string& InputString);
  // Stamps ModDate and writes FileName as the bytes the selected document was loaded from,
  // unchanged, followed by an update of the changed objects (as AppendToFile adds it). The
  // bytes are copied from the source file without being held in memory, and the file
  // replaces FileName only once complete. Keep names a file that must not be the target
  // (the source). Answers 1, or 0 with code 402 and 403 as SaveToFile, 409 (no update can
  // follow: cross-reference data rebuilt, or the document saved whole since loading) or
  // 410 (the source changed while it was read).
  int32_t SaveUpdateToFile(const std::u16string& FileName, const std::u16string& Keep = {});

  // ---- images (of the selected document)
  // Imports an image file (JPEG, PNG, BMP, GIF, TIFF, WMF, EMF) into the selected document
  // and selects it; answers its handle, or 0 (no error code) when the file is missing,
  // unreadable, of an unknown format or cannot be imported; the document is then unchanged.
  // A metafile becomes a form XObject, or with Options -1 a picture: the engine's renderer
  // draws it at its pixel size (FGDIPlusSettings apply), with the resolution its size gives.
  int32_t AddImageFromFile(const std::u16string& FileName, int32_t Options);
  // 1 for a JPEG with a usable frame header, a GIF, a BMP that decodes and a PNG with
  // dimensions; the page count of a TIFF; 0 otherwise.
  int32_t GetImagePageCount(const std::u16string& FileName);
  // 1: later imports deflate the pixel data they build from bitmaps; 0: store it as it is.
  int32_t CompressImages(int32_t Compress);
  // Makes the image of a handle the selected one; 0 for a handle that names no image.
  int32_t SelectImage(int32_t ImageHandle);
  // Draws the selected image with its top-left corner at (Left, Top), filling Width x
  // Height (units and origin of the document); a metafile keeps its aspect ratio, as large
  // as fits and centred in that box. 0 without a selected image.
  int32_t DrawImage(double Left, double Top, double Width, double Height);
  // The selected image's size in pixels and its resolution as the file gives it (units:
  // 0 none, 1 aspect ratio only, 2 dots per inch, 3 dots per centimetre); 0 without one.
  int32_t ImageWidth();
  int32_t ImageHeight();
  int32_t ImageHorizontalResolution();
  int32_t ImageVerticalResolution();
  int32_t ImageResolutionUnits();

  // ---- drawing on the selected page (content streams of the page)
  // 2 to 8 decimals for the numbers drawing writes; 0 (unchanged) otherwise.
  int32_t SetPrecision(int32_t NewPrecision);
  // Appends an empty drawing layer to the page's /Contents and draws into it from then on;
  // answers its index, 0 when /Contents is not an array.
  int32_t NewContentStream();
  // Replaces the data of the stream being drawn into; 1, or 0 without a page ready for drawing.
  int32_t SetContentStreamFromString(const std::string& Source);
  int32_t ContentStreamCount();
  // Draws into stream NewIndex (clamped to the streams there are) from then on; 1 when the
  // index was in range. A stream whose data cannot be decoded is refused (0) and the
  // current one stays.
  int32_t SelectContentStream(int32_t NewIndex);
  // Moves entry FromPosition of /Contents to ToPosition (1-based) and selects the page again.
  int32_t MoveContentStream(int32_t FromPosition, int32_t ToPosition);
  // The decoded data of all the page's streams joined by one space.
  std::string GetPageContentToString();

  // ---- normalising and capturing pages
  // Makes the selected page upright with its boxes at 0 0, its content and annotations moved
  // to match; options 1 and 3 also close graphics states the content leaves open. 1, or 0
  // for an option outside 0..3.
  int32_t NormalizePage(int32_t NormalizeOptions);
  // Turns page Page into a form XObject and removes the page; answers the capture's handle,
  // or 0 (document unchanged) for a page out of range, the only page, or content that cannot
  // be read.
  int32_t CapturePage(int32_t Page);
  // Draws a captured page of the selected document so that its box fills Width x Height
  // with the top-left corner at (Left, Top); 1, or 0 for a handle that is not a capture of
  // the selected document or numbers that are not finite.
  int32_t DrawCapturedPage(int32_t CaptureID, double Left, double Top, double Width, double Height);

  // ---- rendering
  // Draws page Page of the selected document (values below 1 give page 1, values past the
  // end the last page) at Resolution x FRenderScale dots per inch and writes the picture to
  // OutputStream: Options 0 BMP, 1 JPEG, 4 EPS, 5 PNG, 6 GIF, 7 TIFF, 10 bilevel CCITT G4
  // TIFF, anything else BMP. The selected page stays selected. Answers 1 when a picture was
  // written, also when its content stopped part-way (FLastRenderError then says why);
  // 0 when no picture could be made. A document without pages gives 0, nothing written and
  // FLastRenderError "The document has no pages.": a blank picture would show the
  // window's preview a page the document does not have, while no picture shows none.
  int32_t RenderPageToStream(double Resolution, int32_t Page, int32_t Options,
                             std::ostream& OutputStream);
  // Which box limits the picture: 1 MediaBox, 2 CropBox, 3 BleedBox, 4 TrimBox, 5 ArtBox.
  // Other values are refused (0).
  int32_t SetRenderCropType(int32_t CropType);
  int32_t FRenderCropType = 2;
  double FRenderScale = 1.0;
  bool FUseCairo = false;  // external renderers: accepted and not used, the built-in one draws
  bool FUseDPLR = false;
  TGDIPlusSettings FGDIPlusSettings;  // which of them take effect: at TGDIPlusSettings
  std::u16string FLastRenderError;

  // ---- state
  std::vector<std::unique_ptr<TPDFDocument>> FDocs;
  TPDFDocument* FSelDoc = nullptr;
  void* FSelImage = nullptr;  // the image DrawImage draws: one of the selected document's, or none
  void* FSelFont = nullptr;   // fonts arrive with text drawing
  int32_t FLastErrorCode = 0;
  std::vector<TIntCastEntry> FIntCasts;
  std::u16string FTempPath;
  int32_t FDefaultDecodeMode = 2;
  uint32_t FJPEGQuality = 75;
  bool FNeedCoUninit = false;  // COM does not exist here; kept for the shared state layout
  // How far a file job (EncryptFile, ReEncryptFile, DecryptFile, TransformFile, a sign
  // process's copy of its source) is; called between objects or pieces of the copy.
  std::function<void(int64_t done, int64_t total)> FOnProgress;
  // Asked with each progress report: answering true stops the job there. Nothing is
  // written (an existing output stays as it was, no temporary file is left) and the job
  // answers its "stopped" code: 411 for the file encryption jobs, 7 for TransformFile,
  // 26 for a sign process.
  std::function<bool()> FOnCancelRequested;
  // Calls FOnProgress, then throws TJobStopped (platform/JobStop.h) when
  // FOnCancelRequested asks to stop; the file jobs' single point for both.
  void ReportProgress(int64_t done, int64_t total);
  // When set before loading, loading leaves every page as it is (no drawing layer on page 1),
  // for callers that only read or copy documents; drawing on them is then not possible.
  bool FLoadUntouched = false;

  // After a load or file job that answered 401 because the input's encryption is not
  // supported: the method as the file names it (e.g. "/Adobe.PubSec"); empty otherwise.
  std::string UnsupportedEncryption() const { return FUnsupportedEncryption; }

 protected:
  // The handle of an object (appended to FIntCasts when new); 0 for none or a full table.
  int32_t IntCastOf(int32_t kind, void* object);
  // The live object of a handle when it is of `kind`; none otherwise.
  void* IntCastTo(int32_t handle, int32_t kind) const;
  // Marks an object's handle dead (the object is going away).
  void ForgetIntCast(void* object);
  // The document of a handle when it is still one of FDocs.
  TPDFDocument* DocumentOf(int32_t handle) const;
  // A new blank document carrying the banner and dates, page 1 selected; throws on failure.
  std::unique_ptr<TPDFDocument> MakeBlankDocument();
  // Makes `doc` (one of FDocs) the selected document.
  void Select(TPDFDocument* doc);
  // An empty document with the facade's decode mode, to load into.
  std::unique_ptr<TPDFDocument> NewLoadTarget() const;
  // Adds a loaded document and selects it (lrOkay), or sets 404/401 and drops it.
  int32_t AdoptLoaded(std::unique_ptr<TPDFDocument> doc, TPDFLoadResult result);
  // Drops the handles of the images and captured pages of a document that is going away
  // (and the image selection, when it is one of them).
  void ForgetDrawingHandles(TPDFDocument& doc);
  // Stamps ModDate and clears the selected font: the preparations of every save.
  void PrepareSave();
  // Runs `save` after PrepareSave and answers as SaveToFile; a failed save leaves ModDate
  // as it was.
  int32_t SaveWith(const std::function<TPDFSaveResult()>& save);

 public:
  // Document information and metadata (of the selected document). Keys of Get/SetInformation:
  // 0 header version, 1 Author, 2 Title, 3 Subject, 4 Keywords, 5 Creator, 6 Producer,
  // 7 CreationDate, 8 ModDate, 9 the XMP dc:subject list (set only).
  // Answers the key's text; dates (7, 8) completed to 23 characters, or empty with code 999
  // when they cannot be. Unknown keys answer empty with code 0.
  std::u16string GetInformation(int32_t Key);
  // 1 when the key now reads back NewValue (key 9: always 1); 0 otherwise, with code 202 for a
  // key outside 0 to 9 (nothing changed). Key 8 keeps later saves from stamping ModDate.
  int32_t SetInformation(int32_t Key, const std::u16string& NewValue);
  // Entries other than the six text entries; a key that is part of
  // "/Author/Title/Subject/Keywords/Creator/Producer/" is refused (empty, or 0).
  std::u16string GetCustomInformation(const std::u16string& Key);
  int32_t SetCustomInformation(const std::u16string& Key, const std::u16string& NewValue);
  int32_t RemoveCustomInformation(const std::u16string& Key);
  // Replaces the XMP packet (stored as the Metadata stream unless the document is encrypted);
  // answers 1 (0 only when the engine failed).
  int32_t SetDocumentMetadata(const std::u16string& xmp);
  // The stored packet as text (UTF-8 or UTF-16 as found); empty when there is none.
  std::u16string GetDocumentMetadata();

  // Encryption of the selected document
 public:
  // Permission ticks (1 = yes, anything else = no) as bits 1..128 (print, copy, change, add
  // notes, fill fields, copy for accessibility, assemble, print in full quality) plus a
  // check byte in bits 16 to 23 that Encrypt and EncryptFile verify.
  int32_t EncodePermissions(int32_t CanPrint, int32_t CanCopy, int32_t CanChange,
                            int32_t CanAddNotes, int32_t CanFillFields, int32_t CanCopyAccess,
                            int32_t CanAssemble, int32_t CanPrintFull);
  // Encrypts the selected document when it is next saved. Strength 0 RC4-40, 1 RC4-128,
  // 2 AES-128, 3 AES-256 (revision 5), 4 AES-256 (revision 6). Answers 1, or 0 with code
  // 601 (PDF/A mode), 103 (already encrypted), 101 (strength), 102 (check byte), 104 (failed).
  int32_t Encrypt(const std::u16string& Owner, const std::u16string& User, int32_t Strength,
                  int32_t Permissions);
  // Removes the encryption of a document opened with a password; 1 on success, else 0.
  int32_t Decrypt();
  // 0 not encrypted, 1 encrypted, 2 encrypted in a way the engine does not handle.
  int32_t EncryptionStatus();
  // Key length in bits as read from the encryption dictionary (0 when not encrypted).
  int32_t EncryptionStrength();
  // 0 none, 1 RC4, 2 AES-128, 3 AES-256.
  int32_t EncryptionAlgorithm();
  // Parses every object of the selected document and decodes every stream (each to the
  // engine's size bound), letting go of what it parsed again so memory stays one object.
  TPDFObjectCheck CheckObjects();
  // The security handler's revision (/R: 2 to 6); 0 when not encrypted.
  int32_t EncryptionRevision();
  // 0 when not encrypted or no check passes; 1 user password, 2 owner password, 3 both.
  int32_t CheckPassword(const std::u16string& Password);
  // The Encrypt strength (0 to 4) that gives the selected document's encryption; -1 when it
  // is not encrypted or is encrypted in another way.
  int32_t EncryptionStrengthCode();
  // What the selected document's encryption allows, as its /P states it, in the bit order
  // of EncodePermissions (1 print, 2 copy, 4 change, 8 notes, 16 fill fields, 32 copy for
  // accessibility, 64 assemble, 128 print at full quality); 255 when it is not encrypted.
  int32_t EncryptionPermissions();

  // Direct file encryption and decryption
 public:
  // Copies InputFileName to OutputFileName object by object, encrypted with the standard
  // security handler; the input is never loaded as a document nor changed. Strength as for
  // Encrypt; the header version is the highest of the input's header, its catalog's Version
  // and what the strength needs (1.4, 1.4, 1.6, 1.7, 1.7). The output replaces an existing
  // file only once it is complete. Answers 1, or 0 with code 105 (a password the strength
  // cannot hold), 401 (input unreadable, or encrypted with an unsupported method), 402 (the
  // output is the input, a folder or a read-only file; left as it was), 403 (output cannot
  // be created or written; an existing one is left as it was), 406 (input already
  // encrypted), 407 (strength), 408 (check byte), 409 (no header or cross-reference data)
  // or 410 (the input changed while it was read: truncated or rewritten by another program),
  // or 412 (no page can be found: nothing is written), or 411 (stopped at the caller's request,
  // FOnCancelRequested; no output, an existing one left as it was).
  int32_t EncryptFile(const std::u16string& InputFileName, const std::u16string& OutputFileName,
                      const std::u16string& Owner, const std::u16string& User, int32_t Strength,
                      int32_t Permissions);
  // Copies a file byte for byte (an unencrypted file "decrypted", with its signatures
  // intact). Answers 1, or 0 with code 401, 402, 403, 410 or 411 as EncryptFile.
  int32_t CopyFileUnchanged(const std::u16string& InputFileName,
                            const std::u16string& OutputFileName);
  // Copies an encrypted file decrypted with the user or owner Password, keeping its version.
  // Answers 1, or 0 with code 401, 402, 403, 409, 410, 411, 412 as EncryptFile, 404 (wrong
  // password) or 405 (not encrypted).
  int32_t DecryptFile(const std::u16string& InputFileName, const std::u16string& OutputFileName,
                      const std::u16string& Password);
  // Copies an encrypted file with new encryption in one pass: each object is decrypted with
  // InputPassword as it is read and encrypted as it is written, so no decrypted copy is
  // ever stored. Answers as EncryptFile, with 404 (wrong input password) and 405 (the input
  // is not encrypted) instead of 406.
  int32_t ReEncryptFile(const std::u16string& InputFileName, const std::u16string& OutputFileName,
                        const std::u16string& InputPassword, const std::u16string& Owner,
                        const std::u16string& User, int32_t Strength, int32_t Permissions);

  // Rewriting a file
 public:
  // Rewrites InputFileName object by object into OutputFileName with compact object numbers
  // (1, 2, 3 ... in the order of the old ones; a reference to a free or unreadable object
  // becomes null) and, by TransformType, a classic cross-reference table (1) or a
  // cross-reference stream (2, header version at least 1.5). Object streams and old
  // cross-reference streams are dissolved. An encrypted input is opened with Password and
  // keeps its encryption: every string and stream is re-keyed to its new number. Options is
  // not used. The output replaces an existing file only once it is complete. Answers 1
  // written; 0 TransformType not 1 or 2; 2 input not found; 3 input unreadable, damaged
  // beyond use or encrypted by another than the standard security handler
  // (UnsupportedEncryption then names it); 4 wrong password; 5 output cannot be created or
  // written; 6 the input changed while it was read; 7 stopped at the caller's request
  // (FOnCancelRequested; no output, an existing one left as it was). Failures are reported through
  // this result only: LastErrorCode is 0 afterwards.
  int32_t TransformFile(const std::u16string& InputFileName, const std::u16string& Password,
                        const std::u16string& OutputFileName, int32_t TransformType,
                        int32_t Options);

  // Signing files (a SignProcessID that names no sign process makes every operation answer 0)
 public:
  // A new sign process for a source; its handle. The file form answers 0 when the file does
  // not exist. Password opens an encrypted source.
  int32_t NewSignProcessFromFile(const std::u16string& InputFile, const std::u16string& Password);
  // The stream (not owned) is read when the process runs.
  int32_t NewSignProcessFromStream(std::istream& InputStream, const std::u16string& Password);
  int32_t NewSignProcessFromString(const std::string& Source, const std::u16string& Password);
  // The certificate (a PFX file) and its password; 1.
  int32_t SetSignProcessPFXFromFile(int32_t SignProcessID, const std::u16string& PFXFileName,
                                    const std::u16string& PFXPassword);
  // Signs with a key on a smart card or token instead of a PFX file: the PKCS #11 module
  // at ModulePath, the token of that label or serial (the first present when empty), the
  // private key of id KeyIdHex (hex digits) or else of KeyLabel, opened with Pin. The
  // token is used when the process runs (results 18 to 24); 1, or 0 for an id that is
  // not hex.
  int32_t SetSignProcessToken(int32_t SignProcessID, const std::u16string& ModulePath,
                              const std::u16string& Token, const std::u16string& KeyLabel,
                              const std::string& KeyIdHex, const std::u16string& Pin);
  // /Reason, /Location and /ContactInfo; 1.
  int32_t SetSignProcessInfo(int32_t SignProcessID, const std::u16string& Reason,
                             const std::u16string& Location, const std::u16string& ContactInfo);
  // The signature field's name (required); 1.
  // The signatures of FileName, each checked for integrity (the signed bytes unchanged and
  // the value verified with the certificate it carries; trust is not judged). Status says
  // whether the file could be read with Password.
  TPDFSignatureCheck CheckFileSignatures(const std::u16string& FileName,
                                         const std::u16string& Password);
  // CheckFileSignatures for a file held in memory (read from standard input, say).
  TPDFSignatureCheck CheckStringSignatures(const std::string& Source,
                                           const std::u16string& Password);
  // The tokens of the PKCS #11 module at ModulePath with their certificates, and with a
  // Pin their private keys as well. Loaded says whether the module could be used.
  TPDFTokenReport ListTokens(const std::u16string& ModulePath, const std::u16string& Pin);
  int32_t SetSignProcessField(int32_t SignProcessID, const std::u16string& SignatureFieldName);
  // The page (1-based) a new field goes on; 1.
  int32_t SetSignProcessFieldPage(int32_t SignProcessID, int32_t SignaturePage);
  // The field's rectangle in points of the page's default user space, Top its upper edge; 1.
  int32_t SetSignProcessFieldBounds(int32_t SignProcessID, double Left, double Top, double Width,
                                    double Height);
  // The same on the page as viewed (its /Rotate applied): Left from the viewed left edge,
  // TopFromTop down from the viewed top edge, in points; a visible signature's picture
  // is shown upright there. For pages that were never made upright; 1.
  int32_t SetSignProcessFieldBoundsAsViewed(int32_t SignProcessID, double Left, double TopFromTop,
                                            double Width, double Height);
  // The image of a visible signature and its import options; 1.
  int32_t SetSignProcessFieldImageFromFile(int32_t SignProcessID,
                                           const std::u16string& ImageFileName, int32_t Options);
  // 1 "adbe.pkcs7.sha1", 2 "adbe.pkcs7.detached", 3 "ETSI.CAdES.detached" (PAdES
  // baseline); answers 1, or 0 (unchanged) for other values.
  int32_t SetSignProcessSubFilter(int32_t SignProcessID, int32_t SubFilter);
  // The digest of a PAdES signature: "sha256", "sha384" or "sha512", or empty for the
  // key's default (SHA-384 for P-384 keys, else SHA-256); 1, or 0 for other names.
  int32_t SetSignProcessDigest(int32_t SignProcessID, const std::string& Digest);
  // The RFC 3161 time-stamping authority of a PAdES B-T signature (https, or http to
  // this machine), with basic authentication when User is not empty; 1.
  int32_t SetSignProcessTimestampServer(int32_t SignProcessID, const std::string& Url,
                                        const std::string& User, const std::string& Password);
  // How long the time-stamping authority may take to answer, in seconds (1 to 600,
  // default 30); 1, or 0 out of range.
  int32_t SetSignProcessTimestampTimeout(int32_t SignProcessID, int32_t Seconds);
  // PAdES B-LT: after the signature a second update with the document security store
  // (certificates and revocation data of the signer's and the time-stamping authority's
  // chains), revocation data fetched from the certificates' addresses when Fetch is 1;
  // 1. Files of CRLs (DER or PEM) and OCSP responses (DER) are added one by one; 1.
  int32_t SetSignProcessLongTermValidation(int32_t SignProcessID, int32_t Fetch);
  // PAdES B-LTA: the process adds a document time stamp from the time-stamping
  // authority instead of a signature (no certificate needed), with the newest
  // signature's validation data in the store before it; 1.
  int32_t SetSignProcessDocumentTimestamp(int32_t SignProcessID, int32_t Fetch);
  int32_t AddSignProcessCrlFile(int32_t SignProcessID, const std::string& FileName);
  int32_t AddSignProcessOcspResponseFile(int32_t SignProcessID, const std::string& FileName);
  // Why the last run failed in words (a time-stamp problem), or empty.
  std::string GetSignProcessProblem(int32_t SignProcessID);
  // Any name as /SubFilter (the engine signs only the two above); 1.
  int32_t SetSignProcessCustomSubFilter(int32_t SignProcessID, const std::string& SubFilterStr);
  // Reserves SignatureLength bytes and computes the byte ranges without signing; 1.
  int32_t SetSignProcessPassthrough(int32_t SignProcessID, int32_t SignatureLength);
  // Run the process; the outcome is read with GetSignProcessResult. The file and stream
  // forms answer 0; the string form answers the signed bytes (empty on failure).
  int32_t EndSignProcessToFile(int32_t SignProcessID, const std::u16string& OutputFile);
  int32_t EndSignProcessToStream(int32_t SignProcessID, std::ostream& OutputStream);
  std::string EndSignProcessToString(int32_t SignProcessID);
  // The result of the last run: 0 not run, 1 signed, 2 source not found, 3 source
  // unreadable, 4 source cannot be signed (damaged, an encryption no password opens, a
  // wrong password), 5 certificate not found, 6 certificate unreadable, 7 wrong certificate
  // password, 8 no PFX file, 9 no private key, 10 target cannot be written (or is the
  // source), 11 no signature could be applied, 12 no field name, 13 the field is taken
  // (already signed, or no signature field), 14 the field's page does not exist, 15 the
  // key is of a kind a PAdES signature cannot be made with, 16 no usable time stamp, 17
  // the long-term validation data could not be added; with a token: 18 its module does
  // not load, 19 no such token, 20 wrong PIN, 21 blocked PIN, 22 no such key (or no
  // certificate for it), 23 a key that cannot sign, 24 the token failed or was removed
  // (GetSignProcessProblem says more); 25 the source changed while it was read; 26 stopped
  // at the caller's request (FOnCancelRequested; a file target left as it was).
  int32_t GetSignProcessResult(int32_t SignProcessID);
  // After a pass-through run: positions 1..4 the low 32 bits of the four byte-range
  // values, 5..8 their high 32 bits; 0 otherwise.
  int32_t GetSignProcessByteRange(int32_t SignProcessID, int32_t ArrayPosition);
  // Frees the process; 1.
  int32_t ReleaseSignProcess(int32_t SignProcessID);

  std::vector<std::unique_ptr<TRaruzUDISignProcess>> FSignProcessList;

 private:
  TRaruzUDISignProcess* SignProcessOf(int32_t handle) const;
  int32_t AddSignProcess(std::unique_ptr<TRaruzUDISignProcess> process);

  std::unordered_map<void*, size_t> FIntCastIndex;  // live object -> index in FIntCasts
  std::string FUnsupportedEncryption;
};

// The facade class callers create.
class TDovudiPDFLibrary1112 : public TRaruzUDI {};

}  // namespace tessaly
