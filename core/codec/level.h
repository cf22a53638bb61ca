// The libdeflate level for one chunk of input, chosen by measuring samples of it against zlib's
// level 9.  Not part of the core's interface.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <span>

#include "core/codec/arena.h"
#include "core/codec/internal.h"

namespace velmora::codec {

// The levels a chunk can be deflated at, fastest first; the last is the slowest and smallest,
// tried when the faster ones fail (and taken for a chunk too short to sample that loses nothing
// without its history).
constexpr std::array<int, 4> kLevels = {5, 6, 7, 8};
constexpr int kSafeLevel = kLevels.back();
// libdeflate's first level with near-optimal parsing, for a chunk of binary data on which
// kSafeLevel falls behind zlib's level 9: there (tables, programs, libraries) it runs 1.1 to 2.8
// times as fast as zlib's level 9 and comes out 0.5 to 1.5% of the input smaller; on text it is
// slower than zlib (0.2 to 0.9 times its speed), and text stays with zlib.
constexpr int kOptimalLevel = 10;
// Chunks shorter than this are not sampled: four windows of 32 KiB cover most of such a chunk
// and still misjudged one in ten 150 KB pieces of real files; they are deflated by zlib's level
// 9 as well (compress.cpp), for a few milliseconds more.
constexpr std::size_t kShortestSampled = std::size_t{256} << 10;
// Said of a chunk on which not even kOptimalLevel keeps up with zlib's level 9 (data that
// repeats at a distance, which no chunk without its history wins back): zlib deflates it.
constexpr int kZlibLevelNine = 0;

// A worker's tools for choosing levels and deflating at them, each made on first use.
class LevelKit {
 public:
  LevelKit() = default;
  ~LevelKit();
  LevelKit(const LevelKit&) = delete;
  LevelKit& operator=(const LevelKit&) = delete;

  // libdeflate's compressor at `level`, one of kLevels or kOptimalLevel.  Throws std::bad_alloc.
  libdeflate_compressor* Compressor(int level);
  // zlib's deflater at level 9, raw, reset, with the default strategy and tuning.  Throws
  // std::bad_alloc.
  z_stream& ZlibNine();
  // zlib's raw inflater, reset, for checking a chunk.  Throws std::bad_alloc.
  z_stream& ZlibInflater();
  // libdeflate's decompressor, for checking what zlib deflated.  Throws std::bad_alloc.
  libdeflate_decompressor* Decompressor();
  // A buffer of at least `size` bytes (its contents undefined), kept from call to call.
  // Throws std::bad_alloc.
  Buffer& Frame(std::size_t size);
  // Room for a sample's deflated bytes.
  std::span<std::uint8_t> Scratch();
  // Where the kit's codec state lives; other libdeflate compressors of the worker's may live
  // there too (under an ArenaScope), if they are freed before the kit.
  Arena& arena() { return arena_; }

 private:
  Arena arena_;                                                // first: it outlives the state it holds
  std::array<CompressorPtr, kLevels.size() + 1> compressors_;  // kLevels, then kOptimalLevel
  z_stream zlib_{};
  bool zlib_ready_ = false;
  z_stream inflater_{};
  bool inflater_ready_ = false;
  DecompressorPtr decompressor_;
  Buffer frame_;
  Buffer scratch_;
};

// The fastest of kLevels whose samples of `chunk`, with what the chunk loses for starting without
// `history` (the up to 32 KiB of input before it; none for the first chunk), come out within the
// level's allowance of zlib's level 9 (in units of the input, as the size rule is); where not
// even kSafeLevel's do, in the first samples or, where it only just fails them, in larger ones
// (level.cpp), kOptimalLevel if its samples do, else kZlibLevelNine.  A chunk too short to sample takes kSafeLevel
// unless its loss alone passes that level's allowance.  Depends on the chunk's bytes and its
// history only.
int ChooseLevel(std::span<const std::uint8_t> chunk, std::span<const std::uint8_t> history, LevelKit& kit);

}  // namespace velmora::codec
