/*
 * Builds, encodes and parses trees of DER elements, and uses them to read and write algorithm
 * identifiers, small INTEGERs and RC2 parameters. A constrained tag owns its fields through
 * unique_ptr, and SaveToBuffer recurses down those fields, putting an ASN1Header before each
 * element. Parsing goes through ASN1Reader, a friend that appends children directly to FFields. It
 * recurses into each constructed element with that element's content range and a depth count. The
 * read routines parse into a fresh root and check the exact shape before assigning their outputs.
 */
#include "platform/pack/SBASN1Tree.h"

// Lengths under 128 take one byte. Longer lengths are written as big-endian octets without leading
// zeros, preceded by 0x80 ORed with their count. Example: 300 (0x12C) gives the length bytes 0x82
// 0x01 0x2C.
ByteArray ASN1Header(uint8_t TagId, size_t ContentLength) {
  ByteArray H{TagId};
  if (ContentLength < 0x80) {
    H.push_back(static_cast<uint8_t>(ContentLength));
  } else {
    ByteArray L;
    for (size_t V = ContentLength; V; V >>= 8) L.insert(L.begin(), static_cast<uint8_t>(V));
    H.push_back(static_cast<uint8_t>(0x80 | L.size()));
    H.insert(H.end(), L.begin(), L.end());
  }
  return H;
}

// --- TElASN1SimpleTag -------------------------------------------------------

std::unique_ptr<TElASN1SimpleTag> TElASN1SimpleTag::CreateInstance() {
  return std::unique_ptr<TElASN1SimpleTag>(new TElASN1SimpleTag());
}

ByteArray TElASN1SimpleTag::SaveToBuffer() const {
  // With the header off, the content goes out raw, so it must already be a complete encoding.
  if (!FWriteHeader) return FContent;
  // Bit 0x20 is cleared so that a primitive element is never written as constructed, whatever
  // TagId holds.
  ByteArray R = ASN1Header(static_cast<uint8_t>(TagId() & ~0x20), FContent.size());
  R.insert(R.end(), FContent.begin(), FContent.end());
  return R;
}

// --- TElASN1ConstrainedTag --------------------------------------------------

std::unique_ptr<TElASN1ConstrainedTag> TElASN1ConstrainedTag::CreateInstance() {
  return std::unique_ptr<TElASN1ConstrainedTag>(new TElASN1ConstrainedTag());
}

int32_t TElASN1ConstrainedTag::AddField(bool Constrained) {
  if (Constrained)
    FFields.push_back(TElASN1ConstrainedTag::CreateInstance());
  else
    FFields.push_back(TElASN1SimpleTag::CreateInstance());
  // The returned index stays valid only until a field before it is removed.
  return Count() - 1;
}

TElASN1CustomTag* TElASN1ConstrainedTag::GetField(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FFields[static_cast<size_t>(Index)].get();
}

TElASN1SimpleTag* TElASN1ConstrainedTag::GetSimpleField(int32_t Index) const {
  TElASN1CustomTag* F = GetField(Index);
  // IsConstrained is fixed by the subclass constructor, so it tells which subclass F really is.
  return (F && !F->IsConstrained()) ? static_cast<TElASN1SimpleTag*>(F) : nullptr;
}

TElASN1ConstrainedTag* TElASN1ConstrainedTag::GetConstrainedField(int32_t Index) const {
  TElASN1CustomTag* F = GetField(Index);
  return (F && F->IsConstrained()) ? static_cast<TElASN1ConstrainedTag*>(F) : nullptr;
}

void TElASN1ConstrainedTag::RemoveField(int32_t Index) {
  // An out-of-range index is ignored; the fields after a removed one move down by one index.
  if (Index >= 0 && Index < Count()) FFields.erase(FFields.begin() + Index);
}

ByteArray TElASN1ConstrainedTag::SaveContentToBuffer() const {
  ByteArray R;
  for (const auto& F : FFields) {
    const ByteArray E = F->SaveToBuffer();
    R.insert(R.end(), E.begin(), E.end());
  }
  return R;
}

ByteArray TElASN1ConstrainedTag::SaveToBuffer() const {
  const ByteArray Content = SaveContentToBuffer();
  ByteArray R = ASN1Header(static_cast<uint8_t>(TagId() | 0x20), Content.size());
  R.insert(R.end(), Content.begin(), Content.end());
  return R;
}

// The reader: every element must lie wholly inside the bytes of its parent.
struct ASN1Reader {
  // Returns false on the first malformed element. Children already appended stay, which is why
  // LoadFromBuffer clears them on failure. Depth starts at 0 for the top level and bounds the
  // recursion.
  static bool ReadElements(const uint8_t* P, size_t N, TElASN1ConstrainedTag& Into, int Depth) {
    if (Depth > SB_ASN1_MAX_DEPTH) return false;
    size_t Pos = 0;
    while (Pos < N) {
      const uint8_t Tag = P[Pos++];
      // Identifiers of more than one byte and the end-of-contents marker are
      // not DER elements this reader takes.
      if ((Tag & 0x1F) == 0x1F || Tag == 0) return false;
      // A tag byte with no length byte after it is truncated input.
      if (Pos >= N) return false;
      const uint8_t First = P[Pos++];
      size_t Len = 0;
      if (First < 0x80) {
        Len = First;
      } else {
        const size_t Octets = First & 0x7F;
        // 0x80 (indefinite) and lengths beyond 4 octets are refused.
        if (Octets == 0 || Octets > 4 || Octets > N - Pos) return false;
        if (P[Pos] == 0) return false;  // leading zero octet: not the shortest form
        for (size_t I = 0; I < Octets; ++I) Len = (Len << 8) | P[Pos++];
        // Example: 0x81 0x05 is refused because 5 fits the short form.
        if (Len < 0x80) return false;  // must have used the short form
      }
      // Written as N - Pos, with Pos <= N here, so that Pos + Len cannot overflow.
      if (Len > N - Pos) return false;
      // The constructed bit decides the node kind. The whole tag byte, bit included, becomes
      // TagId, so a SEQUENCE reads back as 0x30 and matches CheckType(SB_ASN1_SEQUENCE, true).
      if (Tag & 0x20) {
        auto Child = TElASN1ConstrainedTag::CreateInstance();
        Child->SetTagId(Tag);
        // The child only sees Len bytes, so its elements cannot run past the parent's end.
        if (!ReadElements(P + Pos, Len, *Child, Depth + 1)) return false;
        Into.FFields.push_back(std::move(Child));
      } else {
        auto Child = TElASN1SimpleTag::CreateInstance();
        Child->SetTagId(Tag);
        Child->SetContent(ByteArray(P + Pos, P + Pos + Len));
        Into.FFields.push_back(std::move(Child));
      }
      Pos += Len;
    }
    return true;
  }
};

bool TElASN1ConstrainedTag::LoadFromBuffer(const uint8_t* Buffer, size_t Size) {
  FFields.clear();
  // Tested before the null check, so a null buffer of size 0 succeeds with no fields.
  if (Size == 0) return true;
  if (!Buffer) return false;
  if (!ASN1Reader::ReadElements(Buffer, Size, *this, 0)) {
    FFields.clear();
    return false;
  }
  return true;
}

// --- Routines ---------------------------------------------------------------

namespace {

// Content octets of an object identifier: at least one sub-identifier, each in
// its shortest base-128 form, the last one complete.
bool IsWellFormedOID(const ByteArray& C) {
  // The last byte must lack the continuation bit. Example: 0x2A passes and 0x2A 0x86 fails.
  if (C.empty() || (C.back() & 0x80)) return false;
  bool StartOfSub = true;
  for (uint8_t B : C) {
    // A sub-identifier that starts with 0x80 has a leading zero group, which is not the shortest
    // form; for example 0x80 0x01 is refused.
    if (StartOfSub && B == 0x80) return false;
    StartOfSub = !(B & 0x80);
  }
  return true;
}

}  // namespace

// The outputs are assigned only after every check passes, so they stay unchanged on failure.
bool ReadAlgorithmIdentifier(const TElASN1CustomTag* Tag, ByteArray& AlgOID, ByteArray& AlgParams) {
  if (!Tag || !Tag->CheckType(SB_ASN1_SEQUENCE, true)) return false;
  const auto* Seq = static_cast<const TElASN1ConstrainedTag*>(Tag);
  if (Seq->Count() < 1 || Seq->Count() > 2) return false;
  const TElASN1SimpleTag* OID = Seq->GetSimpleField(0);
  if (!OID || !OID->CheckType(SB_ASN1_OBJECT, false) || !IsWellFormedOID(OID->Content()))
    return false;
  ByteArray Params;
  // The parameters are re-encoded from the parsed field, not copied as a slice of the input.
  if (Seq->Count() == 2) Params = Seq->GetField(1)->SaveToBuffer();
  AlgOID = OID->Content();
  AlgParams = std::move(Params);
  return true;
}

bool ReadAlgorithmIdentifier(const ByteArray& Buffer, ByteArray& AlgOID, ByteArray& AlgParams) {
  auto Root = TElASN1ConstrainedTag::CreateInstance();
  // Count() != 1 also refuses any element after the SEQUENCE.
  if (!Root->LoadFromBuffer(Buffer) || Root->Count() != 1) return false;
  return ReadAlgorithmIdentifier(Root->GetField(0), AlgOID, AlgParams);
}

void WriteAlgorithmIdentifier(const ByteArray& AlgOID, const ByteArray& AlgParams,
                              TElASN1ConstrainedTag* Tag, bool WriteNullIfParamsAreEmpty) {
  // Tag must not be null. Its old fields are dropped, and the OID field is always created first,
  // as field 0.
  Tag->Clear();
  Tag->SetTagId(SB_ASN1_SEQUENCE);
  TElASN1SimpleTag* OID = Tag->GetSimpleField(Tag->AddField(false));
  OID->SetTagId(SB_ASN1_OBJECT);
  OID->SetContent(AlgOID);
  if (!AlgParams.empty()) {
    TElASN1SimpleTag* P = Tag->GetSimpleField(Tag->AddField(false));
    // Header off, so AlgParams goes out verbatim as an already encoded element.
    P->SetWriteHeader(false);
    P->SetContent(AlgParams);
  } else if (WriteNullIfParamsAreEmpty) {
    // A new simple field starts as an empty OCTET STRING, so retagging it gives the two bytes 05
    // 00.
    Tag->GetSimpleField(Tag->AddField(false))->SetTagId(SB_ASN1_NULL);
  }
}

ByteArray WriteAlgorithmIdentifier(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   bool WriteNullIfParamsAreEmpty) {
  auto Tag = TElASN1ConstrainedTag::CreateInstance();
  WriteAlgorithmIdentifier(AlgOID, AlgParams, Tag.get(), WriteNullIfParamsAreEmpty);
  return Tag->SaveToBuffer();
}

bool ReadASN1Integer(const TElASN1CustomTag* Tag, int32_t& Value) {
  if (!Tag || !Tag->CheckType(SB_ASN1_INTEGER, false)) return false;
  const ByteArray& C = static_cast<const TElASN1SimpleTag*>(Tag)->Content();
  if (C.empty() || C.size() > 4) return false;
  // Example: content FF 7F starts from all ones, shifts in FF and then 7F, and gives 0xFFFFFF7F,
  // which is −129. A single byte 80 gives −128.
  uint32_t V = (C[0] & 0x80) ? 0xFFFFFFFFu : 0u;  // sign extension
  for (uint8_t B : C) V = (V << 8) | B;
  Value = static_cast<int32_t>(V);
  return true;
}

namespace {

// Example: 128 gives bytes 00 00 00 80. The first two zeros are dropped because the byte after
// each also has a clear high bit. The third zero is kept because 0x80 follows it, so the result is
// 00 80. −1 shrinks to FF.
ByteArray IntegerContent(int32_t Value) {
  ByteArray C;
  for (int Shift = 24; Shift >= 0; Shift -= 8) C.push_back(static_cast<uint8_t>(Value >> Shift));
  // Drop leading bytes that only repeat the sign of the next one.
  size_t Skip = 0;
  while (Skip + 1 < C.size() &&
         ((C[Skip] == 0x00 && !(C[Skip + 1] & 0x80)) || (C[Skip] == 0xFF && (C[Skip + 1] & 0x80))))
    ++Skip;
  return ByteArray(C.begin() + static_cast<ptrdiff_t>(Skip), C.end());
}

}  // namespace

void WriteASN1Integer(TElASN1SimpleTag* Tag, int32_t Value) {
  Tag->SetTagId(SB_ASN1_INTEGER);
  Tag->SetContent(IntegerContent(Value));
}

ByteArray WriteASN1Integer(int32_t Value) {
  auto Tag = TElASN1SimpleTag::CreateInstance();
  WriteASN1Integer(Tag.get(), Value);
  return Tag->SaveToBuffer();
}

bool ReadRC2Parameters(const ByteArray& Params, int32_t& KeyBits, ByteArray& IV) {
  auto Root = TElASN1ConstrainedTag::CreateInstance();
  // Count() != 1 refuses any bytes after the SEQUENCE. Bits starts at 32 for the form without a
  // version.
  if (!Root->LoadFromBuffer(Params) || Root->Count() != 1) return false;
  const TElASN1ConstrainedTag* Seq = Root->GetConstrainedField(0);
  if (!Seq || !Seq->CheckType(SB_ASN1_SEQUENCE, true)) return false;
  int32_t Bits = 32;
  int32_t Index = 0;
  if (Seq->Count() == 2) {
    int32_t Version = 0;
    if (!ReadASN1Integer(Seq->GetField(0), Version)) return false;
    switch (Version) {
      case 160:
        Bits = 40;
        break;
      case 120:
        Bits = 64;
        break;
      case 58:
        Bits = 128;
        break;
      default:
        // Versions under 256, other than the three mapped ones, are refused.
        if (Version < 256) return false;
        Bits = Version;
    }
    Index = 1;
  } else if (Seq->Count() != 1) {
    return false;
  }
  // Index is 1 when a version came first, so the IV is always the last field.
  const TElASN1SimpleTag* Octets = Seq->GetSimpleField(Index);
  if (!Octets || !Octets->CheckType(SB_ASN1_OCTETSTRING, false) || Octets->Content().size() != 8)
    return false;
  KeyBits = Bits;
  IV = Octets->Content();
  return true;
}

ByteArray WriteRC2Parameters(int32_t KeyBits, const ByteArray& IV) {
  auto Seq = TElASN1ConstrainedTag::CreateInstance();
  // 32 bits is written with no version field, which matches the reader's default for the one-field
  // form.
  if (KeyBits != 32) {
    int32_t Version = KeyBits;
    if (KeyBits == 40)
      Version = 160;
    else if (KeyBits == 64)
      Version = 120;
    else if (KeyBits == 128)
      Version = 58;
    WriteASN1Integer(Seq->GetSimpleField(Seq->AddField(false)), Version);
  }
  TElASN1SimpleTag* Octets = Seq->GetSimpleField(Seq->AddField(false));
  Octets->SetTagId(SB_ASN1_OCTETSTRING);
  Octets->SetContent(IV);
  return Seq->SaveToBuffer();
}
