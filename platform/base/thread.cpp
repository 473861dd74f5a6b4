// A worker thread that runs a message loop.
#include "platform/base/thread.h"

#include <system_error>

#include "platform/base/platform_thread.h"
#include "platform/base/waitable_event.h"

namespace base {

// Start creates the thread and blocks on an event in its own frame until ThreadMain has run Init
// and published the loop. Stop quits that loop, joins the thread, and then clears the id. The loop
// is a local of ThreadMain, so its pointer is withdrawn before it is destroyed.
Thread::Thread(const char* name)
    : m_name(name ? name : ""),
      m_messageLoop(nullptr),
      m_threadId(0),
      m_started(nullptr) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() {
  if (m_thread.joinable()) return false;
  WaitableEvent started(true, false);
  m_started = &started;
  try {
    m_thread = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    m_started = nullptr;
    return false;
  }
  started.Wait();
  m_started = nullptr;
  return true;
}

void Thread::Stop() {
  if (!m_thread.joinable()) return;
  MessageLoop* loop = message_loop();
  if (loop) loop->Quit();
  m_thread.join();
  m_threadId.store(0, std::memory_order_release);
}

void Thread::ThreadMain() {
  {
    MessageLoop loop;
    PlatformThread::SetName(m_name.c_str());
    m_threadId.store(GetCurrentThreadId(), std::memory_order_release);
    Init();
    // Published after Init, so message_loop() gives nobody a loop to post to before Init has
    // finished.
    m_messageLoop.store(&loop, std::memory_order_release);
    m_started->Signal();  // Start returns and its event goes
    Run(&loop);
    CleanUp();
    m_messageLoop.store(nullptr, std::memory_order_release);
  }
  CleanUpAfterMessageLoopDestruction();
}

void Thread::Run(MessageLoop* loop) { loop->Run(); }

}  // namespace base
