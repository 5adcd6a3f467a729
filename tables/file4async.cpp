// tables/file4async.cpp - the read-ahead worker: queued reads of a file
// served by one thread, taken back on close, completed or marked stale by
// writes that reach their range first.
#include "tables/file4_internal.h"

#include <chrono>
#include <cstring>

#include "platform/file.h"

ReadAhead4::~ReadAhead4() { Stop(); }

// Spawns the worker, then yields until Run sets m_running. If five seconds pass without that, Stop
// joins the thread and the caller gets false.
bool ReadAhead4::Start() {
  m_thread = std::thread([this] {
    try {
      // An exception that left the thread function would end the whole process.
      Run();
    } catch (...) {
      m_running = 0;
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (m_running.load(std::memory_order_relaxed) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

void ReadAhead4::Stop() {
  // A second call, or one with no thread started, finds nothing to join and returns.
  if (!m_thread.joinable()) return;
  m_stop.fetch_add(1);
  {
    // The worker tests m_stop and starts waiting under this same lock, so the notification cannot
    // fall between the two and be lost.
    std::scoped_lock guard(lock);
    m_wake.notify_all();
  }
  m_thread.join();
}

void ReadAhead4::Run() {
  m_running = 1;
  std::unique_lock guard(lock);
  for (;;) {
    if (m_queue.empty()) {
      // Tested only once the queue is empty: requests still queued at a stop are read before the
      // thread ends.
      if (m_stop.load() != 0) break;
      m_wake.wait(guard);
      continue;
    }
    FILE4ASYNC* request = m_queue.front();
    request->state = FILE4ASYNC::kReading;
    // The disk read runs without the lock, so requests can be queued meanwhile; kReading tells
    // Cancel and BeforeWrite to wait for this one.
    guard.unlock();
    int64_t got = -1;
    {
      std::scoped_lock io(request->file->ioLock);
      if (request->file->handle) {
        got = request->file->handle->ReadAt(request->position, request->buffer, request->length);
      }
    }
    guard.lock();
    // A failed read or a file without a handle ends as kDone with 0 bytes.
    request->bytesRead = got < 0 ? 0 : static_cast<unsigned>(got);
    request->state = FILE4ASYNC::kDone;
    Unlink(request);
    if (request->completion != nullptr) request->completion(request);
    m_idle.notify_all();
  }
  m_running = 0;
}

// Takes the request off both the worker's queue and its file's list; callers hold the lock.
void ReadAhead4::Unlink(FILE4ASYNC* request) {
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if (*it == request) {
      m_queue.erase(it);
      break;
    }
  }
  request->file->asyncList.remove(request);
}

void ReadAhead4::Queue(FILE4ASYNC* request) {
  std::scoped_lock guard(lock);
  request->state = FILE4ASYNC::kQueued;
  request->bytesRead = 0;
  m_queue.push_back(request);
  request->file->asyncList.push_back(request);
  m_wake.notify_all();
}

// Queued requests end with 0 bytes and no completion call; one being read is waited for, so the
// file's list is empty on return.
void ReadAhead4::Cancel(FILE4* file) {
  std::unique_lock guard(lock);
  for (auto it = file->asyncList.begin(); it != file->asyncList.end();) {
    FILE4ASYNC* request = *it++;
    if (request->state == FILE4ASYNC::kQueued) {
      request->bytesRead = 0;
      request->state = FILE4ASYNC::kDone;
      Unlink(request);
    }
  }
  while (!file->asyncList.empty()) m_idle.wait(guard);
}

// Ranges are half-open. A write of 50 bytes at 100 leaves a request at 150 alone, fills one at 110
// of length 20 from bytes + 10, and makes one at 140 of length 20 stale, without a completion
// call.
void ReadAhead4::BeforeWrite(FILE4* file, uint64_t pos, const void* bytes, unsigned len) {
  std::unique_lock guard(lock);
  uint64_t end = pos + len;
  for (auto it = file->asyncList.begin(); it != file->asyncList.end();) {
    FILE4ASYNC* request = *it++;
    uint64_t rStart = request->position;
    uint64_t rEnd = rStart + request->length;
    if (rEnd <= pos || rStart >= end) continue;
    while (request->state == FILE4ASYNC::kReading) {
      m_idle.wait(guard);
      // The request left the list while we waited; start the walk again.
      it = file->asyncList.begin();
    }
    if (request->state != FILE4ASYNC::kQueued) continue;
    if (pos <= rStart && end >= rEnd) {
      std::memcpy(request->buffer, static_cast<const char*>(bytes) + (rStart - pos), request->length);
      request->bytesRead = request->length;
      request->state = FILE4ASYNC::kDone;
    } else {
      request->state = FILE4ASYNC::kStale;
    }
    Unlink(request);
    if (request->state == FILE4ASYNC::kDone && request->completion != nullptr) request->completion(request);
    it = file->asyncList.begin();
  }
}

void ReadAhead4::AfterRead(FILE4* file, uint64_t pos, const void* bytes, unsigned len) {
  std::scoped_lock guard(lock);
  uint64_t end = pos + len;
  for (auto it = file->asyncList.begin(); it != file->asyncList.end();) {
    FILE4ASYNC* request = *it++;
    // A request in kReading belongs to the worker, which is filling its buffer.
    if (request->state != FILE4ASYNC::kQueued) continue;
    uint64_t rStart = request->position;
    uint64_t rEnd = rStart + request->length;
    // A request covered only in part stays queued for the worker.
    if (pos <= rStart && end >= rEnd) {
      std::memcpy(request->buffer, static_cast<const char*>(bytes) + (rStart - pos), request->length);
      request->bytesRead = request->length;
      request->state = FILE4ASYNC::kDone;
      Unlink(request);
      if (request->completion != nullptr) request->completion(request);
      it = file->asyncList.begin();
    }
  }
}
