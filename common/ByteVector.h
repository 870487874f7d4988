#pragma once
// The byte vector that entry reads, text conversions and mail copies fill.
#include <vector>

using ByteVector = std::vector<unsigned char>;

// A new vector holding a copy of the bytes in [first, last); an empty range gives
// an empty vector. Running out of memory raises std::bad_alloc.
inline ByteVector MakeByteVector(const unsigned char* first, const unsigned char* last) {
    return ByteVector(first, last);
}

inline ByteVector MakeByteVector(const char* first, const char* last) {
    return ByteVector(reinterpret_cast<const unsigned char*>(first),
                      reinterpret_cast<const unsigned char*>(last));
}
