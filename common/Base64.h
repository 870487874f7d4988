#pragma once
// Standard base64 (RFC 4648) with "=" padding and no line breaks: the one digit table of
// the project, used by the mail encodings, the content-line parser and the FTP location.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The value of a base64 digit (0 to 63), or -1 for any other byte ("=" included).
int Base64DigitValue(unsigned char c);

// Encodes length bytes into out, which must hold Base64EncodedSize(length) characters;
// answers the number written.
size_t EncodeBase64To(const void* data, size_t length, char* out);
constexpr size_t Base64EncodedSize(size_t length) { return (length + 2) / 3 * 4; }

// The same encoding as a new string.
std::string EncodeBase64(const void* data, size_t length);

// Decodes base64 text, appending the bytes to out; answers out's size afterwards.
// White space is skipped; decoding stops at the first "=" or at the first character that
// is neither in the alphabet nor white space, keeping what was decoded before it.
size_t DecodeBase64(std::string_view text, std::vector<unsigned char>& out);

// True when DecodeBase64 reads the whole text: base64 digits and white space, then at
// most the closing "=" padding (and white space), and no last digit left alone (one
// digit carries no whole byte). False when decoding would stop early or drop a digit.
bool Base64DecodesWhole(std::string_view text);
