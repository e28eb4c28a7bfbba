// Component-pack stand-in: a small DER tree (reader and writer) and the
// routines that read and write algorithm identifiers, integers and RC2
// parameters.
//
// A tag's TagId is its whole identifier byte (class, constructed bit and
// number), so a SEQUENCE is 0x30, an INTEGER 0x02 and an OCTET STRING 0x04.
// A constrained (constructed) tag holds an ordered list of fields; a simple
// (primitive) tag holds content bytes. The reader accepts DER only: definite
// lengths in their shortest form, identifiers of one byte, nesting up to
// SB_ASN1_MAX_DEPTH levels, and no byte before, between or after the elements
// that does not belong to one. It never reads outside the buffer it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pack/SBTypes.h"

constexpr uint8_t SB_ASN1_BOOLEAN = 0x01;
constexpr uint8_t SB_ASN1_INTEGER = 0x02;
constexpr uint8_t SB_ASN1_BITSTRING = 0x03;
constexpr uint8_t SB_ASN1_OCTETSTRING = 0x04;
constexpr uint8_t SB_ASN1_NULL = 0x05;
constexpr uint8_t SB_ASN1_OBJECT = 0x06;
constexpr uint8_t SB_ASN1_SEQUENCE = 0x30;
constexpr uint8_t SB_ASN1_SET = 0x31;

constexpr int SB_ASN1_MAX_DEPTH = 64;

class TElASN1CustomTag {
 public:
  virtual ~TElASN1CustomTag() = default;
  TElASN1CustomTag(const TElASN1CustomTag&) = delete;
  TElASN1CustomTag& operator=(const TElASN1CustomTag&) = delete;

  uint8_t TagId() const { return FTagId; }
  void SetTagId(uint8_t Value) { FTagId = Value; }
  // True for a constructed tag (TElASN1ConstrainedTag).
  bool IsConstrained() const { return FConstrained; }
  // The tag id and the constructed flag both match.
  bool CheckType(uint8_t TagId, bool Constrained) const {
    return FTagId == TagId && FConstrained == Constrained;
  }
  // The complete DER encoding of the tag (identifier, length, content). The
  // identifier byte written is TagId with its constructed bit (0x20) set or
  // cleared to match the tag's kind.
  virtual ByteArray SaveToBuffer() const = 0;

 protected:
  TElASN1CustomTag(bool Constrained, uint8_t TagId) : FTagId(TagId), FConstrained(Constrained) {}

 private:
  uint8_t FTagId;
  bool FConstrained;
};

class TElASN1SimpleTag : public TElASN1CustomTag {
 public:
  // A primitive tag, TagId 0x04 (OCTET STRING) until set.
  static std::unique_ptr<TElASN1SimpleTag> CreateInstance();

  const ByteArray& Content() const { return FContent; }
  void SetContent(const ByteArray& Value) { FContent = Value; }
  // With WriteHeader False, SaveToBuffer writes the content bytes alone: a way
  // to insert an element that is already DER-encoded. True by default.
  bool WriteHeader() const { return FWriteHeader; }
  void SetWriteHeader(bool Value) { FWriteHeader = Value; }

  ByteArray SaveToBuffer() const override;

 private:
  TElASN1SimpleTag() : TElASN1CustomTag(false, SB_ASN1_OCTETSTRING) {}
  ByteArray FContent;
  bool FWriteHeader = true;
};

class TElASN1ConstrainedTag : public TElASN1CustomTag {
 public:
  // A constructed tag without fields, TagId 0x30 (SEQUENCE) until set.
  static std::unique_ptr<TElASN1ConstrainedTag> CreateInstance();

  // Appends a new, empty field (constructed or primitive) and returns its index.
  int32_t AddField(bool Constrained);
  // The field at Index; nullptr when Index is out of range.
  TElASN1CustomTag* GetField(int32_t Index) const;
  // The field at Index when it has that kind; nullptr otherwise.
  TElASN1SimpleTag* GetSimpleField(int32_t Index) const;
  TElASN1ConstrainedTag* GetConstrainedField(int32_t Index) const;
  int32_t Count() const { return static_cast<int32_t>(FFields.size()); }
  void RemoveField(int32_t Index);
  void Clear() { FFields.clear(); }

  // Replaces the fields by the elements the buffer holds, one field per
  // top-level element (this tag's own TagId is not changed). Returns False,
  // with no fields left, when the buffer is not a sequence of complete DER
  // elements; an empty buffer gives True and no fields.
  bool LoadFromBuffer(const uint8_t* Buffer, size_t Size);
  bool LoadFromBuffer(const ByteArray& Buffer) {
    return LoadFromBuffer(Buffer.data(), Buffer.size());
  }

  ByteArray SaveToBuffer() const override;
  // The fields' encodings one after the other, without this tag's header.
  ByteArray SaveContentToBuffer() const;

 private:
  TElASN1ConstrainedTag() : TElASN1CustomTag(true, SB_ASN1_SEQUENCE) {}
  std::vector<std::unique_ptr<TElASN1CustomTag>> FFields;
  friend struct ASN1Reader;
};

// The DER header (identifier and definite length) of an element.
ByteArray ASN1Header(uint8_t TagId, size_t ContentLength);

// Algorithm identifier: Tag must be a constructed SEQUENCE of one or two
// fields whose first is a primitive OBJECT IDENTIFIER with well-formed
// content. AlgOID := its content octets; AlgParams := the complete encoding of
// the second field, or empty. False for any other shape (outputs unchanged).
bool ReadAlgorithmIdentifier(const TElASN1CustomTag* Tag, ByteArray& AlgOID, ByteArray& AlgParams);
// The same for a buffer that holds exactly one such SEQUENCE.
bool ReadAlgorithmIdentifier(const ByteArray& Buffer, ByteArray& AlgOID, ByteArray& AlgParams);

// Fills Tag (cleared, TagId set to SEQUENCE) with SEQUENCE {OBJECT IDENTIFIER
// AlgOID, parameters}: AlgParams inserted as they are (a complete encoding)
// when not empty, else NULL when WriteNullIfParamsAreEmpty, else nothing.
void WriteAlgorithmIdentifier(const ByteArray& AlgOID, const ByteArray& AlgParams,
                              TElASN1ConstrainedTag* Tag, bool WriteNullIfParamsAreEmpty);
ByteArray WriteAlgorithmIdentifier(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   bool WriteNullIfParamsAreEmpty);

// Value of a primitive INTEGER tag of 1 to 4 content bytes, read big-endian as
// two's complement. False (Value unchanged) for any other tag or length.
bool ReadASN1Integer(const TElASN1CustomTag* Tag, int32_t& Value);
// Makes Tag an INTEGER holding Value in the shortest two's-complement form.
void WriteASN1Integer(TElASN1SimpleTag* Tag, int32_t Value);
// The complete DER encoding of an INTEGER holding Value.
ByteArray WriteASN1Integer(int32_t Value);

// RC2-CBC-Parameter ::= SEQUENCE { version INTEGER OPTIONAL, iv OCTET STRING
// (8 bytes) }. Version 160, 120, 58 give 40, 64, 128 effective bits; a version
// of 256 or more gives that count; no version gives 32. Any other version or
// shape, or trailing bytes, gives False with the outputs unchanged.
bool ReadRC2Parameters(const ByteArray& Params, int32_t& KeyBits, ByteArray& IV);
// The encoding of the parameters for KeyBits effective bits: version 160, 120,
// 58 for 40, 64, 128 bits, the count itself for any other, and no version for
// 32 bits.
ByteArray WriteRC2Parameters(int32_t KeyBits, const ByteArray& IV);
