#pragma once
// The thread that mixes ahead of the device.
//
// While the device runs it keeps the frame queue full: it renders whenever
// the device's callback has taken a period (the callback wakes it) and
// sleeps otherwise. The mix is paced where a buffer's notification handler
// needs it (Mixer::renderPaced): the thread then sleeps until the next block
// is due, or until the callback wakes it. It does nothing else: no device calls, no logging, no
// lock that a control call holds for long (only the render lock, which the
// output takes to change the queue's shape and the clock takes to render in
// its place, and the mixer's own short locks).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/dsound/mix/mixer.h"
#include "platform/dsound/output/frame_queue.h"
#include "platform/dsound/output/wakeup_word.h"

namespace dsound {

class MixingThread {
 public:
  explicit MixingThread(Mixer& mixer);
  ~MixingThread();
  MixingThread(const MixingThread&) = delete;
  MixingThread& operator=(const MixingThread&) = delete;

  // The device side, on the output's threads, while the device's callback
  // does not run (the device is closed or paused).
  //
  // Sizes the queue for a device that takes `periodFrames` frames a call and
  // empties it. Allocates.
  void reshape(uint32_t periodFrames, uint32_t bytesPerFrame);
  // Fills the queue at once on the caller's thread, then keeps it full.
  void run();
  // Stops mixing and forgets what was queued.
  void halt();

  // The device's callback: one period, or silence (`silence` bytes) when
  // the mix is not ready. Never waits, never allocates.
  void deliver(uint8_t* destination, uint32_t frames, uint8_t silence);

  // Frames mixed and not yet heard: those queued and the period the device
  // took last, which it is still playing; 0 while halted. Any thread.
  uint32_t unheardFrames() const;

  // Held by whoever renders the mixer: this thread for each piece it
  // renders, the output's clock while no device is open.
  std::mutex& renderLock() { return renderMutex_; }

 private:
  void loop(std::stop_token stop);
  // With renderMutex_ held: mixes and queues one block; false when the
  // queue is full or the block is not due yet (then *resumeAt says when).
  bool mixPiece(std::optional<Voice::Clock::time_point>* resumeAt);
  void wakeUp();

  Mixer& mixer_;
  FrameQueue queue_;
  std::mutex renderMutex_;
  std::atomic<bool> running_{false};
  WakeupWord wakeups_;
  std::jthread thread_;  // last: stopped before the rest goes
};

}  // namespace dsound
