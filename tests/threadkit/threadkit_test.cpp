// The thread and message-loop kit: task order, Start and Stop, events, locks,
// reference counts and the at-exit manager.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/at_exit.h"
#include "platform/base/lock.h"
#include "platform/base/message_loop.h"
#include "platform/base/ref_counted.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

// What the tasks of one test did, in the order they ran.
class Journal {
 public:
  // Tasks write on a loop's thread while the test owns the journal on another, so each access
  // takes the mutex.
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_entries.push_back(entry);
  }
  void addNumber(int n) { add(std::to_string(n)); }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_entries;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

// A task target whose tasks post further tasks to the loop they run on.
class Poster {
 public:
  // The journal is borrowed and must outlive the tasks. The tests declare journal and poster
  // before the thread, so they are destroyed after it.
  explicit Poster(Journal* journal) : m_journal(journal) {}

  void record(std::string what) { m_journal->add(what); }

  // Runs on a loop's thread, where MessageLoop::current() is that same loop. Each repost adds a
  // "+" and lowers the depth: "a" with depth 2 records a, a+ and a++, then stops.
  void recordAndPost(std::string what, int depth) {
    m_journal->add(what);
    if (depth > 0)
      MessageLoop::current()->PostTask(
          NewRunnableMethod(this, &Poster::recordAndPost, what + "+", depth - 1));
  }

  // Blocks the loop's thread itself, so tasks posted later stay queued until the event is
  // signaled.
  void waitFor(base::WaitableEvent* event) { event->Wait(); }

 private:
  Journal* m_journal;
};

// Four threads post 250 tasks each, numbered from 0 to 999 in posting order. The loop keeps
// first-in, first-out order if entry i of the journal reads i.
TEST(MessageLoopTest, TasksFromSeveralThreadsRunInPostingOrder) {
  Journal journal;
  Poster poster(&journal);
  base::Thread thread("fifo");
  ASSERT_TRUE(thread.Start());

  // Each ticket is drawn and posted under one mutex, so the ticket order is
  // the posting order.
  std::mutex postingOrder;
  int nextTicket = 0;
  const int kPosters = 4, kTasksEach = 250;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) {
        std::lock_guard<std::mutex> hold(postingOrder);
        thread.message_loop()->PostTask(NewRunnableMethod(
            &poster, &Poster::record, std::to_string(nextTicket++)));
      }
    });
  }
  // The posters must finish before Stop, because message_loop() is null once the thread has
  // stopped.
  for (std::thread& t : posters) t.join();
  thread.Stop();

  std::vector<std::string> ran = journal.entries();
  // Checked first, so that a lost task shows as a wrong count and not as a shifted number further
  // on.
  ASSERT_EQ(ran.size(), size_t(kPosters * kTasksEach));
  for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], std::to_string(i));
}

// Stop has to drain the queue, including tasks that are posted while it drains. The expected order
// goes level by level, since a reposted task joins the tail: a+ is posted while b and c are still
// waiting.
TEST(ThreadTest, StopRunsQueuedTasksAndTheTasksTheyPost) {
  Journal journal;
  Poster poster(&journal);
  base::Thread thread("drain");
  ASSERT_TRUE(thread.Start());
  MessageLoop* loop = thread.message_loop();

  // The first task holds the loop so that the rest are still queued when
  // Stop is called (if the release comes first, the test checks the same).
  base::WaitableEvent release(true, false);
  loop->PostTask(NewRunnableMethod(&poster, &Poster::waitFor, &release));
  for (const char* name : {"a", "b", "c"})
    loop->PostTask(NewRunnableMethod(&poster, &Poster::recordAndPost,
                                     std::string(name), 2));
  // The signal has to come from another thread, as Stop does not return while the first task still
  // holds the loop.
  std::thread releaser([&] {
    Sleep(20);
    release.Signal();
  });
  thread.Stop();
  releaser.join();

  const std::vector<std::string> expected = {"a",   "b",   "c",   "a+",  "b+",
                                             "c+",  "a++", "b++", "c++"};
  EXPECT_EQ(journal.entries(), expected);
  EXPECT_FALSE(thread.IsRunning());
}

// There is no explicit Stop: the closing brace alone must wait for both "x" and the "x+" it posts,
// because the journal is read right after it.
TEST(ThreadTest, DestroyingARunningThreadStopsIt) {
  Journal journal;
  Poster poster(&journal);
  {
    base::Thread thread("destroyed");
    ASSERT_TRUE(thread.Start());
    thread.message_loop()->PostTask(
        NewRunnableMethod(&poster, &Poster::recordAndPost, std::string("x"), 1));
  }
  const std::vector<std::string> expected = {"x", "x+"};
  EXPECT_EQ(journal.entries(), expected);
}

// Records which thread its hooks and tasks ran on.
class HookedThread : public base::Thread {
 public:
  explicit HookedThread(const char* name) : base::Thread(name) {}
  // Stop must happen here and not be left to the base destructor. By then the overrides below
  // would no longer be reached and the atomics would be gone, while the thread might still be
  // running.
  ~HookedThread() override { Stop(); }

  void noteTaskThread() { m_taskThread = GetCurrentThreadId(); }

  // Written on the started thread and read by the test's thread, hence atomic.
  std::atomic<DWORD> m_initThread{0};
  std::atomic<DWORD> m_taskThread{0};
  std::atomic<DWORD> m_cleanUpThread{0};
  std::atomic<bool> m_loopGoneAtLastHook{false};

 protected:
  void Init() override { m_initThread = GetCurrentThreadId(); }
  void CleanUp() override { m_cleanUpThread = GetCurrentThreadId(); }
  // A null current() on this thread shows that the loop was already gone when the hook ran.
  void CleanUpAfterMessageLoopDestruction() override {
    m_loopGoneAtLastHook = MessageLoop::current() == nullptr;
  }
};

// Follows one thread through its whole life: nothing before Start, ready straight after it,
// everything cleared by Stop. It is repeated because a Start that returned too early could still
// pass a single round by luck.
TEST(ThreadTest, StartReturnsReadyForTasksAndStopClearsTheThreadId) {
  for (int round = 0; round < 20; ++round) {
    HookedThread thread("hooks");
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.message_loop(), nullptr);
    ASSERT_TRUE(thread.Start());
    // No wait of any kind between Start and these.
    ASSERT_NE(thread.message_loop(), nullptr);
    // Kept in a local because Stop sets thread_id() back to 0, and the hooks are compared with it
    // afterwards.
    const DWORD id = thread.thread_id();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.m_initThread.load(), id);
    // Starting a running thread is refused and leaves it running; the task posted next still runs
    // on the same id.
    EXPECT_FALSE(thread.Start());
    thread.message_loop()->PostTask(
        NewRunnableMethod(&thread, &HookedThread::noteTaskThread));
    thread.Stop();
    EXPECT_EQ(thread.thread_id(), 0u);
    EXPECT_EQ(thread.message_loop(), nullptr);
    // Holds without any wait because Stop has run the queued task before returning.
    EXPECT_EQ(thread.m_taskThread.load(), id);
    EXPECT_EQ(thread.m_cleanUpThread.load(), id);
    EXPECT_TRUE(thread.m_loopGoneAtLastHook.load());
    EXPECT_NE(id, GetCurrentThreadId());
    thread.Stop();  // a second Stop does nothing
  }
}

// The loop is fetched anew in each round, since the pointer from an earlier round is no longer
// valid after Stop.
TEST(ThreadTest, ThreadCanBeStartedAgainAfterStop) {
  Journal journal;
  Poster poster(&journal);
  base::Thread thread("again");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(thread.Start());
    thread.message_loop()->PostTask(
        NewRunnableMethod(&poster, &Poster::record, std::to_string(round)));
    thread.Stop();
  }
  const std::vector<std::string> expected = {"0", "1", "2"};
  EXPECT_EQ(journal.entries(), expected);
}

#ifdef __linux__
class NameProbe {
 public:
  // Must run as a task, because pthread_self() names the calling thread. m_name needs no lock: the
  // test reads it after Stop.
  void read() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    m_name = name;
  }
  std::string m_name;
};

// Linux holds a thread name in 16 bytes with the terminating zero, which leaves 15. The second and
// third cases sit on either side of that limit. The name kept by the object, thread_name(), stays
// whole.
TEST(ThreadTest, LinuxThreadNamesAreCutAt15Bytes) {
  struct Case {
    const char* name;
    const char* seen;
  };
  const Case cases[] = {
      {"FlacDecoder", "FlacDecoder"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", "123456789012345"},
      {"MusePackSplitter Output Pin", "MusePackSplitte"},
      {"", ""},
  };
  for (const Case& c : cases) {
    NameProbe probe;
    base::Thread thread(c.name);
    ASSERT_TRUE(thread.Start()) << c.name;
    thread.message_loop()->PostTask(NewRunnableMethod(&probe, &NameProbe::read));
    thread.Stop();
    EXPECT_EQ(probe.m_name, c.seen) << c.name;
    EXPECT_EQ(thread.thread_name(), c.name);
  }
}
#endif

// Runnable methods: arguments copied when posted, references to the task's
// own copy, Cancel.
class Counted : public base::RefCountedThreadSafe<Counted> {
 public:
  // The count starts at 0, so a new object belongs to nobody until the first reference is taken.
  explicit Counted(std::atomic<int>* deletions) : m_deletions(deletions) {}
  int refs() const { return m_refCount.load(); }

 private:
  // The destructor is private, so a stray delete or a Counted on the stack does not compile; the
  // base class needs this friendship to delete the object.
  friend class base::RefCountedThreadSafe<Counted>;
  ~Counted() { ++*m_deletions; }
  std::atomic<int>* m_deletions;
};

class Target {
 public:
  void takeString(std::string s) { m_string = s; }
  // Taken by reference so that the call adds no count of its own; refs() then shows what the task
  // and others hold.
  void takeRef(const boost::intrusive_ptr<Counted>& p) {
    m_refsSeen = p->refs();
    m_refAddress = &p;
  }
  // Has a return value, to show that a method returning something can be a task too.
  long takeTwo(long a, std::string b) {
    m_string = b + std::to_string(a);
    return a;
  }
  // Const, so the result goes into a mutable member.
  void constMethod(int v) const { m_seenByConst = v; }

  std::string m_string;
  int m_refsSeen = 0;
  const void* m_refAddress = nullptr;
  mutable int m_seenByConst = 0;
};

// The variable is changed between making and running the task, so "before" can only come from a
// copy. The second task also converts its arguments: the int 7 becomes a long and the literal a
// std::string, giving "n7".
TEST(RunnableMethodTest, ArgumentsAreCopiedWhenTheTaskIsMade) {
  Target target;
  std::string text = "before";
  std::unique_ptr<CancelableTask> task(
      NewRunnableMethod(&target, &Target::takeString, text));
  text = "after";
  task->Run();
  EXPECT_EQ(target.m_string, "before");

  std::unique_ptr<CancelableTask> two(
      NewRunnableMethod(&target, &Target::takeTwo, 7, "n"));
  two->Run();
  EXPECT_EQ(target.m_string, "n7");

  std::unique_ptr<CancelableTask> viaConst(
      NewRunnableMethod(&target, &Target::constMethod, 5));
  viaConst->Run();
  EXPECT_EQ(target.m_seenByConst, 5);
}

// Follows the count: 1 for the local pointer, 2 with the task's copy, 1 again when the local goes
// out of scope. The object must then live exactly as long as the task.
TEST(RunnableMethodTest, StoredPointerArgumentHoldsAReferenceUntilTheTaskGoes) {
  std::atomic<int> deletions{0};
  Target target;
  CancelableTask* task;
  {
    boost::intrusive_ptr<Counted> counted(new Counted(&deletions));
    task = NewRunnableMethod(&target, &Target::takeRef, counted);
    EXPECT_EQ(counted->refs(), 2);
  }
  EXPECT_EQ(deletions.load(), 0);
  task->Run();
  EXPECT_EQ(target.m_refsSeen, 1);  // by reference to the task's own copy
  // A second run shows that running does not give up the stored argument; deleting the task does.
  task->Run();
  EXPECT_EQ(deletions.load(), 0);
  delete task;
  EXPECT_EQ(deletions.load(), 1);

  // A raw pointer for an intrusive_ptr parameter is held as one.
  task = NewRunnableMethod(&target, &Target::takeRef, new Counted(&deletions));
  task->Run();
  EXPECT_EQ(target.m_refsSeen, 1);
  delete task;
  EXPECT_EQ(deletions.load(), 2);
}

// The task is still run after Cancel, so the empty string shows that Run itself skips the call.
TEST(RunnableMethodTest, CanceledTaskDoesNothing) {
  Target target;
  std::unique_ptr<CancelableTask> task(
      NewRunnableMethod(&target, &Target::takeString, std::string("x")));
  task->Cancel();
  task->Run();
  EXPECT_EQ(target.m_string, "");
}

// Eight threads each take and drop two references 2000 times. Lost updates would leave a final
// count other than 1 or delete the object early.
TEST(RefCountedThreadSafeTest, CountsFromManyThreadsAndDeletesOnceAtZero) {
  std::atomic<int> deletions{0};
  Counted* object = new Counted(&deletions);
  EXPECT_EQ(object->refs(), 0);
  // This reference keeps the object alive throughout. Without it, the first thread to drop its
  // pointers could bring the count to 0 and delete the object under the others.
  object->AddRef();
  EXPECT_TRUE(object->HasOneRef());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 2000; ++i) {
        boost::intrusive_ptr<Counted> a(object);
        boost::intrusive_ptr<Counted> b = a;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(object->refs(), 1);
  EXPECT_EQ(deletions.load(), 0);
  object->Release();
  EXPECT_EQ(deletions.load(), 1);
}

// Deleted through the most derived class's destructor.
class CountedBase : public base::RefCountedThreadSafe<CountedBase> {
 public:
  // Must be virtual: the reference count knows the object as a CountedBase, and a delete through
  // that type would otherwise not reach ~CountedDerived.
  virtual ~CountedBase() {}
};
class CountedDerived : public CountedBase {
 public:
  explicit CountedDerived(bool* gone) : m_gone(gone) {}
  ~CountedDerived() override { *m_gone = true; }
  bool* m_gone;
};

TEST(RefCountedThreadSafeTest, LastReleaseDeletesThroughVirtualDestructor) {
  bool gone = false;
  { boost::intrusive_ptr<CountedBase> p(new CountedDerived(&gone)); }
  EXPECT_TRUE(gone);
}

// The counter is a plain long, so 30000 is reached reliably only if the lock keeps the six threads
// apart.
TEST(LockTest, AutoLockExcludesOtherThreadsAndAutoUnlockLetsGo) {
  base::Lock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        base::AutoLock hold(lock);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 6 * 5000);

  base::AutoLock hold(lock);
  bool otherGotIt = true;
  // Try is made from another thread because the owner's own Try succeeds on this recursive lock.
  // The join makes otherGotIt readable here.
  std::thread([&] {
    otherGotIt = lock.Try();
    // Given back at once, or the lock would stay owned by a thread that has ended.
    if (otherGotIt) lock.Release();
  }).join();
  EXPECT_FALSE(otherGotIt);
  {
    // Lets go of the lock for this block and takes it again at the brace, so `hold` still has a
    // lock to release.
    base::AutoUnlock letGo(lock);
    std::thread([&] {
      otherGotIt = lock.Try();
      if (otherGotIt) lock.Release();
    }).join();
    EXPECT_TRUE(otherGotIt);
  }
  EXPECT_TRUE(lock.Try());  // recursive, as a critical section
  // Balances the Try above; the first acquisition is released by `hold` at the end of the test.
  lock.Release();
}

// A manual-reset event stays signaled after a wait, while an automatic one is used up by it. That
// is why signaledAfterWait follows manualReset and does not depend on the initial state.
TEST(WaitableEventTest, SignalResetWaitAndIsSignaled) {
  struct Case {
    bool manualReset;
    bool initial;
    bool signaledAfterWait;
  };
  const Case cases[] = {
      {true, true, true},
      {true, false, true},
      {false, true, false},
      {false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manualReset
                                    << " initial " << c.initial);
    base::WaitableEvent event(c.manualReset, c.initial);
    if (c.initial) {
      event.Wait();  // returns at once
    } else {
      std::thread signaller([&] { event.Signal(); });
      // Works in either order: a signal given before the wait begins is kept until it is taken.
      event.Wait();
      signaller.join();
    }
    EXPECT_EQ(event.IsSignaled(), c.signaledAfterWait);
    // Nobody waits here, so even an automatic event stays signaled until Reset clears it.
    event.Signal();
    event.Reset();
    EXPECT_FALSE(event.IsSignaled());
  }
}

// One Signal must free all four threads, including one that reaches Wait late. An event that reset
// itself would free a single waiter and leave the joins hanging.
TEST(WaitableEventTest, ManualEventReleasesEveryWaiter) {
  base::WaitableEvent event(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      event.Wait();
      ++released;
    });
  event.Signal();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(event.IsSignaled());
}

// Global because the callback is a plain function with one pointer argument. Tests share it, so
// each clears it first.
std::vector<int> g_atExitOrder;
void recordAtExit(void* param) {
  g_atExitOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(param)));
}
// Carries a small number in the pointer itself; recordAtExit converts it back and never
// dereferences it.
void* tag(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }

TEST(AtExitManagerTest, CallbacksRunLastRegisteredFirst) {
  g_atExitOrder.clear();
  // With no manager alive the registration is dropped, so 99 must not turn up in the final list.
  base::AtExitManager::RegisterCallback(recordAtExit, tag(99));  // no manager
  {
    base::AtExitManager manager;
    for (int i = 1; i <= 3; ++i)
      base::AtExitManager::RegisterCallback(recordAtExit, tag(i));
    EXPECT_TRUE(g_atExitOrder.empty());
  }
  EXPECT_EQ(g_atExitOrder, (std::vector<int>{3, 2, 1}));
}

// Registrations go to the innermost living manager, and each manager runs its own list from the
// end. Callbacks 3 and 2 run on request, 4 when the inner manager is destroyed, then 5 and 1 from
// the outer one.
TEST(AtExitManagerTest, InnerManagerShadowsOuterAndProcessNowEmptiesIt) {
  g_atExitOrder.clear();
  base::AtExitManager outer;
  base::AtExitManager::RegisterCallback(recordAtExit, tag(1));
  {
    base::AtExitManager inner;
    base::AtExitManager::RegisterCallback(recordAtExit, tag(2));
    base::AtExitManager::RegisterCallback(recordAtExit, tag(3));
    // Empties the inner list without ending the manager, which still accepts callback 4
    // afterwards.
    base::AtExitManager::ProcessCallbacksNow();
    EXPECT_EQ(g_atExitOrder, (std::vector<int>{3, 2}));
    base::AtExitManager::RegisterCallback(recordAtExit, tag(4));
  }
  EXPECT_EQ(g_atExitOrder, (std::vector<int>{3, 2, 4}));
  base::AtExitManager::RegisterCallback(recordAtExit, tag(5));
  // Leaves nothing for the outer manager's destructor, so 5 and 1 run once, before the comparison.
  base::AtExitManager::ProcessCallbacksNow();
  EXPECT_EQ(g_atExitOrder, (std::vector<int>{3, 2, 4, 5, 1}));
}

}  // namespace
