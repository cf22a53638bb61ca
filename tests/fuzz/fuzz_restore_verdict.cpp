// The restore's verdict on arbitrary payloads against zlib's: RestorePayload at 1 and 2 threads
// must give exactly what uncompress2 gives into the room of the recorded size, with the same
// count of trailing bytes, or refuse with zlib's code.  The first byte chooses the payload: the input
// itself, or (to reach the restore in pieces, which needs megabytes) one of two payloads of
// ours of three chunks each, changed by the edits the rest of the input describes.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/codec/codec.h"

namespace {

using namespace velmora;
using Bytes = std::vector<std::uint8_t>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_restore_verdict: %s\n", what);
    std::abort();
  }
}

// Text with random stretches, so that its chunks are sealed pieces rather than one dense run.
Bytes Data(std::size_t n, std::uint32_t seed) {
  Bytes out;
  std::uint32_t x = seed;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  while (out.size() < n) {
    if ((next() >> 24) % 16 == 0) {
      for (int i = 0; i < 200 && out.size() < n; ++i) out.push_back(static_cast<std::uint8_t>(next() >> 24));
    } else {
      static const char* const kWords[] = {"piece ", "seal ", "block ", "window ", "\n"};
      for (const char* w = kWords[(next() >> 24) % 5]; *w && out.size() < n; ++w) out.push_back(*w);
    }
  }
  return out;
}

struct Made {
  Bytes payload;
  std::int64_t size;
};

const Made& Base(unsigned which) {
  static const Made made[2] = {
      [] {
        const Bytes in = Data((std::size_t{5} << 19) + 3, 1);  // 2.5 MiB: pieces of 1 MiB, 1 MiB, 0.5 MiB
        const Buffer b = CompressPayload(in);
        return Made{Bytes(b.data(), b.data() + b.size()), static_cast<std::int64_t>(in.size())};
      }(),
      [] {
        const Bytes in = Data((std::size_t{5} << 19) + 3, 2);
        const Buffer b = CompressPayload(in);
        return Made{Bytes(b.data(), b.data() + b.size()), static_cast<std::int64_t>(in.size())};
      }(),
  };
  return made[which % 2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  Bytes payload;
  std::int64_t recorded;
  if (mode < 128) {
    recorded = in.ConsumeIntegralInRange<std::int64_t>(0, 1 << 20);
    payload = in.ConsumeRemainingBytes<std::uint8_t>();
  } else {
    const Made& base = Base(mode);
    payload = base.payload;
    static const std::int64_t kOff[] = {0, 1, -1, 1000, -1000, 1 << 20, -(1 << 20)};  // the recorded size off by
    recorded = base.size + kOff[in.ConsumeIntegral<std::uint8_t>() % 7];
    // Edits: overwrite, insert or remove a few bytes, cut, or splice in the other payload's tail.
    while (in.remaining_bytes() > 0 && !payload.empty()) {
      const auto at = in.ConsumeIntegralInRange<std::size_t>(0, payload.size() - 1);
      switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: payload[at] = in.ConsumeIntegral<std::uint8_t>(); break;
        case 1:
          payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(at), in.ConsumeIntegral<std::uint8_t>());
          break;
        case 2: payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 3: payload.resize(at); break;
        default: {
          const Bytes& other = Base(mode + 1).payload;
          const auto from = in.ConsumeIntegralInRange<std::size_t>(0, other.size() - 1);
          payload.resize(at);
          payload.insert(payload.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        }
      }
    }
  }

  const auto n = static_cast<std::size_t>(RestoreRoom(recorded));
  Bytes want(n + 1);
  uLongf got_size = n;
  uLong used = payload.size();
  const std::uint8_t none = 0;
  const int rc = uncompress2(want.data(), &got_size, payload.empty() ? &none : payload.data(), &used);
  const bool accepted = rc == Z_OK;
  want.resize(got_size);
  for (const unsigned threads : {1u, 2u}) {
    CompressOptions options;
    options.threads = threads;
    const RestoreResult r = RestorePayload(payload, recorded, options);
    Check((r.code == kCodecOk) == accepted, "the verdict differs from zlib's");
    if (accepted) {
      Check(r.data == want, "the restored bytes differ from zlib's");
      Check(r.trailing_bytes == payload.size() - used, "the trailing bytes differ from zlib's");
    } else {
      Check(n == 0 || r.code == (rc == Z_BUF_ERROR ? kCodecBufferError : kCodecDataError),
            "the refusal's code differs from zlib's");
      Check(r.data.empty(), "a refusal kept bytes");
    }
  }
  return 0;
}
