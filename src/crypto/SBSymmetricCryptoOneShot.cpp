// The symmetric cipher front end's one-shot operations: whole buffers and
// streams in one call, the class-level Encrypt / Decrypt with a key and an IV,
// and the AEAD operations. They are built from the front end's own
// initialisation, update and finalisation steps.
#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/SBSymmetricCrypto.h"
#include "crypto/SBSymmetricCryptoFactory.h"
#include "provider/SBCryptoProvUtils.h"

using SBSymmetricCrypto::EElSymmetricCryptoError;

namespace {

// Chunk of the buffer Encrypt and of each AEAD phase.
constexpr int32_t OneShotChunkSize = 65536;
// Size of each of the two buffers of the stream operations.
constexpr int32_t StreamBufferSize = 16384;

[[noreturn]] void Fail(const char* Message) {
  throw EElSymmetricCryptoError(Message);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

bool TElSymmetricCrypto::NotifyProgress(int64_t Total, int64_t Current) {
  bool Cancel = false;
  if (FOnProgress) FOnProgress(this, Total, Current, Cancel);
  return !Cancel;
}

bool TElSymmetricCrypto::IsAEADMode() const {
  return FMode == TSBSymmetricCryptoMode::cmGCM || FMode == TSBSymmetricCryptoMode::cmCCM ||
         FMode == TSBSymmetricCryptoMode::cmAEADChaCha20Poly1305;
}

int32_t TElSymmetricCrypto::CalcOutputSize(int32_t Size, bool Final) {
  if (Size < 0) Fail(SInvalidInputSizeFront);
  // An authenticated mode adds its tag on encryption and pads nothing; the
  // padding rule below would leave the tag without room.
  if (IsAEADMode()) {
    if (!Final) return Size;
    const int64_t Result = static_cast<int64_t>(Size) + std::max<int32_t>(FTagSize, 0);
    if (Result > INT32_MAX) Fail(SInvalidInputSizeFront);
    return static_cast<int32_t>(Result);
  }
  if (IsStreamCipher() || FMode == TSBSymmetricCryptoMode::cmCTR ||
      FMode == TSBSymmetricCryptoMode::cmCFB8)
    return Size;
  if (!Final) return Size;
  if (Padding() == TSBSymmetricCipherPadding::cpNone) return Size;
  int32_t Block = 0;
  if (FContext != nullptr) {
    Block = FContext->BlockSize();
  } else {
    // The algorithm's block size in the default mode, not the object's.
    TElCustomCryptoProvider* Prov = ResolveCryptoProvider();
    if (Prov == nullptr) Fail(SNoCryptoProvider);
    Block = PropValueToInt32(
        FAlgOID.empty()
            ? Prov->GetAlgorithmProperty(FAlgID, pmDefault, PropIDBlockSize)
            : Prov->GetAlgorithmProperty(FAlgOID, ByteArray(), pmDefault, PropIDBlockSize),
        0);
  }
  if (Block <= 0) Fail(SUnknownBlockSize);
  const int64_t Result = static_cast<int64_t>(Size) + Block - Size % Block;
  if (Result > INT32_MAX) Fail(SInvalidInputSizeFront);
  return static_cast<int32_t>(Result);
}

void TElSymmetricCrypto::UpdateInto(bool Encrypt, const void* In, int32_t InSize, uint8_t* Out,
                                    int32_t& Room) {
  if (Room > 0 && Out != nullptr) {
    if (Encrypt)
      EncryptUpdate(In, InSize, Out, Room);
    else
      DecryptUpdate(In, InSize, Out, Room);
    return;
  }
  // No room left: a room of 0 would only ask for a size and consume nothing.
  uint8_t Scratch[16];
  int32_t ScratchRoom = sizeof(Scratch);
  if (Encrypt)
    EncryptUpdate(In, InSize, Scratch, ScratchRoom);
  else
    DecryptUpdate(In, InSize, Scratch, ScratchRoom);
  if (ScratchRoom > 0) Fail(SOutputBufferTooSmall);
  Room = 0;
}

void TElSymmetricCrypto::FinalizeInto(bool Encrypt, uint8_t* Out, int32_t& Room) {
  if (Room > 0 && Out != nullptr) {
    if (Encrypt)
      FinalizeEncryption(Out, Room);
    else
      FinalizeDecryption(Out, Room);
    return;
  }
  uint8_t Scratch[16];
  int32_t ScratchRoom = sizeof(Scratch);
  if (Encrypt)
    FinalizeEncryption(Scratch, ScratchRoom);
  else
    FinalizeDecryption(Scratch, ScratchRoom);
  if (ScratchRoom > 0) Fail(SOutputBufferTooSmall);
  Room = ScratchRoom;  // 0, or -1 for a failed authentication check
}

uint8_t* TElSymmetricCrypto::UpdateChunks(bool Encrypt, const uint8_t* In, int32_t InSize,
                                          uint8_t* Out, int32_t& Free, int64_t ProgressTotal,
                                          int64_t ProgressBase) {
  int32_t Consumed = 0;
  while (Consumed < InSize) {
    const int32_t Chunk = std::min(OneShotChunkSize, InSize - Consumed);
    int32_t Cap = Free;
    UpdateInto(Encrypt, In + Consumed, Chunk, Out, Cap);
    Out += Cap;
    Free -= Cap;
    Consumed += Chunk;
    if (!NotifyProgress(ProgressTotal, ProgressBase + Consumed)) Fail(SOperationInterrupted);
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Buffers

void TElSymmetricCrypto::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                 int32_t& OutSize) {
  const int32_t Estimate = CalcOutputSize(InSize, true);
  if (OutSize == 0 || OutBuffer == nullptr) {
    OutSize = Estimate;
    return;
  }
  if (OutSize < Estimate) Fail(SOutputBufferTooSmall);

  InitializeEncryption();
  uint8_t* const Start = static_cast<uint8_t*>(OutBuffer);
  int32_t Free = OutSize;
  uint8_t* const Out =
      UpdateChunks(true, static_cast<const uint8_t*>(InBuffer), InSize, Start, Free, InSize, 0);
  int32_t Cap = Free;
  FinalizeInto(true, Out, Cap);
  OutSize = static_cast<int32_t>(Out - Start) + Cap;
}

void TElSymmetricCrypto::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                 int32_t& OutSize) {
  const int32_t Estimate = CalcOutputSize(InSize, false);
  // In an authenticated mode a call that brings a buffer when no room is
  // needed is the decryption itself, which checks the tag; taking it for a
  // size query would answer an empty message as authentic.
  const bool SizeQuery = OutBuffer == nullptr || (OutSize == 0 && (Estimate > 0 || !IsAEADMode()));
  if (SizeQuery) {
    OutSize = Estimate;
    return;
  }
  if (OutSize < Estimate) Fail(SOutputBufferTooSmall);

  InitializeDecryption();
  uint8_t* const Out = static_cast<uint8_t*>(OutBuffer);
  int32_t Cap = OutSize;
  UpdateInto(false, InBuffer, InSize, Out, Cap);
  int32_t Rest = OutSize - Cap;
  FinalizeInto(false, Out + Cap, Rest);
  if (Rest < 0) {
    // A failed authentication check: nothing of the message is handed out.
    if (Cap > 0) std::memset(Out, 0, static_cast<size_t>(Cap));
    OutSize = -1;
    return;
  }
  OutSize = Cap + Rest;
}

// ---------------------------------------------------------------------------
// Streams

void TElSymmetricCrypto::StreamOneShot(bool Encrypt, TStream& InStream, TStream& OutStream,
                                       int64_t Count) {
  ByteArray InBuf(StreamBufferSize), OutBuf(StreamBufferSize);
  if (Encrypt)
    InitializeEncryption();
  else
    InitializeDecryption();
  if (!NotifyProgress(Count, 0)) Fail(SOperationInterrupted);

  int64_t Done = 0;
  while (Count - Done > 0) {
    const int32_t Want = static_cast<int32_t>(std::min<int64_t>(StreamBufferSize, Count - Done));
    const int32_t Got = InStream.Read(InBuf.data(), Want);
    // A stream that delivers nothing (or fails) before the counted end would
    // be asked again forever.
    if (Got <= 0 || Got > Want) throw EReadError(SReadError);
    int32_t Cap = static_cast<int32_t>(OutBuf.size());
    UpdateInto(Encrypt, InBuf.data(), Got, OutBuf.data(), Cap);
    if (Cap > 0) OutStream.WriteBuffer(OutBuf.data(), Cap);
    Done += Got;
    if (!NotifyProgress(Count, Done)) Fail(SOperationInterrupted);
  }

  // An authenticated mode may hand out more than a buffer at the end (the
  // whole plaintext, on decryption): ask first.
  if (IsAEADMode()) {
    int32_t Need = 0;
    if (Encrypt)
      FinalizeEncryption(nullptr, Need);
    else
      FinalizeDecryption(nullptr, Need);
    if (Need > static_cast<int32_t>(OutBuf.size())) OutBuf.resize(static_cast<size_t>(Need));
  }
  int32_t Cap = static_cast<int32_t>(OutBuf.size());
  FinalizeInto(Encrypt, OutBuf.data(), Cap);
  if (Cap < 0) Fail(SAuthenticationFailed);
  if (Cap > 0) OutStream.WriteBuffer(OutBuf.data(), Cap);
  if (!NotifyProgress(Done, Done)) Fail(SOperationInterrupted);
}

void TElSymmetricCrypto::Encrypt(TStream& InStream, TStream& OutStream) {
  const int64_t Count = std::max<int64_t>(0, InStream.Size() - InStream.Position());
  StreamOneShot(true, InStream, OutStream, Count);
}

void TElSymmetricCrypto::Decrypt(TStream& InStream, TStream& OutStream, int64_t InCount) {
  const int64_t Rest = std::max<int64_t>(0, InStream.Size() - InStream.Position());
  const int64_t Count = InCount == 0 ? Rest : std::max<int64_t>(0, std::min(InCount, Rest));
  StreamOneShot(false, InStream, OutStream, Count);
}

// ---------------------------------------------------------------------------
// Class level

ByteArray TElSymmetricCrypto::ClassOneShot(bool Encrypt, int32_t AlgID, const ByteArray& Key,
                                           const ByteArray& IV, TSBSymmetricCryptoMode Mode,
                                           const void* Buffer, int32_t Size) {
  ByteArray Result;
  // Freed in reverse order: front end, key material, factory.
  std::unique_ptr<TElSymmetricCryptoFactory> Factory = TElSymmetricCryptoFactory::Create();
  std::unique_ptr<TElSymmetricKeyMaterial> KeyMaterial = TElSymmetricKeyMaterial::Create();
  std::unique_ptr<TElSymmetricCrypto> Crypto = Factory->CreateInstance(AlgID, Mode);
  if (!Crypto) Fail(SNoCryptoProvider);
  KeyMaterial->SetKey(Key);
  KeyMaterial->SetIV(IV);
  Crypto->SetKeyMaterial(KeyMaterial.get());

  int32_t OutSize = 0;
  if (Encrypt)
    Crypto->Encrypt(Buffer, Size, nullptr, OutSize);
  else
    Crypto->Decrypt(Buffer, Size, nullptr, OutSize);
  Result.resize(static_cast<size_t>(std::max<int32_t>(OutSize, 0)));
  if (Encrypt)
    Crypto->Encrypt(Buffer, Size, Result.data(), OutSize);
  else
    Crypto->Decrypt(Buffer, Size, Result.data(), OutSize);
  if (OutSize < 0) Fail(SAuthenticationFailed);
  Result.resize(static_cast<size_t>(OutSize));
  return Result;
}

ByteArray TElSymmetricCrypto::Encrypt(int32_t AlgID, const ByteArray& Key, const ByteArray& IV,
                                      TSBSymmetricCryptoMode Mode, const void* Buffer,
                                      int32_t Size) {
  return ClassOneShot(true, AlgID, Key, IV, Mode, Buffer, Size);
}

ByteArray TElSymmetricCrypto::Decrypt(int32_t AlgID, const ByteArray& Key, const ByteArray& IV,
                                      TSBSymmetricCryptoMode Mode, const void* Buffer,
                                      int32_t Size) {
  return ClassOneShot(false, AlgID, Key, IV, Mode, Buffer, Size);
}

// ---------------------------------------------------------------------------
// AEAD

void TElSymmetricCrypto::AEADOneShot(bool Encrypt, const void* AssociatedData, int32_t ADataSize,
                                     const void* InBuffer, int32_t InSize, void* OutBuffer,
                                     int32_t& OutSize) {
  const bool ModeOK = FMode == TSBSymmetricCryptoMode::cmGCM ||
                      FMode == TSBSymmetricCryptoMode::cmCCM ||
                      (!Encrypt && FMode == TSBSymmetricCryptoMode::cmAEADChaCha20Poly1305);
  if (!ModeOK) Fail(SInvalidCipherModeFront);
  if (ADataSize < 0 || InSize < 0) Fail(SInvalidInputSizeFront);
  // Decryption input is the ciphertext followed by its tag.
  if (!Encrypt && InSize < FTagSize) Fail(SInputShorterThanTag);
  const int64_t Estimate =
      Encrypt ? static_cast<int64_t>(InSize) + FTagSize : static_cast<int64_t>(InSize) - FTagSize;
  if (Estimate > INT32_MAX || Estimate < 0) Fail(SInvalidInputSizeFront);
  // A decryption without payload needs no room at all: a call that brings a
  // buffer is then the decryption itself and checks the tag, and only a null
  // buffer asks for the size. A room of 0 still asks when the answer cannot be
  // mistaken for an empty message.
  const bool SizeQuery = OutBuffer == nullptr || (OutSize == 0 && (Encrypt || Estimate > 0));
  if (SizeQuery) {
    OutSize = static_cast<int32_t>(Estimate);
    return;
  }
  if (OutSize < Estimate) Fail(SOutputBufferTooSmall);

  if (FMode == TSBSymmetricCryptoMode::cmCCM) {
    SetAssociatedDataSize(ADataSize);
    SetPayloadSize(static_cast<int32_t>(Encrypt ? InSize : InSize - FTagSize));
  }
  if (Encrypt)
    InitializeEncryption();
  else
    InitializeDecryption();

  const int64_t Total = static_cast<int64_t>(ADataSize) + InSize;
  // ChaCha20-Poly1305 takes its associated data as a context property, not
  // through updates (which would need room as stream input does): the switch
  // below is reached first, and the provider refuses it in that mode.
  const bool ChaCha = FMode == TSBSymmetricCryptoMode::cmAEADChaCha20Poly1305;
  if (ADataSize > 0 && !ChaCha) {
    // Associated data produces no output.
    uint8_t Scratch[1];
    const uint8_t* AD = static_cast<const uint8_t*>(AssociatedData);
    int32_t Consumed = 0;
    while (Consumed < ADataSize) {
      const int32_t Chunk = std::min(OneShotChunkSize, ADataSize - Consumed);
      int32_t Cap = 1;
      if (Encrypt)
        EncryptUpdate(AD + Consumed, Chunk, Scratch, Cap);
      else
        DecryptUpdate(AD + Consumed, Chunk, Scratch, Cap);
      Consumed += Chunk;
      if (!NotifyProgress(Total, Consumed)) Fail(SOperationInterrupted);
    }
  }
  SetAssociatedData(false);
  // A provider that took the switch would check a tag without the
  // associated data: never go on.
  if (ChaCha) Fail(SInvalidCipherModeFront);

  uint8_t* const Start = static_cast<uint8_t*>(OutBuffer);
  int32_t Free = OutSize;
  uint8_t* const Out = UpdateChunks(Encrypt, static_cast<const uint8_t*>(InBuffer), InSize, Start,
                                    Free, Total, ADataSize);
  int32_t Cap = Free;
  FinalizeInto(Encrypt, Out, Cap);
  if (Cap < 0) {
    // Failed tag check: whatever the updates wrote is withdrawn.
    if (Out > Start) std::memset(Start, 0, static_cast<size_t>(Out - Start));
    OutSize = -1;
    return;
  }
  OutSize = static_cast<int32_t>(Out - Start) + Cap;
}

void TElSymmetricCrypto::EncryptAEAD(const void* AssociatedData, int32_t ADataSize,
                                     const void* InBuffer, int32_t InSize, void* OutBuffer,
                                     int32_t& OutSize) {
  AEADOneShot(true, AssociatedData, ADataSize, InBuffer, InSize, OutBuffer, OutSize);
}

void TElSymmetricCrypto::DecryptAEAD(const void* AssociatedData, int32_t ADataSize,
                                     const void* InBuffer, int32_t InSize, void* OutBuffer,
                                     int32_t& OutSize) {
  AEADOneShot(false, AssociatedData, ADataSize, InBuffer, InSize, OutBuffer, OutSize);
}
