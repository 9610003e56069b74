// What one SetEvent costs the calling thread, by the wall clock and in the
// process's CPU time: under Wine every signal of an event is a round trip to
// its server, and the completion of each read signals the read's event once,
// so this is the least a read costs a DLL under Wine beyond its own work.
// A measuring program for scripts/windows-streaming-speed.sh, not a test.
// Usage: event_signal_cost [SIGNALS]  (default 100000)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

double Seconds(const FILETIME& time) {
  return static_cast<double>((uint64_t{time.dwHighDateTime} << 32) |
                             time.dwLowDateTime) /
         1e7;
}

double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
  const long signals = argc > 1 ? std::atol(argv[1]) : 100000;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr || signals <= 0) return 1;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  const double cpu_start = CpuSeconds();
  QueryPerformanceCounter(&start);
  for (long i = 0; i < signals; ++i) SetEvent(event);
  QueryPerformanceCounter(&end);
  const double cpu = CpuSeconds() - cpu_start;
  const double wall =
      static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  CloseHandle(event);
  std::printf("one SetEvent: %.2f us (wall), %.2f us CPU\n",
              1e6 * wall / signals, 1e6 * cpu / signals);
  return 0;
}
