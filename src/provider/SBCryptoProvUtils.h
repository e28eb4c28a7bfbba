// Provider property values and their codecs, parameter-list readers, block
// cipher parameter parsing and the provider operation codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pack/SBRDN.h"
#include "platform/pack/SBTypes.h"

// Provider operation codes (the codes 0, 3, 5, 8, 10 and 12 have no name).
inline constexpr int32_t opEncrypt = 1;
inline constexpr int32_t opDecrypt = 2;
inline constexpr int32_t opSign = 4;
inline constexpr int32_t opVerify = 6;
inline constexpr int32_t opHash = 7;
inline constexpr int32_t opDecryptKey = 9;
inline constexpr int32_t opCreateKey = 11;

// Value codecs. A value of the wrong length (or, for a flag, a byte other than
// 0 and 1) decodes to the caller's default; none of them raises.
int32_t PropValueToInt32(const ByteArray& Value, int32_t Default);
ByteArray Int32ToPropValue(int32_t Value);
int64_t PropValueToInt64(const ByteArray& Value, int32_t Default);
ByteArray Int64ToPropValue(int64_t Value);
// 16 hexadecimal digits, most significant byte first. Any other length, or a
// character that is not a hexadecimal digit, gives Default.
int64_t HexPropValueToInt64(const std::u16string& Value, int64_t Default);
std::u16string Int64ToHexPropValue(int64_t Value);
bool PropValueToBoolean(const ByteArray& Value, bool Default);
ByteArray BooleanToPropValue(bool Value);
// Byte k from the end goes to bit 8 * (k mod 8), so longer arrays wrap.
uint64_t PropValueToHandle(const ByteArray& Value);
// Always 8 big-endian bytes; 0 and negative values give 8 zero bytes.
ByteArray HandleToPropValue(int64_t Value);

// Readers of a parameter list (Params may be null): the first entry whose
// identifier equals PropID, else Default.
bool GetParamBoolean(const TElRelativeDistinguishedName* Params, const ByteArray& PropID,
                     bool Default);
ByteArray GetParamValue(const TElRelativeDistinguishedName* Params, const ByteArray& PropID,
                        const ByteArray& Default);

// Reads the DER parameters of a block cipher (IV, RC2 effective key bits).
// Malformed parameters give False; KeyBits is set to 0 first.
bool ParseSymmetricAlgorithmParams(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   int32_t& KeyBits, ByteArray& IV);

// Operation classification; codes outside 0 .. 15 (negative ones included)
// are in none of the sets.
bool OperationNeedsKey(int32_t Operation);
bool OperationNeedsSecretKey(int32_t Operation);
bool IsAlgorithmIndependentOperation(int32_t Operation);
