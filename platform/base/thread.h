// A worker thread that runs a message loop.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/base/message_loop.h"
#include "platform/win32.h"

namespace base {

class WaitableEvent;

class Thread {
 public:
  // `name` is given to the thread for debuggers.
  explicit Thread(const char* name);
  // Stops the thread. A subclass that overrides Init or CleanUp must call
  // Stop in its own destructor, before its part of the object is gone.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread and returns once its message loop exists and Init has
  // run, so tasks can be posted at once. False if it is already running or
  // cannot be started.
  bool Start();

  // Asks the loop to quit and waits for the thread to end. The loop first
  // runs every task already queued and every task those post: a task that
  // re-posts itself for ever keeps the thread alive. Not to be called on the
  // thread itself.
  void Stop();

  // From Start until Stop returns.
  bool IsRunning() const { return thread_id() != 0; }
  // The loop to post tasks to while the thread runs, else NULL.
  MessageLoop* message_loop() const {
    return m_messageLoop.load(std::memory_order_acquire);
  }
  // The thread's id while it runs, else 0.
  DWORD thread_id() const { return m_threadId.load(std::memory_order_acquire); }
  const std::string& thread_name() const { return m_name; }

 protected:
  // The body of the new thread: makes the loop, then Init, Run, CleanUp.
  virtual void ThreadMain();
  // Runs on the new thread before its loop.
  virtual void Init() {}
  // Runs the loop until Stop.
  virtual void Run(MessageLoop* loop);
  // Runs on the thread after its loop has ended.
  virtual void CleanUp() {}
  // Runs on the thread after its loop has been destroyed.
  virtual void CleanUpAfterMessageLoopDestruction() {}

 private:
  const std::string m_name;
  std::thread m_thread;
  std::atomic<MessageLoop*> m_messageLoop;
  std::atomic<DWORD> m_threadId;
  // Signalled by the new thread once it is ready for tasks; lives in Start.
  WaitableEvent* m_started;
};

}  // namespace base
