#include "platform/pack/SBKDF.h"

#include <cryptopp/scrypt.h>

#include <array>
#include <vector>

#include "platform/pack/SBUtils.h"

// --- scrypt -----------------------------------------------------------------

ByteArray ScryptDeriveKey(const std::u16string& Password, const ByteArray& Salt, int64_t N,
                          int64_t r, int64_t p, int32_t Length) {
  return ScryptDeriveKey(TextToUTF8Bytes(Password), Salt, N, r, p, Length);
}

ByteArray ScryptDeriveKey(const ByteArray& Password, const ByteArray& Salt, int64_t N, int64_t r,
                          int64_t p, int32_t Length) {
  if (N < 2 || (N & (N - 1)) != 0)
    throw EElScryptError("Invalid scrypt cost parameter: it must be a power of 2 above 1");
  if (r < 1 || p < 1 || r >= (int64_t(1) << 30) || p >= (int64_t(1) << 30) ||
      r * p >= (int64_t(1) << 30))
    throw EElScryptError("Invalid scrypt block size or parallelism");
  if (Length < 0) throw EElScryptError("Invalid scrypt output length");
  // RFC 7914: N must be below 2^(128 * r / 8); the memory bound below is stricter
  // for every r that can pass it.
  const uint64_t Block = 128 * static_cast<uint64_t>(r);
  if (static_cast<uint64_t>(N) > SB_SCRYPT_MAX_MEMORY / Block ||
      static_cast<uint64_t>(p) > SB_SCRYPT_MAX_MEMORY / Block)
    throw EElScryptError("scrypt parameters need too much memory");
  if (Length == 0) return {};
  ByteArray Out(static_cast<size_t>(Length));
  try {
    CryptoPP::Scrypt KDF;
    KDF.DeriveKey(Out.data(), Out.size(), Password.data(), Password.size(), Salt.data(),
                  Salt.size(), static_cast<CryptoPP::word64>(N), static_cast<CryptoPP::word64>(r),
                  static_cast<CryptoPP::word64>(p));
  } catch (const CryptoPP::Exception& E) {
    throw EElScryptError(std::string("scrypt failed: ") + E.what());
  }
  return Out;
}

// --- bcrypt -----------------------------------------------------------------

namespace {

constexpr int kBlowfishWords = 18 + 4 * 256;  // P-array, then the four S-boxes

// Blowfish starts from the fractional part of pi in hexadecimal: the first 18
// 32-bit words fill the P-array, the next 1024 the S-boxes. They are computed
// once, with Machin's formula pi = 16 atan(1/5) - 4 atan(1/239) in fixed point
// (one integer word, then the fraction in 32-bit words, most significant
// first) with guard words that absorb the truncation of the series.
std::array<uint32_t, kBlowfishWords> ComputePiWords() {
  constexpr size_t kGuard = 4;
  constexpr size_t kLen = 1 + kBlowfishWords + kGuard;
  using Fixed = std::vector<uint32_t>;

  auto DivSmall = [](Fixed& X, uint32_t D) {
    uint64_t Rem = 0;
    for (auto& W : X) {
      const uint64_t V = (Rem << 32) | W;
      W = static_cast<uint32_t>(V / D);
      Rem = V % D;
    }
  };
  auto IsZero = [](const Fixed& X) {
    for (uint32_t W : X)
      if (W) return false;
    return true;
  };
  auto AddTo = [](Fixed& Acc, const Fixed& X) {
    uint64_t Carry = 0;
    for (size_t I = Acc.size(); I-- > 0;) {
      const uint64_t V = uint64_t(Acc[I]) + X[I] + Carry;
      Acc[I] = static_cast<uint32_t>(V);
      Carry = V >> 32;
    }
  };
  auto SubFrom = [](Fixed& Acc, const Fixed& X) {
    uint64_t Borrow = 0;
    for (size_t I = Acc.size(); I-- > 0;) {
      const uint64_t Sub = uint64_t(X[I]) + Borrow;
      Borrow = Acc[I] < Sub ? 1 : 0;
      Acc[I] = static_cast<uint32_t>(uint64_t(Acc[I]) - Sub);
    }
  };
  auto MulSmall = [](Fixed& X, uint32_t M) {
    uint64_t Carry = 0;
    for (size_t I = X.size(); I-- > 0;) {
      const uint64_t V = uint64_t(X[I]) * M + Carry;
      X[I] = static_cast<uint32_t>(V);
      Carry = V >> 32;
    }
  };
  // atan(1/X) = sum over k of (-1)^k / ((2k + 1) X^(2k + 1))
  auto ArcTanInv = [&](uint32_t X) {
    Fixed Power(kLen, 0), Sum(kLen, 0), Term(kLen, 0);
    Power[0] = 1;
    DivSmall(Power, X);
    Sum = Power;
    for (uint32_t K = 1; !IsZero(Power); ++K) {
      DivSmall(Power, X * X);
      Term = Power;
      DivSmall(Term, 2 * K + 1);
      if (K & 1)
        SubFrom(Sum, Term);
      else
        AddTo(Sum, Term);
    }
    return Sum;
  };
  Fixed Pi = ArcTanInv(5);
  MulSmall(Pi, 16);
  Fixed B = ArcTanInv(239);
  MulSmall(B, 4);
  SubFrom(Pi, B);
  std::array<uint32_t, kBlowfishWords> Out{};
  for (int I = 0; I < kBlowfishWords; ++I) Out[I] = Pi[1 + I];
  return Out;
}

const std::array<uint32_t, kBlowfishWords>& BlowfishInitialWords() {
  static const std::array<uint32_t, kBlowfishWords> Words = ComputePiWords();
  return Words;
}

struct Blowfish {
  uint32_t P[18];
  uint32_t S[4][256];

  // The boxes are keyed by the password.
  ~Blowfish() { WipeMemory(this, sizeof *this); }

  Blowfish() {
    const auto& W = BlowfishInitialWords();
    for (int I = 0; I < 18; ++I) P[I] = W[I];
    for (int B = 0; B < 4; ++B)
      for (int I = 0; I < 256; ++I) S[B][I] = W[18 + 256 * B + I];
  }

  uint32_t F(uint32_t X) const {
    return ((S[0][X >> 24] + S[1][(X >> 16) & 0xFF]) ^ S[2][(X >> 8) & 0xFF]) + S[3][X & 0xFF];
  }

  void Encipher(uint32_t& L, uint32_t& R) const {
    uint32_t Xl = L, Xr = R;
    Xl ^= P[0];
    for (int I = 1; I <= 16; I += 2) {
      Xr ^= F(Xl) ^ P[I];
      Xl ^= F(Xr) ^ P[I + 1];
    }
    Xr ^= P[17];
    L = Xr;
    R = Xl;
  }

  // The next 4 bytes of Data, big-endian, cycling over Data.
  static uint32_t StreamWord(const uint8_t* Data, size_t Size, size_t& Pos) {
    uint32_t W = 0;
    for (int I = 0; I < 4; ++I) {
      W = (W << 8) | Data[Pos];
      Pos = (Pos + 1) % Size;
    }
    return W;
  }

  // Mixes Key into the P-array, then replaces P and the S-boxes by successive
  // encryptions of a running block, which is first xored with the next 8 bytes
  // of Data when Data is given (the salted expansion).
  void Expand(const uint8_t* Data, size_t DataSize, const uint8_t* Key, size_t KeySize) {
    size_t J = 0;
    for (auto& Word : P) Word ^= StreamWord(Key, KeySize, J);
    J = 0;
    uint32_t L = 0, R = 0;
    auto Next = [&](uint32_t& A, uint32_t& B) {
      if (DataSize) {
        L ^= StreamWord(Data, DataSize, J);
        R ^= StreamWord(Data, DataSize, J);
      }
      Encipher(L, R);
      A = L;
      B = R;
    };
    for (int I = 0; I < 18; I += 2) Next(P[I], P[I + 1]);
    for (auto& Box : S)
      for (int I = 0; I < 256; I += 2) Next(Box[I], Box[I + 1]);
  }
};

}  // namespace

ByteArray TElBCrypt::EncryptRaw(int32_t Rounds, const ByteArray& Password, const ByteArray& Salt) {
  if (Rounds < 4 || Rounds > 31)
    throw EElBCryptException("Invalid bcrypt cost: it must be 4 to 31");
  if (Salt.size() != 16) throw EElBCryptException("Invalid bcrypt salt: it must be 16 bytes long");
  if (Password.size() > 72)
    throw EElBCryptException("Invalid bcrypt password: it must be at most 72 bytes long");

  ByteArray Key = Password;
  Key.push_back(0);
  if (Key.size() > 72) Key.resize(72);

  Blowfish State;
  State.Expand(Salt.data(), Salt.size(), Key.data(), Key.size());
  const uint64_t Count = uint64_t(1) << Rounds;
  for (uint64_t I = 0; I < Count; ++I) {
    State.Expand(nullptr, 0, Key.data(), Key.size());
    State.Expand(nullptr, 0, Salt.data(), Salt.size());
  }

  static const char kMagic[] = "OrpheanBeholderScryDoubt";
  uint32_t Words[6];
  size_t J = 0;
  for (auto& W : Words) W = Blowfish::StreamWord(reinterpret_cast<const uint8_t*>(kMagic), 24, J);
  for (int K = 0; K < 64; ++K)
    for (int I = 0; I < 6; I += 2) State.Encipher(Words[I], Words[I + 1]);

  ByteArray Out;
  Out.reserve(24);
  for (uint32_t W : Words) {
    const ByteArray B = UInt32ToBytesBE(W);
    Out.insert(Out.end(), B.begin(), B.end());
  }
  return Out;
}
