#include "core/codec/pool.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {

namespace {

// The cores this process may run on: those of its affinity mask where the system has one (under
// `taskset -c 0,1`, or a container's cpuset, two cores of a larger machine), else all of them.
unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned WorkerCount(unsigned requested, std::size_t pieces) {
  unsigned n = requested ? requested : UsableCores();
  if (pieces < n) n = static_cast<unsigned>(std::max<std::size_t>(pieces, 1));
  return n;
}

namespace {

// What the calling thread and the workers share; every field is guarded by `lock`.
struct Shared {
  std::mutex lock;
  std::condition_variable may_start;   // a worker waits here for its window to open (or stop)
  std::condition_variable piece_done;  // the calling thread waits here for the next piece
  std::size_t count = 0;               // the number of pieces, once known; an upper bound before
  std::size_t next = 0;                // the next index to hand out
  std::size_t prepared = 0;            // indexes below this one have been prepared
  std::size_t oldest = 0;              // the oldest index not yet finished by the caller
  std::vector<char> done;              // done[i % window]: work(i) has returned
  bool stop = false;                   // no new piece may start
  std::exception_ptr error;            // the first exception thrown by a work call
};

// Stops and joins the workers however the calling thread leaves RunInOrder.
class Workers {
 public:
  explicit Workers(Shared& shared) : shared_(shared) {}
  ~Workers() {
    {
      std::lock_guard<std::mutex> guard(shared_.lock);
      shared_.stop = true;
    }
    shared_.may_start.notify_all();
    for (auto& t : threads_) t.join();
  }
  std::vector<std::thread>& threads() { return threads_; }

 private:
  Shared& shared_;
  std::vector<std::thread> threads_;
};

// The loop of one worker thread.
void WorkerLoop(Shared& s, std::size_t window, unsigned slot, const std::function<void(std::size_t, unsigned)>& work) {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock<std::mutex> guard(s.lock);
      s.may_start.wait(
          guard, [&] { return s.stop || s.next >= s.count || (s.next < s.prepared && s.next < s.oldest + window); });
      if (s.stop || s.next >= s.count) return;
      index = s.next++;
    }
    try {
      work(index, slot);
    } catch (...) {
      std::lock_guard<std::mutex> guard(s.lock);
      if (!s.error) s.error = std::current_exception();
      s.stop = true;
      s.piece_done.notify_all();
      s.may_start.notify_all();
      return;
    }
    {
      std::lock_guard<std::mutex> guard(s.lock);
      s.done[index % window] = 1;
    }
    s.piece_done.notify_all();
  }
}

#if !defined(_WIN32)
// Blocks every signal on the calling thread while it lives, so that threads started meanwhile
// inherit a mask that leaves signals to the threads that did not block them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};
#else
// Windows has no signals to steer: a console's Ctrl+C runs its handler on a thread of its own.
struct SignalsBlocked {
  SignalsBlocked() {}
};
#endif

// Runs every piece on the calling thread, in turn.
void RunHere(std::size_t count, const std::function<bool(std::size_t)>& prepare,
             const std::function<void(std::size_t, unsigned)>& work, const std::function<void(std::size_t)>& finish) {
  for (std::size_t i = 0; i < count; ++i) {
    if (prepare && !prepare(i)) return;
    work(i, 0);
    finish(i);
  }
}

}  // namespace

void RunInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<void(std::size_t, unsigned)>& work,
                const std::function<void(std::size_t)>& finish) {
  RunInOrder(count, workers, window, {}, work, finish);
}

void RunInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<bool(std::size_t)>& prepare, const std::function<void(std::size_t, unsigned)>& work,
                const std::function<void(std::size_t)>& finish) {
  if (workers <= 1 || count <= 1) return RunHere(count, prepare, work, finish);
  window = std::max<std::size_t>(window, workers);
  Shared s;
  s.count = count;
  s.prepared = prepare ? 0 : count;
  s.done.assign(window, 0);
  Workers pool(s);  // declared after `s`: joined before `s` goes away
  // A thread that cannot start (no memory for its stack, a process limit) leaves the work to
  // those that did; when none did, the calling thread does it all.
  {
    const SignalsBlocked blocked;
    for (unsigned slot = 0; slot < workers; ++slot) {
      try {
        pool.threads().emplace_back(WorkerLoop, std::ref(s), window, slot, std::cref(work));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  if (pool.threads().empty()) return RunHere(count, prepare, work, finish);
  for (std::size_t i = 0; i < count; ++i) {
    // Only this thread changes `prepared` and `count`: they are read here without the lock.
    for (std::size_t p = s.prepared; prepare && p < count && p < i + window; ++p) {
      const bool there = prepare(p);  // may throw: ~Workers stops and joins the workers
      {
        std::lock_guard<std::mutex> guard(s.lock);
        if (there) {
          s.prepared = p + 1;
        } else {
          s.count = count = p;
        }
      }
      s.may_start.notify_all();
    }
    if (i >= count) break;
    {
      std::unique_lock<std::mutex> guard(s.lock);
      s.piece_done.wait(guard, [&] { return s.done[i % window] || s.error; });
      if (s.error) std::rethrow_exception(s.error);
      s.done[i % window] = 0;
      s.oldest = i + 1;
    }
    s.may_start.notify_all();
    finish(i);  // may throw: ~Workers stops and joins the workers
  }
}

}  // namespace velmora
