#include "security/DovudiPDFLibrarySecurityHandler.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "security/DovudiPDFLibraryAES.h"

namespace tessaly {

namespace {

// Follows a reference first. Null and anything that is not a name give an empty string, which
// callers treat as an absent entry.
std::string NameValue(TPDFObject* value) {
  if (value) value = value->Resolve();
  return value && value->IsName() ? static_cast<TPDFName*>(value)->FValue : std::string();
}

// The position of the first Crypt filter in a stream's filter list, -1 when
// there is none; `name` is the crypt filter it names ("Identity" when it names none).
int CryptFilterPosition(TPDFDictionary* dict, std::string& name) {
  // With Filter [/FlateDecode /Crypt] and DecodeParms [null <</Name /StdCF>>] the answer is
  // position 1 and name "StdCF". A lone /Crypt gives position 0 and reads the parameter dictionary
  // directly. When the answer is -1, `name` is left as it was.
  TPDFObject* filter = dict->FindValueByKeyName("Filter", true);
  TPDFObject* parms = dict->FindValueByKeyName("DecodeParms", true);
  if (!parms) parms = dict->FindValueByKeyName("DP", true);
  int position = -1;
  if (filter && filter->IsName()) {
    if (static_cast<TPDFName*>(filter)->FValue == "Crypt") position = 0;
  } else if (TPDFArray* names = filter ? filter->AsArray() : nullptr) {
    for (size_t i = 0; i < names->Count() && position < 0; ++i)
      if (NameValue(names->Item(i)) == "Crypt") position = int(i);
    if (position >= 0 && parms && parms->IsArray()) {
      // Parameters pair with filters by index, so the entry at the Crypt filter's own position is
      // the one that can name a crypt filter.
      parms = static_cast<TPDFArray*>(parms)->Item(size_t(position));
      if (parms) parms = parms->Resolve();
    } else if (position > 0) {
      parms = nullptr;  // a single parameter dictionary belongs to the first filter
    }
  }
  if (position < 0) return -1;
  TPDFDictionary* parmsDict = parms ? parms->AsDictionary() : nullptr;
  name = parmsDict ? NameValue(parmsDict->FindValueByKeyName("Name", false)) : std::string();
  if (name.empty()) name = "Identity";
  return position;
}

// The crypt filter that applies to a stream's data.
TPDFCryptMethod StreamMethod(TPDFStream* stream, const TPDFObjectCipher& cipher) {
  TPDFDictionary* dict = stream->FDictionary;
  const std::string type = dict->DictType();
  // Cross-reference streams must be readable before a key exists, so their data stays in clear
  // whatever the filters say.
  if (type == "XRef") return cmIdentity;
  std::string name;
  // An explicit Crypt filter is looked at before the metadata and embedded-file rules: a Metadata
  // stream that names a defined filter uses it even when EncryptMetadata is false. The names mean
  // something just for a cipher made from a file's own dictionary, which FileDictionary marks.
  if (cipher.FileDictionary && CryptFilterPosition(dict, name) >= 0) {
    if (name == "Identity") return cmIdentity;
    auto it = cipher.Filters.Named.find(name);
    // A name the dictionary does not define falls back to the streams' filter.
    if (it != cipher.Filters.Named.end()) return it->second;
  }
  if (!cipher.EncryptMetadata && type == "Metadata") return cmIdentity;
  if (type == "EmbeddedFile") return cipher.Filters.EmbeddedFiles;
  return cipher.Filters.Streams;
}

// The key of one object's data under one crypt filter; empty when nothing is to be done.
std::string MethodKey(const TPDFObjectCipher& cipher, TPDFCryptMethod method, int32_t objNum,
                      int32_t genNum) {
  if (method == cmIdentity || cipher.FileKey.empty()) return {};
  if (method == cmAESV3) return cipher.FileKey;
  return ObjectKey(cipher.FileKey, objNum, genNum, method == cmAESV2);
}

}  // namespace

// Puts the plain values back after an object was encrypted for writing. Lengths are undone last
// change first, so a number changed twice ends with its earliest value. The objects recorded here
// must still exist when this runs.
TPDFCryptRestore::~TPDFCryptRestore() {
  for (auto it = Lengths.rbegin(); it != Lengths.rend(); ++it) {
    // Three cases: a number overwritten in place gets its old value back, an entry that was added
    // is deleted, and a replaced entry gets its old object back. In the last two the number made
    // for the purpose is removed from its owner as well.
    if (!it->OldValue && !it->Added) {
      it->Numeric->FValue = it->OldNumber;
      continue;
    }
    if (it->Added) {
      it->Dict->DeleteEntryByKeyName("Length");
    } else {
      int index = it->Dict->FindIndexByKeyName("Length");
      if (index >= 0) it->Dict->Entries[size_t(index)].Value = it->OldValue;
      // Balances the Hold that SetLengthQuietly took when it wrote the number straight into the
      // entry.
      it->Numeric->Release();
    }
    it->Numeric->FOwner->RemoveObject(it->Numeric);
  }
  // Swapping hands the saved buffers back without another copy; the encrypted bytes go away with
  // this object.
  for (auto& [stream, data] : Streams) stream->FStream.swap(data);
  for (auto& [string, value] : Strings) string->FValue.swap(value);
}

// Sets a stream's "Length" to its data size without marking the object changed.
void SetLengthQuietly(TPDFStream* stream, TPDFCryptRestore* restore) {
  TPDFDictionary* dict = stream->FDictionary;
  double size = double(stream->FStream.size());
  int index = dict->FindIndexByKeyName("Length");
  TPDFObject* value = index >= 0 ? dict->Entries[size_t(index)].Value : nullptr;
  // The entry is examined without resolving it. A direct number is changed in place, while
  // something else, such as a reference, is replaced by a new direct number, so an indirect length
  // object that other streams may share keeps its value.
  if (value && value->IsNumeric()) {
    auto* numeric = static_cast<TPDFNumeric*>(value);
    if (restore) restore->Lengths.push_back({dict, numeric, numeric->FValue, nullptr, false});
    numeric->FValue = size;
    return;
  }
  TPDFNumeric* numeric = stream->FOwner->NewNumeric(size);
  if (index < 0) {
    dict->Add("Length", numeric);
    if (restore) restore->Lengths.push_back({dict, numeric, 0, nullptr, true});
    return;
  }
  // Assigning to the entry goes round Add, so the reference count is raised by hand here.
  numeric->Hold();
  dict->Entries[size_t(index)].Value = numeric;
  if (restore) {
    // The old value is neither released nor removed while `restore` holds it, because the
    // destructor puts the same pointer back. Without `restore` nobody needs it again and it is
    // dropped.
    restore->Lengths.push_back({dict, numeric, 0, value, false});
  } else if (value) {
    value->Release();
    value->FOwner->RemoveObject(value);
  }
}

// Encrypts (or decrypts) every string and stream in one object's tree. With
// `restore`, the plain values are kept there to be put back.
void CryptObjectTree(TPDFObject* root, const TPDFObjectCipher& cipher, int32_t objNum,
                     int32_t genNum, bool encrypt, TPDFCryptRestore* restore) {
  // One key per crypt method, made when first needed.
  std::string keys[4];
  bool made[4] = {false, false, false, false};
  auto keyOf = [&](TPDFCryptMethod method) -> const std::string& {
    if (!made[method]) {
      keys[method] = MethodKey(cipher, method, objNum, genNum);
      made[method] = true;
    }
    return keys[method];
  };
  // Over the data's own buffer; the plain value is copied only when it is to be put back.
  auto crypt = [&](TPDFCryptMethod method, const std::string& key, std::string& data) {
    if (method == cmV2) return RC4CryptInPlace(key, data);
    return encrypt ? AESEncryptWithIVInPlace(key, data) : AESDecryptWithIVInPlace(key, data);
  };
  const TPDFCryptMethod stringMethod = cipher.Filters.Strings;
  std::vector<TPDFObject*> stack{root};
  std::unordered_set<TPDFObject*> seen;
  while (!stack.empty()) {
    TPDFObject* obj = stack.back();
    stack.pop_back();
    if (!obj || !seen.insert(obj).second) continue;
    switch (obj->SpyType) {
      case 's': {
        const std::string& key = keyOf(stringMethod);
        if (key.empty()) break;
        auto* string = static_cast<TPDFString*>(obj);
        if (restore) restore->Strings.emplace_back(string, string->FValue);
        crypt(stringMethod, key, string->FValue);
        break;
      }
      case 'A':
        for (TPDFObject* item : static_cast<TPDFArray*>(obj)->Items) stack.push_back(item);
        break;
      case 'D':
        for (const auto& entry : static_cast<TPDFDictionary*>(obj)->Entries)
          stack.push_back(entry.Value);
        break;
      case 'S': {
        auto* stream = static_cast<TPDFStream*>(obj);
        if (!stream->FDictionary || stream->FDictionary->DictType() == "XRef") break;
        stack.push_back(stream->FDictionary);
        const TPDFCryptMethod method = StreamMethod(stream, cipher);
        const std::string& key = keyOf(method);
        if (key.empty()) break;
        const size_t plainSize = stream->FStream.size();
        if (restore) restore->Streams.emplace_back(stream, stream->FStream);
        crypt(method, key, stream->FStream);
        if (stream->FStream.size() != plainSize) SetLengthQuietly(stream, restore);
        break;
      }
      default:
        break;
    }
  }
}

bool DropCryptFilters(TPDFObject& obj) {
  if (!obj.IsStream()) return false;
  auto& stream = static_cast<TPDFStream&>(obj);
  TPDFDictionary* dict = stream.FDictionary;
  std::string name;
  if (!dict || CryptFilterPosition(dict, name) < 0) return false;
  TPDFStructure& arena = *stream.FOwner;
  TPDFObject* filter = dict->FindValueByKeyName("Filter", true);
  const char* parmsKey = dict->Has("DecodeParms") ? "DecodeParms" : "DP";
  TPDFObject* parms = dict->FindValueByKeyName(parmsKey, true);
  TPDFArray* filters = filter ? filter->AsArray() : nullptr;
  TPDFArray* parmsList = parms ? parms->AsArray() : nullptr;
  // The lists without their Crypt entries, written afresh so that lists held
  // through references (and so perhaps shared) stay as they are.
  std::string keptFilters, keptParms;
  bool anyParms = false;
  size_t kept = 0;
  for (size_t i = 0; filters && i < filters->Count(); ++i) {
    std::string filterName = NameValue(filters->Item(i));
    if (filterName == "Crypt") continue;
    keptFilters += filterName.empty() ? std::string("null") : "/" + filterName;
    keptFilters += ' ';
    TPDFObject* item = nullptr;
    if (parmsList)
      item = parmsList->Item(i);
    else if (i == 0)
      item = parms;  // a single dictionary belongs to the first filter
    if (item) item = item->Resolve();
    if (item && !item->IsNull()) anyParms = true;
    keptParms += item ? item->Output() : std::string("null");
    keptParms += ' ';
    ++kept;
  }
  if (kept == 0) {
    dict->DeleteEntryByKeyName("Filter");
    dict->DeleteEntryByKeyName("DecodeParms");
    dict->DeleteEntryByKeyName("DP");
    return true;
  }
  dict->Add("Filter", arena.Decode("[" + keptFilters + "]"));
  if (anyParms) {
    dict->Add(parmsKey, arena.Decode("[" + keptParms + "]"));
  } else {
    dict->DeleteEntryByKeyName("DecodeParms");
    dict->DeleteEntryByKeyName("DP");
  }
  return true;
}

// ============================================================== handler

TPDFSecurityHandler::TPDFSecurityHandler() = default;
TPDFSecurityHandler::~TPDFSecurityHandler() = default;

void TPDFSecurityHandler::DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
  // The encryption dictionary itself is stored in clear, since O and U are needed to make the key.
  // Number 0 stands for a dictionary without an object number of its own, so it excludes nothing.
  if (!FSource.Active || (objNum == FSource.DictObjNum && objNum != 0)) return;
  CryptObjectTree(&obj, FSource, objNum, genNum, false, nullptr);
}

void TPDFSecurityHandler::EncryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum,
                                        TPDFCryptRestore* restore) const {
  // FOutput has its own dictionary number: after new keys are set up, the dictionary to leave in
  // clear is the new one, not the input's.
  if (!FOutput.Active || (objNum == FOutput.DictObjNum && objNum != 0)) return;
  CryptObjectTree(&obj, FOutput, objNum, genNum, true, restore);
}

// ---------------------------------------------------------------- dictionary

namespace {

// An RC4 key length in bits the handler can use: 40 to 128, whole bytes.
bool UsableRC4Length(int32_t bits) { return bits >= 40 && bits <= 128 && bits % 8 == 0; }

// A crypt filter's "Length": bytes as most writers store it, bits when above 16.
int32_t FilterLengthBits(TPDFDictionary* filter, int32_t fallbackBits) {
  // 5 gives 40 bits and 16 gives 128, while 128 is taken as bits already. Zero and negative values
  // pass through unchanged, and UsableRC4Length refuses them for a V2 filter.
  if (!filter->Has("Length")) return fallbackBits;
  int32_t value = filter->IntValue("Length", 0);
  return value > 0 && value <= 16 ? value * 8 : value;
}

}  // namespace

void TPDFSecurityHandler::ReadDictionary(TPDFDictionary* dict, int32_t dictObjNum) {
  FEncryption = TPDFEncryption();
  FEncryption.Extracted = true;
  FEncryption.DictionaryPresent = dict != nullptr;
  FEncryption.DictionaryObjNum = dictObjNum;
  if (!dict) {
    DecodePermKey(0);  // a file in clear has no P: the rules for a P below 65536 apply
    return;
  }

  auto stringOf = [&](std::string_view key) -> std::string {
    TPDFObject* v = dict->FindValueByKeyName(key, true);
    return v && v->IsString() ? static_cast<TPDFString*>(v)->FValue : std::string();
  };
  auto nameOf = [](TPDFDictionary* d, std::string_view key) -> std::string {
    return d ? NameValue(d->FindValueByKeyName(key, true)) : std::string();
  };
  std::string filter = nameOf(dict, "Filter");
  int32_t v = dict->IntValue("V", 0);
  int32_t r = dict->IntValue("R", 0);
  // Writers that leave Length out of a revision 3 dictionary used 128-bit keys.
  int32_t length = dict->Has("Length") ? dict->IntValue("Length", 40) : (r >= 3 ? 128 : 40);
  uint32_t p = 0;
  if (TPDFObject* pValue = dict->FindValueByKeyName("P", true); pValue && pValue->IsNumeric()) {
    auto* number = static_cast<TPDFNumeric*>(pValue);
    p = number->FValue >= 0 ? uint32_t(uint64_t(number->AsInt64())) : uint32_t(number->AsInteger());
  }
  const std::string standard = "/Standard V " + std::to_string(v);
  std::string& refusal = FEncryption.Unsupported;
  TPDFEncryption accepted;  // what an accepted dictionary gives, beyond R, V, O, U and P
  accepted.Algorithm = eaRC4;

  // V 4 and 5: the named crypt filters, and the ones strings, streams and embedded
  // files use. `allowed` is the one cipher method the version knows besides V2.
  auto readFilters = [&](bool aes256) -> bool {
    TPDFCryptFilters& filters = accepted.Filters;
    std::map<std::string, TPDFDictionary*> dicts;
    TPDFObject* cf = dict->FindValueByKeyName("CF", true);
    if (TPDFDictionary* cfDict = cf ? cf->AsDictionary() : nullptr) {
      for (const auto& entry : cfDict->Entries) {
        TPDFObject* value = entry.Value ? entry.Value->Resolve() : nullptr;
        TPDFDictionary* filterDict = value ? value->AsDictionary() : nullptr;
        const std::string& name = entry.Key->FValue;
        if (!filterDict || name == "Identity") continue;
        const std::string method = nameOf(filterDict, "CFM");
        TPDFCryptMethod known = cmIdentity;
        if (!aes256 && method == "V2")
          known = cmV2;
        else if (!aes256 && method == "AESV2")
          known = cmAESV2;
        else if (aes256 && method == "AESV3")
          known = cmAESV3;
        else {
          // No method at all means None: the data goes to a handler of its own.
          refusal = standard + " crypt method /" + (method.empty() ? std::string("None") : method);
          return false;
        }
        filters.Named[name] = known;
        dicts[name] = filterDict;
      }
    }
    // Absent StrF and StmF mean Identity; absent EFF means whatever streams use.
    auto methodNamed = [&](const std::string& name, TPDFCryptMethod& out) {
      if (name.empty() || name == "Identity") {
        out = cmIdentity;
        return true;
      }
      auto it = filters.Named.find(name);
      if (it == filters.Named.end()) {
        refusal = standard + " crypt filter /" + name + " missing";
        return false;
      }
      out = it->second;
      return true;
    };
    const std::string strF = nameOf(dict, "StrF"), stmF = nameOf(dict, "StmF"),
                      eff = nameOf(dict, "EFF");
    if (!methodNamed(strF, filters.Strings) || !methodNamed(stmF, filters.Streams)) return false;
    if (eff.empty())
      filters.EmbeddedFiles = filters.Streams;
    else if (!methodNamed(eff, filters.EmbeddedFiles))
      return false;
    accepted.EmbeddedFilesOnly = filters.Strings == cmIdentity && filters.Streams == cmIdentity &&
                                 filters.EmbeddedFiles != cmIdentity && dicts.count(eff) &&
                                 nameOf(dicts[eff], "AuthEvent") == "EFOpen";
    if (aes256) {
      accepted.Algorithm = eaAES256;
      accepted.Length = 256;
      return true;
    }
    // One file key serves every filter; the first filter in use gives its length
    // (streams first), or else the first one defined, which streams may name.
    accepted.Algorithm = eaRC4;
    accepted.Length = 128;
    std::vector<std::string> order{stmF, strF, eff};
    for (const auto& [name, filterDict] : dicts) order.push_back(name);
    for (const std::string& name : order) {
      auto it = dicts.find(name);
      if (it == dicts.end()) continue;
      if (filters.Named[name] == cmAESV2) {
        accepted.Algorithm = eaAES128;
        accepted.Length = FilterLengthBits(it->second, 128);
      } else {
        // Without its own length the crypt filter takes the dictionary's: a 40-bit
        // default would refuse the 128-bit files that leave it out.
        accepted.Length = FilterLengthBits(it->second, length);
        if (!UsableRC4Length(accepted.Length)) {
          refusal = standard + " key length " + std::to_string(accepted.Length);
          return false;
        }
      }
      break;
    }
    return true;
  };
  auto readMetadataFlag = [&]() {
    TPDFObject* flag = dict->FindValueByKeyName("EncryptMetadata", true);
    if (flag && flag->IsBoolean())
      accepted.EncryptMetadata = static_cast<TPDFBoolean*>(flag)->FValue;
  };

  bool ok = false;
  if (filter != "Standard") {
    refusal = filter.empty() ? std::string("encryption dictionary without /Filter") : "/" + filter;
  } else if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
    accepted.Length = (v == 2 || r == 3) ? length : 40;
    ok = UsableRC4Length(accepted.Length);
    if (!ok) refusal = standard + " key length " + std::to_string(length);
    accepted.Filters.Strings = accepted.Filters.Streams = accepted.Filters.EmbeddedFiles = cmV2;
  } else if (v == 4 && r == 4) {
    readMetadataFlag();
    ok = readFilters(false);
  } else if (v == 5 && (r == 5 || r == 6)) {
    readMetadataFlag();
    ok = readFilters(true);
  } else {
    refusal = standard + " R " + std::to_string(r);
  }
  if (ok) {
    // O and U (and for AES-256 OE and UE) too short to check any password against
    // would make every password wrong: the file cannot be opened, whatever is typed.
    const size_t ouSize = v == 5 ? 48 : 32;
    const std::string o = stringOf("O"), u = stringOf("U");
    const std::string oe = v == 5 ? stringOf("OE") : std::string(),
                      ue = v == 5 ? stringOf("UE") : std::string();
    if (o.size() < ouSize || u.size() < ouSize || (v == 5 && (oe.size() < 32 || ue.size() < 32))) {
      refusal = standard + " R " + std::to_string(r) + " with malformed password entries";
      ok = false;
    } else {
      refusal.clear();
      FEncryption.R = r;
      FEncryption.V = v;
      FEncryption.O = o;
      FEncryption.U = u;
      FEncryption.P = p;
      FEncryption.OE = oe;
      FEncryption.UE = ue;
      FEncryption.Perms = v == 5 ? stringOf("Perms") : std::string();
      FEncryption.Length = accepted.Length;
      FEncryption.Algorithm = accepted.Algorithm;
      FEncryption.EncryptMetadata = accepted.EncryptMetadata;
      FEncryption.Filters = accepted.Filters;
      FEncryption.EmbeddedFilesOnly = accepted.EmbeddedFilesOnly;
    }
  }
  DecodePermKey(p);
}

// Starts from the state of a file in clear, then marks a dictionary as present. With V still
// unset, EncryptedState answers peUnknownEncryption and password checks fail.
void TPDFSecurityHandler::ReadUnreadableDictionary() {
  ReadDictionary(nullptr, 0);
  FEncryption.DictionaryPresent = true;
  FEncryption.Unsupported = "encryption dictionary unreadable";
}

// Keeps PermKey, the flag and the two permission sets in step, so P should be changed through
// here. 0xFFFFFFFC (-4) is well formed; 0x0000FFFC (65532) has its upper half clear and sets the
// flag, which TRevadIZOInfo::Encrypt passes on to SetupEncryption.
void TPDFSecurityHandler::DecodePermKey(uint32_t p) {
  PermKey = int32_t(p);
  MalformedPermKey = p < 65536;
  tessaly::DecodePermKey(p, FPermissions, FExtraPermissions);
}

TPDFEncrypted TPDFSecurityHandler::EncryptedState() const {
  if (!FEncryption.DictionaryPresent) return peDecrypted;
  return FEncryption.V != 0 ? peEncrypted : peUnknownEncryption;
}

// ---------------------------------------------------------------- passwords

bool TPDFSecurityHandler::PrepareCheck() {
  // The byte checks for RC4 and AES-128 derive key length and iteration from FEncryptionStrength,
  // so this must run before them. It also stops them for a refused dictionary.
  if (FEncryption.V == 0) return false;
  FEncryptionStrength = StrengthOf(FEncryption.Algorithm, FEncryption.Length, FEncryption.R);
  return true;
}

// Changes no member when the password fails, unlike the RC4 checks, which overwrite EncryptionKey
// either way.
bool TPDFSecurityHandler::CheckAES256(const std::string& bytes, bool owner) {
  const TPDFEncryption& e = FEncryption;
  std::string key;
  if (!CheckAES256Password(e.R, bytes, owner, e.O, e.U, e.OE, e.UE, key)) return false;
  EncryptionKey = key;
  // The encrypted permissions are authoritative when they disagree with P.
  uint32_t p = 0;
  if (DecodePermsValue(key, e.Perms, p) && p != e.P) {
    FEncryption.P = p;
    DecodePermKey(p);
  }
  return true;
}

// A file in clear accepts the empty password and no other. Otherwise the spellings are tried in
// order and the first match ends the search, leaving its key in EncryptionKey.
bool TPDFSecurityHandler::CheckUserPassword(std::u16string_view password) {
  if (!FEncryption.DictionaryPresent) return password.empty();
  if (!PrepareCheck()) return false;
  for (const std::string& bytes : PasswordCandidates(password, FEncryption.Algorithm == eaAES256))
    if (CheckUserBytes(bytes)) return true;
  return false;
}

// Same order of work as the user check. After a match on RC4 or AES-128, FUserPassword holds the
// recovered user password in its padded 32-byte form.
bool TPDFSecurityHandler::CheckOwnerPassword(std::u16string_view password) {
  if (!FEncryption.DictionaryPresent) return password.empty();
  if (!PrepareCheck()) return false;
  for (const std::string& bytes : PasswordCandidates(password, FEncryption.Algorithm == eaAES256))
    if (CheckOwnerBytes(bytes)) return true;
  return false;
}

bool TPDFSecurityHandler::CheckUserBytes(const std::string& bytes) {
  const TPDFEncryption& e = FEncryption;
  if (e.Algorithm == eaAES256) return CheckAES256(bytes, false);
  FUserPassword = bytes;
  FOwnerPassword.clear();
  OwnerKey = e.O;
  int32_t n = KeyLengthOf(FEncryptionStrength, e.Length);
  bool iterated = FEncryptionStrength != esStd || e.R > 2;
  uint32_t p = uint32_t(PermKey);
  if (MalformedPermKey) p &= 0xFFFF;
  EncryptionKey =
      ComputeFileKey(FUserPassword, OwnerKey, p, FFileID, e.EncryptMetadata, n, iterated);
  UserKey = ComputeUserValue(EncryptionKey, FFileID, iterated);
  return UserValueMatches(UserKey, e.U, n, iterated);
}

bool TPDFSecurityHandler::CheckOwnerBytes(const std::string& bytes) {
  const TPDFEncryption& e = FEncryption;
  if (e.Algorithm == eaAES256) return CheckAES256(bytes, true);
  int32_t n = KeyLengthOf(FEncryptionStrength, e.Length);
  bool iterated = FEncryptionStrength != esStd || e.R > 2;
  std::string recovered = RecoverUserPassword(bytes, e.O, n, iterated);
  if (recovered.empty()) return false;
  FOwnerPassword = bytes;
  FUserPassword = recovered;
  OwnerKey = e.O;
  uint32_t p = uint32_t(PermKey);
  if (MalformedPermKey) p &= 0xFFFF;
  EncryptionKey =
      ComputeFileKey(FUserPassword, OwnerKey, p, FFileID, e.EncryptMetadata, n, iterated);
  UserKey = ComputeUserValue(EncryptionKey, FFileID, iterated);
  return UserValueMatches(UserKey, e.U, n, iterated);
}

// Joins the file's record with the current key, so it must be called after the accepted key is in
// EncryptionKey and IndObjEncKey.
TPDFObjectCipher TPDFSecurityHandler::CipherFromRecord() const {
  TPDFObjectCipher cipher;
  cipher.Active = true;
  cipher.Algorithm = FEncryption.Algorithm;
  cipher.FileKey = FEncryption.Algorithm == eaAES256 ? EncryptionKey : IndObjEncKey;
  cipher.DictObjNum = FEncryption.DictionaryObjNum;
  cipher.EncryptMetadata = FEncryption.EncryptMetadata;
  cipher.Filters = FEncryption.Filters;
  cipher.FileDictionary = true;
  return cipher;
}

// Tries the password as user and as owner and builds both ciphers on success. A wrong password
// returns before they are assigned, so ciphers from an earlier success stay in place.
TPDFLoadResult TPDFSecurityHandler::CheckPasswords(std::u16string_view password) {
  if (!FEncryption.DictionaryPresent) return lrOkay;
  if (FEncryption.V == 0) return lrError;
  // This extra check overwrites EncryptionKey, so it has to come before the checks of the given
  // password.
  FUserPasswordBlank = CheckUserPassword(u"");
  FIsUserPassword = FIsOwnerPassword = false;
  FPassword.clear();
  IndObjEncKey.clear();
  // Holds the key of the check that passed. If the user check passes and the owner check then
  // fails, the latter has already replaced EncryptionKey for RC4 and AES-128.
  std::string acceptedKey;
  if (CheckUserPassword(password)) {
    FIsUserPassword = true;
    FPassword = password;
    IndObjEncKey = acceptedKey = EncryptionKey;
  }
  bool aes256 = FEncryption.Algorithm == eaAES256;
  // An AES-256 file made with an empty owner password stores it as empty, so trying the empty
  // password here would give owner standing to whoever opens the file without typing one.
  if ((!aes256 || !password.empty()) && CheckOwnerPassword(password)) {
    FIsOwnerPassword = true;
    FPassword = password;
    IndObjEncKey = acceptedKey = EncryptionKey;
  }
  // One password passing both checks means that owner and user share it.
  FOwnerPasswordBlank = FIsUserPassword && FIsOwnerPassword;
  if (!FIsUserPassword && !FIsOwnerPassword) {
    FPassword.clear();
    IndObjEncKey.clear();
    if (!FEncryption.EmbeddedFilesOnly) return lrWrongPassword;
    // Everything but the embedded files is in clear: the document opens, and the
    // embedded files stay as stored until someone gives the password.
    EncryptionKey.clear();
    FSource = CipherFromRecord();
    FSource.FileKey.clear();
    FOutput = FSource;
    return lrOkay;
  }
  // Must precede CipherFromRecord, which takes the AES-256 key from EncryptionKey.
  EncryptionKey = acceptedKey;
  FSource = CipherFromRecord();
  FOutput = FSource;
  return lrOkay;
}

// ---------------------------------------------------------------- new keys

TPDFDictionary* TPDFSecurityHandler::SetupEncryption(std::string_view owner, std::string_view user,
                                                     uint8_t perm, uint8_t extraPerm,
                                                     TPDFEncryptionStrength strength,
                                                     bool lowPermissionBits, TPDFStructure& arena) {
  if (strength == es48Bit) return nullptr;
  if (strength == esVariable)
    strength = es128Bit;  // written as a 128-bit dictionary, so keyed as one
  FOwnerPassword = owner;
  FUserPassword = user;
  FPermissions = perm & 15;
  FExtraPermissions = extraPerm & 15;
  FEncryptionStrength = strength;
  FIsOwnerPassword = true;
  FIsUserPassword = false;
  FUserPasswordBlank = user.empty();
  FOwnerPasswordBlank = owner == user;
  OwnerKey.clear();
  UserKey.clear();
  OwnerEncKey.clear();
  UserEncKey.clear();
  PermsKey.clear();
  const bool aes256 = strength == esAES256Bit || strength == esAES256BitAcroX;
  PermKey = tessaly::ComputePermKey(FPermissions, FExtraPermissions, strength);
  if (lowPermissionBits && !aes256) PermKey &= 0xFFFF;
  MalformedPermKey = uint32_t(PermKey) < 65536;

  const TPDFEncryptionAlgorithm algorithm = aes256                    ? eaAES256
                                            : strength == esAES128Bit ? eaAES128
                                                                      : eaRC4;
  if (aes256) {
    TAES256Keys keys =
        ComputeAES256Keys(strength == esAES256BitAcroX ? 6 : 5, owner, user, uint32_t(PermKey));
    OwnerKey = keys.O;
    UserKey = keys.U;
    OwnerEncKey = keys.OE;
    UserEncKey = keys.UE;
    PermsKey = keys.Perms;
    EncryptionKey = keys.FileKey;
  } else {
    TRC4Keys keys = ComputeRC4Keys(owner, user, uint32_t(PermKey), FFileID,
                                   KeyLengthOf(strength, 128), strength != esStd);
    OwnerKey = keys.O;
    UserKey = keys.U;
    EncryptionKey = keys.FileKey;
  }
  IndObjEncKey = EncryptionKey;

  TPDFDictionary* dict = arena.NewDictionary();
  auto number = [&](double value) { return arena.NewNumeric(value); };
  auto name = [&](std::string_view value) { return arena.NewName(std::string(value)); };
  dict->Add("Filter", name("Standard"));
  switch (strength) {
    case esStd:
      dict->Add("V", number(1));
      dict->Add("R", number(2));
      break;
    case esAES128Bit:
    case esAES256Bit:
    case esAES256BitAcroX: {
      bool aes128 = strength == esAES128Bit;
      dict->Add("V", number(aes128 ? 4 : 5));
      dict->Add("R", number(aes128 ? 4 : strength == esAES256Bit ? 5 : 6));
      dict->Add("Length", number(aes128 ? 128 : 256));
      dict->Add("StrF", name("StdCF"));
      dict->Add("StmF", name("StdCF"));
      TPDFDictionary* stdCF = arena.NewDictionary();
      stdCF->Add("AuthEvent", name("DocOpen"));
      stdCF->Add("Length", number(aes128 ? 16 : 32));
      stdCF->Add("CFM", name(aes128 ? "AESV2" : "AESV3"));
      TPDFDictionary* cf = arena.NewDictionary();
      cf->Add("StdCF", stdCF);
      dict->Add("CF", cf);
      break;
    }
    default:
      dict->Add("V", number(2));
      dict->Add("R", number(3));
      dict->Add("Length", number(128));
      break;
  }
  dict->Add("O", arena.NewString(OwnerKey, smHex));
  dict->Add("U", arena.NewString(UserKey, smHex));
  if (aes256) {
    dict->Add("OE", arena.NewString(OwnerEncKey, smHex));
    dict->Add("UE", arena.NewString(UserEncKey, smHex));
    dict->Add("Perms", arena.NewString(PermsKey, smHex));
  }
  dict->Add("P", number(double(PermKey)));

  FOutput = TPDFObjectCipher();
  FOutput.Active = true;
  FOutput.Algorithm = algorithm;
  FOutput.FileKey = EncryptionKey;
  FOutput.EncryptMetadata = true;
  const TPDFCryptMethod method = aes256 ? cmAESV3 : algorithm == eaAES128 ? cmAESV2 : cmV2;
  FOutput.Filters.Strings = FOutput.Filters.Streams = FOutput.Filters.EmbeddedFiles = method;
  return dict;
}

}  // namespace tessaly
