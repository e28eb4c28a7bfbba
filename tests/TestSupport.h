// Small helpers shared by the test binaries: the byte helpers of TestBytes.h,
// the message of an expected error, and OpenSSL's providers loaded for the
// length of a test run.
#pragma once

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <string>
#include <utility>

#include "TestBytes.h"

namespace testsupport {

// Runs Body once on a core's portable path and once on its accelerated path
// (when the processor has it), chosen through Use(bool), which answers the
// path in force; the automatic choice is restored afterwards.
template <class TUse, class TBody>
void OnEveryPath(TUse Use, const char* Portable, const char* Accelerated, TBody Body) {
  for (const bool On : {false, true}) {
    if (Use(On) != On) continue;  // not available here
    SCOPED_TRACE(On ? Accelerated : Portable);
    Body();
  }
  Use(true);
}

// The message of the TError that Call raises, whose code must be 0;
// "(no error)" when it raises none.
template <class TError, class F>
std::string ErrorMessageOf(F&& Call) {
  try {
    std::forward<F>(Call)();
  } catch (const TError& E) {
    EXPECT_EQ(E.ErrorCode(), 0);
    return E.Message();
  }
  return "(no error)";
}

// OpenSSL's legacy algorithms (Whirlpool, RC2, RC4, Blowfish, CAST5, SEED,
// DES) next to the default ones. Loading one provider by hand ends the
// automatic loading of the default one, so both are loaded; both are unloaded
// after the run so that leak checks stay quiet.
class TOpenSSLProviders : public testing::Environment {
 public:
  void SetUp() override {
    FLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    FDefault = OSSL_PROVIDER_load(nullptr, "default");
  }
  void TearDown() override {
    if (FLegacy) OSSL_PROVIDER_unload(FLegacy);
    if (FDefault) OSSL_PROVIDER_unload(FDefault);
    FLegacy = FDefault = nullptr;
  }
  bool HasLegacy() const { return FLegacy != nullptr; }

 private:
  OSSL_PROVIDER* FLegacy = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
};

// The providers' environment, registered with the test run on the first call
// only, so that any number of files in one binary may ask for it.
inline TOpenSSLProviders& OpenSSLProviders() {
  static TOpenSSLProviders* const Providers =
      static_cast<TOpenSSLProviders*>(testing::AddGlobalTestEnvironment(new TOpenSSLProviders));
  return *Providers;
}

}  // namespace testsupport
