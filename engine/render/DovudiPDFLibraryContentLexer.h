// Reading a content stream as operands and operators, inline images included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

struct TPDFContentOperand {
  enum TKind : uint8_t { okNumber, okName, okString, okBoolean, okNull, okArray, okDictionary };
  TKind Kind = okNull;
  double Number = 0;                      // okNumber; okBoolean as 0 or 1
  std::string Text;                       // okName (escapes decoded), okString (bytes)
  std::vector<TPDFContentOperand> Items;  // okArray

  bool IsNumber() const { return Kind == okNumber; }
  bool IsName() const { return Kind == okName; }
  bool IsString() const { return Kind == okString; }
  bool IsArray() const { return Kind == okArray; }
};

class TPDFContentLexer {
 public:
  TPDFContentLexer(std::string_view data, const TPDFLimits& limits)
      : FData(data),
        FMaxOperands(limits.MaxContentOperands),
        FMaxArrayNesting(limits.MaxContentArrayNesting) {}

  // Reads the operands before the next operator and the operator itself. False at the
  // end of the data. Only the last MaxContentOperands operands are kept.
  bool Next(std::vector<TPDFContentOperand>& operands, std::string& op);
  // After "BI": parses the image dictionary into `scratch`, finds the data after "ID"
  // and moves past "EI". False (and the rest of the stream skipped) when no "ID" is found.
  bool ReadInlineImage(TPDFStructure& scratch, TPDFDictionary*& dict, std::string_view& data);
  // Byte offset of the next unread byte.
  size_t Position() const { return FPos; }

 private:
  void SkipWhiteAndComments();
  bool ReadOperand(TPDFContentOperand& out, int depth);
  void ReadNumber(TPDFContentOperand& out);
  void ReadName(std::string& out);
  void ReadLiteralString(std::string& out);
  void ReadHexString(std::string& out);
  void SkipDictionary();
  std::string_view ReadRegular();
  size_t InlineDataEnd(size_t start, TPDFDictionary* dict) const;

  std::string_view FData;
  size_t FMaxOperands;
  int FMaxArrayNesting;
  size_t FPos = 0;
};

}  // namespace tessaly
