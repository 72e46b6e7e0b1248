#pragma once
// Threads with a terminate flag.
//
// Contract:
// - Create<T>(args...) constructs T completely and only then starts the body
//   (Execute), so the body never sees a half-made object.
// - Destroying it through its TThreadPtr sets the terminate flag and joins
//   before the object is torn down. When the destructor
//   runs on the UI thread it keeps running calls queued for the UI thread
//   (main_thread.h) while it waits, so a body that waits for such a call
//   cannot deadlock the join.
// - An exception that leaves Execute ends this thread only; it is kept and
//   can be read with FatalException.
// - A thread must not destroy itself (its own object) from its body.
// - A thread may have a name, which the system shows (top -H, a debugger);
//   the system keeps the first 15 bytes.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rtl {

class TThread;

// Stops the body before any part of the object is destroyed: a body still
// running while a derived class's members are torn down would use them.
struct TThreadDeleter {
  void operator()(TThread* thread) const;
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

class TThread {
 public:
  template <class T, class... Args>
  static TThreadPtr<T> Create(Args&&... args) {
    TThreadPtr<T> thread(new T(std::forward<Args>(args)...));
    thread->Start();
    return thread;
  }

  // Joins as the deleter does, for a thread that was never started or has
  // already been stopped; a running body must be stopped by TThreadDeleter.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Waits until the body has returned (serving queued UI calls as the
  // destructor does). Without a started body it returns at once.
  void WaitFor();
  bool Finished() const;
  std::exception_ptr FatalException() const;

 protected:
  TThread() = default;
  explicit TThread(std::string name) : FName(std::move(name)) {}
  virtual void Execute() = 0;

 private:
  friend struct TThreadDeleter;
  void Start();
  void Stop();
  void Run();

  const std::string FName;
  std::atomic<bool> FTerminated{false};
  mutable std::mutex FMutex;
  std::condition_variable FFinishedChanged;
  bool FStarted = false;
  bool FFinished = false;
  std::exception_ptr FFatalException;
  std::thread FThread;
};

}  // namespace rtl
