#include "platform/dsound/output/realtime_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace dsound {
namespace {

// Servers run their own threads at real-time priorities of 5 and up; ours
// stays at the bottom of the real-time range so that it never delays them.
constexpr int kRealtimePriority = 1;
constexpr int kRaisedNice = -11;

bool TryRealtime() {
  sched_param parameters{};
  parameters.sched_priority = std::max(kRealtimePriority, sched_get_priority_min(SCHED_RR));
  return pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0;
}

void TryNice() {
  // On Linux a thread's own id names the thread alone here.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice);
}

}  // namespace

void RaiseAudioThreadPriority() {
  if (!TryRealtime()) TryNice();
}

}  // namespace dsound
