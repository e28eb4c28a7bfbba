// Run-time library stand-in: the root exception class and text conversions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/SecureMemory.h"

// Root of every error the system raises. The folder run catches this class
// (and everything derived from it) per file.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  ~Exception() override = default;

  // The message as UTF-8 text.
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Value) { FMessage = std::move(Value); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Raised by the strict UTF-8 decoder when the bytes are not well-formed UTF-8.
class EEncodingError : public Exception {
 public:
  using Exception::Exception;
};

// Message used when bytes cannot be decoded as UTF-8.
inline constexpr const char* SNoMappingForUnicodeCharacter =
    "No mapping for the Unicode character exists in the target multi-byte code page";

// UTF-16 text (the platform's string type) to UTF-8 bytes. A lone surrogate is
// written as its own three-byte sequence, so no character is ever dropped.
std::string UTF16ToUTF8(const std::u16string& Text);
// The same as bytes, straight into an array that is wiped when it is given
// back (the form for a password).
ByteArray UTF16ToUTF8Bytes(const std::u16string& Text);

// Strict UTF-8 to UTF-16: overlong forms, encoded surrogates, code points above
// U+10FFFF, stray continuation bytes and truncated sequences raise EEncodingError
// with SNoMappingForUnicodeCharacter. Zero bytes are kept as U+0000.
std::u16string UTF8ToUTF16(const std::string& Bytes);
std::u16string UTF8ToUTF16(const uint8_t* Data, size_t Count);

// ASCII/UTF-8 literal convenience for UTF-16 text.
std::u16string U16(const std::string& Utf8);

// A byte string as UTF-8 text, read leniently: valid UTF-8 passes unchanged,
// every byte that is not part of a valid sequence becomes U+FFFD. Nothing is
// escaped: the form for bytes that are text (a name stored as bytes), not
// for a path in a message.
std::string BytesToValidUTF8(const std::string& Bytes);

// A path or file name as it is shown to the user, in a message or a label.
// Valid UTF-8 passes as it is, with two kinds of escape in angle brackets
// (rather than after a backslash, so that backslashes, which names may hold,
// show as they are):
// - every byte that is not part of a well-formed UTF-8 sequence (a stray or
//   invalid byte, a cut-off sequence, an overlong form, an encoded surrogate)
//   is shown one byte at a time as "<0xXX>" (two upper-case hex digits), so
//   names that differ in such bytes never show alike, nor like a name that
//   holds U+FFFD itself;
// - every character that could move or reverse the text around it, or start
//   a line of its own, is shown as "<U+XXXX>" (its code point, four upper-case
//   hex digits): the C0 controls, DEL, the C1 controls (U+0085 among them),
//   the bidirectional marks, embeddings, overrides and isolates (U+061C,
//   U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and the line and paragraph
//   separators (U+2028, U+2029). So a name such as "report<U+202E>fdp.exe"
//   reads as it is, and the program's own words around it keep their order
//   and their line.
// Neither escape can be forged: a "<" that starts the text "<U+" or "<0x" in
// the name is itself shown as "<U+003C>", so every "<U+" and "<0x" in the
// shown text is an escape, and the name can be read back from it. Every
// other character shows as it is.
std::string BytesToDisplayText(const std::string& Bytes);

// printf-style formatting into a std::string.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
