// The single-instance link's packet reader (bytes from any local program):
// any bytes give packets, a wait for more, or a refusal that closes the
// connection; never a crash. Oracle: a packet read is a JSON object, which
// packed again reads back to the same object; after a refusal the reader
// stays refused.
#include "fuzz_check.h"

#include "services/ipc.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Fed in two pieces, as a stream may deliver them.
    qs::PacketReader r;
    const std::size_t half = size / 2;
    r.feed(bytes.substr(0, half));
    nlohmann::json obj;
    bool bad = false;
    for (int piece = 0; piece < 2; ++piece) {
        if (piece == 1)
            r.feed(bytes.substr(half));
        for (;;) {
            const auto s = r.next(obj);
            if (s == qs::PacketReader::State::NeedMore)
                break;
            if (s == qs::PacketReader::State::Bad) {
                bad = true;
                FUZZ_CHECK(!r.why().empty(), "a refusal says why");
                break;
            }
            FUZZ_CHECK(obj.is_object(), "a packet is a JSON object");
            std::string packed;
            try {
                packed = qs::packPacket(obj);
            } catch (const qs::IpcError&) {
                continue; // written out longer than the cap (numbers in full)
            }
            qs::PacketReader again;
            again.feed(packed);
            nlohmann::json back;
            FUZZ_CHECK(again.next(back) == qs::PacketReader::State::Packet && back == obj,
                       "a packet packed again reads back: " + obj.dump());
        }
        if (bad)
            break;
    }
    if (bad)
        FUZZ_CHECK(r.next(obj) == qs::PacketReader::State::Bad, "a refused reader stays refused");
    return 0;
}
