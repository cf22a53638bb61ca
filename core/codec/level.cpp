// Choosing a libdeflate level per chunk.
//
// The payload may be larger than zlib's level 9 would make of the same input by no more than
// 0.01% of the input's size.  libdeflate's level 8 keeps to that on everything measured, but
// lower levels are two to four times faster and keep to it on much data (logs, tables,
// program code) while breaking it on other data (prose by +0.2%, markup by +1 to +4%).  Which
// is which cannot be told without measuring, and zlib's level 9 is the slow thing to measure
// against, so each chunk measures a small sample of itself:
//
//   - two windows of kWindow bytes, at the chunk's start and end; in each, the last half is
//     measured with the first half as history (zlib: as a preset dictionary; libdeflate, which
//     takes none: the whole window less its first half deflated alone), so what is compared is
//     what each codec spends on data it has context for, as within a chunk;
//   - zlib level 9 on the samples first, then level 7; a level is taken only when its samples
//     come out smaller than zlib's by the margin (kMarginPercent; level 5, which falls furthest
//     behind on text, kLevelFiveMarginPercent), and the next faster level is tried only when
//     the one before was taken.  Without a faster level, level 8 is taken when its samples (or
//     level 7's, which are larger) are no larger than zlib's, and zlib's level 9 itself deflates
//     the chunk when they are: on some text, made of a few words in random order, level 8 is
//     5.6% larger than zlib's level 9 and even libdeflate's level 9 is 2% larger.
//
// The choice depends on the chunk's bytes only, so the payload is the same for any thread count
// and for a file or a pipe.  The samples cost zlib's level 9 on 1.6% of each chunk, a few
// percent of the whole work.
//
// The margins come from measuring the whole pipeline (chunks of 2 MiB, each at its chosen level,
// against zlib level 9 on the whole file) on the benchmark's files and on others: C headers,
// Python sources, manual pages, a tar of documentation, shared libraries, generated logs and CSV.
// With margins of 1% and 2% no file came within 0.015% of its input's size of the limit
// (payload against zlib level 9, and the levels chosen):
//
//   file               margins 1% / 2%        level 8 throughout     halved margins (0.5% / 1%)
//   prose (10 MB)      -0.98%  all 8          -0.98%                 -0.61%
//   C headers (24 MB)  -0.08%  all 8          -0.08%                 +0.04% (+0.009% of the input)
//   CSV (14 MB)        -5.18%  all 5          -6.11%                 -5.18%
//   log (29 MB)        -1.45%  all 6          -5.33%                 -1.45%
//   Qt library (7 MB)  -0.67%  one 6, 3 at 8  -0.71%                 -0.52%
//   LLVM (32 MB)       -0.59%  one 6, 15 at 8 -0.59%                 -0.40%
//
// Halved margins came within 0.001% of the input of the limit on the headers; hence the
// margins.  On the log the chosen level deflates 2.8 times as fast as level 8, on the CSV 3.9
// times; on prose and markup the samples choose level 8 and cost their few percent.
#include "core/codec/level.h"

#include <new>

namespace velmora::codec {
namespace {

constexpr std::size_t kWindow = std::size_t{32} << 10;
constexpr std::size_t kHalf = kWindow / 2;
constexpr std::size_t kWindows = 2;
constexpr unsigned kMarginPercent = 1;
constexpr unsigned kLevelFiveMarginPercent = 2;

// The window `k` of the chunk.
std::span<const std::uint8_t> Window(std::span<const std::uint8_t> chunk, std::size_t k) {
  return chunk.subspan((chunk.size() - kWindow) * k / (kWindows - 1), kWindow);
}

// What zlib's level 9 makes of the last half of each window, the first half its history.
std::uint64_t ZlibNineOnSamples(std::span<const std::uint8_t> chunk, LevelKit& kit) {
  std::uint64_t total = 0;
  const std::span<std::uint8_t> out = kit.Scratch();
  for (std::size_t k = 0; k < kWindows; ++k) {
    const std::span<const std::uint8_t> w = Window(chunk, k);
    z_stream& z = kit.ZlibNine();
    if (deflateSetDictionary(&z, w.data(), static_cast<uInt>(kHalf)) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(w.data() + kHalf);
    z.avail_in = static_cast<uInt>(kHalf);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();  // the scratch holds any half
    total += z.total_out;
  }
  return total;
}

// What libdeflate at `level` spends on the last half of each window: the whole window less
// its first half alone.
std::uint64_t LevelOnSamples(int level, std::span<const std::uint8_t> chunk, LevelKit& kit) {
  libdeflate_compressor* c = kit.Compressor(level);
  const std::span<std::uint8_t> out = kit.Scratch();
  std::uint64_t whole = 0, first = 0;
  for (std::size_t k = 0; k < kWindows; ++k) {
    const std::span<const std::uint8_t> w = Window(chunk, k);
    whole += libdeflate_deflate_compress(c, w.data(), w.size(), out.data(), out.size());
    first += libdeflate_deflate_compress(c, w.data(), kHalf, out.data(), out.size());
  }
  return whole > first ? whole - first : 0;
}

}  // namespace

LevelKit::~LevelKit() {
  if (zlib_ready_) deflateEnd(&zlib_);
  if (inflater_ready_) inflateEnd(&inflater_);
}

z_stream& LevelKit::ZlibInflater() {
  if (!inflater_ready_) {
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflater_ready_ = true;
  } else if (inflateReset(&inflater_) != Z_OK) {
    throw std::bad_alloc();
  }
  return inflater_;
}

libdeflate_compressor* LevelKit::Compressor(int level) {
  std::size_t i = 0;
  while (i + 1 < kLevels.size() && kLevels[i] != level) ++i;
  if (!compressors_[i]) {
    compressors_[i].reset(libdeflate_alloc_compressor(kLevels[i]));
    if (!compressors_[i]) throw std::bad_alloc();
  }
  return compressors_[i].get();
}

z_stream& LevelKit::ZlibNine() {
  if (!zlib_ready_) {
    if (deflateInit2(&zlib_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    zlib_ready_ = true;
  } else if (deflateReset(&zlib_) != Z_OK) {
    throw std::bad_alloc();
  }
  return zlib_;
}

std::span<std::uint8_t> LevelKit::Scratch() {
  // Either codec's bound for a window; deflated samples never reach it.
  if (scratch_.capacity() == 0) scratch_ = Buffer(2 * kWindow + 1024);
  return scratch_.span();
}

int ChooseLevel(std::span<const std::uint8_t> chunk, LevelKit& kit) {
  if (chunk.size() < kWindows * kWindow) return kSafeLevel;
  const std::uint64_t zlib = ZlibNineOnSamples(chunk, kit);
  // A level passes when its samples are smaller than zlib's by `margin` percent of zlib's.
  const auto passes = [&](int level, unsigned margin) {
    return LevelOnSamples(level, chunk, kit) * 100 <= zlib * (100 - margin);
  };
  const std::uint64_t seven = LevelOnSamples(7, chunk, kit);
  if (seven * 100 > zlib * (100 - kMarginPercent)) {
    // Level 8 deflates smaller than level 7; it is measured only when level 7 is not already
    // within zlib's.
    if (seven <= zlib || passes(kSafeLevel, 0)) return kSafeLevel;
    return kZlibLevelNine;
  }
  if (!passes(6, kMarginPercent)) return 7;
  if (!passes(5, kLevelFiveMarginPercent)) return 6;
  return 5;
}

}  // namespace velmora::codec
