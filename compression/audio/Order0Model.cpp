/*
 * Loads and halves the symbol counts of an adaptive frequency model, and rebuilds the interval
 * starts after either change because the symbol search relies on them matching the counts.
 */
#include "compression/audio/Order0Model.h"

void Order0Base::init(const int* table) {
    uint16_t sum = 0;
    uint16_t nonZero = 0;
    for (int s = 0; s < kAlphabet; s++) {
        frequencies[s] = static_cast<uint16_t>(table[s]);
        sum = static_cast<uint16_t>(sum + frequencies[s]);
        if (frequencies[s]) nonZero++;
    }
    total = sum;
    distinct = nonZero;
    setStarts();
    if (limit < total) limit = total;
}

void Order0Base::rescale() {
    uint16_t sum = 0;
    for (int s = 0; s < kAlphabet; s++) {
        // Rounding up keeps a non-zero count non-zero: 1 stays 1, 5 becomes 3.
        frequencies[s] = static_cast<uint16_t>((frequencies[s] + 1) >> 1);
        sum = static_cast<uint16_t>(sum + frequencies[s]);
    }
    total = sum;
    setStarts();
    if (limit < limitMax) limit = static_cast<uint16_t>(limit + limitStep);
    distinct = static_cast<uint16_t>((distinct + 1) >> 1);
}
