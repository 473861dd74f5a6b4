// The message loop of a worker thread: posted tasks run one at a time, first
// in first out.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/base/task.h"

namespace base {

class MessageLoop {
 public:
  MessageLoop();
  // Deletes, without running them, the tasks still queued.
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop of the calling thread while it runs one, else NULL.
  static MessageLoop* current();

  // Callable from any thread. The loop takes ownership of the task and
  // deletes it after running it.
  void PostTask(Task* task);

  // Runs tasks on the calling thread until Quit has been asked and the
  // queue is empty, so tasks queued before Quit, and the tasks they post,
  // all run first.
  void Run();

  // Callable from any thread.
  void Quit();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Task*> m_queue;
  bool m_quit;
};

}  // namespace base

using base::MessageLoop;
