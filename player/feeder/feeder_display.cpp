/*
 * Post puts an update in the slot its ticket modulo kSlots picks, and Take compares tickets: once
 * 65 is posted, ticket 1 gives nothing.
 */
#include "player/feeder/feeder_display.h"

uint64_t FeederDisplayMailbox::Post(const FeederDisplay& display) {
  std::lock_guard lock(FLock);
  const uint64_t ticket = FNextTicket++;
  FSlots[ticket % kSlots] = Slot{ticket, display};
  return ticket;
}

std::optional<FeederDisplay> FeederDisplayMailbox::Take(uint64_t ticket) {
  std::lock_guard lock(FLock);
  const Slot& slot = FSlots[ticket % kSlots];
  if (slot.ticket != ticket) return std::nullopt;
  return slot.display;
}
