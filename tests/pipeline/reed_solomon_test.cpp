/*
 * Checks the Reed-Solomon decoder by running it beside libfec, which supplies the encoder, a
 * reference decoder and a basis table. The helpers build blocks of four byte-interleaved codewords
 * and damage a chosen number of symbols in one of them. The comparison tests decode one copy in
 * place, pull each codeword out of a second copy for libfec, and require the same verdict and the
 * same bytes. The other tests fix the block-level results: totals, uncorrectable counts, the
 * return value, and what happens on null input or unsupported parameters. The random engines have
 * constant seeds, so a reported block number can be reproduced with the same build.
 */
#include "pipeline/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <fec.h>
}

namespace halvarn {
namespace {

// The one configuration the system uses.
CReedSolomonDecoder MakeCcsdsDecoder(int interleave = 4) { return CReedSolomonDecoder(8, 16, 112, 11, 0, interleave, 1); }

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomBlocks = 5000;  // the sanitizers slow our side down about tenfold
#else
constexpr int kRandomBlocks = 25000;  // 100,000 codewords
#endif

// A random block of four interleaved codewords made with libfec's encoder.
std::vector<uint8_t> EncodedBlock(std::mt19937& rng) {
    // 1020 is 4 codewords of 255 symbols, each made of 223 data and 32 parity bytes.
    std::vector<uint8_t> block(1020);
    for (int j = 0; j < 4; ++j) {
        uint8_t data[223], parity[32];
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        encode_rs_ccsds(data, parity, 0);
        // Symbol k of codeword j sits at 4 * k + j, so the first parity byte of codeword 2 lands
        // at 4 * 223 + 2 = 894.
        for (int k = 0; k < 223; ++k) block[4 * k + j] = data[k];
        for (int k = 0; k < 32; ++k) block[4 * (223 + k) + j] = parity[k];
    }
    return block;
}

// Puts `errors` distinct random non-zero symbol errors into codeword j (positions optional).
void Corrupt(std::vector<uint8_t>& block, int j, int errors, std::mt19937& rng, int interleave = 4,
             int symbols = 255) {
    std::vector<int> positions(symbols);
    for (int k = 0; k < symbols; ++k) positions[k] = k;
    // Shuffling the whole list of positions and taking the first few keeps them distinct, so the
    // error count is exact. It needs errors <= symbols.
    std::shuffle(positions.begin(), positions.end(), rng);
    // The mask runs from 1 to 255 and is never 0, so the XOR changes the byte every time.
    for (int e = 0; e < errors; ++e) block[j + positions[e] * interleave] ^= static_cast<uint8_t>(1 + rng() % 255);
}

TEST(ReedSolomon, DualBasisTablesMatchTheReferenceTransformation) {
    // The two decoders differ only in the last argument, the basis, so a mismatch below points to
    // the basis conversion.
    CReedSolomonDecoder conventional(8, 16, 112, 11, 0, 4, 0), dual = MakeCcsdsDecoder();
    ASSERT_TRUE(conventional.IsUsable());
    ASSERT_TRUE(dual.IsUsable());
    EXPECT_EQ(dual.AntiLog(0), 0x7B);
    EXPECT_EQ(dual.AntiLog(1), 0xAF);
    EXPECT_EQ(dual.AntiLog(7), 0x8D);
    // With the field polynomial 0x187, the eighth power of alpha is 0x100 ^ 0x187 = 0x87, the
    // first power that needs a reduction.
    EXPECT_EQ(conventional.AntiLog(8), 0x87);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(dual.AntiLog(i), Taltab[conventional.AntiLog(i)]) << i;
}

TEST(ReedSolomon, AgreesWithLibfecOnRandomCodewords) {
    CReedSolomonDecoder decoder = MakeCcsdsDecoder();
    std::mt19937 rng(0x5EED);
    long agreed = 0, corrected = 0, rejected = 0;
    for (int n = 0; n < kRandomBlocks; ++n) {
        std::vector<uint8_t> block = EncodedBlock(rng);
        // The remainder gives 0 to 20 errors, which covers untouched codewords, the full
        // correctable range up to 16, and 17 to 20 beyond it.
        for (int j = 0; j < 4; ++j) Corrupt(block, j, static_cast<int>(rng() % 21), rng);
        std::vector<uint8_t> ours = block;
        // Starting at -1 shows that Decode writes both outputs even when the result is zero.
        int total = -1, bad = -1;
        decoder.Decode(ours.data(), &total, &bad);
        int expectedTotal = 0, expectedBad = 0;
        for (int j = 0; j < 4; ++j) {
            uint8_t cw[255];
            for (int k = 0; k < 255; ++k) cw[k] = block[j + 4 * k];
            // libfec gives different negative values for the ways a codeword can fail.
            const int theirs = std::max(-1, decode_rs_ccsds(cw, nullptr, 0, 0));
            ASSERT_EQ(decoder.GetCodewordResults()[j], theirs) << "block " << n << " codeword " << j;
            // This also runs for rejected codewords, so both decoders must leave the same bytes
            // behind after a failure.
            for (int k = 0; k < 255; ++k) ASSERT_EQ(ours[j + 4 * k], cw[k]) << "block " << n << " codeword " << j;
            if (theirs > 0) expectedTotal += theirs, ++corrected;
            if (theirs < 0) ++expectedBad, ++rejected;
            ++agreed;
        }
        ASSERT_EQ(total, expectedTotal);
        ASSERT_EQ(bad, expectedBad);
    }
    EXPECT_EQ(agreed, 4L * kRandomBlocks);
    // Roughly 16/21 of the corrupted codewords are correctable and 4/21 are not.
    EXPECT_GT(corrected, agreed / 2);
    EXPECT_GT(rejected, agreed / 10);
}

TEST(ReedSolomon, BlockCases) {
    CReedSolomonDecoder decoder = MakeCcsdsDecoder();
    std::mt19937 rng(11);
    const std::vector<uint8_t> clean = EncodedBlock(rng);
    int total = -1, bad = -1;

    std::vector<uint8_t> block = clean;
    EXPECT_TRUE(decoder.Decode(block.data(), &total, &bad));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(block, clean);

    // Sixteen errors in codeword 1, one in the last byte of codeword 3 (location 0), and
    // errors confined to the parity of codeword 0.
    Corrupt(block, 1, 16, rng);
    block[3 + 4 * 254] ^= 0x5A;
    // The five positions 223 to 227 are parity symbols, and k is never 0, so codeword 0 gets
    // exactly five errors.
    for (int k = 223; k < 228; ++k) block[4 * k] ^= static_cast<uint8_t>(k);
    // Decode returns true only for a block that needed no correction; here it returns false
    // although every error is repaired and bad stays 0.
    EXPECT_FALSE(decoder.Decode(block.data(), &total, &bad));
    EXPECT_EQ(total, 16 + 1 + 5);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(block, clean);
    EXPECT_EQ(decoder.GetCorrections()[0], 5);
    EXPECT_EQ(decoder.GetCorrections()[1], 16);
    EXPECT_EQ(decoder.GetCorrections()[2], 0);
    EXPECT_EQ(decoder.GetCorrections()[3], 1);

    // One correctable and one uncorrectable codeword (17 errors): the good one is corrected,
    // the bad one is left as received, and the block is reported.
    block = clean;
    Corrupt(block, 0, 3, rng);
    Corrupt(block, 2, 17, rng);
    const std::vector<uint8_t> received = block;
    EXPECT_FALSE(decoder.Decode(block.data(), &total, &bad));
    EXPECT_EQ(total, 3);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(decoder.GetUncorrectable(), 1);
    // A failed codeword counts as 0 in GetCorrections but as -1 in GetCodewordResults, so only the
    // latter tells it from an error-free one.
    EXPECT_EQ(decoder.GetCorrections()[2], 0);
    EXPECT_EQ(decoder.GetCodewordResults()[2], -1);
    for (int k = 0; k < 255; ++k) {
        EXPECT_EQ(block[4 * k], clean[4 * k]);
        EXPECT_EQ(block[2 + 4 * k], received[2 + 4 * k]);
    }

    EXPECT_FALSE(decoder.Decode(nullptr, &total, &bad));
    EXPECT_EQ(total, 3);  // outputs untouched
}

TEST(ReedSolomon, SeventeenErrorsInOneCodewordAreRejected) {
    CReedSolomonDecoder decoder = MakeCcsdsDecoder();
    std::mt19937 rng(17);
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> block = EncodedBlock(rng);
        // The damaged codeword rotates through all four interleave positions as n grows.
        Corrupt(block, n % 4, 17, rng);
        int total = 0, bad = 0;
        EXPECT_FALSE(decoder.Decode(block.data(), &total, &bad));
        EXPECT_EQ(bad, 1) << n;
        EXPECT_EQ(total, 0) << n;
    }
}

// Other codes in the conventional basis, against libfec's general decoder: shortened codes,
// other first roots and primitive elements, other interleave depths.
TEST(ReedSolomon, OtherCodesAgreeWithLibfec) {
    struct Code {
        int t, fcr, prim, pad, interleave;
    } codes[] = {{16, 112, 11, 100, 1}, {8, 1, 1, 0, 3}, {5, 0, 1, 40, 2}, {16, 0, 7, 0, 5}};
    std::mt19937 rng(3);
    for (const Code& c : codes) {
        CReedSolomonDecoder decoder(8, c.t, c.fcr, c.prim, c.pad, c.interleave, 0);
        ASSERT_TRUE(decoder.IsUsable());
        void* rs = init_rs_char(8, 0x187, c.fcr, c.prim, 2 * c.t, c.pad);
        ASSERT_NE(rs, nullptr);
        // For the third code, t = 5 and pad = 40 give 215 symbols, 205 of them data, and a block
        // of 430 bytes at depth 2.
        const int symbols = 255 - c.pad, data = symbols - 2 * c.t;
        ASSERT_EQ(decoder.GetBlockLength(), symbols * c.interleave);
        for (int n = 0; n < 300; ++n) {
            std::vector<uint8_t> block(symbols * c.interleave);
            for (int j = 0; j < c.interleave; ++j) {
                std::vector<uint8_t> cw(symbols);
                for (int k = 0; k < data; ++k) cw[k] = static_cast<uint8_t>(rng());
                encode_rs_char(rs, cw.data(), cw.data() + data);
                for (int k = 0; k < symbols; ++k) block[j + k * c.interleave] = cw[k];
                // The error count runs from 0 to t + 2, so each code is tried both within and just
                // beyond its limit; for t = 5 that is 0 to 7.
                Corrupt(block, j, static_cast<int>(rng() % (c.t + 3)), rng, c.interleave, symbols);
            }
            std::vector<uint8_t> ours = block;
            // Both count outputs may be null; the verdicts are read from GetCodewordResults
            // instead.
            decoder.Decode(ours.data(), nullptr, nullptr);
            for (int j = 0; j < c.interleave; ++j) {
                std::vector<uint8_t> cw(symbols);
                for (int k = 0; k < symbols; ++k) cw[k] = block[j + k * c.interleave];
                const int theirs = std::max(-1, decode_rs_char(rs, cw.data(), nullptr, 0));
                ASSERT_EQ(decoder.GetCodewordResults()[j], theirs) << "t=" << c.t << " n=" << n;
                for (int k = 0; k < symbols; ++k) ASSERT_EQ(ours[j + k * c.interleave], cw[k]);
            }
        }
        free_rs_char(rs);
    }
}

TEST(ReedSolomon, UnsupportedParametersLeaveAnInertDecoder) {
    // A decoder without tables reports every codeword free of errors and touches nothing.
    struct Params {
        // Each row breaks one thing: a symbol size of 7, a basis of 2, a t whose 2 * 128 = 256
        // parity symbols exceed the 255 available, and a primitive element that shares a factor
        // with 255.
        int m, t, fcr, prim, pad, interleave, basis;
    } params[] = {{7, 16, 112, 11, 0, 4, 1}, {8, 16, 112, 11, 0, 4, 2}, {8, 128, 0, 1, 0, 1, 0},
                  {8, 16, 112, 5, 0, 4, 1} /* 5 divides 255: the roots would repeat */};
    std::vector<uint8_t> block(1020, 0x5A);
    const auto copy = block;
    for (const Params& p : params) {
        CReedSolomonDecoder d(p.m, p.t, p.fcr, p.prim, p.pad, p.interleave, p.basis);
        EXPECT_FALSE(d.IsUsable());
        int total = -1, bad = -1;
        // The return value is the same as for an error-free block, so a caller has to ask IsUsable
        // to notice that nothing was checked.
        EXPECT_TRUE(d.Decode(block.data(), &total, &bad));
        EXPECT_EQ(total, 0);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(block, copy);
    }
}

}  // namespace
}  // namespace halvarn
