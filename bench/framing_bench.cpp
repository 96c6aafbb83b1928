// Throughput of a large download through the framing layer: one GetObject-like
// transaction whose 64 MiB data container and response arrive in 1 MiB reads,
// next to a plain memcpy of the same 64 MiB. The framing copies the bytes from
// the pipe into its receive buffer and the payload out of it once, so it
// should keep well above 30% of memcpy's rate.
#include "ptp/container.h"
#include "transport/framing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace kiravo;

namespace {

constexpr size_t kObjectSize = 64u * 1024 * 1024;

// Hands out the same recorded device answer on every transaction, in reads of
// at most what the framing asks for (1 MiB).
class MemoryPipe {
public:
    explicit MemoryPipe(const ptp::Bytes* answer) : answer_(answer) {}

    Status write(ptp::ByteView, transport::milliseconds) {
        pos_ = 0;  // a new command: the device starts its answer again
        return {};
    }
    Result<size_t> read(std::span<uint8_t> buffer, transport::milliseconds) {
        size_t n = std::min(buffer.size(), answer_->size() - pos_);
        std::memcpy(buffer.data(), answer_->data() + pos_, n);
        pos_ += n;
        return n;
    }
    Result<std::optional<ptp::Bytes>> read_interrupt(transport::milliseconds) { return std::optional<ptp::Bytes>(); }
    size_t max_packet_size() const { return 512; }
    std::optional<uint16_t> vendor_id() const { return std::nullopt; }

private:
    const ptp::Bytes* answer_;
    size_t pos_ = 0;
};

ptp::Bytes object_bytes() {
    ptp::Bytes object(kObjectSize);
    for (size_t i = 0; i < object.size(); ++i) object[i] = uint8_t(i * 31 + (i >> 12));
    return object;
}

void BM_FramingDownload64MiB(benchmark::State& state) {
    // A fresh link per iteration, so the transaction is always the link's
    // first and the recorded answer's id 1 matches.
    ptp::Bytes answer = ptp::container::encode(ptp::ContainerKind::Data, 0x1009, 1, object_bytes());
    ptp::Bytes response = ptp::container::encode_params(ptp::ContainerKind::Response, 0x2001, 1, {});
    answer.insert(answer.end(), response.begin(), response.end());

    for (auto _ : state) {
        transport::PtpUsb<MemoryPipe> link{MemoryPipe(&answer)};
        auto reply = link.execute(ptp::Command{0x1009, {0x10001}}, nullptr);
        if (!reply.ok() || reply->data.size() != kObjectSize) {
            state.SkipWithError("download failed");
            break;
        }
        benchmark::DoNotOptimize(reply->data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
BENCHMARK(BM_FramingDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for any download: the bytes land in memory freshly allocated for
// them, as the reply of a transaction is. On virtual machines the page faults
// of fresh memory can cost more than the copy itself.
void BM_Memcpy64MiB(benchmark::State& state) {
    ptp::Bytes source = object_bytes();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> target(new uint8_t[kObjectSize]);
        std::memcpy(target.get(), source.data(), kObjectSize);
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy alone, into memory already touched.
void BM_Memcpy64MiBWarm(benchmark::State& state) {
    ptp::Bytes source = object_bytes();
    ptp::Bytes target(kObjectSize);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kObjectSize);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
BENCHMARK(BM_Memcpy64MiBWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
