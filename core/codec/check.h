// The check that a chunk's compressed bytes restore its input, before they are written: zlib's
// inflate over them, compared with the input a part at a time.  Not part of the core's interface.
#pragma once

#include <zlib.h>
#if defined(VELMORA_CODEC_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/codec/binding.h"

namespace velmora::codec {

// Where the final block of a raw deflate stream starts and where its end-of-block code ends,
// in bits from the stream's first byte; and how many blocks the stream has.
struct FinalBlock {
  std::uint64_t start_bit = 0;
  std::uint64_t end_bit = 0;
  std::uint64_t blocks = 0;
};

// Walks the raw deflate stream `deflated` block by block with zlib's inflate `walk` (raw, fresh:
// RawInflater::Fresh), restoring it a scratch's worth at a time into `scratch` and comparing each
// part with the input as it comes, finds its final block and counts the blocks.  (zlib keeps its
// own 32 KiB window across the parts, so the chunk's restored copy never needs to be whole in
// memory.)  Throws PayloadCheckFailed when the stream does not restore exactly `input` with
// nothing left over - libdeflate's output always does - and std::bad_alloc when zlib cannot have
// its memory.
FinalBlock WalkChunk(const Zlib& zlib, z_stream& walk, std::span<const std::uint8_t> deflated,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch);

// Checks with zlib's inflate `check` (raw, fresh) that the raw deflate data `deflated`, which
// follows `history` and ends with a sync flush (or, when it is the `last`, the stream's final
// block), restores exactly `in`: given the history as its dictionary, restoring `part`'s worth at
// a time and comparing each with the input as it comes.  Throws PayloadCheckFailed, std::bad_alloc.
void CheckWithZlib(const Zlib& zlib, z_stream& check, std::span<const std::uint8_t> deflated,
                   std::span<const std::uint8_t> history, std::span<const std::uint8_t> in, bool last,
                   std::span<std::uint8_t> part);

#if defined(VELMORA_CODEC_LIBDEFLATE)
// The room LibdeflateAfterHistory frames `deflated` after `history` in.
std::size_t FrameRoom(std::span<const std::uint8_t> deflated, std::span<const std::uint8_t> history);

// Restores with libdeflate the raw deflate data `deflated`, which follows `history` and ends with
// a sync flush (or, when it is the `last`, the stream's final block), into `out`, which it must
// fill exactly: the history first, then what the data holds.  libdeflate takes no history, so it
// is given a stream framed in `frame` (FrameRoom bytes at least): the history as a stored block,
// the data, and after a sync flush an empty final block (03 00: BFINAL, fixed codes, end of
// block).  Three to twenty times as fast as zlib's inflate, most of all on dense data.  False when
// libdeflate refuses the stream, leaves some of it unread or restores another length.
bool LibdeflateAfterHistory(libdeflate_decompressor* d, std::span<const std::uint8_t> deflated,
                            std::span<const std::uint8_t> history, bool last, std::span<std::uint8_t> frame,
                            std::span<std::uint8_t> out);
#endif

}  // namespace velmora::codec
