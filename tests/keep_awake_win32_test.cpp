// The Windows hold, through a table of power calls that records them (wine
// has no power requests worth watching), and once through the system's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/keep_awake.h"
#include "desktop/power_request_win32.h"
#include "host/text_encoding.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

// One call made through the fake power table, kept as text together with the id of the thread that
// made it, so the test can check which thread switched the thread execution state on and off.
struct Recorded {
  std::string call;
  DWORD thread;
};

// Guards gCalls, since the fakes may be called from the hold's own thread as well as from the
// test's threads.
std::mutex gMutex;
std::vector<Recorded> gCalls;
// When set, the fake Create returns INVALID_HANDLE_VALUE, which makes the hold fall back to the
// thread execution state.
bool gCreateFails = false;
// The handle the fake Create hands out; Handle prints it as "request" and any other handle as
// "other", so the expected lines need no real handle.
HANDLE const kRequest = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x4711));

void Record(std::string call) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.push_back({std::move(call), GetCurrentThreadId()});
}

// Copies only the call texts, under the lock, so each row can compare them in order with its
// expected list.
std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> out;
  for (const Recorded& r : gCalls) out.push_back(r.call);
  return out;
}

// Passing -1 as the length makes the conversion include the wide string's terminating NUL, so the
// returned string ends where the reason ends.
std::string Utf8(const wchar_t* wide) {
  char out[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// Handles and request types are printed as fixed words, so the expected lines read the same
// whatever the actual values are.
std::string Handle(HANDLE h) { return h == kRequest ? "request" : "other"; }
std::string Type(POWER_REQUEST_TYPE t) {
  return t == PowerRequestSystemRequired ? "PowerRequestSystemRequired" : "another type";
}

// Fake PowerCreateRequest: it records the context's version and, for a simple-string context, the
// reason in UTF-8. A version 0 context carrying kReason gives exactly the `create` line the rows
// expect.
HANDLE WINAPI Create(PREASON_CONTEXT context) {
  const bool simple = context->Flags == POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  Record("PowerCreateRequest(version " + std::to_string(context->Version) +
         (simple ? ", simple string \"" + Utf8(context->Reason.SimpleReasonString) + "\")"
                 : ", not a simple string)"));
  return gCreateFails ? INVALID_HANDLE_VALUE : kRequest;
}
BOOL WINAPI Set(HANDLE h, POWER_REQUEST_TYPE t) {
  Record("PowerSetRequest(" + Handle(h) + ", " + Type(t) + ")");
  return TRUE;
}
BOOL WINAPI Clear(HANDLE h, POWER_REQUEST_TYPE t) {
  Record("PowerClearRequest(" + Handle(h) + ", " + Type(t) + ")");
  return TRUE;
}
BOOL WINAPI Close(HANDLE h) {
  Record("CloseHandle(" + Handle(h) + ")");
  return TRUE;
}
// Fake SetThreadExecutionState: it spells out the flags it was given, so ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED becomes the `stateOn` line and ES_CONTINUOUS alone becomes `stateOff`. It
// returns a nonzero previous state, as a successful call does.
EXECUTION_STATE WINAPI State(EXECUTION_STATE state) {
  std::string flags = (state & ES_CONTINUOUS) ? "ES_CONTINUOUS" : "";
  if (state & ES_SYSTEM_REQUIRED) flags += " | ES_SYSTEM_REQUIRED";
  if (state & ES_DISPLAY_REQUIRED) flags += " | ES_DISPLAY_REQUIRED";
  Record("SetThreadExecutionState(" + flags + ")");
  return ES_CONTINUOUS;
}

// The hold is built from kKeepAwakeReason widened to UTF-16, so the `create` line matches only if
// that reason and this UTF-8 text agree.
const std::string kReason = Utf8Bytes(u8"正在下载有声书");

// With power requests, the hold sets a request, and its release clears the request and then closes
// the handle. Without PowerCreateRequest, the thread state is switched on and later back to
// ES_CONTINUOUS alone. When the request cannot be created, the thread state takes over after the
// failed create.
TEST(KeepAwakeWin32, APowerRequestWhereThereIsOneElseTheThreadState) {
  const std::string create = "PowerCreateRequest(version 0, simple string \"" + kReason + "\")";
  const std::string stateOn = "SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED)";
  const std::string stateOff = "SetThreadExecutionState(ES_CONTINUOUS)";
  struct Row {
    const char* note;
    bool powerRequests;  // PowerCreateRequest found in kernel32
    bool createFails;
    std::vector<std::string> held, released;  // the calls after the hold, and in all
  };
  const Row rows[] = {
      {"power requests",
       true,
       false,
       {create, "PowerSetRequest(request, PowerRequestSystemRequired)"},
       {create, "PowerSetRequest(request, PowerRequestSystemRequired)",
        "PowerClearRequest(request, PowerRequestSystemRequired)", "CloseHandle(request)"}},
      {"no power requests (before Windows 7)", false, false, {stateOn}, {stateOn, stateOff}},
      {"a power request that cannot be made", true, true, {create, stateOn},
       {create, stateOn, stateOff}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // The fakes write to globals, so each row starts from an empty record and sets its own failure
    // switch.
    gCalls.clear();
    gCreateFails = row.createFails;
    PowerCalls calls;
    // Leaving the three power-request entries unset stands for a kernel32 without
    // PowerCreateRequest; closeHandle and setThreadExecutionState are given in every row.
    if (row.powerRequests) {
      calls.powerCreateRequest = &Create;
      calls.powerSetRequest = &Set;
      calls.powerClearRequest = &Clear;
    }
    calls.closeHandle = &Close;
    calls.setThreadExecutionState = &State;
    // Held on one thread and ended on another, as a run object may do.
    std::unique_ptr<PowerHold> hold;
    // The hold is made on a short-lived thread, which is joined before the checks, and it is
    // destroyed by hold.reset on the test's thread.
    std::thread([&] { hold = std::make_unique<PowerHold>(calls, TextToWideLossy(kKeepAwakeReason)); })
        .join();
    EXPECT_TRUE(hold->Held());
    EXPECT_EQ(Calls(), row.held);
    hold.reset();
    EXPECT_EQ(Calls(), row.released);
    // Prints each row's calls to stdout for whoever reads the test log; this has no effect on the
    // result.
    for (const std::string& call : Calls()) std::printf("  %s: %s\n", row.note, call.c_str());
    // The thread state is set and cleared on one thread, which is neither
    // the one that held nor the one that released.
    std::vector<DWORD> stateThreads;
    for (const Recorded& r : gCalls) {
      // rfind at position 0 tests whether the call text starts with SetThreadExecutionState.
      if (r.call.rfind("SetThreadExecutionState", 0) == 0) stateThreads.push_back(r.thread);
    }
    // Only rows that fell back to the thread state have entries here: the on call and the off
    // call. The power-request row skips this check.
    if (!stateThreads.empty()) {
      ASSERT_EQ(stateThreads.size(), 2u);
      EXPECT_EQ(stateThreads[0], stateThreads[1]);
      EXPECT_NE(stateThreads[0], GetCurrentThreadId());
    }
  }
}

// The program's own hold, through kernel32 (wine's power requests).
TEST(KeepAwakeWin32, TheSystemsCallsHoldAndRelease) {
  // The table taken from the running system: whichever power-request entries it holds, the
  // thread-state entry that the fallback rows rely on must be present.
  const PowerCalls calls = SystemPowerCalls();
  EXPECT_NE(calls.setThreadExecutionState, nullptr);
  KeepAwake awake("kestrin-test");
  EXPECT_TRUE(awake.Hold());
  EXPECT_TRUE(awake.Held());
  awake.Release();
  EXPECT_FALSE(awake.Held());
}

}  // namespace
}  // namespace kestrin
