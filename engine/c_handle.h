// unique_ptr owners for handles of C libraries (OpenSSL, FFmpeg).
#pragma once

#include <memory>

// Handle<T, F> frees with F(p); HandleRef<T, F> with F(&p), for the
// functions that take the address of the pointer they free and clear.
template <auto Free> struct FreeWith {
    template <class T> void operator()(T* p) const { Free(p); }
};
template <auto Free> struct FreeAt {
    template <class T> void operator()(T* p) const { Free(&p); }
};

template <class T, auto Free> using Handle = std::unique_ptr<T, FreeWith<Free>>;
template <class T, auto Free> using HandleRef = std::unique_ptr<T, FreeAt<Free>>;
