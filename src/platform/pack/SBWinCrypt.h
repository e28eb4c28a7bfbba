// Platform stand-in: the few CryptoAPI calls the symmetric front end and its
// key material make. This platform has no CryptoAPI, so no handle is ever
// made: every call fails and sets the last error to
// SB_ERROR_CALL_NOT_IMPLEMENTED, which GetLastError then reports.
#pragma once

#include <cstdint>

using HCRYPTKEY = uint64_t;
using HCRYPTPROV = uint64_t;
using HCRYPTHASH = uint64_t;

// The error the calls report: the function is not available here.
inline constexpr uint32_t SB_ERROR_CALL_NOT_IMPLEMENTED = 120;

// Decrypts DataLen bytes of Data in place and sets DataLen to the bytes it
// left; false on failure (here: always, Data and DataLen untouched).
bool CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, bool Final, uint32_t Flags, uint8_t* Data,
                  uint32_t& DataLen);
bool CryptDestroyKey(HCRYPTKEY Key);
bool CryptReleaseContext(HCRYPTPROV Prov, uint32_t Flags);

// The calling thread's last error code.
uint32_t GetLastError();
