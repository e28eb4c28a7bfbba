#include "platform/rtl/SysUtils.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Appends the UTF-8 form of Text to Out (a std::string or a ByteArray), in
// room reserved beforehand, so that Out never moves while it grows.
template <class TOut>
void AppendUTF8(const std::u16string& Text, TOut& Out) {
  using TUnit = typename TOut::value_type;
  Out.reserve(Out.size() + Text.size() * 3);
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t C = Text[i];
    if (C >= 0xD800 && C <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
        Text[i + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    }
    if (C < 0x80) {
      Out.push_back(static_cast<TUnit>(C));
    } else if (C < 0x800) {
      Out.push_back(static_cast<TUnit>(0xC0 | (C >> 6)));
      Out.push_back(static_cast<TUnit>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
      Out.push_back(static_cast<TUnit>(0xE0 | (C >> 12)));
      Out.push_back(static_cast<TUnit>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<TUnit>(0x80 | (C & 0x3F)));
    } else {
      Out.push_back(static_cast<TUnit>(0xF0 | (C >> 18)));
      Out.push_back(static_cast<TUnit>(0x80 | ((C >> 12) & 0x3F)));
      Out.push_back(static_cast<TUnit>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<TUnit>(0x80 | (C & 0x3F)));
    }
  }
}

}  // namespace

std::string UTF16ToUTF8(const std::u16string& Text) {
  std::string Out;
  AppendUTF8(Text, Out);
  return Out;
}

ByteArray UTF16ToUTF8Bytes(const std::u16string& Text) {
  ByteArray Out;
  AppendUTF8(Text, Out);
  return Out;
}

namespace {

// Decodes the one well-formed UTF-8 character at Data[0..Count) into C and
// returns its length in bytes, or 0 when the bytes there are not a well-formed
// character (overlong, surrogate, above U+10FFFF, stray continuation byte or
// truncated sequence).
size_t DecodeUTF8Char(const uint8_t* Data, size_t Count, uint32_t& C) {
  const uint8_t B = Data[0];
  if (B < 0x80) {
    C = B;
    return 1;
  }
  size_t Len;
  uint32_t Min;
  if (B >= 0xC2 && B <= 0xDF) {
    Len = 2;
    C = B & 0x1F;
    Min = 0x80;
  } else if (B >= 0xE0 && B <= 0xEF) {
    Len = 3;
    C = B & 0x0F;
    Min = 0x800;
  } else if (B >= 0xF0 && B <= 0xF4) {
    Len = 4;
    C = B & 0x07;
    Min = 0x10000;
  } else {
    return 0;
  }
  if (Len > Count) return 0;
  for (size_t k = 1; k < Len; ++k) {
    const uint8_t N = Data[k];
    if ((N & 0xC0) != 0x80) return 0;
    C = (C << 6) | (N & 0x3F);
  }
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  return Len;
}

}  // namespace

std::u16string UTF8ToUTF16(const uint8_t* Data, size_t Count) {
  std::u16string Out;
  Out.reserve(Count);
  size_t i = 0;
  while (i < Count) {
    uint32_t C;
    const size_t Len = DecodeUTF8Char(Data + i, Count - i, C);
    if (Len == 0) throw EEncodingError(SNoMappingForUnicodeCharacter);
    if (C >= 0x10000) {
      C -= 0x10000;
      Out.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(C));
    }
    i += Len;
  }
  return Out;
}

std::u16string UTF8ToUTF16(const std::string& Bytes) {
  return UTF8ToUTF16(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

std::u16string U16(const std::string& Utf8) {
  return UTF8ToUTF16(Utf8);
}

namespace {

// The characters a shown name gives as an escape: the C0 controls, DEL and the
// C1 controls, the bidirectional marks, embeddings, overrides and isolates,
// and the line and paragraph separators.
bool ShownAsEscape(uint32_t C) {
  return C < 0x20 || (C >= 0x7F && C <= 0x9F) || C == 0x061C || C == 0x200E || C == 0x200F ||
         (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069) || C == 0x2028 || C == 0x2029;
}

// Bytes as UTF-8 with every byte outside a well-formed sequence as U+FFFD;
// with Escape, such a byte as "<0xXX>" instead, and the characters of
// ShownAsEscape and the "<" of a "<U+" or "<0x" as "<U+XXXX>".
std::string LenientText(const std::string& Bytes, bool Escape) {
  std::string Out;
  Out.reserve(Bytes.size());
  const auto* D = reinterpret_cast<const uint8_t*>(Bytes.data());
  size_t i = 0;
  while (i < Bytes.size()) {
    uint32_t C;
    const size_t Len = DecodeUTF8Char(D + i, Bytes.size() - i, C);
    if (Len == 0) {
      if (Escape) {
        char Shown[8];
        std::snprintf(Shown, sizeof Shown, "<0x%02X>", static_cast<unsigned>(D[i]));
        Out += Shown;
      } else {
        Out += "\xEF\xBF\xBD";
      }
      ++i;
      continue;
    }
    if (Escape && (ShownAsEscape(C) || (C == '<' && (Bytes.compare(i, 3, "<U+") == 0 ||
                                                     Bytes.compare(i, 3, "<0x") == 0)))) {
      char Shown[16];
      std::snprintf(Shown, sizeof Shown, "<U+%04X>", static_cast<unsigned>(C));
      Out += Shown;
    } else {
      Out.append(Bytes, i, Len);
    }
    i += Len;
  }
  return Out;
}

}  // namespace

std::string BytesToValidUTF8(const std::string& Bytes) {
  return LenientText(Bytes, false);
}

std::string BytesToDisplayText(const std::string& Bytes) {
  return LenientText(Bytes, true);
}

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  va_list Copy;
  va_copy(Copy, Args);
  const int N = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string Out(N > 0 ? static_cast<size_t>(N) : 0, '\0');
  if (N > 0) std::vsnprintf(Out.data(), Out.size() + 1, Fmt, Args);
  va_end(Args);
  return Out;
}
