// Component-pack stand-in: the relative distinguished name, used as an ordered
// list of (identifier, value, tag) entries.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pack/SBTypes.h"

class TElRelativeDistinguishedName {
 public:
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }

  // Appends an entry (copies of both arrays) and returns its index.
  int32_t Add(const ByteArray& OID, const ByteArray& Value, uint8_t Tag = 0);
  // Index of the first entry whose OID bytes equal OID (by content), else -1.
  int32_t IndexOf(const ByteArray& OID) const;
  void Remove(int32_t Index);
  void Clear() { FEntries.clear(); }

  // Entry access; an index outside the list raises EListError.
  const ByteArray& OIDs(int32_t Index) const { return At(Index).OID; }
  const ByteArray& Values(int32_t Index) const { return At(Index).Value; }
  uint8_t Tags(int32_t Index) const { return At(Index).Tag; }
  void SetOIDs(int32_t Index, const ByteArray& Value) { At(Index).OID = Value; }
  void SetValues(int32_t Index, const ByteArray& Value) { At(Index).Value = Value; }
  void SetTags(int32_t Index, uint8_t Value) { At(Index).Tag = Value; }

 private:
  struct TEntry {
    ByteArray OID;
    ByteArray Value;
    uint8_t Tag = 0;
  };
  const TEntry& At(int32_t Index) const;
  TEntry& At(int32_t Index);

  std::vector<TEntry> FEntries;
};
