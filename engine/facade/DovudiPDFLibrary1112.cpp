// The engine facade: documents, handles, units, loading, pages and saving.
#include "facade/DovudiPDFLibrary1112.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <sstream>

#include "content/DovudiPDFLibraryDocumentContent.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryText.h"
#include "metadata/DovudiPDFLibraryInfo.h"
#include "platform/JobStop.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

#ifndef TESSALY_ENGINE_BANNER
// Only a default: a build that defines the macro beforehand keeps its own text. It passes through
// UTF8ToWide into the blank document's information, so it must be a narrow UTF-8 literal.
#define TESSALY_ENGINE_BANNER "Tessaly PDF engine 11.12"
#endif

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// An unset or empty TMPDIR falls back to /tmp. The result ends with a slash so a file name can be
// appended directly: "/var/tmp" becomes "/var/tmp/".
std::u16string TemporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env && *env ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return FileNameToWide(folder);
}

}  // namespace

// ============================================================== life cycle

TRaruzUDI::TRaruzUDI() {
  // Starting with a selected blank document establishes the rule the other methods rely on:
  // FSelDoc is dereferenced without a null check.
  FTempPath = TemporaryFolder();
  std::unique_ptr<TPDFDocument> doc = MakeBlankDocument();
  TPDFDocument* raw = doc.get();
  FDocs.push_back(std::move(doc));
  Select(raw);
}

TRaruzUDI::~TRaruzUDI() {
  try {
    // The handle table and FSelDoc hold plain pointers to objects they do not own, so they are
    // emptied before FDocs frees the documents.
    FIntCastIndex.clear();
    FIntCasts.clear();
    FSelDoc = nullptr;
    FDocs.clear();
  } catch (...) {
    // Freeing must not fail the caller's clean-up.
  }
}

// The caller owns the result. It is neither listed in FDocs nor selected until the caller does
// both.
std::unique_ptr<TPDFDocument> TRaruzUDI::MakeBlankDocument() {
  auto doc = std::make_unique<TPDFDocument>();
  InstallSecurityHandler(*doc);
  doc->FDecodeMode = FDefaultDecodeMode;
  doc->MakeBlank();
  DocumentInfo(*doc).SetBlankDocumentInfo(UTF8ToWide(TESSALY_ENGINE_BANNER));
  // Selecting page 1 gives the page its drawing layer, so the blank document is ready to draw on.
  if (doc->FPageTree) doc->FPageTree->SetPage(1);
  return doc;
}

// `doc` must not be null and should already be held by FDocs, because FSelDoc is a plain pointer
// that keeps nothing alive.
void TRaruzUDI::Select(TPDFDocument* doc) {
  FSelDoc = doc;
  // The document's first image becomes the one DrawImage draws; fonts arrive with text
  // drawing, so there is no font to select.
  FSelImage = nullptr;
  if (doc->FContent) {
    const auto& images = DocumentContent(*doc).FImages;
    if (!images.empty()) FSelImage = images.front().get();
  }
  FSelFont = nullptr;
}

// ============================================================== handles

int32_t TRaruzUDI::IntCastOf(int32_t kind, void* object) {
  // 0 is the answer for "no handle", both for a null object and for a full table.
  if (!object) return 0;
  auto found = FIntCastIndex.find(object);
  // Asking again for the same object and kind gives the same handle. A different kind at that
  // address falls through and gets an entry of its own.
  if (found != FIntCastIndex.end() && FIntCasts[found->second].Kind == kind)
    return kHandleBase + int32_t(found->second);
  // The highest index handed out equals kHandleIndexMask; one more would spill into the bits that
  // mark a handle.
  if (FIntCasts.size() > size_t(kHandleIndexMask)) return 0;  // no index left for a handle
  FIntCasts.push_back({kind, object});
  FIntCastIndex[object] = FIntCasts.size() - 1;
  // The handle is the base plus the entry's index, so the very first object gets kHandleBase
  // itself and the second kHandleBase + 1.
  return kHandleBase + int32_t(FIntCasts.size() - 1);
}

void* TRaruzUDI::IntCastTo(int32_t handle, int32_t kind) const {
  // All base bits must be present before the index is trusted. After that an index past the table,
  // a different kind or a forgotten entry each give null.
  if ((handle & kHandleBase) != kHandleBase) return nullptr;
  size_t index = size_t(handle & kHandleIndexMask);
  if (index >= FIntCasts.size()) return nullptr;
  const TIntCastEntry& entry = FIntCasts[index];
  return entry.Kind == kind ? entry.Object : nullptr;
}

void TRaruzUDI::ForgetIntCast(void* object) {
  auto found = FIntCastIndex.find(object);
  if (found == FIntCastIndex.end()) return;
  // The entry stays, so the index is never handed out again; a later object at the same
  // address gets a handle of its own.
  FIntCasts[found->second].Object = nullptr;
  FIntCastIndex.erase(found);
}

// A handle counts only while FDocs still holds its document, so the pointer from the table is
// compared with the list before anyone uses it.
TPDFDocument* TRaruzUDI::DocumentOf(int32_t handle) const {
  auto* doc = static_cast<TPDFDocument*>(IntCastTo(handle, ikDocument));
  if (!doc) return nullptr;
  for (const auto& held : FDocs)
    if (held.get() == doc) return doc;
  return nullptr;
}

// ============================================================== documents

int32_t TRaruzUDI::NewDocument() {
  FLastErrorCode = 0;
  try {
    std::unique_ptr<TPDFDocument> doc = MakeBlankDocument();
    TPDFDocument* raw = doc.get();
    FDocs.push_back(std::move(doc));
    Select(raw);
    return IntCastOf(ikDocument, raw);
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SelectDocument(int32_t DocumentID) {
  FLastErrorCode = 0;
  TPDFDocument* doc = DocumentOf(DocumentID);
  if (!doc) return 0;
  Select(doc);
  return 1;
}

// Documents made by the constructor or by loading get their handle here, on first request.
// FLastErrorCode is left alone, so an earlier failure can still be read afterwards.
int32_t TRaruzUDI::SelectedDocument() {
  try {
    return IntCastOf(ikDocument, FSelDoc);
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::DocumentCount() { return int32_t(FDocs.size()); }

int32_t TRaruzUDI::RemoveDocument(int32_t DocumentID) {
  FLastErrorCode = 0;
  try {
    TPDFDocument* doc = DocumentOf(DocumentID);
    if (!doc) return 0;
    // The facade always holds a document: the last one is replaced by a blank one.
    if (FDocs.size() == 1 && NewDocument() == 0) return 0;
    // Searched only now, after a replacement may have been appended. The loop needs no bound
    // because DocumentOf has just found `doc` in the list.
    size_t index = 0;
    while (FDocs[index].get() != doc) ++index;
    // The neighbour before takes over, or the one after when the first is removed: index 2 selects
    // 1, index 0 selects 1. At least two documents exist here. If a blank replacement was made,
    // NewDocument has already selected it and this is skipped.
    if (doc == FSelDoc) Select(FDocs[index > 0 ? index - 1 : 1].get());
    // Handles are dropped while the document is still alive, since ForgetDrawingHandles has to
    // read it.
    ForgetIntCast(doc);
    ForgetDrawingHandles(*doc);
    // Ownership is moved out before the erase, so the list is already consistent when the
    // document's destructor runs.
    std::unique_ptr<TPDFDocument> removed = std::move(FDocs[index]);
    FDocs.erase(FDocs.begin() + std::ptrdiff_t(index));
    try {
      removed.reset();
    } catch (...) {
      // The document is out of the list either way.
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// ============================================================== errors, version, units

int32_t TRaruzUDI::LastErrorCode() {
  // Reading clears the code: a second call in a row returns 0.
  int32_t code = FLastErrorCode;
  FLastErrorCode = 0;
  return code;
}

void TRaruzUDI::ReportProgress(int64_t done, int64_t total) {
  if (FOnProgress) FOnProgress(done, total);
  // Cancelling travels as an exception, so it unwinds the work in progress; a method here that
  // catches everything then returns its failure value. Progress is reported first, even when the
  // job is about to stop.
  if (FOnCancelRequested && FOnCancelRequested()) throw TJobStopped{};
}

std::u16string TRaruzUDI::LibraryVersion() {
  FLastErrorCode = 0;
  return u"11.12";
}

int32_t TRaruzUDI::SetMeasurementUnits(int32_t MeasurementUnits) {
  // FScale is the number of user units per point: 25.4/72 for millimetres, 1/72 for inches, 1 for
  // points. A page 612 points wide thus reads as 215.9 or 8.5. Unknown values select points and
  // still return 1.
  switch (MeasurementUnits) {
    case 1:
      FSelDoc->FScale = 0.3527777777777778;
      break;
    case 2:
      FSelDoc->FScale = 0.013888888888888888;
      break;
    default:
      FSelDoc->FScale = 1.0;
      break;
  }
  return 1;
}

int32_t TRaruzUDI::SetScale(double NewScale) {
  // The stored factor is the reciprocal: SetScale(2) stores 0.5, so a width of 600 points reads as
  // 300.
  double scale = 1.0 / NewScale;
  // Written as !(x > 0) so that NaN is refused too. The reciprocal is tested as well, because a
  // tiny scale such as 1e-310 turns into infinity.
  if (!(NewScale > 0) || !std::isfinite(NewScale) || !std::isfinite(scale) || scale == 0) return 0;
  FSelDoc->FScale = scale;
  return 1;
}

int32_t TRaruzUDI::SetOrigin(int32_t Origin) {
  // An origin outside 0 to 3 becomes 0 and the call still succeeds.
  FSelDoc->FOrigin = Origin >= 0 && Origin <= 3 ? Origin : 0;
  return 1;
}

// ============================================================== loading

std::unique_ptr<TPDFDocument> TRaruzUDI::NewLoadTarget() const {
  // The target stays outside FDocs until AdoptLoaded accepts it, so a failed load leaves the list
  // and the selection as they were.
  auto doc = std::make_unique<TPDFDocument>();
  InstallSecurityHandler(*doc);
  doc->FDecodeMode = FDefaultDecodeMode;
  doc->FPagesUntouched = FLoadUntouched;
  return doc;
}

int32_t TRaruzUDI::AdoptLoaded(std::unique_ptr<TPDFDocument> doc, TPDFLoadResult result) {
  if (result == lrWrongPassword) {
    FLastErrorCode = 404;
    return 0;
  }
  if (result != lrOkay) {
    // Copied now because `doc` is destroyed when this method returns; on failure nothing else
    // keeps it.
    FUnsupportedEncryption = doc->FUnsupportedEncryption;
    FLastErrorCode = 401;
    return 0;
  }
  TPDFDocument* raw = doc.get();
  FDocs.push_back(std::move(doc));
  Select(raw);
  return 1;
}

int32_t TRaruzUDI::LoadFromFile(const std::u16string& FileName, const std::u16string& Password) {
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  try {
    const fs::path path(WideToFileName(FileName));
    std::error_code ec;
    // The error_code overload does not throw. A status that cannot be determined counts as not
    // existing below and ends in 401 as well.
    fs::file_status status = fs::status(path, ec);
    if (FileName.empty() || !fs::exists(status)) {
      FLastErrorCode = 401;
      return 0;
    }
    TPDFSourceBuffer source;
    if (fs::is_directory(status) || !source.ReadFile(path.string())) {
      FLastErrorCode = 401;
      return 0;
    }
    std::unique_ptr<TPDFDocument> doc = NewLoadTarget();
    TPDFLoadResult result = doc->LoadFromBuffer(std::move(source), Password);
    int32_t loaded = AdoptLoaded(std::move(doc), result);
    // Valid only after success: AdoptLoaded has then selected the new document, so FSelDoc is the
    // one just loaded and not the previous one.
    if (loaded) FSelDoc->SourceFileName = FileName;
    return loaded;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::LoadFromStream(std::istream& InStream, const std::u16string& Password) {
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  try {
    std::unique_ptr<TPDFDocument> doc = NewLoadTarget();
    TPDFLoadResult result = doc->LoadFromStream(InStream, Password);
    return AdoptLoaded(std::move(doc), result);
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::LoadFromString(const std::string& Source, const std::u16string& Password) {
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  try {
    std::unique_ptr<TPDFDocument> doc = NewLoadTarget();
    TPDFLoadResult result = doc->LoadFromString(Source, Password);
    return AdoptLoaded(std::move(doc), result);
  } catch (...) {
    return 0;
  }
}

// ============================================================== pages

int32_t TRaruzUDI::PageCount() {
  try {
    return FSelDoc->FPageTree ? FSelDoc->FPageTree->PageCount() : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::RepairPageCounts() {
  try {
    return FSelDoc->FPageTree && FSelDoc->FPageTree->RepairCounts(true) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SelectPage(int32_t PageNumber) {
  FLastErrorCode = 0;
  try {
    TPDFPageTree* tree = FSelDoc->FPageTree.get();
    if (!tree) return 0;
    tree->SetPage(PageNumber);
    // The tree's own answer decides: if it did not move to the requested page, the result is 0.
    return tree->Page() == PageNumber ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SelectedPage() { return FSelDoc->FPageTree ? FSelDoc->FPageTree->Page() : 0; }

double TRaruzUDI::PageWidth() {
  try {
    return FSelDoc->FPageTree ? FSelDoc->FPageTree->PageWidth() * FSelDoc->FScale : 0;
  } catch (...) {
    return 0;
  }
}

double TRaruzUDI::PageHeight() {
  try {
    return FSelDoc->FPageTree ? FSelDoc->FPageTree->PageHeight() * FSelDoc->FScale : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SetPageDimensions(double NewPageWidth, double NewPageHeight) {
  FLastErrorCode = 0;
  try {
    TPDFPageTree* tree = FSelDoc->FPageTree.get();
    if (!tree || !tree->FPageDict) return 0;
    // Undoes the multiplication in PageWidth and PageHeight: with FScale 0.5, a requested 300 is
    // stored as 600.
    const double width = NewPageWidth / FSelDoc->FScale;
    const double height = NewPageHeight / FSelDoc->FScale;
    // A page without area (or with an unusable size) is no page; refuse it before any change.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return 0;
    const double oldWidth = tree->PageWidth();
    const double oldHeight = tree->PageHeight();
    tree->SetPageWidth(width);
    tree->SetPageHeight(height);
    // Both sizes are read back to see whether the tree took them. If either differs, both old
    // values are restored, so the page is not left half changed.
    if (tree->PageWidth() == width && tree->PageHeight() == height) return 1;
    tree->SetPageWidth(oldWidth);
    tree->SetPageHeight(oldHeight);
    return 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::NewPage() {
  FLastErrorCode = 0;
  try {
    TPDFPageTree* tree = FSelDoc->FPageTree.get();
    if (!tree) return 0;
    const int32_t count = tree->PageCount();
    // count + 1 below would overflow at the largest int32_t.
    if (count == std::numeric_limits<int32_t>::max()) return 0;
    // The new page goes after the last one and copies the current page's size. The tree's own
    // sizes are passed on, so FScale plays no part.
    tree->NewPages(count + 1, 1, tree->PageWidth(), tree->PageHeight());
    return tree->PageCount() == count + 1 ? count + 1 : 0;
  } catch (...) {
    return 0;
  }
}

// ============================================================== saving

void TRaruzUDI::PrepareSave() {
  FSelFont = nullptr;
  DocumentInfo(*FSelDoc).StampModDate();
}

int32_t TRaruzUDI::SaveToFile(const std::u16string& FileName) {
  // The file name is converted inside the lambda, which runs in SaveWith's try block, so a failing
  // conversion is reported as 403 instead of escaping.
  return SaveWith([&] { return FSelDoc->SaveToFile(WideToFileName(FileName)); });
}

int32_t TRaruzUDI::SaveUpdateToFile(const std::u16string& FileName, const std::u16string& Keep) {
  return SaveWith(
      [&] { return FSelDoc->SaveUpdateToFile(WideToFileName(FileName), WideToFileName(Keep)); });
}

int32_t TRaruzUDI::SaveWith(const std::function<TPDFSaveResult()>& save) {
  FLastErrorCode = 0;
  TPDFDocumentInfo& info = DocumentInfo(*FSelDoc);
  // Stays empty when the document had no ModDate, which tells the failure path to remove the
  // stamped date rather than restore one.
  std::optional<std::u16string> oldModDate;
  TPDFSaveResult result = srNotWritten;
  try {
    if (!info.GetRawInfo("ModDate").empty()) oldModDate = info.GetInfo("ModDate");
    PrepareSave();
    result = save();
  } catch (...) {
    result = srNotWritten;
  }
  if (result == srSaved) return 1;
  switch (result) {
    case srNotReplaceable:
      FLastErrorCode = 402;
      break;
    case srSourceChanged:
      FLastErrorCode = 410;
      break;
    case srNoUpdate:
      FLastErrorCode = 409;
      break;
    // Covers srNotWritten, which is also the result when preparing or saving throws.
    default:
      FLastErrorCode = 403;
      break;
  }
  // A failure while restoring the date is swallowed, so the caller still gets the error code of
  // the save itself.
  try {
    // Nothing was saved, so nothing was modified then.
    if (oldModDate) {
      info.SetInfo("ModDate", *oldModDate);
    } else {
      info.RemoveInfo("ModDate");
    }
  } catch (...) {
  }
  return 0;
}

std::string TRaruzUDI::SaveToString() {
  FLastErrorCode = 0;
  std::string out;
  try {
    PrepareSave();
    out = FSelDoc->SaveToString();
  } catch (...) {
    out.clear();
  }
  // An empty string is the only sign of failure here, whether the save threw or simply produced
  // nothing.
  if (out.empty()) FLastErrorCode = 999;
  return out;
}

int32_t TRaruzUDI::AppendToFile(const std::u16string& FileName) {
  FLastErrorCode = 0;
  try {
    PrepareSave();
    return FSelDoc->AppendToFile(WideToFileName(FileName)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

std::string TRaruzUDI::AppendToString(int32_t AppendMode, const std::string& InputString) {
  FLastErrorCode = 0;
  try {
    PrepareSave();
    return FSelDoc->AppendToString(AppendMode, InputString);
  } catch (...) {
    return {};
  }
}

}  // namespace tessaly
