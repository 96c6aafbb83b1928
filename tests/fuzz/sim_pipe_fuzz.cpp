// Host bytes into a simulated camera: any sequence of containers, cut or
// malformed, must be answered or refused, never crash or read out of bounds.
// Input: one byte choosing the mode (bit 0: Canon EOS), then records of a
// u16 length and that many bytes, each written as one container and followed
// by draining what the camera queued.
#include "transport/sim.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace kiravo;

// The event wait must not sleep while fuzzing.
class NoWaitClock final : public Clock {
public:
    time_point now() const override { return time_point(); }
    void sleep_for(duration) override {}
};

// Operations that take a picture render a full JPEG each (tens of
// milliseconds) and use no host bytes beyond a mode bit; left out to keep
// each input fast. A small stored object stands in for a capture instead.
bool takes_picture(std::span<const uint8_t> container) {
    if (container.size() < 8 || container[4] != 1 || container[5] != 0) return false;
    uint16_t op = uint16_t(container[6] | container[7] << 8);
    return op == 0x100E || op == 0x910F || op == 0x9129 || op == 0x9153;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    NoWaitClock clock;
    transport::SimPipe pipe((data[0] & 1) != 0, clock);
    transport::SimObject object;
    object.info.filename = "IMG_0001.JPG";
    object.data.assign(1000, 0xA5);
    object.info.compressed_size = uint32_t(object.data.size());
    pipe.camera().objects.emplace(0x1000, object);

    std::span<const uint8_t> in(data + 1, size - 1);
    uint8_t buffer[1024];
    int containers = 0;
    while (in.size() >= 2 && containers++ < 64) {
        size_t n = std::min<size_t>(size_t(in[0] | in[1] << 8), in.size() - 2);
        std::span<const uint8_t> container = in.subspan(2, n);
        in = in.subspan(2 + n);
        if (takes_picture(container)) continue;
        (void)pipe.write(container, std::chrono::milliseconds(5000));
        // Alternate packet-sized and short reads to walk both read paths.
        for (size_t reads = 0; reads < 4096; ++reads) {
            std::span<uint8_t> into(buffer, reads % 2 ? 512 : sizeof buffer);
            if (!pipe.read(into, std::chrono::milliseconds(0)).ok()) break;
        }
        while (!pipe.camera().events.empty()) (void)pipe.read_interrupt(std::chrono::milliseconds(0));
    }
    return 0;
}
