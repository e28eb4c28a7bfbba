/*
 * Every crypto call fails through NotAvailable, which stores the not-implemented code in a
 * per-thread slot that GetLastError then returns.
 */
#include "platform/pack/SBWinCrypt.h"

namespace {

thread_local uint32_t LastError = 0;

bool NotAvailable() {
  LastError = SB_ERROR_CALL_NOT_IMPLEMENTED;
  return false;
}

}  // namespace

bool CryptDecrypt(HCRYPTKEY, HCRYPTHASH, bool, uint32_t, uint8_t*, uint32_t&) {
  return NotAvailable();
}

bool CryptDestroyKey(HCRYPTKEY) {
  return NotAvailable();
}

bool CryptReleaseContext(HCRYPTPROV, uint32_t) {
  return NotAvailable();
}

uint32_t GetLastError() {
  return LastError;
}
