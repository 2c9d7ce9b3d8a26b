// Small archives made with the test-side writer: one per codec and block handler in the
// program, plus the container's own features (folders, duplicates, a comment, encryption,
// several volumes). The seed builder writes them as fuzzing seeds and the damage sweep test
// cuts and flips them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/bitstream/BitStreamEncoder.h"
#include "writer/container/ArchiveWriter.h"
#include "writer/pdf/PdfBlockWriter.h"
#include "writer/ppmd/PPMdJEncoder.h"
#include "writer/transforms/BlockTransforms.h"

namespace vxfuzz {

// The seed builder uses the name in file and directory names, so it must be unique and valid as
// part of a path.
struct WriterArchive {
    std::string name;
    std::vector<vxw::Bytes> volumes;  // volume 0 first; the last holds the main header
    std::u16string password;          // empty: not encrypted
};

// Reproducible text-like bytes: words from a small vocabulary with a seeded generator.
inline vxw::Bytes sampleText(size_t size, uint32_t seed) {
    static const char* const words[] = {"block", "fragment", "entry", "volume", "archive", "the", "of",
                                        "a",     "codec",    "table", "\n",     "section", "header"};
    vxw::Bytes out;
    // The added 1 gives seed 0 a nonzero start. Unsigned overflow wraps, so the sequence is the
    // same on every platform.
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // Picks the word from bits 16 and up, because the low bits of a generator modulo a power
        // of two repeat after very short periods.
        const char* w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        while (*w && out.size() < size) out.push_back(static_cast<uint8_t>(*w++));
        // Both this and the word loop stop at `size`, so the result has exactly that length and
        // the last word may be cut.
        if (out.size() < size) out.push_back(' ');
    }
    return out;
}

// Reproducible binary bytes: a slow ramp with noise, so that neighbours are related but not equal.
// Every seventh byte is random; the others are three times the index plus 0 to 7, modulo 256.
// Index 100 gives 300 plus noise, stored as 44 to 51.
inline vxw::Bytes sampleBinary(size_t size, uint32_t seed) {
    vxw::Bytes out(size);
    // A xorshift state of 0 would stay 0 for ever, so the lowest bit is forced on. Seeds 2 and 3
    // therefore give the same bytes.
    uint32_t x = seed | 1;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>((i % 7 == 0) ? (x & 0xFF) : (i * 3 + (x >> 29)));
    }
    return out;
}

// A block whose bytes (behind the u16 type) are `payload`, holding the whole of `entry`.
inline vxw::Block rawBlock(int type, const vxw::Bytes& payload, int entry, uint64_t size) {
    vxw::Block b;
    b.type = type;
    b.rawPayload = payload;
    // One fragment from offset 0 covers the entry. `size` is the decoded length of the entry, not
    // the length of the payload.
    b.fragments.push_back({entry, 0, size});
    return b;
}

// A block as the transforms build it (u16 type first).
inline vxw::Block typedBlock(const vxw::Bytes& block, int entry, uint64_t size) {
    // The type is read low byte first, so 12 00 gives 18, and is then cut from the payload because
    // Block carries it in its own field. The block must have at least two bytes.
    return rawBlock(block[0] | block[1] << 8, vxw::Bytes(block.begin() + 2, block.end()), entry, size);
}

inline std::vector<WriterArchive> writerArchives() {
    using vxw::ArchiveWriter;
    using vxw::Bytes;
    std::vector<WriterArchive> out;
    // Calls `fill` at once and then builds, so the lambdas below may capture loop variables and
    // locals by reference. An exception from either step drops that archive alone, so the result
    // can be shorter than the list of calls.
    auto add = [&](const std::string& name, const std::function<void(ArchiveWriter&)>& fill,
                   vxw::Options options = vxw::Options()) {
        try {
            ArchiveWriter w(options);
            fill(w);
            // The password travels with the volumes so that a user of the archive can open it
            // again.
            out.push_back({name, w.build(), options.encryption.password});
        } catch (const std::exception&) {
            // A transform that cannot represent the sample: that archive is left out.
        }
    };
    const Bytes text = sampleText(3000, 1), text2 = sampleText(1200, 2), bin = sampleBinary(2048, 3);

    add("stored", [&](ArchiveWriter& w) {
        w.addFolder("docs");
        w.addFile("docs\\a.txt", text);
        w.addFile("b.bin", bin);
        // An entry without any data, to cover the empty file.
        w.addFile("empty.txt", {});
        w.packFiles(0, 1500);
    });
    for (int id : {11, 12, 15}) {
        add("fast" + std::to_string(id), [&](ArchiveWriter& w) {
            w.addFile("a.txt", text);
            w.addFile("copy.txt", text);  // a duplicate fragment
            w.addFile("b.bin", bin);
            w.addFile("c.txt", text2);
            w.packFiles(1, 4000, id, 1u << 20, 8);
        });
    }
    // The block is assembled by hand: type 1, with a payload of the codec id 14, the packed header
    // low byte first and the coded bytes. The header must be made from the same order and size as
    // the encoder.
    add("ppmd14", [&](ArchiveWriter& w) {
        const int a = w.addFile("a.txt", text);
        PPMdJEncoder enc(6, 1u << 20);
        enc.encode(text.data(), text.size());
        // The output is taken only after finish has ended the stream.
        enc.finish();
        Bytes payload{14};
        const uint16_t packed = PPMdJEncoder::packedHeader(6, 1u << 20);
        payload.push_back(static_cast<uint8_t>(packed));
        payload.push_back(static_cast<uint8_t>(packed >> 8));
        payload.insert(payload.end(), enc.output.begin(), enc.output.end());
        w.addBlock(rawBlock(1, payload, a, text.size()));
    });
    for (int id : {3, 4}) {
        add("bitstream" + std::to_string(id), [&](ArchiveWriter& w) {
            const int a = w.addFile("a.txt", text2);
            // The second byte repeats the 12 given to the encoder below; the two must agree.
            Bytes payload{static_cast<uint8_t>(id), 12};
            const Bytes coded = encodeBitStream(text2.data(), text2.size(), 12, id == 3);
            payload.insert(payload.end(), coded.begin(), coded.end());
            w.addBlock(rawBlock(1, payload, a, text2.size()));
        });
    }
    add("pdf15", [&](ArchiveWriter& w) {
        // The /Length values match the stream bodies, 40 and 16 bytes, and must be changed with
        // them. The 40 letters are not zlib data despite the filter name: their first two bytes,
        // 0x7878, are not a multiple of 31 as a zlib header must be.
        std::string pdf = "%PDF-1.4\n1 0 obj << /Length 40 /Filter /FlateDecode >>\nstream\n";
        pdf += std::string(40, 'x');
        pdf += "\nendstream\nendobj\n2 0 obj << /Filter /DCTDecode /Length 16 >>\nstream\n";
        pdf += std::string(16, '\xff');
        pdf += "\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
        const Bytes data(pdf.begin(), pdf.end());
        const int a = w.addFile("doc.pdf", data);
        PdfBlockOptions options;
        // buildPdfBlock's result is used whole as the payload, with the type given separately,
        // hence rawBlock and not typedBlock.
        w.addBlock(rawBlock(15, buildPdfBlock(data.data(), data.size(), options), a, data.size()));
    });
    // Shared by the transform blocks below, which take it by reference.
    const vxw::StreamCodec codec = vxw::fastStreamCodec(11, 1u << 20, 8);
    add("structured11", [&](ArchiveWriter& w) {
        const int a = w.addFile("records.bin", bin);
        w.addBlock(typedBlock(vxw::structuredBlock(codec, bin.data(), bin.size(), 16, 4), a, bin.size()));
    });
    add("sortedword16", [&](ArchiveWriter& w) {
        std::string words;
        // Gives word1000, word1007 and so on to word2393. All numbers have four digits, so
        // counting order is also byte order and the list is sorted. A start or step that reached
        // five digits would break that.
        for (int i = 0; i < 200; i++) words += "word" + std::to_string(1000 + i * 7) + "\n";
        const Bytes data(words.begin(), words.end());
        const int a = w.addFile("words.txt", data);
        w.addBlock(typedBlock(vxw::sortedWordBlock(codec, {vxw::Span{data.data(), data.size()}}), a, data.size()));
    });
    add("xls17", [&](ArchiveWriter& w) {
        const int a = w.addFile("sheet.xls", bin);
        w.addBlock(typedBlock(vxw::xlsBlock(codec, {vxw::Span{bin.data(), bin.size()}}), a, bin.size()));
    });
    add("image18", [&](ArchiveWriter& w) {
        const int a = w.addFile("img.rgb", bin);
        vxw::ImageFragment f;
        f.bytes = vxw::Span{bin.data(), bin.size()};
        // Rows are 64 pixels of 3 bytes, 192 in all, and the prefix has the length of one row. The
        // 2048 sample bytes are not a whole number of rows: ten rows take 1920 and leave 128.
        f.prefix = 64 * 3;
        f.rowBytes = 64 * 3;
        f.pixelBytes = 3;
        w.addBlock(typedBlock(vxw::imageBlock(codec, {f}), a, bin.size()));
    });
    for (int type : {19, 20}) {
        add("fastcode" + std::to_string(type), [&](ArchiveWriter& w) {
            Bytes code = sampleBinary(1024, 9);
            // Plants an x86 call opcode, E8, every 37 bytes. Clearing the upper two bytes of its
            // little-endian 32-bit operand leaves a forward distance below 65536. The bound keeps
            // i + 4 inside the buffer; the last call is at 999.
            for (size_t i = 0; i + 5 < code.size(); i += 37) {
                code[i] = 0xE8;
                code[i + 3] = code[i + 4] = 0;
            }
            const int a = w.addFile("code.bin", code);
            const vxw::Span span{code.data(), code.size()};
            // `type` chooses only the builder and the archive name; typedBlock takes the stored
            // type from the block itself.
            w.addBlock(typedBlock(type == 19 ? vxw::fastCodeBlock(codec, {span}) : vxw::fastCode16Block(codec, {span}),
                                  a, code.size()));
        });
    }
    {
        vxw::Options o;
        o.hasComment = true;
        o.comment = u"a comment";
        add("comment", [&](ArchiveWriter& w) {
            w.addFile("a.txt", text2);
            w.packFiles(1, 1u << 20);
        }, o);
    }
    {
        vxw::Options o;
        o.encryption.cipherType = 2;
        o.encryption.password = u"secret";
        // The options are passed by value, and add copies the password from them into the result.
        add("encrypted", [&](ArchiveWriter& w) {
            w.addFile("a.txt", text);
            w.addFile("b.bin", bin);
            w.packFiles(1, 2000);
        }, o);
    }
    {
        vxw::Options o;
        // The two files hold 5048 bytes together, well above this limit, so that the archive
        // spreads over several volumes.
        o.volumeSize = 2000;
        o.recordLimit = 700;
        add("volumes", [&](ArchiveWriter& w) {
            w.addFile("a.txt", text);
            w.addFile("b.bin", bin);
            w.packFiles(0, 1500);
        }, o);
    }
    return out;
}

}  // namespace vxfuzz
