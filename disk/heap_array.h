// A growable array of plain values on the C library's heap, so that the
// programs need no C++ runtime library beside the C one: a plain struct,
// which moves with the bytes of its fields and which its owner frees.
#ifndef D88CUT_DISK_HEAP_ARRAY_H
#define D88CUT_DISK_HEAP_ARRAY_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace d88 {

template <typename T>
struct HeapArray {
    T* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Room for `n` values, doubling as it grows. The reader's ceiling
    // bounds what is asked; a system that cannot give that much ends the
    // program, as running out of stack would.
    void Reserve(std::size_t n) {
        if (n <= capacity) return;
        std::size_t grown = capacity < 8 ? 8 : 2 * capacity;
        if (grown < n) grown = n;
        void* moved = std::realloc(data, grown * sizeof(T));
        if (moved == nullptr) std::abort();
        data = static_cast<T*>(moved);
        capacity = grown;
    }
    void Push(const T& value) {
        if (size == capacity) Reserve(size + 1);
        data[size++] = value;
    }
    // Inserts `value` before value `at`.
    void Insert(std::size_t at, const T& value) {
        if (size == capacity) Reserve(size + 1);
        std::memmove(data + at + 1, data + at, (size - at) * sizeof(T));
        data[at] = value;
        ++size;
    }
    void Erase(std::size_t at) {
        std::memmove(data + at, data + at + 1, (size - at - 1) * sizeof(T));
        --size;
    }
    void Resize(std::size_t n, const T& fill) {
        Reserve(n);
        for (std::size_t i = size; i < n; ++i) data[i] = fill;
        size = n;
    }
    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }
    T& Back() { return data[size - 1]; }
    std::size_t HeldBytes() const { return capacity * sizeof(T); }
    void Free() {
        std::free(data);
        data = nullptr;
        size = 0;
        capacity = 0;
    }
};

}  // namespace d88

#endif
