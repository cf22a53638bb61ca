// An ordered parallel loop for the codec: numbered pieces of work run on a few worker threads,
// and the calling thread takes their results one by one in order, as pigz's writer does.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// The number of workers a thread option asks for: `requested`, or one per core the process may
// run on when it is 0;
// never more than `pieces` and never less than 1.  Thread-safe.
unsigned WorkerCount(unsigned requested, std::size_t pieces);

// Runs work(index, slot) for every index in [0, count) and calls finish(index) on the calling
// thread for each index in increasing order, as soon as that piece's work is done.
//
// - `slot` (0 .. workers-1) names the worker running the piece, so that work can keep
//   per-worker state (a compressor, scratch buffers) in an array without locks.
// - With workers <= 1 no thread is started: the calling thread runs work(i, 0) then finish(i)
//   for each i in turn.  The same happens when no worker thread can be started; when only some
//   can, those do the work.
// - No piece is started more than `window` indexes ahead of the oldest one whose finish has
//   not begun, which bounds the memory held by results waiting for their turn: the results of
//   at most window + 1 pieces (the one being finished and those after it) are alive at once.
// - If work or finish throws, no further piece starts, every worker is joined, and the first
//   exception is rethrown on the calling thread.  Nothing keeps running after the return.
//
// work runs on worker threads (concurrently for different indexes); finish only on the
// calling thread, and work(i) happens-before finish(i).
void RunInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<void(std::size_t index, unsigned slot)>& work,
                const std::function<void(std::size_t index)>& finish);

// The same, with a step on the calling thread before each piece: prepare(index) runs in
// increasing order, at most `window` indexes ahead of the oldest piece not finished, and
// work(index) starts only after it returned (prepare(i) happens-before work(i)).  It returns
// false when there is no piece `index`: the run then has `index` pieces, `count` being only an
// upper bound, so a source whose length is found out as it is read (a pipe) can feed it.
// prepare may throw, as work and finish may.  Worker threads run with signals blocked, so that
// a signal reaches the calling thread (and interrupts a read that prepare is blocked in).
void RunInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<bool(std::size_t index)>& prepare,
                const std::function<void(std::size_t index, unsigned slot)>& work,
                const std::function<void(std::size_t index)>& finish);

}  // namespace velmora
