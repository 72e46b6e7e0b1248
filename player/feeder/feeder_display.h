#pragma once
// Hands the stream feeder's display updates (play time and position) from the
// notification thread to the UI thread without allocating: the feeder posts
// an update into a fixed ring of slots and gets a ticket, queues a call that
// carries only the ticket, and the UI thread takes the update by its ticket.
// A ticket whose slot a much later update has reused gives nothing; the
// newer update is still on its way, so the display never goes backwards.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

struct FeederDisplay {
  double time = 0.0;     // seconds, as the decoder tells it
  int32_t position = 0;  // compressed bytes, as the decoder tells it
  // The pass reached an end of the stream and went on from its start or
  // loop start: the position jumped back.
  bool wentRound = false;
};

class FeederDisplayMailbox {
 public:
  // Any thread.
  uint64_t Post(const FeederDisplay& display);
  // Any thread; in practice the UI thread.
  std::optional<FeederDisplay> Take(uint64_t ticket);

 private:
  struct Slot {
    uint64_t ticket = 0;
    FeederDisplay display;
  };
  static constexpr size_t kSlots = 64;

  std::mutex FLock;
  std::array<Slot, kSlots> FSlots{};
  uint64_t FNextTicket = 1;
};
