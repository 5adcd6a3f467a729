// platform/message_queue.cpp - one queue per thread, kept in a process-wide
// table with the windows and the registered message names.
#include "platform/message_queue.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// A SendMessage from another thread, waiting for the owner to run it.
struct SentCall {
  // Set before the call is put in a queue and only read afterwards, so it needs no lock.
  Message message;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;      // guarded by mutex
  intptr_t result = 0;    // guarded by mutex

  // Stores the result before waking the sender, both under the mutex, so a sender that sees done
  // also sees the result.
  void Finish(intptr_t value) {
    {
      std::scoped_lock lock(mutex);
      result = value;
      done = true;
    }
    finished.notify_all();
  }
};

// The two kinds of traffic share one condition variable, so an owner waiting for a posted message
// also wakes to serve a sent call.
struct Queue {
  uint32_t threadId = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Message> posted;                    // guarded by mutex
  std::deque<std::shared_ptr<SentCall>> sent;    // guarded by mutex
  bool closed = false;                           // guarded by mutex
};

// Lookups hand out copies of this entry. The shared procedure stays alive through such a copy even
// when the window is erased while it runs.
struct Window {
  uint32_t threadId = 0;
  std::shared_ptr<const WindowProcedure> procedure;
};

// The table's mutex and a queue's mutex are not held together here: code looks up in the table,
// lets go, then locks the queue. Keep it so, or two threads could deadlock.
struct Table {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<Queue>> queues;    // by thread id; guarded by mutex
  std::map<WindowHandle, Window> windows;               // guarded by mutex
  // Starts at 1 because 0 is kNoWindow.
  WindowHandle nextWindow = 1;                          // guarded by mutex
  std::map<std::string, uint32_t> registered;           // upper-cased name; guarded by mutex
  uint32_t nextRegistered = kFirstRegisteredMessage;    // guarded by mutex
};

Table& TheTable() {
  static Table table;
  return table;
}

// Owns the calling thread's queue; its destructor runs when the thread ends
// and takes the queue and the thread's windows out of the table.
struct QueueHolder {
  std::shared_ptr<Queue> queue;

  ~QueueHolder() { Release(); }

  void Release() {
    // Makes a second release harmless, such as the one at thread end after ReleaseThreadQueue.
    if (!queue) return;
    Table& table = TheTable();
    {
      std::scoped_lock lock(table.mutex);
      // Leaving the table comes first, so no new lookup finds the queue; threads that already hold
      // a pointer to it are then stopped by closed.
      table.queues.erase(queue->threadId);
      std::erase_if(table.windows, [&](const auto& entry) { return entry.second.threadId == queue->threadId; });
    }
    std::deque<std::shared_ptr<SentCall>> pending;
    {
      std::scoped_lock lock(queue->mutex);
      queue->closed = true;
      pending.swap(queue->sent);
    }
    // Calls that will not run any more are answered with 0, so their senders stop waiting at once.
    for (auto& call : pending) call->Finish(0);
    queue.reset();
  }
};

thread_local QueueHolder t_holder;

// Makes and registers the queue on first use. After a release, the next call that needs a queue
// makes a new one under the same thread id.
std::shared_ptr<Queue> MyQueue() {
  if (!t_holder.queue) {
    auto queue = std::make_shared<Queue>();
    queue->threadId = CurrentThreadId();
    Table& table = TheTable();
    std::scoped_lock lock(table.mutex);
    table.queues[queue->threadId] = queue;
    t_holder.queue = std::move(queue);
  }
  return t_holder.queue;
}

// The returned pointer keeps the queue's memory alive after its thread ends, so callers must still
// check closed under the queue's mutex.
std::shared_ptr<Queue> QueueOfThread(uint32_t threadId) {
  Table& table = TheTable();
  std::scoped_lock lock(table.mutex);
  auto it = table.queues.find(threadId);
  return it == table.queues.end() ? nullptr : it->second;
}

bool LookUpWindow(WindowHandle handle, Window& out) {
  Table& table = TheTable();
  std::scoped_lock lock(table.mutex);
  auto it = table.windows.find(handle);
  if (it == table.windows.end()) return false;
  out = it->second;
  return true;
}

// An exception becomes the result 0. Let through, it would skip Finish for a sent call and leave
// the sender waiting.
intptr_t CallProcedure(const Window& window, const Message& message) {
  try {
    return (*window.procedure)(message.window, message.message, message.wParam, message.lParam);
  } catch (...) {
    return 0;
  }
}

// Looks the window up again when the call is run, since it may have been destroyed after the
// sender queued it.
intptr_t RunSent(const Message& message) {
  Window window;
  if (!LookUpWindow(message.window, window)) return 0;
  return CallProcedure(window, message);
}

bool Post(const std::shared_ptr<Queue>& queue, const Message& message, bool evenWhenFull) {
  if (!queue) return false;
  {
    std::scoped_lock lock(queue->mutex);
    if (queue->closed) return false;
    // With 9,999 messages waiting one more is taken; with 10,000 the post fails. Only the quit
    // message passes evenWhenFull, so a full queue can still be told to end.
    if (!evenWhenFull && queue->posted.size() >= kMaxPostedMessages) return false;
    queue->posted.push_back(message);
  }
  queue->changed.notify_all();
  return true;
}

// Runs the calls other threads sent to this queue's windows. Requires: lock
// holds the queue's mutex; it is released while a procedure runs.
void RunSentCalls(Queue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    std::shared_ptr<SentCall> call = queue.sent.front();
    // Taken off before the lock is released, so a procedure that pumps messages itself cannot run
    // the same call twice.
    queue.sent.pop_front();
    lock.unlock();
    call->Finish(RunSent(call->message));
    lock.lock();
  }
}

// 1 message, 0 quit, -1 nothing within the time-out.
int NextMessage(Message& out, bool wait, uint32_t timeoutMs, bool remove) {
  std::shared_ptr<Queue> queue = MyQueue();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(queue->mutex);
  for (;;) {
    // Sent calls run ahead of posted messages, and also for a peek that does not wait. A thread
    // that stops pumping leaves its senders waiting.
    RunSentCalls(*queue, lock);
    if (!queue->posted.empty()) {
      out = queue->posted.front();
      if (remove) queue->posted.pop_front();
      // Quit is an ordinary entry in the queue, so messages posted before it are delivered first.
      return out.message == kMsgQuit ? 0 : 1;
    }
    if (!wait) return -1;
    if (timeoutMs == kInfinite) {
      queue->changed.wait(lock);
    } else if (queue->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
               queue->posted.empty() && queue->sent.empty()) {
      // Reached only if both queues are still empty at the deadline; a message that arrives just
      // then is picked up by another turn of the loop.
      return -1;
    }
  }
}

std::string UpperAscii(const std::string& text) {
  std::string out = text;
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

WindowHandle CreateMessageWindow(WindowProcedure procedure) {
  if (!procedure) return kNoWindow;
  try {
    // MyQueue may lock the table's mutex, which is not recursive, so it must be called before the
    // lock below is taken.
    uint32_t threadId = MyQueue()->threadId;
    auto shared = std::make_shared<const WindowProcedure>(std::move(procedure));
    Table& table = TheTable();
    std::scoped_lock lock(table.mutex);
    WindowHandle handle = table.nextWindow++;
    table.windows[handle] = Window{threadId, std::move(shared)};
    return handle;
  } catch (...) {
    return kNoWindow;
  }
}

bool DestroyMessageWindow(WindowHandle window) {
  Window entry;
  if (!LookUpWindow(window, entry)) return false;
  // The procedure runs while the handle is still in the table, so it can use its window during
  // kMsgDestroy. A call from another thread removes the window without this message.
  if (entry.threadId == CurrentThreadId()) CallProcedure(entry, Message{window, kMsgDestroy, 0, 0});
  Table& table = TheTable();
  std::scoped_lock lock(table.mutex);
  return table.windows.erase(window) == 1;
}

bool IsWindow(WindowHandle window) {
  Window entry;
  return window != kNoWindow && LookUpWindow(window, entry);
}

uint32_t WindowThreadId(WindowHandle window) {
  Window entry;
  return LookUpWindow(window, entry) ? entry.threadId : 0;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    if (window == kNoWindow) return Post(MyQueue(), Message{kNoWindow, message, wParam, lParam}, false);
    Window entry;
    if (!LookUpWindow(window, entry)) return false;
    // The owner may end after the lookup; then the queue is either not found or closed, and Post
    // returns false.
    return Post(QueueOfThread(entry.threadId), Message{window, message, wParam, lParam}, false);
  } catch (...) {
    return false;
  }
}

bool PostMessageToAllWindows(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    std::vector<WindowHandle> handles;
    {
      Table& table = TheTable();
      std::scoped_lock lock(table.mutex);
      // The handles are copied first because PostMessage locks the table's mutex itself.
      for (const auto& entry : table.windows) handles.push_back(entry.first);
    }
    bool allPosted = true;
    for (WindowHandle window : handles) {
      // A window gone since the list was taken is no failure of the post.
      if (!PostMessage(window, message, wParam, lParam) && IsWindow(window)) allPosted = false;
    }
    return allPosted;
  } catch (...) {
    return false;
  }
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    return Post(QueueOfThread(threadId), Message{kNoWindow, message, wParam, lParam}, false);
  } catch (...) {
    return false;
  }
}

void PostQuitMessage(int exitCode) {
  try {
    Post(MyQueue(), Message{kNoWindow, kMsgQuit, static_cast<uintptr_t>(exitCode), 0}, true);
  } catch (...) {
  }
}

int GetMessage(Message& out) { return NextMessage(out, true, kInfinite, true); }

int GetMessageTimeout(Message& out, uint32_t timeoutMs) { return NextMessage(out, true, timeoutMs, true); }

// Quit gives 0 and so counts as a waiting message: the caller must look at out.message to notice
// it.
bool PeekMessage(Message& out, bool remove) { return NextMessage(out, false, 0, remove) >= 0; }

intptr_t DispatchMessage(const Message& message) {
  if (message.window == kNoWindow) return 0;
  Window entry;
  if (!LookUpWindow(message.window, entry)) return 0;
  return CallProcedure(entry, message);
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                     uint32_t timeoutMs) {
  Window entry;
  if (!LookUpWindow(window, entry)) return 0;
  Message call{window, message, wParam, lParam};
  // Queuing to itself would have the thread wait for a call that only it can run.
  if (entry.threadId == CurrentThreadId()) return CallProcedure(entry, call);
  std::shared_ptr<Queue> target = QueueOfThread(entry.threadId);
  if (!target) return 0;
  // Shared with the owner's queue, so the owner can still finish the call after this sender has
  // timed out and returned.
  auto sent = std::make_shared<SentCall>();
  sent->message = call;
  {
    std::scoped_lock lock(target->mutex);
    // Checked under the mutex that Release holds when it closes the queue, so a call is either
    // refused here or finished there with 0, not lost.
    if (target->closed) return 0;
    target->sent.push_back(sent);
  }
  target->changed.notify_all();
  // Wait in slices and serve calls sent to us meanwhile, so two threads
  // sending to each other do not block for ever.
  constexpr uint32_t kSliceMs = 10;
  const uint64_t start = TickCountMs();
  // Null when this thread has no queue; it then has no sent calls to serve, and none is made for
  // it.
  std::shared_ptr<Queue> mine = t_holder.queue;
  for (;;) {
    {
      std::unique_lock lock(sent->mutex);
      if (sent->finished.wait_for(lock, std::chrono::milliseconds(kSliceMs), [&] { return sent->done; })) {
        return sent->result;
      }
    }
    if (mine) {
      std::unique_lock lock(mine->mutex);
      RunSentCalls(*mine, lock);
    }
    // Checked only after a slice, so the wait can overrun: with 25 ms, the checks near 10 and 20
    // ms go on and the one near 30 ms gives up.
    if (timeoutMs != kInfinite && TickCountMs() - start >= timeoutMs) {
      // Too late: take the call back if the owner has not started it.
      std::scoped_lock lock(target->mutex);
      // Finds nothing when the owner has already started the call. The procedure then runs to its
      // end and its result is dropped, so 0 does not prove that it did not run.
      std::erase(target->sent, sent);
      return 0;
    }
  }
}

void ReleaseThreadQueue() {
  try {
    t_holder.Release();
  } catch (...) {
  }
}

uint32_t RegisterWindowMessage(const std::string& name) {
  if (name.empty()) return 0;
  try {
    std::string key = UpperAscii(name);
    Table& table = TheTable();
    std::scoped_lock lock(table.mutex);
    auto it = table.registered.find(key);
    if (it != table.registered.end()) return it->second;
    // The range holds 16,384 names. After 0xFFFF is given out the counter stands at 0x10000 and
    // new names get 0, while known names are still found above.
    if (table.nextRegistered > kLastRegisteredMessage) return 0;
    uint32_t number = table.nextRegistered++;
    table.registered.emplace(std::move(key), number);
    return number;
  } catch (...) {
    return 0;
  }
}

}  // namespace platform
