#pragma once
// A raised scheduling priority for the calling audio thread, where the
// system grants one.

namespace dsound {

// Asks for a low real-time priority (round-robin, below the sound server's
// threads), else for a better nice value; leaves the thread as it was when
// neither is allowed. Says nothing either way: a thread without them works
// the same, only with less margin on a busy machine.
void RaiseAudioThreadPriority();

}  // namespace dsound
