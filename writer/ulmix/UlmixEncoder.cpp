/*
 * Codes bytes bit by bit, high bit first, with an arithmetic coder driven by an adaptive model's
 * predictions. A flag before each byte or escape tells them apart, and an escape changes the
 * model's image settings.
 */
#include "writer/ulmix/UlmixEncoder.h"

#include <memory>

#include "compression/ulmix/UlmixBase.h"
#include "writer/ArithEncoder.h"

std::vector<uint8_t> ulmixEncode(const std::vector<uint8_t>& data, uint32_t budget,
                                 const std::vector<UlmixEscape>& escapes) {
    std::vector<uint8_t> out;
    ArithEncoder e(out);
    std::unique_ptr<vxUlmixBase> model(new vxUlmixBase(budget));
    size_t next = 0;
    int previous = 0;
    for (size_t i = 0; i < data.size(); i++) {
        // Several escapes may share one position; those at or past the data's end are not written.
        for (; next < escapes.size() && escapes[next].at == i; next++) {
            const UlmixEscape& x = escapes[next];
            e.encode(0, e.x1 + (e.x2 - e.x1) / 4096);
            // Picks the shortest field of k + 8 bits that holds the width: 640 gives k = 2, so 10
            // bits.
            int k = 0;
            while (k < 7 && (x.width >> (k + 8)) != 0) k++;
            for (int b = 2; b >= 0; b--) e.encodeHalf((k >> b) & 1);
            for (int b = k + 7; b >= 0; b--) e.encodeHalf((x.width >> b) & 1);
            e.encodeHalf((x.pixelBytes >> 1) & 1);
            e.encodeHalf(x.pixelBytes & 1);
            model->setImage(x.width, x.pixelBytes);
        }
        e.encode(1, e.x1 + (e.x2 - e.x1) / 4096);
        model->startByte(previous);
        const int c = data[i];
        for (int b = 7; b >= 0; b--) {
            const int bit = (c >> b) & 1;
            const uint32_t p0 = static_cast<uint32_t>(model->predict());
            e.encode(bit, e.x1 + p0 * ((e.x2 - e.x1) / 4096));
            // The model sees the bit only after it is coded, since a decoder must predict without
            // it.
            model->update(bit);
        }
        previous = c;
    }
    e.flush();
    return out;
}
