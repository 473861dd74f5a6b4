// The message loop of a worker thread.
#include "platform/base/message_loop.h"

#include <memory>

namespace base {

namespace {
thread_local MessageLoop* t_current = nullptr;
}  // namespace

MessageLoop::MessageLoop() : m_quit(false) {}

MessageLoop::~MessageLoop() {
  std::deque<Task*> left;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    left.swap(m_queue);
  }
  for (Task* task : left) delete task;
}

MessageLoop* MessageLoop::current() { return t_current; }

void MessageLoop::PostTask(Task* task) {
  if (!task) return;
  std::unique_ptr<Task> owned(task);
  std::lock_guard<std::mutex> hold(m_mutex);
  m_queue.push_back(owned.get());
  owned.release();
  m_changed.notify_one();
}

void MessageLoop::Run() {
  MessageLoop* outer = t_current;
  t_current = this;
  struct Restore {
    MessageLoop* outer;
    ~Restore() { t_current = outer; }
  } restore{outer};
  for (;;) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock<std::mutex> hold(m_mutex);
      m_changed.wait(hold, [this] { return m_quit || !m_queue.empty(); });
      if (m_queue.empty()) break;  // quit asked and nothing left
      task.reset(m_queue.front());
      m_queue.pop_front();
    }
    task->Run();
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  m_quit = false;
}

void MessageLoop::Quit() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_quit = true;
  // Under the mutex: once the loop sees the flag it may end and be destroyed.
  m_changed.notify_all();
}

}  // namespace base
