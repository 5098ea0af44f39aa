// The daily check as a per-user Task Scheduler task (desktop/user_schedule.h).
// Registered from XML rather than through the object model's setters: one
// text says every setting, and the tests see exactly that text.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "host/text_encoding.h"
#include "desktop/user_schedule.h"

namespace kestrin {
namespace {

// A COM interface pointer released at scope end.
template <typename T>
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p_ != nullptr) p_->Release();
  }
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A BSTR freed at scope end.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR* Out() { return &b_; }
  BSTR get() const { return b_; }
  std::wstring Str() const { return b_ != nullptr ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

// COM on this thread for the length of one call: kestrin-cli has none yet,
// the window's thread has it already (S_FALSE), a thread of another model
// keeps its own (RPC_E_CHANGED_MODE, which the task service works with too).
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

Text HexCode(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

std::wstring TaskName() {
  std::wstring name;
  TextToWide(kScheduleTaskName, &name);
  return name;
}

// The program the task runs: the given one, else kestrin.exe beside this
// program (kestrin-cli.exe and kestrin.exe are installed side by side).
std::wstring ProgramPath(const ScheduleSetup& setup) {
  std::wstring path;
  if (!setup.program.empty()) {
    TextToWide(setup.program, &path);
    return path;
  }
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return L"kestrin.exe";
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const size_t slash = self.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) + L"kestrin.exe";
}

std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring Clock(ScheduleTime time) {
  wchar_t clock[8];
  std::swprintf(clock, 8, L"%02d:%02d", time.hour, time.minute);
  return clock;
}

// Names the hour and the command for a person reading Task Scheduler's
// library, and stands in for the trigger and action where a task is read
// back without them (wine's service keeps neither).
std::wstring Description(ScheduleTime time, const std::wstring& program) {
  return TextToWideLossy("Kestrin 每天 ") + Clock(time) + TextToWideLossy(" 检查关注的书：") +
         L"\"" + program + L"\" --update";
}

std::wstring TaskXml(ScheduleTime time, const std::wstring& program) {
  // The trigger starts today (local time, no zone: the hour follows the
  // clock across summer time).
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t start[32];
  std::swprintf(start, 32, L"%04u-%02u-%02uT%02d:%02d:00", now.wYear, now.wMonth, now.wDay,
                time.hour, time.minute);
  return std::wstring(
             L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
             L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
             L"  <RegistrationInfo>\r\n"
             L"    <Author>Kestrin</Author>\r\n"
             L"    <Description>") +
         Escaped(Description(time, program)) +
         L"</Description>\r\n"
         L"  </RegistrationInfo>\r\n"
         L"  <Triggers>\r\n"
         L"    <CalendarTrigger>\r\n"
         L"      <StartBoundary>" + start + L"</StartBoundary>\r\n"
         L"      <Enabled>true</Enabled>\r\n"
         L"      <ScheduleByDay>\r\n"
         L"        <DaysInterval>1</DaysInterval>\r\n"
         L"      </ScheduleByDay>\r\n"
         L"    </CalendarTrigger>\r\n"
         L"  </Triggers>\r\n"
         L"  <Principals>\r\n"
         L"    <Principal id=\"Author\">\r\n"
         L"      <LogonType>InteractiveToken</LogonType>\r\n"
         L"      <RunLevel>LeastPrivilege</RunLevel>\r\n"
         L"    </Principal>\r\n"
         L"  </Principals>\r\n"
         L"  <Settings>\r\n"
         L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
         L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         L"    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
         L"    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
         L"    <Enabled>true</Enabled>\r\n"
         L"  </Settings>\r\n"
         L"  <Actions Context=\"Author\">\r\n"
         L"    <Exec>\r\n"
         L"      <Command>\"" + Escaped(program) + L"\"</Command>\r\n"
         L"      <Arguments>--update</Arguments>\r\n"
         L"    </Exec>\r\n"
         L"  </Actions>\r\n"
         L"</Task>\r\n";
}

// "HH:MM" at `at` in `text`, as a time; false when it is not one.
bool ParseClock(const std::wstring& text, size_t at, ScheduleTime* time) {
  if (at + 5 > text.size() || text[at + 2] != L':') return false;
  auto digit = [&](size_t i) { return text[i] >= L'0' && text[i] <= L'9' ? text[i] - L'0' : -1; };
  const int d[4] = {digit(at), digit(at + 1), digit(at + 3), digit(at + 4)};
  for (int x : d) {
    if (x < 0) return false;
  }
  time->hour = d[0] * 10 + d[1];
  time->minute = d[2] * 10 + d[3];
  return time->hour < 24 && time->minute < 60;
}

// The service, connected; *why says what failed.
bool Connect(Held<ITaskService>* service, Held<ITaskFolder>* root, Text* why) {
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskService, reinterpret_cast<void**>(service->Out()));
  if (SUCCEEDED(hr)) {
    VARIANT none;
    VariantInit(&none);
    hr = (*service)->Connect(none, none, none, none);
  }
  if (SUCCEEDED(hr)) {
    Bstr path(L"\\");
    hr = (*service)->GetFolder(path.get(), root->Out());
  }
  if (FAILED(hr)) {
    *why = ConcatText("任务计划程序不可用（", HexCode(hr), "），关注的书只能手动检查");
    return false;
  }
  return true;
}

// What stands registered now, read through the object model.
struct Registered {
  bool present = false;
  bool enabled = false;      // the task and its settings
  bool laptopSafe = false;   // runs on battery, makes up a missed run
  std::wstring description;
  int triggers = 0;
  bool triggerTime = false;
  ScheduleTime time;
  int actions = 0;
  std::wstring command;      // the first Exec's path and arguments, "<path>|<arguments>"
};

Registered ReadRegistered(ITaskFolder* root) {
  Registered found;
  Held<IRegisteredTask> task;
  Bstr name(TaskName());
  if (FAILED(root->GetTask(name.get(), task.Out())) || !task) return found;
  found.present = true;
  VARIANT_BOOL on = VARIANT_FALSE;
  Held<ITaskDefinition> definition;
  if (FAILED(task->get_Enabled(&on)) || FAILED(task->get_Definition(definition.Out())) ||
      !definition) {
    return found;
  }
  Held<ITaskSettings> settings;
  if (SUCCEEDED(definition->get_Settings(settings.Out())) && settings) {
    VARIANT_BOOL settingsOn = VARIANT_FALSE, battery = VARIANT_TRUE, stop = VARIANT_TRUE,
                 available = VARIANT_FALSE;
    settings->get_Enabled(&settingsOn);
    settings->get_DisallowStartIfOnBatteries(&battery);
    settings->get_StopIfGoingOnBatteries(&stop);
    settings->get_StartWhenAvailable(&available);
    found.enabled = on != VARIANT_FALSE && settingsOn != VARIANT_FALSE;
    found.laptopSafe = battery == VARIANT_FALSE && stop == VARIANT_FALSE && available != VARIANT_FALSE;
  }
  Held<IRegistrationInfo> info;
  if (SUCCEEDED(definition->get_RegistrationInfo(info.Out())) && info) {
    Bstr description;
    if (SUCCEEDED(info->get_Description(description.Out()))) found.description = description.Str();
  }
  Held<ITriggerCollection> triggers;
  LONG count = 0;
  if (SUCCEEDED(definition->get_Triggers(triggers.Out())) && triggers &&
      SUCCEEDED(triggers->get_Count(&count))) {
    found.triggers = count;
    Held<ITrigger> trigger;
    Bstr start;
    if (count > 0 && SUCCEEDED(triggers->get_Item(1, trigger.Out())) && trigger &&
        SUCCEEDED(trigger->get_StartBoundary(start.Out()))) {
      const std::wstring boundary = start.Str();
      const size_t t = boundary.find(L'T');
      found.triggerTime = t != std::wstring::npos && ParseClock(boundary, t + 1, &found.time);
    }
  }
  Held<IActionCollection> actions;
  count = 0;
  if (SUCCEEDED(definition->get_Actions(actions.Out())) && actions &&
      SUCCEEDED(actions->get_Count(&count))) {
    found.actions = count;
    Held<IAction> action;
    Held<IExecAction> exec;
    if (count > 0 && SUCCEEDED(actions->get_Item(1, action.Out())) && action &&
        SUCCEEDED(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.Out())))) {
      Bstr path, arguments;
      exec->get_Path(path.Out());
      exec->get_Arguments(arguments.Out());
      found.command = path.Str() + L"|" + arguments.Str();
    }
  }
  if (!found.triggerTime) {
    // No readable trigger: the hour the description names.
    const std::wstring daily = TextToWideLossy("每天 ");
    const size_t at = found.description.find(daily);
    found.triggerTime = at != std::wstring::npos &&
                        ParseClock(found.description, at + daily.size(), &found.time);
  }
  return found;
}

// The task stands as Sync would register it. A task read back without any
// trigger or action (wine's service keeps neither) is judged by its
// description, which names both.
bool AsWanted(const Registered& found, ScheduleTime time, const std::wstring& program) {
  if (!found.present || !found.enabled || !found.laptopSafe) return false;
  if (found.description != Description(time, program)) return false;
  if (!found.triggerTime || found.time.hour != time.hour || found.time.minute != time.minute) {
    return false;
  }
  if (found.triggers > 1 || found.actions > 1) return false;
  return found.actions == 0 || found.command == L"\"" + program + L"\"|--update";
}

ScheduleStatus StatusOf(const Registered& found) {
  ScheduleStatus status;
  status.available = true;
  status.present = found.present;
  if (found.present && found.triggerTime) status.time = found.time;
  return status;
}

}  // namespace

ScheduleStatus SyncUserSchedule(bool wanted, ScheduleTime time, const ScheduleSetup& setup) {
  ComScope com;
  ScheduleStatus status;
  Held<ITaskService> service;
  Held<ITaskFolder> root;
  if (!Connect(&service, &root, &status.why)) return status;
  Registered found;
  if (!wanted) {
    // Deleted even when it could not be read back (a damaged task file).
    Bstr name(TaskName());
    const HRESULT hr = root->DeleteTask(name.get(), 0);
    found = ReadRegistered(root.get());
    status = StatusOf(found);
    if (found.present) status.why = ConcatText("无法删除计划任务（", HexCode(hr), "）");
    return status;
  }
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) {
    status = StatusOf(ReadRegistered(root.get()));
    status.why = "检查时间不是 00:00 到 23:59 之间的时间";
    return status;
  }
  const std::wstring program = ProgramPath(setup);
  found = ReadRegistered(root.get());
  if (AsWanted(found, time, program)) return StatusOf(found);

  const std::wstring xml = TaskXml(time, program);
  if (setup.recordTaskXml) setup.recordTaskXml(WideToTextLossy(xml));
  Bstr name(TaskName());
  Bstr text(xml);
  VARIANT none;
  VariantInit(&none);
  Held<IRegisteredTask> registered;
  // No user and no password: the current user, and only while logged on.
  const HRESULT hr = root->RegisterTask(name.get(), text.get(), TASK_CREATE_OR_UPDATE, none, none,
                                        TASK_LOGON_INTERACTIVE_TOKEN, none, registered.Out());
  status = StatusOf(ReadRegistered(root.get()));
  if (FAILED(hr)) status.why = ConcatText("无法登记计划任务（", HexCode(hr), "）");
  return status;
}

ScheduleStatus ReadUserSchedule(const ScheduleSetup&) {
  ComScope com;
  ScheduleStatus status;
  Held<ITaskService> service;
  Held<ITaskFolder> root;
  if (!Connect(&service, &root, &status.why)) return status;
  return StatusOf(ReadRegistered(root.get()));
}

}  // namespace kestrin

// ---- The phone feed's server: a task at logon ----

namespace kestrin {
namespace {

std::wstring FeedTaskName() {
  std::wstring name;
  TextToWide(kFeedTaskName, &name);
  return name;
}

// Names the address and the command for a person reading Task Scheduler's
// library, and stands in for the action where a task is read back without
// it (wine). The address is there so that a new one registers the task
// again, which restarts the server on it.
std::wstring FeedDescription(const std::string& listen, const std::wstring& program) {
  return TextToWideLossy("Kestrin 手机收听 ") + std::wstring(listen.begin(), listen.end()) +
         TextToWideLossy("：登录时启动 ") + L"\"" + program + L"\" --serve";
}

// The user the logon trigger waits for: this one only (a trigger for any
// user needs an administrator).
std::wstring ThisUser() {
  const wchar_t* domain = _wgetenv(L"USERDOMAIN");
  const wchar_t* user = _wgetenv(L"USERNAME");
  if (user == nullptr) return std::wstring();
  return domain != nullptr ? std::wstring(domain) + L"\\" + user : std::wstring(user);
}

std::wstring FeedTaskXml(const std::string& listen, const std::wstring& program) {
  const std::wstring user = ThisUser();
  return std::wstring(
             L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
             L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
             L"  <RegistrationInfo>\r\n"
             L"    <Author>Kestrin</Author>\r\n"
             L"    <Description>") +
         Escaped(FeedDescription(listen, program)) +
         L"</Description>\r\n"
         L"  </RegistrationInfo>\r\n"
         L"  <Triggers>\r\n"
         L"    <LogonTrigger>\r\n"
         L"      <Enabled>true</Enabled>\r\n" +
         (user.empty() ? std::wstring() : L"      <UserId>" + Escaped(user) + L"</UserId>\r\n") +
         L"    </LogonTrigger>\r\n"
         L"  </Triggers>\r\n"
         L"  <Principals>\r\n"
         L"    <Principal id=\"Author\">\r\n"
         L"      <LogonType>InteractiveToken</LogonType>\r\n"
         L"      <RunLevel>LeastPrivilege</RunLevel>\r\n"
         L"    </Principal>\r\n"
         L"  </Principals>\r\n"
         L"  <Settings>\r\n"
         // One server: a second start while it runs changes nothing.
         L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
         L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         // The default limit (72 hours) would end a server that is meant to
         // stay for the session.
         L"    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
         L"    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
         L"    <Enabled>true</Enabled>\r\n"
         L"  </Settings>\r\n"
         L"  <Actions Context=\"Author\">\r\n"
         L"    <Exec>\r\n"
         L"      <Command>\"" + Escaped(program) + L"\"</Command>\r\n"
         L"      <Arguments>--serve</Arguments>\r\n"
         L"    </Exec>\r\n"
         L"  </Actions>\r\n"
         L"</Task>\r\n";
}

// Whether the task is registered, and its description.
bool ReadFeedTask(ITaskFolder* root, std::wstring* description) {
  Held<IRegisteredTask> task;
  Bstr name(FeedTaskName());
  if (FAILED(root->GetTask(name.get(), task.Out())) || !task) return false;
  Held<ITaskDefinition> definition;
  Held<IRegistrationInfo> info;
  Bstr text;
  if (SUCCEEDED(task->get_Definition(definition.Out())) && definition &&
      SUCCEEDED(definition->get_RegistrationInfo(info.Out())) && info &&
      SUCCEEDED(info->get_Description(text.Out()))) {
    *description = text.Str();
  }
  return true;
}

}  // namespace

FeedScheduleStatus ReadFeedSchedule(const ScheduleSetup&) {
  ComScope com;
  FeedScheduleStatus status;
  Held<ITaskService> service;
  Held<ITaskFolder> root;
  if (!Connect(&service, &root, &status.why)) return status;
  status.available = true;
  std::wstring description;
  status.present = ReadFeedTask(root.get(), &description);
  return status;
}

FeedScheduleStatus RepairFeedSchedule(const std::string& listen, const ScheduleSetup& setup) {
  ComScope com;
  FeedScheduleStatus status;
  Held<ITaskService> service;
  Held<ITaskFolder> root;
  if (!Connect(&service, &root, &status.why)) return status;
  status.available = true;
  status.listen = listen;  // the server reads it from kestrin.ini itself
  const std::wstring program = ProgramPath(setup);
  std::wstring description;
  if (ReadFeedTask(root.get(), &description) && description == FeedDescription(listen, program)) {
    status.present = true;
    return status;
  }
  const std::wstring xml = FeedTaskXml(listen, program);
  if (setup.recordTaskXml) setup.recordTaskXml(WideToTextLossy(xml));
  Bstr name(FeedTaskName());
  Bstr text(xml);
  VARIANT none;
  VariantInit(&none);
  Held<IRegisteredTask> registered;
  const HRESULT hr = root->RegisterTask(name.get(), text.get(), TASK_CREATE_OR_UPDATE, none, none,
                                        TASK_LOGON_INTERACTIVE_TOKEN, none, registered.Out());
  if (FAILED(hr)) {
    status.why = ConcatText("无法登记计划任务（", HexCode(hr), "）");
    return status;
  }
  // Started now: the logon trigger would wait for the next logon. A server
  // already running keeps running (IgnoreNew) and reads the new address
  // from kestrin.ini only when it starts again, so it is stopped first.
  if (registered) {
    registered->Stop(0);
    VARIANT noArguments;
    VariantInit(&noArguments);
    Held<IRunningTask> running;
    registered->Run(noArguments, running.Out());
  }
  status.present = ReadFeedTask(root.get(), &description);
  return status;
}

FeedScheduleStatus RemoveFeedSchedule(const ScheduleSetup&) {
  ComScope com;
  FeedScheduleStatus status;
  Held<ITaskService> service;
  Held<ITaskFolder> root;
  if (!Connect(&service, &root, &status.why)) return status;
  status.available = true;
  Bstr name(FeedTaskName());
  Held<IRegisteredTask> task;
  // The running server ends with its task.
  if (SUCCEEDED(root->GetTask(name.get(), task.Out())) && task) task->Stop(0);
  const HRESULT hr = root->DeleteTask(name.get(), 0);
  std::wstring description;
  status.present = ReadFeedTask(root.get(), &description);
  if (status.present) status.why = ConcatText("无法删除计划任务（", HexCode(hr), "）");
  return status;
}

}  // namespace kestrin
