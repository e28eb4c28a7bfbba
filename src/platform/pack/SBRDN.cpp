/*
 * Keeps the entries in a vector in insertion order: Add appends, IndexOf scans from the front, and
 * Remove and every indexed accessor go through At, which checks the index first.
 */
#include "platform/pack/SBRDN.h"

#include "platform/rtl/Classes.h"

int32_t TElRelativeDistinguishedName::Add(const ByteArray& OID, const ByteArray& Value,
                                          uint8_t Tag) {
  FEntries.push_back(TEntry{OID, Value, Tag});
  return Count() - 1;
}

int32_t TElRelativeDistinguishedName::IndexOf(const ByteArray& OID) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].OID == OID) return static_cast<int32_t>(i);
  return -1;
}

void TElRelativeDistinguishedName::Remove(int32_t Index) {
  // Called only for its bounds check, so an index outside the list raises EListError before erase
  // can touch the vector.
  At(Index);
  FEntries.erase(FEntries.begin() + Index);
}

const TElRelativeDistinguishedName::TEntry& TElRelativeDistinguishedName::At(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", static_cast<int>(Index)));
  return FEntries[static_cast<size_t>(Index)];
}

TElRelativeDistinguishedName::TEntry& TElRelativeDistinguishedName::At(int32_t Index) {
  // Reuses the const overload's check and returns the same element as a writable reference.
  return const_cast<TEntry&>(static_cast<const TElRelativeDistinguishedName*>(this)->At(Index));
}
