// AES block cipher (FIPS-197) for 128-, 192- and 256-bit keys: key expansion,
// decryption schedule, and encryption and decryption of one block or of many,
// table-driven or on the processor's AES instructions.
//
// Word convention: blocks and keys are handled as 32-bit words read
// little-endian from their bytes (word i = bytes 4i..4i+3, byte 4i lowest).
// A block word is one column of the state; row r is byte r of the word.
//
// The routines keep no state, allocate nothing and never raise. The caller
// guarantees the lengths: a key pointer addresses at least 16, 24 or 32
// readable bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One 16-byte block.
using TAESBuffer = std::array<uint8_t, 16>;

// Key schedules. The 192- and 256-bit arrays are longer than the ciphers read
// (52 and 60 words); the expansion fills every word.
using TAESExpandedKey128 = std::array<uint32_t, 44>;
using TAESExpandedKey192 = std::array<uint32_t, 54>;
using TAESExpandedKey256 = std::array<uint32_t, 64>;

// Encryption schedules from a 16-, 24- or 32-byte key.
void ExpandAESKey128(const uint8_t* Key, TAESExpandedKey128& ExpandedKey);
void ExpandAESKey192(const uint8_t* Key, TAESExpandedKey192& ExpandedKey);
void ExpandAESKey256(const uint8_t* Key, TAESExpandedKey256& ExpandedKey);

// Turn an encryption schedule, in place, into the decryption schedule of the
// equivalent inverse cipher. Invert a freshly expanded schedule exactly once.
void InvertAESSchedule128(TAESExpandedKey128& ExpandedKey);
void InvertAESSchedule192(TAESExpandedKey192& ExpandedKey);
void InvertAESSchedule256(TAESExpandedKey256& ExpandedKey);

// Encrypt the block held in the four column words B0..B3, in place, with an
// encryption schedule of the matching size.
void CipherAESBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                       const TAESExpandedKey128& ExpandedKey);
void CipherAESBlock192(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                       const TAESExpandedKey192& ExpandedKey);
void CipherAESBlock256(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                       const TAESExpandedKey256& ExpandedKey);

// Decrypt the block held in B0..B3, in place, with a decryption schedule
// (expanded, then inverted) of the matching size.
void InvCipherAESBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                          const TAESExpandedKey128& ExpandedKey);
void InvCipherAESBlock192(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                          const TAESExpandedKey192& ExpandedKey);
void InvCipherAESBlock256(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                          const TAESExpandedKey256& ExpandedKey);

// Encrypt (Cipher...) or decrypt (InvCipher...) Count consecutive 16-byte
// blocks from In to Out, each block read and written as four little-endian
// words like SplitAESBlock/JoinAESBlock. In and Out may be the same buffer
// but must not otherwise overlap.
void CipherAESBlocks128(const uint8_t* In, uint8_t* Out, std::size_t Count,
                        const TAESExpandedKey128& ExpandedKey);
void CipherAESBlocks192(const uint8_t* In, uint8_t* Out, std::size_t Count,
                        const TAESExpandedKey192& ExpandedKey);
void CipherAESBlocks256(const uint8_t* In, uint8_t* Out, std::size_t Count,
                        const TAESExpandedKey256& ExpandedKey);
void InvCipherAESBlocks128(const uint8_t* In, uint8_t* Out, std::size_t Count,
                           const TAESExpandedKey128& ExpandedKey);
void InvCipherAESBlocks192(const uint8_t* In, uint8_t* Out, std::size_t Count,
                           const TAESExpandedKey192& ExpandedKey);
void InvCipherAESBlocks256(const uint8_t* In, uint8_t* Out, std::size_t Count,
                           const TAESExpandedKey256& ExpandedKey);

// Counter mode over Count whole blocks: Out := In xor the encryption of the
// counter block, the counter plus one, and so on. Counter addresses the 16
// bytes of the first counter block, a 128-bit number read big-endian (or
// little-endian when LittleEndian) that wraps to zero after all ones; it is
// left on the block after the last one used. In and Out may be the same
// buffer but must not otherwise overlap.
void CipherAESCounterBlocks128(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                               bool LittleEndian, const TAESExpandedKey128& ExpandedKey);
void CipherAESCounterBlocks192(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                               bool LittleEndian, const TAESExpandedKey192& ExpandedKey);
void CipherAESCounterBlocks256(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                               bool LittleEndian, const TAESExpandedKey256& ExpandedKey);

// Every routine above runs on the processor's AES instructions when it has
// them, otherwise on the tables; both give the same schedules and the same
// blocks, so a schedule made on one path serves the other. The choice is made
// once at start-up; tests and benchmarks switch it to compare the two.
// UseAESInstructions returns whether the instructions are in use after the
// call; it must not be called while another thread enciphers.
bool AESInstructionsAvailable();
bool UseAESInstructions(bool Enable);

// Word i := bytes 4i..4i+3 of the buffer, little-endian.
void SplitAESBlock(const TAESBuffer& Buffer, uint32_t& B0, uint32_t& B1, uint32_t& B2,
                   uint32_t& B3);
// Bytes 4i..4i+3 of the buffer := word i, little-endian.
void JoinAESBlock(uint32_t B0, uint32_t B1, uint32_t B2, uint32_t B3, TAESBuffer& Buffer);

// Encrypt one 16-byte buffer with a 128-bit encryption schedule. Input and
// Output may be the same buffer.
void CipherAESBuffer128(const TAESBuffer& Input, const TAESExpandedKey128& ExpandedKey,
                        TAESBuffer& Output);
