/*
 * Loads a PKCS #11 module, finds its tokens and signs digests with a key that stays on the token.
 * Control runs from Load through Tokens and Open to a session, then Login, SelectKey and
 * SignDigest; SelectKey stores the key handle, key type and certificate that signing and the
 * accessors use later. A session calls the module through the function table held by
 * TPkcs11Module, so the module has to outlive it. Values of unknown length are read in two calls,
 * first for the size and then for the bytes, with the size checked in between. Module codes become
 * a TPkcs11Status and a message through StatusOf, except where Login can say more about the PIN.
 */
#include "platform/Pkcs11Token.h"

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessaly {

namespace {

// Bounds on what a module may hand back: enough for every real token, small enough that
// a faulty module cannot make the engine allocate without limit.
constexpr CK_ULONG kMaxSlots = 256;
constexpr CK_ULONG kMaxObjects = 4096;
// This is 1,048,576 bytes for one attribute value; ReadAttribute refuses a longer one before it
// allocates.
constexpr CK_ULONG kMaxAttributeBytes = 1 << 20;
constexpr CK_ULONG kMaxSignatureBytes = 16384;

// PKCS #11 text fields have a fixed width and no terminator, so the size must be passed in. Only
// the tail is cut: "AB  " gives "AB", and a field of blanks gives an empty string.
std::string Trimmed(const unsigned char* text, size_t size) {
  std::string s(reinterpret_cast<const char*>(text), size);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string ModuleCode(CK_RV rv) {
  // The text before the number takes 28 characters, a 64-bit code at most 16 hex digits and the
  // terminator one, 45 in all.
  char text[64];
  std::snprintf(text, sizeof text, "the token module answered 0x%lx",
                static_cast<unsigned long>(rv));
  return text;
}

bool IsRemoval(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_CLOSED ||
         rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_DEVICE_ERROR;
}

TPkcs11Status StatusOf(CK_RV rv, std::string& error) {
  // Removal is tested first because several codes mean it, and a caller can then react to one
  // status whichever call noticed it.
  if (IsRemoval(rv)) {
    error = "the token was removed";
    return TPkcs11Status::TokenRemoved;
  }
  switch (rv) {
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
      error = "the key on the token cannot sign this way";
      return TPkcs11Status::KeyCannotSign;
    case CKR_PIN_LOCKED:
      error = "the PIN is blocked";
      return TPkcs11Status::PinLocked;
    default:
      error = ModuleCode(rv);
      return TPkcs11Status::Failed;
  }
}

// The DER DigestInfo prefix of each digest, which PKCS #1 v1.5 signs in front of it.
std::string_view DigestInfoPrefix(TPkcs11Digest kind) {
  // Each length is given explicitly because the prefixes contain zero bytes; a view built from the
  // pointer alone would end at the first of them.
  switch (kind) {
    case TPkcs11Digest::Sha1:
      return {"\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15};
    case TPkcs11Digest::Sha256:
      return {"\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19};
    case TPkcs11Digest::Sha384:
      return {"\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19};
    case TPkcs11Digest::Sha512:
      return {"\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19};
  }
  return {};
}

size_t DigestSize(TPkcs11Digest kind) {
  switch (kind) {
    case TPkcs11Digest::Sha1:
      return 20;
    case TPkcs11Digest::Sha256:
      return 32;
    case TPkcs11Digest::Sha384:
      return 48;
    case TPkcs11Digest::Sha512:
      return 64;
  }
  return 0;
}

// Hash, mask function and salt length are set together for one digest. The salt length equals
// DigestSize of the same kind, so Sha384 has 48 in both places.
void PssParameters(TPkcs11Digest kind, CK_RSA_PKCS_PSS_PARAMS& params) {
  switch (kind) {
    case TPkcs11Digest::Sha1:
      params = {CKM_SHA_1, CKG_MGF1_SHA1, 20};
      break;
    case TPkcs11Digest::Sha256:
      params = {CKM_SHA256, CKG_MGF1_SHA256, 32};
      break;
    case TPkcs11Digest::Sha384:
      params = {CKM_SHA384, CKG_MGF1_SHA384, 48};
      break;
    case TPkcs11Digest::Sha512:
      params = {CKM_SHA512, CKG_MGF1_SHA512, 64};
      break;
  }
}

// The raw r || s of PKCS #11 ECDSA as the DER SEQUENCE of two INTEGERs X.509 uses.
std::string EcdsaDer(std::string_view raw) {
  // Both numbers have the same width, so the value must split evenly: 64 bytes are 32 for r and 32
  // for s. An odd or empty value gives an empty result, which SignDigest reports as unreadable.
  if (raw.empty() || raw.size() % 2 != 0) return {};
  const size_t half = raw.size() / 2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (!sig) return {};
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(half),
                        nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + half),
                        static_cast<int>(half), nullptr);
  std::string der;
  if (r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    // ECDSA_SIG_set0 takes both numbers over when it succeeds. Clearing the pointers turns the
    // BN_free calls below into no-ops; without that the numbers would be freed twice. If it fails,
    // they are still ours to free.
    r = s = nullptr;  // owned by sig now
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &out);
    if (length > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

}  // namespace

// Owns the loaded library and its function table. Load fills it step by step, and an early return
// there destroys it, which undoes just the steps already taken.
struct TPkcs11Module::TImpl {
  void* Library = nullptr;
  CK_FUNCTION_LIST_PTR Functions = nullptr;
  bool Finalize = false;  // we initialised it (another user in the process may have)

  ~TImpl() {
    // Finalising comes before dlclose because the function table points into the library. Finalize
    // is set only after C_Initialize succeeded, so Functions is not null here.
    if (Finalize) Functions->C_Finalize(nullptr);
    if (Library) dlclose(Library);
  }

  TPkcs11TokenInfo InfoOf(CK_SLOT_ID slot, const CK_TOKEN_INFO& token) const {
    TPkcs11TokenInfo info;
    info.Slot = slot;
    info.Label = Trimmed(token.label, sizeof token.label);
    info.Serial = Trimmed(token.serialNumber, sizeof token.serialNumber);
    info.Manufacturer = Trimmed(token.manufacturerID, sizeof token.manufacturerID);
    info.Model = Trimmed(token.model, sizeof token.model);
    info.Initialized = (token.flags & CKF_TOKEN_INITIALIZED) != 0;
    info.LoginRequired = (token.flags & CKF_LOGIN_REQUIRED) != 0;
    info.PinCountLow = (token.flags & CKF_USER_PIN_COUNT_LOW) != 0;
    info.PinFinalTry = (token.flags & CKF_USER_PIN_FINAL_TRY) != 0;
    info.PinLocked = (token.flags & CKF_USER_PIN_LOCKED) != 0;
    return info;
  }
};

TPkcs11Module::TPkcs11Module(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TPkcs11Module::~TPkcs11Module() = default;

std::unique_ptr<TPkcs11Module> TPkcs11Module::Load(const std::string& path, std::string& error) {
  // Only a path: a bare name would be searched along the library path.
  if (path.find('/') == std::string::npos) {
    error = "the token module must be given as a path: " + path;
    return nullptr;
  }
  auto impl = std::make_unique<TImpl>();
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call, and
  // RTLD_LOCAL keeps the module's symbols from serving libraries loaded afterwards.
  impl->Library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!impl->Library) {
    const char* why = dlerror();
    error = "the token module cannot be loaded: " + std::string(why ? why : path);
    return nullptr;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(impl->Library, "C_GetFunctionList"));
  if (!getList || getList(&impl->Functions) != CKR_OK || !impl->Functions) {
    error = "not a PKCS #11 module: " + path;
    return nullptr;
  }
  CK_C_INITIALIZE_ARGS args{};
  // Tells the module that it may use the system's own locks, so that it can be called from several
  // threads; no locking callbacks are supplied.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = impl->Functions->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    error = "the token module does not start: " + ModuleCode(rv);
    return nullptr;
  }
  // A module that was already initialised is used but not finalised by us, since C_Finalize would
  // end it for the other user in the process as well.
  impl->Finalize = rv == CKR_OK;
  return std::unique_ptr<TPkcs11Module>(new TPkcs11Module(std::move(impl)));
}

std::vector<TPkcs11TokenInfo> TPkcs11Module::Tokens() const {
  std::vector<TPkcs11TokenInfo> tokens;
  CK_ULONG count = 0;
  // CK_TRUE limits the list to slots that hold a token. This call, without a buffer, only asks for
  // their number.
  if (FImpl->Functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return tokens;
  std::vector<CK_SLOT_ID> slots(std::min(count, kMaxSlots));
  count = slots.size();
  if (FImpl->Functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return tokens;
  // A token may have been pulled out between the two calls, so the second count decides how many
  // entries are valid; it can never enlarge the vector.
  slots.resize(std::min<CK_ULONG>(count, slots.size()));
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info{};
    // A token that disappears after the listing is left out without failing the others.
    if (FImpl->Functions->C_GetTokenInfo(slot, &info) == CKR_OK)
      tokens.push_back(FImpl->InfoOf(slot, info));
  }
  return tokens;
}

TPkcs11Status TPkcs11Module::Open(std::string_view token, std::unique_ptr<TPkcs11Session>& session,
                                  std::string& error) const {
  session.reset();
  for (const TPkcs11TokenInfo& info : Tokens()) {
    // The first match in slot order is opened. If two tokens share a label, the second can be
    // reached only by its serial number or through the other Open, and a failed opening does not
    // move on to the next match.
    if (token.empty() || info.Label == token || info.Serial == token)
      return Open(info, session, error);
  }
  error = token.empty() ? std::string("no token is present")
                        : "no token labelled or numbered \"" + std::string(token) + "\" is present";
  return TPkcs11Status::NoSuchToken;
}

TPkcs11Status TPkcs11Module::Open(const TPkcs11TokenInfo& token,
                                  std::unique_ptr<TPkcs11Session>& session,
                                  std::string& error) const {
  session.reset();
  CK_SESSION_HANDLE handle = 0;
  // PKCS #11 demands CKF_SERIAL_SESSION. As CKF_RW_SESSION is not given, the session is read-only,
  // which is enough for reading objects and signing.
  const CK_RV rv =
      FImpl->Functions->C_OpenSession(token.Slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return StatusOf(rv, error);
  session.reset(new TPkcs11Session(*this, handle, token));
  return TPkcs11Status::Okay;
}

// ---- session ---------------------------------------------------------------------

namespace {

// One attribute of an object, read in the two calls PKCS #11 asks for.
bool ReadAttribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, std::string& value) {
  // A null pointer asks for the length of the value only.
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
  // CK_UNAVAILABLE_INFORMATION is how a module marks an attribute it does not have or will not
  // reveal. It must not be used as a size.
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
      attribute.ulValueLen > kMaxAttributeBytes)
    return false;
  value.assign(attribute.ulValueLen, '\0');
  attribute.pValue = value.data();
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
  value.resize(std::min<CK_ULONG>(attribute.ulValueLen, value.size()));
  return true;
}

// Reads a numeric attribute, or gives `otherwise` when the read fails. The callers choose a
// fallback that rules the key out: an unreadable type becomes Other and an unreadable CKA_SIGN
// means that the key cannot sign.
CK_ULONG ReadUlong(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, CK_ULONG otherwise) {
  CK_ULONG value = 0;
  CK_ATTRIBUTE attribute{type, &value, sizeof value};
  return f->C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK ? value : otherwise;
}

std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                          CK_OBJECT_CLASS objectClass) {
  std::vector<CK_OBJECT_HANDLE> found;
  CK_ATTRIBUTE match{CKA_CLASS, &objectClass, sizeof objectClass};
  if (f->C_FindObjectsInit(session, &match, 1) != CKR_OK) return found;
  CK_OBJECT_HANDLE batch[64];
  CK_ULONG count = 0;
  // The limit is tested before each batch, so the last one may pass it: from 4095 objects a full
  // batch leads to 4159. An empty batch marks the end of the search.
  while (found.size() < kMaxObjects && f->C_FindObjects(session, batch, 64, &count) == CKR_OK &&
         count > 0)
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 64));
  // A session can run only one search at a time. Without this call the next C_FindObjectsInit on
  // it would be refused.
  f->C_FindObjectsFinal(session);
  return found;
}

}  // namespace

TPkcs11Session::TPkcs11Session(const TPkcs11Module& module, unsigned long handle,
                               TPkcs11TokenInfo token)
    : FModule(module), FHandle(handle), FToken(std::move(token)) {}

TPkcs11Session::~TPkcs11Session() {
  CK_FUNCTION_LIST_PTR f = FModule.FImpl->Functions;
  // In PKCS #11 a logout applies to all sessions the application has on the token, so it is sent
  // only when FLoggedIn is set. It needs the handle and therefore comes before the close.
  if (FLoggedIn) f->C_Logout(FHandle);
  f->C_CloseSession(FHandle);
}

TPkcs11Status TPkcs11Session::Login(const std::string& pin, std::string& error) {
  CK_FUNCTION_LIST_PTR f = FModule.FImpl->Functions;
  CK_RV rv =
      f->C_Login(FHandle, CKU_USER,
                 reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())), pin.size());
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
    FLoggedIn = rv == CKR_OK;
    return TPkcs11Status::Okay;
  }
  // The flags after the attempt say what is left.
  CK_TOKEN_INFO info{};
  // Refreshes the flags that Token() shows as well. If this read fails, the flags from before the
  // attempt stay in use.
  if (f->C_GetTokenInfo(FToken.Slot, &info) == CKR_OK)
    FToken = FModule.FImpl->InfoOf(FToken.Slot, info);
  // The lock is tested before the wrong PIN, because the try that uses up the last attempt may
  // still be answered as an incorrect PIN while the flag already shows the block.
  if (rv == CKR_PIN_LOCKED || FToken.PinLocked) {
    error = "the PIN is blocked (too many wrong tries)";
    return TPkcs11Status::PinLocked;
  }
  if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
    // Both flags can be set at once, so the more urgent warning is tested first.
    error = FToken.PinFinalTry   ? "the PIN is wrong; one more wrong PIN blocks it"
            : FToken.PinCountLow ? "the PIN is wrong; the token has few tries left"
                                 : "the PIN is wrong";
    return TPkcs11Status::WrongPin;
  }
  return StatusOf(rv, error);
}

std::vector<TPkcs11Key> TPkcs11Session::Keys() {
  CK_FUNCTION_LIST_PTR f = FModule.FImpl->Functions;
  std::vector<TPkcs11Key> keys;
  for (CK_OBJECT_HANDLE object : FindObjects(f, FHandle, CKO_PRIVATE_KEY)) {
    TPkcs11Key key;
    // Failed reads are ignored on purpose: a key without a label or id is still listed, with that
    // field empty.
    ReadAttribute(f, FHandle, object, CKA_LABEL, key.Label);
    ReadAttribute(f, FHandle, object, CKA_ID, key.Id);
    const CK_ULONG type = ReadUlong(f, FHandle, object, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
    key.Type = type == CKK_RSA  ? TPkcs11KeyType::Rsa
               : type == CKK_EC ? TPkcs11KeyType::Ec
                                : TPkcs11KeyType::Other;
    key.CanSign = ReadUlong(f, FHandle, object, CKA_SIGN, CK_FALSE) == CK_TRUE;
    keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<TPkcs11Certificate> TPkcs11Session::Certificates() {
  CK_FUNCTION_LIST_PTR f = FModule.FImpl->Functions;
  std::vector<TPkcs11Certificate> certificates;
  for (CK_OBJECT_HANDLE object : FindObjects(f, FHandle, CKO_CERTIFICATE)) {
    TPkcs11Certificate certificate;
    // An object without certificate bytes is useless to a caller and is skipped, whereas a missing
    // label or id below is tolerated.
    if (!ReadAttribute(f, FHandle, object, CKA_VALUE, certificate.Der) || certificate.Der.empty())
      continue;
    ReadAttribute(f, FHandle, object, CKA_LABEL, certificate.Label);
    ReadAttribute(f, FHandle, object, CKA_ID, certificate.Id);
    certificates.push_back(std::move(certificate));
  }
  return certificates;
}

TPkcs11Status TPkcs11Session::SelectKey(std::string_view label, std::string_view id,
                                        std::string& error) {
  CK_FUNCTION_LIST_PTR f = FModule.FImpl->Functions;
  // The old choice is dropped before the search, so that after a failure SignDigest refuses to
  // work instead of using the previous key.
  FHaveKey = false;
  FCertificate.clear();
  std::string keyLabel, keyId;
  for (CK_OBJECT_HANDLE object : FindObjects(f, FHandle, CKO_PRIVATE_KEY)) {
    std::string objectLabel, objectId;
    ReadAttribute(f, FHandle, object, CKA_LABEL, objectLabel);
    ReadAttribute(f, FHandle, object, CKA_ID, objectId);
    // An id overrides the label entirely: with both given, a key with the right label but another
    // id does not match. With neither given, the first private key is taken.
    const bool matches = !id.empty() ? objectId == id : (label.empty() || objectLabel == label);
    if (!matches) continue;
    FKey = object;
    FHaveKey = true;
    keyLabel = std::move(objectLabel);
    keyId = std::move(objectId);
    const CK_ULONG type = ReadUlong(f, FHandle, object, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
    FKeyType = type == CKK_RSA  ? TPkcs11KeyType::Rsa
               : type == CKK_EC ? TPkcs11KeyType::Ec
                                : TPkcs11KeyType::Other;
    // The first match settles the result. If it cannot sign, the search ends here, even when a
    // later key has the same label.
    if (ReadUlong(f, FHandle, object, CKA_SIGN, CK_FALSE) != CK_TRUE ||
        FKeyType == TPkcs11KeyType::Other) {
      error = "the key on the token is not meant for signing";
      FHaveKey = false;
      return TPkcs11Status::KeyCannotSign;
    }
    break;
  }
  if (!FHaveKey) {
    error = !id.empty() ? "the token has no private key of id " + Pkcs11IdToHex(id)
            : !label.empty()
                ? "the token has no private key labelled \"" + std::string(label) + "\""
                : std::string("the token has no private key (or the PIN was not given)");
    return TPkcs11Status::NoSuchKey;
  }
  // The key's certificate: same id, else same label.
  for (TPkcs11Certificate& certificate : Certificates()) {
    // The label counts only for a key without an id. A key with id 01 gets no certificate from one
    // that has its label but id 02.
    if ((!keyId.empty() && certificate.Id == keyId) ||
        (FCertificate.empty() && keyId.empty() && !keyLabel.empty() &&
         certificate.Label == keyLabel)) {
      FCertificate = std::move(certificate.Der);
      // A match by id ends the search. After a match by label the loop runs on, but the test for
      // an empty FCertificate keeps the first one.
      if (!keyId.empty()) break;
    }
  }
  // A key without a certificate is still a success; Certificate() is then empty.
  return TPkcs11Status::Okay;
}

TPkcs11Status TPkcs11Session::SignDigest(TPkcs11Digest kind, TPkcs11Padding padding,
                                         std::string_view digest, std::string& signature,
                                         std::string& error) {
  signature.clear();
  if (!FHaveKey) {
    error = "no key of the token was chosen";
    return TPkcs11Status::NoSuchKey;
  }
  // Checked before anything reaches the token: a 20-byte digest passed as Sha256, which needs 32,
  // is refused here.
  if (digest.size() != DigestSize(kind)) {
    error = "the digest has the wrong length";
    return TPkcs11Status::Failed;
  }
  CK_FUNCTION_LIST_PTR f = FModule.FImpl->Functions;
  // Declared outside the branches because the mechanism keeps a pointer to it, which must stay
  // valid until C_SignInit has read it.
  CK_RSA_PKCS_PSS_PARAMS pss{};
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  std::string input;
  // The key type decides first, so `padding` has no effect for an EC key.
  if (FKeyType == TPkcs11KeyType::Ec) {
    mechanism.mechanism = CKM_ECDSA;
    input = digest;
  } else if (padding == TPkcs11Padding::Pss) {
    PssParameters(kind, pss);
    mechanism = {CKM_RSA_PKCS_PSS, &pss, sizeof pss};
    input = digest;
  } else {
    // CKM_RSA_PKCS adds the padding but not the DigestInfo, so the prefix is put in front here.
    // For Sha256 the token gets 19 + 32 = 51 bytes.
    input = std::string(DigestInfoPrefix(kind)) + std::string(digest);
  }
  CK_RV rv = f->C_SignInit(FHandle, &mechanism, FKey);
  if (rv != CKR_OK) return StatusOf(rv, error);
  CK_ULONG length = 0;
  auto* data = reinterpret_cast<CK_BYTE_PTR>(input.data());
  // Asking for the length with a null buffer leaves the signing operation active, so the second
  // C_Sign continues it without another C_SignInit.
  rv = f->C_Sign(FHandle, data, input.size(), nullptr, &length);
  if (rv != CKR_OK) return StatusOf(rv, error);
  if (length == 0 || length > kMaxSignatureBytes) {
    error = "the token answered a signature of an impossible length";
    return TPkcs11Status::Failed;
  }
  std::string value(length, '\0');
  rv = f->C_Sign(FHandle, data, input.size(), reinterpret_cast<CK_BYTE_PTR>(value.data()), &length);
  if (rv != CKR_OK) return StatusOf(rv, error);
  // The first length may be only an upper bound; the second call gives the real one, and the
  // surplus zero bytes are cut off.
  value.resize(std::min<CK_ULONG>(length, value.size()));
  // An RSA signature is passed on as the token gave it; only the ECDSA value needs to be
  // rewritten.
  signature = FKeyType == TPkcs11KeyType::Ec ? EcdsaDer(value) : std::move(value);
  if (signature.empty()) {
    error = "the token's ECDSA value cannot be read";
    return TPkcs11Status::Failed;
  }
  return TPkcs11Status::Okay;
}

std::string Pkcs11IdToHex(std::string_view id) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned, since a negative value would give a negative index into the
  // digits. The byte 0xA5 gives 10 and 5, written "a5".
  for (unsigned char c : id) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string Pkcs11IdFromHex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Both digit cases are accepted, but no separators: "A5" gives 10 * 16 + 5 = 165, while "a5f"
  // and "a5:0" give an empty id. Empty text gives the same result as malformed text.
  if (hex.empty() || hex.size() % 2 != 0) return {};
  std::string id;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    id += static_cast<char>(high * 16 + low);
  }
  return id;
}

}  // namespace tessaly
