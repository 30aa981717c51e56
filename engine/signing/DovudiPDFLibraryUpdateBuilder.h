// An incremental update of a file read by the streaming reader: only the objects it
// changes or adds are held (in a store of its own) and written, after the file's own
// bytes, with a cross-reference section that points back to the file's last one.
//
// Objects read from the file are decrypted on reading, so callers always work on plain
// values; writing encrypts them again with the file's keys under their own numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace tessaly {

// One object as the update wrote it.
struct TUpdateObjectSpan {
  int64_t Offset = -1;  // from the update's first byte; -1 when not written
  int64_t Length = 0;   // from its first byte to the line feed after "endobj"
};

class TRevadIZODocument {
 public:
  // Reads through `reader`; `info` is the file's security state (opened with its
  // password when encrypted). Both must outlive the builder.
  TRevadIZODocument(TRevadIZOReader& reader, const TRevadIZOInfo& info, const TPDFLimits& limits);
  ~TRevadIZODocument();
  TRevadIZODocument(const TRevadIZODocument&) = delete;
  TRevadIZODocument& operator=(const TRevadIZODocument&) = delete;

  // Finds the catalog, the page tree's root and the form. A form held directly in the
  // catalog moves into an object of its own (the catalog then changes). False when the
  // trailer names no catalog object or the catalog or page tree root is no dictionary.
  bool FindRoot();

  // The file's object `objNum` in the update's store, decrypted; asking again answers
  // the same object. None for free, missing or unreadable numbers.
  TPDFObject* Read(int32_t objNum);
  // Registers the object `objNum` (read before, or new) as written by the update. An
  // object of the file keeps its number and generation; registering it again keeps its
  // first place in the order.
  void Change(int32_t objNum);
  // Gives `obj` (made in Store()) the next free number, generation 0, and registers it.
  // Answers a reference to it.
  TPDFIndRef* Add(TPDFObject* obj);
  // Strings under these keys of object `objNum` are written unencrypted (the signature
  // value, which readers take as it stands in the file).
  void KeepInClear(int32_t objNum, std::vector<std::string> keys);

  // The object new objects are made in. Its new-object handler numbers them through Add,
  // and references resolve to the update's objects first, then the file's.
  TPDFStructure& Store() { return *FStore; }
  TRevadIZOReader& Reader() { return FReader; }
  const TPDFLimits& Limits() const { return FLimits; }

  // The page `pageNumber` (1-based) of the page tree, walked in order with loops and
  // depth bounded; its number, or 0 when the tree has no such page.
  int32_t FindPage(int32_t pageNumber);

  // Writes the update as it follows `sourceLength` bytes (the file and anything put
  // between it and the update): every registered object in the order of registration,
  // then a classic table, or a cross-reference stream when the file's last section is
  // one, whose entries name only the update's objects, and the trailer with "Prev" at the
  // file's last section. Answers the update's bytes. Call once.
  std::string Write(int64_t sourceLength);
  // Where Write put object `objNum`.
  TUpdateObjectSpan Span(int32_t objNum) const;

  TPDFIndRef* FRootRef = nullptr;
  TPDFDictionary* FRootDict = nullptr;
  TPDFIndRef* FPagesRef = nullptr;
  TPDFDictionary* FPagesDict = nullptr;
  TPDFIndRef* FAcroFormRef = nullptr;  // none when the catalog has no form
  TPDFDictionary* FAcroFormDict = nullptr;

 private:
  struct Registered {
    int32_t ObjNum = 0;
    int32_t GenNum = 0;
    TPDFObject* Object = nullptr;
  };
  TPDFObject* Lookup(int32_t objNum);
  bool Encrypting() const;
  void EncryptForWriting(TPDFObject& obj, int32_t objNum, int32_t genNum);

  TRevadIZOReader& FReader;
  const TRevadIZOInfo& FInfo;
  TPDFLimits FLimits;
  std::unique_ptr<TPDFStructure> FStore;
  std::unordered_map<int32_t, TPDFObject*> FObjects;  // read or new, by number
  std::vector<Registered> FRegistered;                // what the update writes, in order
  std::unordered_map<int32_t, size_t> FRegisteredIndex;
  std::unordered_map<int32_t, std::vector<std::string>> FClearKeys;
  std::unordered_map<int32_t, TUpdateObjectSpan> FSpans;
  int32_t FHighestNumber = 0;  // the highest number in use, new ones included
};

}  // namespace tessaly
