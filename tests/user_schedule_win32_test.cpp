// The daily task through wine's Task Scheduler service. The service keeps a
// task's settings (read back from its file under system32\tasks) but drops
// its triggers and actions, so those are judged from the XML as registered.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/text_encoding.h"
#include "desktop/user_schedule.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

std::wstring TaskFile() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring name;
  TextToWide(kScheduleTaskName, &name);
  return std::wstring(system) + L"\\tasks\\" + name;
}

// The stored task as UTF-8 (the service writes UTF-16 with a mark, or UTF-8).
std::string StoredTask() {
  std::string bytes;
  if (FILE* file = _wfopen(TaskFile().c_str(), L"rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    return WideToUtf8Lossy(wide.c_str());
  }
  return bytes;
}

// Setting it up the way the program does, with the XML recorded.
struct Recorder {
  std::vector<std::string> xml;  // UTF-8
  ScheduleSetup Setup(const std::string& programUtf8) {
    ScheduleSetup setup;
    Utf8ToText(programUtf8, &setup.program);
    setup.recordTaskXml = [this](const Text& text) { xml.push_back(TextToUtf8Lossy(text)); };
    return setup;
  }
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class UserScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ScheduleStatus status = SyncUserSchedule(false, {});
    ASSERT_TRUE(status.available) << status.why;
    ASSERT_FALSE(status.present);
  }
  void TearDown() override { SyncUserSchedule(false, {}); }
};

TEST_F(UserScheduleTest, RegistersTheDailyTaskWithItsSettingsAndRemovesItAtTheEnd) {
  Recorder recorder;
  const ScheduleSetup setup = recorder.Setup(R"(C:\Program Files\Kestrin\kestrin.exe)");
  ScheduleStatus status = SyncUserSchedule(true, {7, 30}, setup);
  EXPECT_TRUE(status.available);
  EXPECT_TRUE(status.present) << status.why;
  EXPECT_EQ(status.time.hour, 7);
  EXPECT_EQ(status.time.minute, 30);

  // What was asked of the service: daily at the hour, kestrin.exe --update.
  ASSERT_EQ(recorder.xml.size(), 1u);
  const std::string& asked = recorder.xml[0];
  EXPECT_TRUE(Contains(asked, "<CalendarTrigger>")) << asked;
  EXPECT_TRUE(Contains(asked, "T07:30:00</StartBoundary>")) << asked;
  EXPECT_TRUE(Contains(asked, "<ScheduleByDay>")) << asked;
  EXPECT_TRUE(Contains(asked, "<DaysInterval>1</DaysInterval>")) << asked;
  EXPECT_TRUE(Contains(asked, R"(<Command>"C:\Program Files\Kestrin\kestrin.exe"</Command>)")) << asked;
  EXPECT_TRUE(Contains(asked, "<Arguments>--update</Arguments>")) << asked;
  EXPECT_TRUE(Contains(asked, "<LogonType>InteractiveToken</LogonType>")) << asked;

  // What the service keeps.
  const std::string stored = StoredTask();
  for (const char* setting :
       {"<StartWhenAvailable>true</StartWhenAvailable>",
        "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
        "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
        "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"}) {
    EXPECT_TRUE(Contains(stored, setting)) << setting << " in\n" << stored;
  }
  // Kept beside the results for a person to read.
  if (FILE* copy = std::fopen("user-schedule-task.xml", "wb")) {
    std::fwrite(stored.data(), 1, stored.size(), copy);
    std::fclose(copy);
  }

  status = ReadUserSchedule();
  EXPECT_TRUE(status.present);
  EXPECT_EQ(status.time.hour, 7);
  EXPECT_EQ(status.time.minute, 30);

  // The last unfollow.
  status = SyncUserSchedule(false, {7, 30}, setup);
  EXPECT_TRUE(status.available);
  EXPECT_FALSE(status.present);
  EXPECT_FALSE(ReadUserSchedule().present);
  EXPECT_EQ(GetFileAttributesW(TaskFile().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(recorder.xml.size(), 1u);
}

// Every start syncs: a task as wanted is left alone, another hour or another
// program is registered again. A path that is not ASCII comes back as it went
// in.
TEST_F(UserScheduleTest, SyncLeavesAMatchingTaskAloneAndRewritesAnother) {
  for (const std::string& program :
       {std::string(R"(C:\Kestrin\kestrin.exe)"), Utf8Bytes(u8R"(C:\有声书\Kestrin 便携\kestrin.exe)")}) {
    SCOPED_TRACE(program);
    Recorder recorder;
    const ScheduleSetup setup = recorder.Setup(program);
    const ScheduleStatus first = SyncUserSchedule(true, {8, 0}, setup);
    EXPECT_TRUE(first.present) << first.why;
    EXPECT_TRUE(SyncUserSchedule(true, {8, 0}, setup).present);
    EXPECT_EQ(recorder.xml.size(), 1u) << "a task as wanted was registered again";

    const ScheduleStatus later = SyncUserSchedule(true, {21, 5}, setup);
    EXPECT_TRUE(later.present);
    EXPECT_EQ(later.time.hour, 21);
    EXPECT_EQ(later.time.minute, 5);
    ASSERT_EQ(recorder.xml.size(), 2u);
    EXPECT_TRUE(Contains(recorder.xml[1], "T21:05:00</StartBoundary>"));

    Recorder moved;
    EXPECT_TRUE(SyncUserSchedule(true, {21, 5}, moved.Setup(R"(D:\Elsewhere\kestrin.exe)")).present);
    EXPECT_EQ(moved.xml.size(), 1u) << "the program moved and the task still names the old one";
    EXPECT_FALSE(SyncUserSchedule(false, {}).present);
  }
}

// A folder name may hold "&". wine writes such a description back unescaped
// and then cannot read its own file, so only the XML asked for is judged.
TEST_F(UserScheduleTest, TheProgramIsEscapedInTheXml) {
  Recorder recorder;
  SyncUserSchedule(true, {8, 0}, recorder.Setup(R"(C:\Books & Plays\kestrin.exe)"));
  ASSERT_FALSE(recorder.xml.empty());
  EXPECT_TRUE(Contains(recorder.xml[0], R"(<Command>"C:\Books &amp; Plays\kestrin.exe"</Command>)"))
      << recorder.xml[0];
  EXPECT_FALSE(Contains(recorder.xml[0], "Books & ")) << recorder.xml[0];
  // Whether or not it can be read back, the last unfollow removes it.
  EXPECT_FALSE(SyncUserSchedule(false, {}).present);
  EXPECT_EQ(GetFileAttributesW(TaskFile().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(UserScheduleTest, ATaskDeletedByHandIsBackAfterTheNextSync) {
  Recorder recorder;
  const ScheduleSetup setup = recorder.Setup(R"(C:\Kestrin\kestrin.exe)");
  ASSERT_TRUE(SyncUserSchedule(true, {6, 45}, setup).present);

  std::wstring name;
  TextToWide(kScheduleTaskName, &name);
  std::wstring command = L"schtasks.exe /delete /tn \"" + name + L"\" /f";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_FALSE(ReadUserSchedule().present) << "schtasks /delete left the task";

  const ScheduleStatus again = SyncUserSchedule(true, {6, 45}, setup);
  EXPECT_TRUE(again.present);
  EXPECT_EQ(again.time.hour, 6);
  EXPECT_EQ(again.time.minute, 45);
  EXPECT_EQ(recorder.xml.size(), 2u);
}

TEST_F(UserScheduleTest, AnHourOutsideTheDayRegistersNothing) {
  for (const ScheduleTime time : {ScheduleTime{24, 0}, ScheduleTime{-1, 0}, ScheduleTime{8, 60}}) {
    Recorder recorder;
    const ScheduleStatus status = SyncUserSchedule(true, time, recorder.Setup(R"(C:\k\kestrin.exe)"));
    EXPECT_FALSE(status.present);
    EXPECT_FALSE(status.why.empty());
    EXPECT_TRUE(recorder.xml.empty());
  }
}

// Without a program named, the task runs the kestrin.exe beside this one.
TEST_F(UserScheduleTest, TheProgramDefaultsToKestrinBesideThisOne) {
  std::vector<std::string> recorded;
  ScheduleSetup setup;
  setup.recordTaskXml = [&](const Text& xml) { recorded.push_back(TextToUtf8Lossy(xml)); };
  ASSERT_TRUE(SyncUserSchedule(true, {8, 0}, setup).present);
  ASSERT_EQ(recorded.size(), 1u);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self);
  folder.resize(folder.find_last_of(L'\\') + 1);
  const std::string expected = "<Command>\"" + WideToUtf8Lossy(folder.c_str()) + "kestrin.exe\"</Command>";
  EXPECT_TRUE(Contains(recorded[0], expected)) << recorded[0];
}

// The phone feed's server: a task at this user's logon, registered again
// (and so restarted) only when the address or the program changes.
TEST(FeedSchedule, RegistersTheLogonTaskAgainOnlyWhenTheAddressChangesAndRemovesIt) {
  ASSERT_TRUE(RemoveFeedSchedule().available);
  Recorder recorder;
  const ScheduleSetup setup = recorder.Setup(R"(C:\Program Files\Kestrin\kestrin.exe)");
  const struct {
    const char* listen;  // nullptr: removed
    std::size_t registrations;  // XML texts asked of the service so far
  } rows[] = {
      {"192.168.1.20:9075", 1},
      {"192.168.1.20:9075", 1},  // as wanted: left alone
      {"10.0.0.7:9075", 2},      // another address: the server restarts on it
      {nullptr, 2},
      {nullptr, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.listen != nullptr ? row.listen : "removed");
    const FeedScheduleStatus status =
        row.listen != nullptr ? RepairFeedSchedule(row.listen, setup) : RemoveFeedSchedule(setup);
    EXPECT_TRUE(status.available) << status.why;
    EXPECT_EQ(status.present, row.listen != nullptr) << status.why;
    EXPECT_EQ(ReadFeedSchedule().present, row.listen != nullptr);
    EXPECT_EQ(recorder.xml.size(), row.registrations);
  }
  ASSERT_EQ(recorder.xml.size(), 2u);
  const std::string& asked = recorder.xml[1];
  for (const std::string& part :
       {std::string("<LogonTrigger>"), std::string("<UserId>"),
        std::string(R"(<Command>"C:\Program Files\Kestrin\kestrin.exe"</Command>)"),
        std::string("<Arguments>--serve</Arguments>"),
        std::string("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"),
        std::string("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"),
        std::string("<LogonType>InteractiveToken</LogonType>"),
        Utf8Bytes(u8"Kestrin 手机收听 10.0.0.7:9075")}) {
    EXPECT_TRUE(Contains(asked, part)) << part << " in\n" << asked;
  }
  if (FILE* copy = std::fopen("feed-task.xml", "wb")) {
    std::fwrite(asked.data(), 1, asked.size(), copy);
    std::fclose(copy);
  }
}

}  // namespace
}  // namespace kestrin
