// A handle closed from another thread while reads are in flight: each read
// ends, as cancelled, in its own record before the close returns, and its
// waiter, told so, frees the read's memory at once. A completion that came
// later, or a waiter told anything before the completion, would write into
// freed memory (the sanitizer build reports it).
#include <atomic>
#include <thread>
#include <vector>

#include "public_fixture.h"

namespace tervola::public_testing {
namespace {

class CloseDuringReadsTest : public PublicTest {};

struct ReadMemory {
  OVERLAPPED overlapped{};
  uint8_t buffer[TERVOLA_READ_HEADER_SIZE + 512];
};

struct Outcome {
  BOOL result = TRUE;
  DWORD error = 0;
};

// Waits for the read's outcome, blocking or polling, then frees its memory.
Outcome WaitThenFree(HANDLE handle, ReadMemory* read, bool blocking) {
  DWORD bytes = 0;
  Outcome outcome;
  do {
    outcome.result =
        GetOverlappedResult(handle, &read->overlapped, &bytes, blocking);
    outcome.error = outcome.result ? 0 : GetLastError();
  } while (!blocking && outcome.error == ERROR_IO_INCOMPLETE);
  delete read;
  return outcome;
}

TEST_F(CloseDuringReadsTest, EveryReadEndsCancelledBeforeTheCloseReturns) {
  constexpr int kReads = 4;
  Configure("amplifiers=1");
  // Manual-reset, and kept by the test: after the close each tells whether
  // its read had completed by then.
  HANDLE events[kReads];
  for (HANDLE& event : events)
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    HANDLE handle = OM_OpenDevice(1);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(OM_SetBufferSize(handle, 8));
    ReadMemory* reads[kReads];
    for (int i = 0; i < kReads; ++i) {
      ResetEvent(events[i]);
      reads[i] = new ReadMemory;
      reads[i]->overlapped.hEvent = events[i];
      ASSERT_TRUE(OM_GetData(handle, reads[i]->buffer, sizeof reads[i]->buffer,
                             &reads[i]->overlapped));
    }
    Outcome outcomes[kReads];
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kReads; ++i)
      waiters.emplace_back([&, i, handle] {
        ++started;
        outcomes[i] = WaitThenFree(handle, reads[i], i % 2 == 0);
      });
    while (started.load() < kReads) std::this_thread::yield();

    EXPECT_TRUE(OM_CloseDevice(&handle));
    for (HANDLE event : events)
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    for (std::thread& waiter : waiters) waiter.join();
    for (const Outcome& outcome : outcomes) {
      EXPECT_FALSE(outcome.result);
      EXPECT_EQ(outcome.error, ERROR_OPERATION_ABORTED);
    }
    if (::testing::Test::HasFailure()) break;
  }
  for (HANDLE event : events) CloseHandle(event);
}

}  // namespace
}  // namespace tervola::public_testing
