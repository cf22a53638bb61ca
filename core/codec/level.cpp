// Choosing a libdeflate level per chunk.
//
// The payload may be larger than zlib's level 9 would make of the same input by no more than
// 0.05% of the input's size.  libdeflate's level 8 comes out smaller than zlib's level 9 on
// everything measured but crafted text; lower levels are two to four times faster and keep to
// the rule on much data (logs, tables, program code, a word processor's binary) while breaking
// it on other data (prose by +0.1 to +0.4% of the input, markup by +0.2 to +1.2%).  Which is
// which cannot be told without measuring, and zlib's level 9 is the slow thing to measure
// against, so each chunk measures a small sample of itself:
//
//   - two windows of kWindow bytes, at the chunk's start and end; in each, the last half is
//     measured with the first half as history (zlib: as a preset dictionary; libdeflate, which
//     takes none: the whole window less its first half deflated alone), so what is compared is
//     what each codec spends on data it has context for, as within a chunk;
//   - zlib level 9 on the samples first, then level 7; a level is taken when its samples come
//     out no more than its allowance (kAllowance, in hundredths of a percent of the measured
//     bytes) larger than zlib's, and the next faster level is tried only when the one before
//     was taken.  Without a faster level, level 8 is taken when its samples are within level
//     8's allowance, and zlib's level 9 itself deflates the chunk only when they are not: on
//     text made of a few words in random order, level 8 is 5.6% larger than zlib's level 9 and
//     even libdeflate's level 9 is 1.9% larger.
//
// The allowances are in units of the input, as the rule is, and grow with the level: 32 KiB
// windows misjudge a chunk by a few tenths of a percent of its input either way, and the
// misjudgements of a file's chunks mostly cancel, but a faster level loses more when it is
// wrong (level 5 on prose is +0.4% of the input, level 7 +0.1%).  Measured on 2 MiB chunks, each
// at its chosen level, against zlib level 9 on the whole file (payload minus zlib's, in % of
// the input; the levels chosen):
//
//   file          chosen                 payload    level 8 throughout   fastest level within
//   dickens       6 6 7 7 8              -0.091%    -0.371%              7 (-0.121%)
//   ooffice       5 5 6 6                -0.245%    -0.389%              5 (-0.194%)
//   xml           7 8 8 8                -0.030%    -0.105%              8 (7: +0.154%)
//   solib (32 MB) 11 at 5, 2 at 7, 3 at 8 -0.010%   -0.205%              6 (-0.054%)
//   word salad    zlib throughout        +0.031%    +0.767%              none (9: +0.264%)
//
// The choice depends on the chunk's bytes only, so the payload is the same for any thread count
// and for a file or a pipe.  The samples cost zlib's level 9 on 1.6% of each chunk and
// libdeflate on 4.7% of it per level measured.
#include "core/codec/level.h"

#include <new>

namespace velmora::codec {
namespace {

constexpr std::size_t kWindow = std::size_t{32} << 10;
constexpr std::size_t kHalf = kWindow / 2;
constexpr std::size_t kWindows = 2;
// How much larger than zlib's a level's samples may come out, in hundredths of a percent of the
// bytes measured; by level, 5 to 8.
constexpr std::int64_t kAllowance[] = {0, 5, 10, 25};
constexpr std::int64_t AllowanceOf(int level) { return kAllowance[level - kLevels.front()]; }
// Beyond this much larger than zlib's (in the same units), level 7's samples leave level 8 no
// chance to come within its allowance: four times what level 8 gains over level 7 on prose.
constexpr std::int64_t kHopeless = 100;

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
}

libdeflate_decompressor* LevelKit::Decompressor() {
  if (!decompressor_) {
    const ArenaScope scope(arena_);
    decompressor_ = NewDecompressor();
  }
  return decompressor_.get();
}

Buffer& LevelKit::Frame(std::size_t size) {
  if (frame_.capacity() < size) frame_ = Buffer(size);
  frame_.resize(frame_.capacity());
  return frame_;
}

libdeflate_compressor* LevelKit::Compressor(int level) {
  std::size_t i = 0;
  while (i + 1 < kLevels.size() && kLevels[i] != level) ++i;
  if (!compressors_[i]) {
    const ArenaScope scope(arena_);
    compressors_[i].reset(libdeflate_alloc_compressor(kLevels[i]));
    if (!compressors_[i]) throw std::bad_alloc();
  }
  return compressors_[i].get();
}

z_stream& LevelKit::ZlibNine() {
  if (!zlib_ready_) {
    arena_.BindTo(zlib_);
    if (deflateInit2(&zlib_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    zlib_ready_ = true;
  } else if (deflateReset(&zlib_) != Z_OK || deflateParams(&zlib_, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();  // a reset keeps the strategy a dense chunk may have set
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
  const auto zlib = static_cast<std::int64_t>(ZlibNineOnSamples(chunk, kit));
  const auto measured = static_cast<std::int64_t>(kWindows * (kWindow - kHalf));
  // A level passes when its samples are within its allowance of zlib's.
  const auto within = [&](int level, std::int64_t samples) {
    return (samples - zlib) * 10000 <= AllowanceOf(level) * measured;
  };
  const auto passes = [&](int level) {
    return within(level, static_cast<std::int64_t>(LevelOnSamples(level, chunk, kit)));
  };
  const auto seven = static_cast<std::int64_t>(LevelOnSamples(7, chunk, kit));
  if (!within(7, seven)) {
    // Level 8 deflates smaller than level 7, by 0.25 to 0.3% of the input on prose and markup;
    // it is measured only when level 7's samples do not already pass for it, and are not so far
    // behind that it cannot (word salad: level 7 is 6% larger than zlib's level 9).
    if (within(kSafeLevel, seven)) return kSafeLevel;
    if ((seven - zlib) * 10000 <= kHopeless * measured && passes(kSafeLevel)) return kSafeLevel;
    return kZlibLevelNine;
  }
  if (!passes(6)) return 7;
  if (!passes(5)) return 6;
  return 5;
}

}  // namespace velmora::codec
