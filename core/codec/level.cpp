// Choosing a libdeflate level per chunk.
//
// The payload may be larger than zlib's level 9 would make of the same input by no more than
// 0.05% of the input's size.  libdeflate's level 8 comes out smaller than zlib's level 9 on most
// data, but larger on some (a database file +0.42% of the input, static libraries +0.31%, word
// salad +0.77%, nearly random numbers +0.48%); lower levels are two to four times faster and keep to
// the rule on much data (logs, tables, program code, a word processor's binary) while breaking
// it on other data (prose by +0.1 to +0.4% of the input, markup by +0.2 to +1.2%).  Which is
// which cannot be told without measuring, and zlib's level 9 is the slow thing to measure
// against, so each chunk measures a small sample of itself:
//
//   - four windows of 32 KiB (kNear), one in each quarter of the chunk, each at one of four
//     neighbouring places chosen by the chunk's first bytes; in each, the last half is measured
//     with the first half as history (zlib: as a preset dictionary; libdeflate, which takes
//     none: the whole window less its first half deflated alone), so what is compared is what
//     each codec spends on data it has context for, as within a chunk;
//   - what the chunk loses for starting without the 32 KiB before it (libdeflate takes no
//     history; zlib, where it deflates a chunk, is given it): zlib's level 1 on the chunk's
//     first 32 KiB, alone and after that history.  On most data that is a few hundred
//     bytes; where the data repeats itself at a distance (a block of 20 KB over and over, a
//     text of licences) it is most of the window, which no level wins back;
//   - zlib level 9 on the samples first, then level 6; a level passes when its samples, plus
//     the loss, come out no more than its allowance (kAllowance, in hundredths of a percent of
//     the measured bytes) larger than zlib's.  Where level 6 passes, level 5 is taken if it
//     passes too; where it does not, level 7 is taken if it passes, else level 8, and when not
//     even level 8 passes, level 10 on binary data (below) or zlib's level 9 itself, with the
//     chunk's history: on text made of a few words in random order, level 8 is 5.6% larger than
//     zlib's level 9 and even libdeflate's level 9 is 1.9% larger;
//   - a second look where level 8 only just fails (by up to kSecondLook): four windows of 64 KiB,
//     at the same kind of places, each measured on its last 32 KiB after deflate's whole 32 KiB
//     of history.  A history of 16 KiB hides the matches further back, and the two codecs do not
//     miss them alike: over 16 files, what 32 KiB windows said of level 8 against zlib was off
//     from the chunks' truth by 0.10% of the input on average for a file (dickens: level 8 0.17%
//     worse than it is, a database file 0.25% better), what 64 KiB windows said by 0.04%.  They
//     cost twice as much, so they are only the second look: on dickens one chunk in five then
//     takes level 8 instead of zlib's level 9 (8% less CPU), on Python's sources 16% less, on
//     C headers 6% more, where the second look does not change the answer.  Level 7 on text, where
//     its first look passes by less than kSecondLook, takes the second look too, unless level 8's
//     first look passes by kSecondLook or more (then level 8): on Python's library sources two
//     such chunks came out 0.13 and 0.18% of the chunk over zlib's, the file 0.050% of the input
//     over (now -0.018%).  And where level 8 is given the second look and level 7's first look
//     was within kSecondLook too, level 7 is given it first (dickens: one chunk in five then takes
//     level 7, 5% less time).  On binary data level 8 takes the second look where its first passes
//     by less than kSecondLook (1 MB of static libraries whose first look put level 8 at zlib's
//     came out 0.40% of the input over it; the second look sends it to level 10, 0.88% under);
//   - where level 8 fails on binary data (a database file, static libraries, parts of a shared
//     library), libdeflate's level 10, whose near-optimal parsing comes out 0.5 to 1.5% of the
//     input smaller than zlib's level 9 there, at 1.1 to 2.8 times its speed; measured on the
//     same windows, it must come out no larger than zlib's.  On text zlib's level 9 is faster
//     (level 10 runs at 0.2 to 0.9 times its speed on prose, sources, manual pages, markup and
//     logs), so a text chunk that level 8 fails goes to zlib as before.  Text is told from
//     binary by control characters, which text has next to none of and binary data plenty.
//
// The allowances are in units of the input, as the rule is, and none of them lets a level come
// out larger than zlib's: levels 7 and 8 must come out no larger, levels 5 and 6 smaller by 0.15
// and 0.1% of the bytes.  Windows misjudge a chunk by about 0.2% of its input either way (one
// standard deviation, over 230 chunks of 25 files), and not only at random: on a database file
// level 8's samples came out 0.15% larger than zlib's and the chunks 0.42%; on JSON files a
// chunk whose samples put level 6 0.05% under zlib's came out 0.19% over.  Sixteen windows a
// chunk misjudge it nearly as much as four, so more samples do not help; what the samples say
// of a level must rather be clearly good.  The price is zlib's level 9 on chunks where level 8
// would have done, when the samples misjudge the other way (5 of a shared library's 16 chunks,
// one of dickens's five).  Where a chunk holds many kinds of data (programs one after another,
// many short manual pages), windows at its two ends judged the faster levels 0.2 to 0.6% of
// the chunk too kindly, chunk after chunk; four windows, one in each quarter, do better.
// Windows at the same places in every chunk met only the log lines of 300 KB of log lines and
// 300 KB of word salad in turn, chunk after chunk, and came out 1-2% over zlib's; at places
// that move with the chunk's bytes, each window on its own, they meet the salad in most
// chunks, which zlib then deflates (at most +0.3% over 18 such inputs).  Measured on 1-2 MiB
// chunks, each at its chosen level, against zlib level 9 on the whole file (payload minus
// zlib's, in % of the input):
//
//   file                          four windows, the loss,    the same,                   and the
//                                 allowances -10/-5/0/25     allowances -15/-10/0/0      second look
//   dickens                       -0.180%                    -0.139%                     -0.217%
//   ooffice                       -0.233%                    -0.233%                     -0.233%
//   xml                           -0.105%                    -0.105%                     -0.105%
//   32 MB of a shared library     -0.057%                    -0.039%                     -0.039%
//   9 MB database file            +0.322%                    +0.001%                     +0.001%
//   20 MB of programs             -0.006%                    -0.084%                     -0.088%
//   24 MB of manual pages         +0.005%                    -0.013%                     -0.005%
//   11 MB of Python's library     +0.015%                    +0.020%                     +0.009%
//   1.2 MB of licence texts       -0.051%                    +0.002%                     -0.051%
//   8 MB of JSON files            +0.060%                    -0.010%                     +0.010%
//   15 MB of C headers            +0.032%                    +0.013%                     +0.013%
//   15 MB of static libraries     +0.140%                    +0.001%                     +0.001%
//   word salad                    +0.001% (zlib)             +0.001% (zlib)              +0.001% (zlib)
//
// The choice depends on the chunk's bytes and the 32 KiB before it only, so the payload is the
// same for any thread count and for a file or a pipe.  Per 2 MiB chunk of prose the samples
// cost about 3 ms of zlib's level 9, 3 to 5 ms of libdeflate per level measured (level 8 the
// most) and under 1 ms for the loss, against 60 ms to deflate the chunk at level 6 and 87 ms at
// level 8.
#include "core/codec/level.h"

#include <algorithm>
#include <new>

namespace velmora::codec {
namespace {

// Where a window is measured: its last `measured` bytes, the `history` before them as their
// context.
struct Geometry {
  std::size_t history;
  std::size_t measured;
  constexpr std::size_t window() const { return history + measured; }
};
// The first look: 32 KiB windows, half of each measured.
constexpr Geometry kNear = {std::size_t{16} << 10, std::size_t{16} << 10};
// The second look, for a chunk on which level 8 only just fails: 64 KiB windows, each measured
// after deflate's whole 32 KiB of history.
constexpr Geometry kFar = {std::size_t{32} << 10, std::size_t{32} << 10};
constexpr std::size_t kLossHead = std::size_t{32} << 10;  // the bytes HistoryLoss measures
constexpr std::size_t kWindows = 4;
static_assert(kShortestSampled >= kWindows * kNear.window());
// How much larger than zlib's a level's samples may come out, in hundredths of a percent of the
// bytes measured; by level, 5 to 8.  None may come out larger; levels 5 and 6 must come out
// smaller.
constexpr std::int64_t kAllowance[] = {-15, -10, 0, 0};
constexpr std::int64_t AllowanceOf(int level) { return kAllowance[level - kLevels.front()]; }
// Beyond this much larger than zlib's (in the same units), level 7's samples leave level 8 no
// chance to come within its allowance: four times what level 8 gains over level 7 on prose.
constexpr std::int64_t kHopeless = 100;
// Up to this much larger than zlib's (in the same units) on the first look, level 8 is given the
// second.
constexpr std::int64_t kSecondLook = 10;

// The windows of a chunk (at least kWindows * window bytes): of kSlots places spread evenly from
// the chunk's start to its end, window k takes one of places k * kSlotsPerWindow to
// (k + 1) * kSlotsPerWindow - 1, chosen for each window on its own by the chunk's first bytes, so
// that data whose kinds take turns at a steady period do not meet all four windows at the same
// point of their turn.
constexpr std::size_t kSlotsPerWindow = 4;
constexpr std::size_t kSlots = kWindows * kSlotsPerWindow;
using Windows = std::array<std::span<const std::uint8_t>, kWindows>;
Windows WindowsOf(std::span<const std::uint8_t> chunk, std::size_t window) {
  std::uint32_t hash = 2166136261u;  // FNV-1a of the first bytes
  for (std::size_t i = 0; i < 64; ++i) hash = (hash ^ chunk[i]) * 16777619u;
  Windows windows;
  for (std::size_t k = 0; k < kWindows; ++k) {
    const std::size_t slot = k * kSlotsPerWindow + (hash >> (8 + 4 * k)) % kSlotsPerWindow;
    windows[k] = chunk.subspan((chunk.size() - window) * slot / (kSlots - 1), window);
  }
  return windows;
}

// What the chunk's first kLossHead bytes lose, in bytes, for starting without `history` (the up
// to 32 KiB of input before the chunk) as a libdeflate chunk does; by zlib's level 1, with and
// without the history as its dictionary.
std::int64_t HistoryLoss(std::span<const std::uint8_t> chunk, std::span<const std::uint8_t> history, LevelKit& kit) {
  if (history.empty()) return 0;
  const std::span<const std::uint8_t> head = chunk.first(std::min(kLossHead, chunk.size()));
  const std::span<std::uint8_t> out = kit.Scratch();
  const auto deflated = [&](std::span<const std::uint8_t> dictionary) {
    z_stream& z = kit.ZlibNine();  // the kit's one deflater, fresh, set to level 1 here
    if (deflateParams(&z, 1, Z_DEFAULT_STRATEGY) != Z_OK ||
        (!dictionary.empty() &&
         deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)) {
      throw std::bad_alloc();
    }
    z.next_in = const_cast<Bytef*>(head.data());
    z.avail_in = static_cast<uInt>(head.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();  // the scratch holds any window
    return static_cast<std::int64_t>(z.total_out);
  };
  return deflated({}) - deflated(history);
}

// What zlib's level 9 makes of the measured part of each window, the history before it as its
// dictionary.
std::uint64_t ZlibNineOnSamples(const Windows& windows, Geometry geometry, LevelKit& kit) {
  std::uint64_t total = 0;
  const std::span<std::uint8_t> out = kit.Scratch();
  for (const std::span<const std::uint8_t> w : windows) {
    z_stream& z = kit.ZlibNine();
    if (deflateSetDictionary(&z, w.data(), static_cast<uInt>(geometry.history)) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(w.data() + geometry.history);
    z.avail_in = static_cast<uInt>(geometry.measured);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();  // the scratch holds any window
    total += z.total_out;
  }
  return total;
}

// What libdeflate at `level` spends on the measured part of each window: the whole window less
// its history alone.
std::uint64_t LevelOnSamples(int level, const Windows& windows, Geometry geometry, LevelKit& kit) {
  libdeflate_compressor* c = kit.Compressor(level);
  const std::span<std::uint8_t> out = kit.Scratch();
  std::uint64_t whole = 0, first = 0;
  for (const std::span<const std::uint8_t> w : windows) {
    whole += libdeflate_deflate_compress(c, w.data(), w.size(), out.data(), out.size());
    first += libdeflate_deflate_compress(c, w.data(), geometry.history, out.data(), out.size());
  }
  return whole > first ? whole - first : 0;
}

// Whether the windows hold text: fewer than one byte in kTextControl is a control character
// (other than tab, line feed and carriage return).  Text in any encoding has next to none (0.3%
// at most in markup, prose, manual pages, program sources and logs, UTF-8 included), binary data
// a fifth or more (programs, libraries, a database file: 20 to 78%).
constexpr std::size_t kTextControl = 32;
bool HoldText(const Windows& windows) {
  std::size_t control = 0, bytes = 0;
  for (const std::span<const std::uint8_t> w : windows) {
    for (const std::uint8_t b : w) control += (b < 32 && b != '\t' && b != '\n' && b != '\r') || b == 127;
    bytes += w.size();
  }
  return control * kTextControl < bytes;
}

}  // namespace

LevelKit::~LevelKit() {
  if (zlib_ready_) deflateEnd(&zlib_);
  if (inflater_ready_) inflateEnd(&inflater_);
}

z_stream& LevelKit::ZlibInflater() {
  if (!inflater_ready_) {
    arena_.BindTo(inflater_);
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflater_ready_ = true;
  } else if (inflateReset(&inflater_) != Z_OK) {
    throw std::bad_alloc();
  }
  return inflater_;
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
  while (i < kLevels.size() && kLevels[i] != level) ++i;
  if (i == kLevels.size()) level = kOptimalLevel;
  if (!compressors_[i]) {
    const ArenaScope scope(arena_);
    compressors_[i].reset(libdeflate_alloc_compressor(level));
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
  if (scratch_.capacity() == 0) scratch_ = Buffer(2 * kFar.window() + 1024);
  return scratch_.span();
}

int ChooseLevel(std::span<const std::uint8_t> chunk, std::span<const std::uint8_t> history, LevelKit& kit) {
  // What the chunk loses without its history counts against every level, as a share of the
  // chunk; zlib's level 9 deflates a chunk with its history and loses nothing.
  const std::int64_t loss = HistoryLoss(chunk, history, kit);
  const auto size = static_cast<std::int64_t>(chunk.size());
  if (chunk.size() < kShortestSampled) {
    return loss * 10000 <= AllowanceOf(kSafeLevel) * size ? kSafeLevel : kZlibLevelNine;
  }
  const Windows windows = WindowsOf(chunk, kNear.window());
  const auto zlib = static_cast<std::int64_t>(ZlibNineOnSamples(windows, kNear, kit));
  const auto measured = static_cast<std::int64_t>(kWindows * kNear.measured);
  // Where zlib cannot make the samples smaller than they are (random bytes, compressed files),
  // every level stores them alike: the fastest.
  if (zlib >= measured && loss <= 0) return kLevels.front();
  // How much larger than zlib's a level's samples, and the loss, come out, in hundredths of a
  // percent of the bytes measured (rounded up), against that level's allowance.
  const auto excess = [&](std::int64_t samples, std::int64_t zlib_samples, std::int64_t measured_bytes) {
    const std::int64_t scaled = ((samples - zlib_samples) * size + loss * measured_bytes) * 10000;
    const std::int64_t unit = measured_bytes * size;
    return scaled >= 0 ? (scaled + unit - 1) / unit : -(-scaled / unit);
  };
  const auto within = [&](int level, std::int64_t samples) {
    return excess(samples, zlib, measured) <= AllowanceOf(level);
  };
  const auto passes = [&](int level) {
    return within(level, static_cast<std::int64_t>(LevelOnSamples(level, windows, kNear, kit)));
  };
  // On text, level 6 first: where it passes, only level 5 is left to try, and where it does not,
  // level 7 is measured next, as it would be anyway (prose, markup, sources and logs take levels 6
  // to 8).  On binary data level 5 first, which passes on much of it (a word processor's binary,
  // parts of a shared library), and level 6 only where it fails.
  const bool text = HoldText(windows);
  if (text && passes(6)) return passes(5) ? 5 : 6;
  if (!text && passes(5)) return 5;
  if (!text && passes(6)) return 6;
  // The second look, in windows that give each measured part deflate's whole history: whether
  // `level` keeps its allowance there too.  zlib's part of it is measured once for the chunk.
  const bool far_fits = chunk.size() >= kWindows * kFar.window();
  const Windows far = far_fits ? WindowsOf(chunk, kFar.window()) : Windows{};
  std::int64_t far_zlib = -1;
  const auto passes_far = [&](int level) {
    if (far_zlib < 0) far_zlib = static_cast<std::int64_t>(ZlibNineOnSamples(far, kFar, kit));
    const auto samples = static_cast<std::int64_t>(LevelOnSamples(level, far, kFar, kit));
    return excess(samples, far_zlib, static_cast<std::int64_t>(kWindows * kFar.measured)) <= AllowanceOf(level);
  };
  // Level 7 is taken where it passes clearly; on text, where it passes by less than kSecondLook,
  // it must pass the second look too, unless level 8 passes clearly (below).  Python's sources:
  // two chunks whose first look passed by 0.06% and 0% came out 0.13 and 0.18% of the chunk over
  // zlib's, and the file 0.05% of the input over.  On binary data the windows judge level 7
  // harshly rather than kindly (a word processor's binary: -0.09% on its samples, -0.49% in truth;
  // programs and libraries -0.10 to -0.76% in truth), and the second look would only cost time
  // (10% of the binary's).
  const auto seven = static_cast<std::int64_t>(LevelOnSamples(7, windows, kNear, kit));
  const std::int64_t seven_look = excess(seven, zlib, measured);
  const bool seven_close =
      text && far_fits && seven_look <= AllowanceOf(7) && seven_look > AllowanceOf(7) - kSecondLook;
  if (seven_look <= AllowanceOf(7) && !seven_close) return 7;
  // Where level 8 falls behind on binary data, libdeflate's near-optimal parser may still keep up:
  // it is measured on the same samples and must come out no larger than zlib's, as level 8 must.
  // What the chunk loses without its history counts against it as against every level; data that
  // repeats at a distance leaves it to zlib's level 9, which deflates the chunk after that
  // history.  On text zlib's level 9 deflates the chunk anyway: there its long matches cut zlib's
  // search short, and the near-optimal parser is slower than zlib (by a fifth on prose and
  // program sources, two to four times on manual pages, markup and logs), where on binary data it
  // is 1.1 to 2.8 times as fast (2 MiB chunks of libraries, programs, a word processor's binary
  // and a database file).
  const auto optimal = [&] {
    if (text) return kZlibLevelNine;
    return within(kSafeLevel, static_cast<std::int64_t>(LevelOnSamples(kOptimalLevel, windows, kNear, kit)))
               ? kOptimalLevel
               : kZlibLevelNine;
  };
  // Level 8 deflates smaller than level 7, by 0.25 to 0.3% of the input on prose and markup; it
  // is measured only when level 7's samples are not so far behind that it cannot (word salad:
  // level 7 is 6% larger than zlib's level 9).
  if ((seven - zlib) * 10000 > kHopeless * measured) return optimal();
  const auto eight = static_cast<std::int64_t>(LevelOnSamples(kSafeLevel, windows, kNear, kit));
  const std::int64_t first_look = excess(eight, zlib, measured);
  // Where level 7's first look on text only just passed, level 8's decides whether level 7's
  // second look is worth its cost (twice a first look's): where level 8 passes clearly, by
  // kSecondLook, the chunk takes level 8 without it.  Such chunks were over zlib's at level 7 in
  // truth (Python's sources by 0.13 and 0.18% of the chunk, markup by 0.08%, manual pages by
  // 0.06%), and the second look turned them down.
  if (seven_close) {
    if (first_look <= AllowanceOf(kSafeLevel) - kSecondLook) return kSafeLevel;
    if (passes_far(7)) return 7;
  }
  // On binary data level 8 must pass clearly, by kSecondLook, or pass the second look too: a
  // chunk of static libraries whose first look put level 8 at zlib's came out 0.40% over it.
  if (first_look <= AllowanceOf(kSafeLevel)) {
    const bool clearly = text || first_look <= AllowanceOf(kSafeLevel) - kSecondLook || !far_fits;
    return clearly || passes_far(kSafeLevel) ? kSafeLevel : optimal();
  }
  // Only just over: the second look, before a coder two to five times slower than level 8
  // deflates the chunk.
  if (first_look > kSecondLook || !far_fits) return optimal();
  // Where level 7's first look was close too, the second look is given to it first: 32 KiB
  // windows judge level 8 more harshly than level 7 on prose (dickens: level 8 0.23% of the input
  // worse than it is on average, level 7 0.08%), and a chunk that both only just fail may be
  // one that level 7 keeps within its allowance (a close level 7 had its second look above).
  if (!seven_close && seven_look <= AllowanceOf(7) + kSecondLook && passes_far(7)) return 7;
  return passes_far(kSafeLevel) ? kSafeLevel : optimal();
}

}  // namespace velmora::codec
