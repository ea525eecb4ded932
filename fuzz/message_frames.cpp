// zuSocketBase::ReadMsg reading a peer's bytes as a run of framed messages
// from a loopback connection, with buffers smaller and larger than the
// lengths the frames claim. Every frame read without error is checked
// against the wire format: signatures, length, payload, trailer.
#include "support/loopback_peer.h"

#include <zu/socket.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kMaxFrames = 1024;

std::uint32_t LittleEndian(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const unsigned kCapacities[] = {0, 1, 4, 16, 255, 4096, 10240, 10241, 20481, 70000};
  const std::uint64_t h = zufuzz::Hash(data, size);
  const unsigned capacity = kCapacities[h % (sizeof kCapacities / sizeof kCapacities[0])];
  const bool block = (h >> 8) & 1;
  // Exactly the capacity, so that a write past it is caught.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);

  zufuzz::Peer().SetAnswer(data, size);
  {
    auto client = zufuzz::ConnectClient(zufuzz::Peer());
    const zuSocketFlags flags = block ? zuSOCKET_FLAG_BLOCK : zuSOCKET_FLAG_NONE;
    client->SetFlags(flags);
    std::size_t offset = 0;  // start of the next frame in the input
    for (int i = 0; i < kMaxFrames; ++i) {
      client->ReadMsg(buffer.get(), capacity);
      ZU_FUZZ_CHECK(client->GetFlags() == flags, "ReadMsg did not restore the flags");
      ZU_FUZZ_CHECK(client->LastCount() <= capacity, "ReadMsg stored more than the capacity");
      if (client->Error()) break;

      ZU_FUZZ_CHECK(size - offset >= 16, "a frame accepted from fewer than 16 bytes");
      const std::uint8_t* frame = data + offset;
      ZU_FUZZ_CHECK(LittleEndian(frame) == 0xFEEDDEADu, "a frame accepted without the header signature");
      const std::uint64_t length = LittleEndian(frame + 4);
      ZU_FUZZ_CHECK(size - offset - 16 >= length, "a frame accepted before its payload and trailer arrived");
      ZU_FUZZ_CHECK(client->LastCount() == (length < capacity ? length : capacity), "wrong payload count");
      ZU_FUZZ_CHECK(std::memcmp(buffer.get(), frame + 8, client->LastCount()) == 0, "payload bytes differ");
      ZU_FUZZ_CHECK(LittleEndian(frame + 8 + length) == 0xDEADFEEDu, "a frame accepted with a bad trailer");
      offset += 16 + length;
    }
    client->Close();
  }
  zufuzz::Peer().WaitServed();
  return 0;
}
