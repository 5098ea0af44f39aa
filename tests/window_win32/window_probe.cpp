// clang-format off
// window-probe.exe: reads the live MainWindow from another process, for the
// window tests. Reads one command a line on stdin and answers one line of
// JSON (UTF-8) on stdout, so a test drives it without starting a process per
// question:
//   window WAIT_MS            the main window: title, styles, rectangles, screen size
//   children                  every child in child order: class, id, client rect, styles, text, font
//   text ID                   one control's text
//   set-text ID UTF8          WM_SETTEXT
//   focus                     id of the control that has the focus (0: none)
//   progress                  the progress bar: visible, marquee, position, range
//   message-box WAIT_MS       the open message box of the program: title, text, buttons
//   no-message-box WAIT_MS    waits until no message box of the program is open
//   press-ok                  presses the message box's OK
//   close WAIT_MS             WM_CLOSE, then how long the process took to end
//   wait-exit WAIT_MS         how long until the process ended
//   clipboard UTF8            puts text on the clipboard
//   user-downloads            the user's Downloads folder
//   resources PATH            what a program file carries: icon, manifest, version
//   dpi-changed DPI L T W H   sends WM_DPICHANGED with that DPI and a suggested rectangle
//   dialog-dpi-changed DPI L T W H   the same to the dialog (below)
//   menu WAIT_MS              the open context or system menu: its screen box, and its items'
//                             texts and check marks where they can be read ("count": -1 where
//                             not, as under wine)
//   syscommand N              posts WM_SYSCOMMAND N, as a system menu item does
//   away                      a window of the probe's own takes the foreground ("foreground":
//                             the main window's still); away-end closes it
//   dialog CLASS WAIT_MS      a visible top-level window of the program's of that class (the
//                             list of followed books): title, rectangles, owner; the commands
//                             below read it
//   dialog-children           its children, as children does for the main window
//   dialog-gone WAIT_MS       waits until it is closed or hidden
//   list ID                   its list view ID: the columns' texts and widths, each row's cell
//                             texts, its box on the screen, the selected row (-1: none), and
//                             the list's client rectangle
//   (window also gives the system DPI and the outer size that the window's style
//   has around its client area at that DPI)
// The probe is per-monitor DPI aware itself, so that it reads the window in
// the pixels of the screen, as the window lays itself out, not scaled to 96.
// (The font of a control cannot be read from here: wine does not carry
// WM_GETFONT across processes.)
// clang-format on
#include <windows.h>

#include <commctrl.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text/json.h"

using kestrin::JsonString;

namespace {

HWND gWindow = nullptr;
DWORD gProcessId = 0;
HANDLE gProcess = nullptr;

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Rect(const RECT& r) {
  std::ostringstream o;
  o << "[" << r.left << "," << r.top << "," << r.right - r.left << "," << r.bottom - r.top << "]";
  return o.str();
}

// Text of a window of another process: WM_GETTEXT is carried across.
std::wstring TextOf(HWND hwnd) {
  LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string ClassOf(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return Utf8(name);
}

std::string Answer(const std::string& fields) { return "{\"ok\":true," + fields + "}"; }
std::string Failure(const std::string& what) {
  return "{\"ok\":false,\"error\":" + JsonString(what) + "}";
}

using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);

template <typename Fn>
Fn User32Function(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

void BecomeDpiAware() {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is the handle value -4.
  auto perMonitor =
      User32Function<SetProcessDpiAwarenessContextFn>("SetProcessDpiAwarenessContext");
  if (perMonitor == nullptr || !perMonitor(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
    SetProcessDPIAware();
}

// The DPI of the system. (Wine answers GetDpiForWindow with 96 for a window
// of another process; the system DPI is what both processes read from the
// same setting as they start.)
std::string DpiFields() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  auto systemDpi = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
  const UINT dpi = systemDpi != nullptr ? systemDpi() : 0;
  return ",\"dpi\":" + std::to_string(dpi);
}

// The probe's own window in front, answering on a thread of its own while
// the probe waits for its next command.
HWND gAway = nullptr;
std::thread gAwayThread;

LRESULT CALLBACK AwayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::string Away() {
  if (gAway != nullptr) return Failure("already away");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gAwayThread = std::thread([ready] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = AwayProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ProbeAway";
    RegisterClassW(&wc);
    // In a corner, clear of the centred main window.
    gAway = CreateWindowExW(0, L"ProbeAway", L"away", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 160,
                            80, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(gAway);
    SetEvent(ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  WaitForSingleObject(ready, 10000);
  CloseHandle(ready);
  return Answer(std::string("\"foreground\":") +
                (GetForegroundWindow() == gWindow ? "true" : "false"));
}

std::string AwayEnd() {
  if (gAway != nullptr) PostMessageW(gAway, WM_CLOSE, 0, 0);
  if (gAwayThread.joinable()) gAwayThread.join();
  gAway = nullptr;
  return Answer("\"away\":false");
}

// A top-level window's title, styles and rectangles, as JSON fields.
std::string TopLevelFields(HWND window) {
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::ostringstream o;
  o << "\"title\":" << JsonString(Utf8(TextOf(window)))
    << ",\"style\":" << GetWindowLongW(window, GWL_STYLE)
    << ",\"exstyle\":" << GetWindowLongW(window, GWL_EXSTYLE) << ",\"rect\":" << Rect(outer)
    << ",\"client\":" << Rect(client);
  return o.str();
}

std::string FindMainWindow(int waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  while ((gWindow = FindWindowW(L"KestrinMainWindow", nullptr)) == nullptr ||
         !IsWindowVisible(gWindow)) {
    if (GetTickCount64() > end) return Failure("no main window");
    Sleep(50);
  }
  GetWindowThreadProcessId(gWindow, &gProcessId);
  if (gProcess) CloseHandle(gProcess);
  gProcess = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, gProcessId);
  std::ostringstream o;
  o << TopLevelFields(gWindow) << ",\"screen\":[" << GetSystemMetrics(SM_CXSCREEN) << ","
    << GetSystemMetrics(SM_CYSCREEN) << "]"
    << ",\"face\":" << GetSysColor(COLOR_BTNFACE) << DpiFields();
  return Answer(o.str());
}

std::string Children(HWND parent) {
  std::ostringstream o;
  o << "\"children\":[";
  bool first = true;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    RECT screen = r;
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    o << (first ? "" : ",") << "{\"class\":" << JsonString(ClassOf(child))
      << ",\"id\":" << GetDlgCtrlID(child) << ",\"rect\":" << Rect(r)
      << ",\"screen\":" << Rect(screen) << ",\"style\":" << GetWindowLongW(child, GWL_STYLE)
      << ",\"exstyle\":" << GetWindowLongW(child, GWL_EXSTYLE)
      << ",\"text\":" << JsonString(Utf8(TextOf(child)))
      << ",\"visible\":" << (IsWindowVisible(child) ? "true" : "false");
    // The limit is a DWORD: a 32-bit LRESULT would show 0xFFFFFFFF as -1.
    if (ClassOf(child) == "Edit")
      o << ",\"limit\":" << static_cast<DWORD>(SendMessageW(child, EM_GETLIMITTEXT, 0, 0));
    o << "}";
    first = false;
  }
  o << "]";
  return Answer(o.str());
}

HWND Control(int id) { return GetDlgItem(gWindow, id); }

std::string Focus() {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(gWindow, nullptr), &info))
    return Failure("no thread info");
  return Answer("\"id\":" + std::to_string(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0));
}

std::string Progress(int id) {
  HWND bar = Control(id);
  if (!bar) return Failure("no progress bar");
  std::ostringstream o;
  o << "\"visible\":" << (IsWindowVisible(bar) ? "true" : "false")
    << ",\"marquee\":" << ((GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) ? "true" : "false")
    << ",\"pos\":" << SendMessageW(bar, PBM_GETPOS, 0, 0)
    << ",\"max\":" << SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
  return Answer(o.str());
}

// A dialog-class top-level window of the program other than the main window.
BOOL CALLBACK FindBoxOfProgram(HWND hwnd, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == gProcessId && IsWindowVisible(hwnd) && ClassOf(hwnd) == "#32770") {
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindMessageBox() {
  HWND found = nullptr;
  EnumWindows(FindBoxOfProgram, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string MessageBoxState(int waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  HWND box;
  while ((box = FindMessageBox()) == nullptr) {
    if (GetTickCount64() > end) return Answer("\"open\":false");
    Sleep(50);
  }
  std::ostringstream o;
  o << "\"open\":true,\"title\":" << JsonString(Utf8(TextOf(box)))
    << ",\"owner\":" << (GetWindow(box, GW_OWNER) ? 1 : 0);
  // The message is the box's static 0xFFFF; its buttons are the rest.
  o << ",\"text\":" << JsonString(Utf8(TextOf(GetDlgItem(box, 0xFFFF)))) << ",\"buttons\":[";
  bool first = true;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != "Button" || !IsWindowVisible(child)) continue;
    o << (first ? "" : ",") << JsonString(Utf8(TextOf(child)));
    first = false;
  }
  o << "]";
  return Answer(o.str());
}

// The open context or system menu (a window of the menu class): its box on
// the screen, and its items' texts and check marks where this process can
// read them (MN_GETHMENU; -1 items when it cannot).
std::string MenuState(int waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  HWND menu;
  while ((menu = FindWindowW(L"#32768", nullptr)) == nullptr || !IsWindowVisible(menu)) {
    if (GetTickCount64() > end) return Answer("\"open\":false");
    Sleep(50);
  }
  RECT box;
  GetWindowRect(menu, &box);
  std::ostringstream o;
  o << "\"open\":true,\"screen\":" << Rect(box) << ",\"items\":[";
  HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, 0x01E1 /* MN_GETHMENU */, 0, 0));
  const int count = items != nullptr ? GetMenuItemCount(items) : -1;
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(items, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(items, static_cast<UINT>(i), MF_BYPOSITION);
    o << (i == 0 ? "" : ",") << "{\"text\":" << JsonString(Utf8(text))
      << ",\"checked\":" << ((state & MF_CHECKED) ? "true" : "false") << "}";
  }
  o << "],\"count\":" << count;
  return Answer(o.str());
}

// The program's other top-level window of a class of its own.
HWND gDialog = nullptr;

struct DialogSearch {
  std::wstring className;
  HWND found;
};

BOOL CALLBACK FindDialogOfProgram(HWND hwnd, LPARAM search) {
  auto* s = reinterpret_cast<DialogSearch*>(search);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  if (pid == gProcessId && IsWindowVisible(hwnd) && s->className == name) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

std::string FindDialog(const std::wstring& className, int waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  DialogSearch search{className, nullptr};
  while (EnumWindows(FindDialogOfProgram, reinterpret_cast<LPARAM>(&search)), !search.found) {
    if (GetTickCount64() > end) return Answer("\"open\":false");
    Sleep(50);
  }
  gDialog = search.found;
  std::ostringstream o;
  o << "\"open\":true," << TopLevelFields(gDialog) << ",\"owned\":" << (GetWindow(gDialog, GW_OWNER) == gWindow ? "true" : "false")
    << ",\"foreground\":" << (GetForegroundWindow() == gDialog ? "true" : "false");
  return Answer(o.str());
}

std::string DialogGone(int waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  while (gDialog != nullptr && IsWindow(gDialog) && IsWindowVisible(gDialog)) {
    if (GetTickCount64() > end) return Answer("\"gone\":false");
    Sleep(50);
  }
  return Answer("\"gone\":true");
}

// Memory in the program's process: the list view's messages take pointers,
// which no system carries across processes for them.
class RemoteMemory {
 public:
  RemoteMemory(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteMemory() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;

  bool ok() const { return address_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t size) const {
    return offset + size <= size_ && WriteProcessMemory(process_, at(offset), data, size, nullptr);
  }
  bool Read(size_t offset, void* data, size_t size) const {
    return offset + size <= size_ && ReadProcessMemory(process_, at(offset), data, size, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

constexpr int kRemoteText = 1024;  // characters of a cell or a column's caption

std::wstring CellText(HWND list, const RemoteMemory& memory, int row, int column) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<LPWSTR>(memory.at(sizeof(LVITEMW)));
  item.cchTextMax = kRemoteText;
  if (!memory.Write(0, &item, sizeof(item))) return L"?";
  const LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                 reinterpret_cast<LPARAM>(memory.at(0)));
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0 && !memory.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t)))
    return L"?";
  return text;
}

std::string ListState(int id) {
  HWND list = gDialog ? GetDlgItem(gDialog, id) : nullptr;
  if (!list) return Failure("no list view " + std::to_string(id));
  RemoteMemory memory(list, sizeof(LVITEMW) + sizeof(LVCOLUMNW) + kRemoteText * sizeof(wchar_t));
  if (!memory.ok()) return Failure("cannot reach the program's memory");
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  std::ostringstream o;
  o << "\"columns\":[";
  for (int c = 0; c < columns; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = reinterpret_cast<LPWSTR>(memory.at(sizeof(LVITEMW) + sizeof(LVCOLUMNW)));
    column.cchTextMax = kRemoteText;
    std::wstring text(kRemoteText, L'\0');
    if (memory.Write(sizeof(LVITEMW), &column, sizeof(column)) &&
        SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c),
                     reinterpret_cast<LPARAM>(memory.at(sizeof(LVITEMW))))) {
      memory.Read(sizeof(LVITEMW), &column, sizeof(column));
      memory.Read(sizeof(LVITEMW) + sizeof(LVCOLUMNW), text.data(), text.size() * sizeof(wchar_t));
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    o << (c == 0 ? "" : ",") << "{\"text\":" << JsonString(Utf8(text))
      << ",\"width\":" << column.cx << "}";
  }
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  o << "],\"rows\":[";
  for (int r = 0; r < rows; ++r) {
    o << (r == 0 ? "[" : ",[");
    for (int c = 0; c < columns; ++c)
      o << (c == 0 ? "" : ",") << JsonString(Utf8(CellText(list, memory, r, c)));
    o << "]";
  }
  o << "],\"boxes\":[";
  for (int r = 0; r < rows; ++r) {
    RECT box{};
    box.left = LVIR_BOUNDS;
    memory.Write(0, &box, sizeof(box));
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(r),
                 reinterpret_cast<LPARAM>(memory.at(0)));
    memory.Read(0, &box, sizeof(box));
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&box), 2);
    o << (r == 0 ? "" : ",") << Rect(box);
  }
  o << "],\"selected\":" << SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)
    << ",\"style\":" << GetWindowLongW(list, GWL_STYLE);
  RECT client;
  GetClientRect(list, &client);
  o << ",\"client\":" << Rect(client) << ",\"extended\":" << SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  return Answer(o.str());
}

std::string NoMessageBox(int waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  while (FindMessageBox() != nullptr) {
    if (GetTickCount64() > end) return Answer("\"gone\":false");
    Sleep(50);
  }
  return Answer("\"gone\":true");
}

std::string PressOk() {
  HWND box = FindMessageBox();
  if (!box) return Failure("no message box");
  HWND ok = GetDlgItem(box, IDOK);
  if (!ok) return Failure("no OK button");
  PostMessageW(ok, BM_CLICK, 0, 0);
  return Answer("\"pressed\":true");
}

std::string WaitExit(int waitMs, ULONGLONG since) {
  if (!gProcess) return Failure("no process");
  DWORD r = WaitForSingleObject(gProcess, static_cast<DWORD>(waitMs));
  std::ostringstream o;
  o << "\"ended\":" << (r == WAIT_OBJECT_0 ? "true" : "false")
    << ",\"ms\":" << GetTickCount64() - since;
  return Answer(o.str());
}

std::string Clipboard(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return Failure("clipboard busy");
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
  return Answer("\"set\":true");
}

std::string UserDownloads() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) folder = Utf8(path);
  CoTaskMemFree(path);
  return Answer("\"path\":" + JsonString(folder));
}

std::string Resources(const std::wstring& path) {
  std::ostringstream o;
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return Failure("cannot open " + Utf8(path));
  o << "\"icon\":"
    << (FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) ? "true" : "false");
  std::string manifest;
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    manifest.assign(static_cast<const char*>(LockResource(LoadResource(module, res))),
                    SizeofResource(module, res));
  }
  o << ",\"manifest\":" << JsonString(manifest);
  FreeLibrary(module);
  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  std::string product, version;
  if (!info.empty() &&
      GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
    wchar_t* value = nullptr;
    UINT size = 0;
    if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                       reinterpret_cast<void**>(&value), &size))
      product = Utf8(value);
    if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                       reinterpret_cast<void**>(&value), &size))
      version = Utf8(value);
  }
  o << ",\"product\":" << JsonString(product) << ",\"version\":" << JsonString(version);
  return Answer(o.str());
}

// As Windows does when the window moves to a screen of another scale: the
// new DPI and a suggested rectangle. The rectangle is handed over by pointer,
// which no system carries across processes for this message: it is written
// into the program's own memory first.
std::string DpiChanged(HWND target, int dpi, const RECT& suggested) {
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return Failure("cannot open the program's process");
  void* remote =
      VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  std::string answer;
  if (remote && WriteProcessMemory(process, remote, &suggested, sizeof(RECT), nullptr)) {
    SendMessageW(target, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
    answer = Answer("\"sent\":true");
  } else {
    answer = Failure("cannot write into the program's memory");
  }
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return answer;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  int number = 0;
  if (command == "window") {
    in >> number;
    return FindMainWindow(number);
  }
  if (command == "clipboard") return Clipboard(Wide(line.size() > 10 ? line.substr(10) : ""));
  if (command == "user-downloads") return UserDownloads();
  if (command == "resources") return Resources(Wide(line.size() > 10 ? line.substr(10) : ""));
  if (!gWindow) return Failure("ask for the window first");
  if (command == "children") return Children(gWindow);
  if (command == "focus") return Focus();
  if (command == "text") {
    in >> number;
    return Answer("\"text\":" + JsonString(Utf8(TextOf(Control(number)))));
  }
  if (command == "set-text") {
    in >> number;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::wstring wide = Wide(rest);
    SendMessageW(Control(number), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    return Answer("\"set\":true");
  }
  if (command == "progress") {
    in >> number;
    return Progress(number);
  }
  if (command == "message-box") {
    in >> number;
    return MessageBoxState(number);
  }
  if (command == "no-message-box") {
    in >> number;
    return NoMessageBox(number);
  }
  if (command == "menu") {
    in >> number;
    return MenuState(number);
  }
  if (command == "syscommand") {
    in >> number;  // what the system menu sends for an item
    PostMessageW(gWindow, WM_SYSCOMMAND, static_cast<WPARAM>(number), 0);
    return Answer("\"sent\":true");
  }
  if (command == "dialog") {
    std::string className;
    in >> className >> number;
    return FindDialog(Wide(className), number);
  }
  if (command == "dialog-gone") {
    in >> number;
    return DialogGone(number);
  }
  if (!gDialog && (command == "dialog-children" || command == "list"))
    return Failure("ask for the dialog first");
  if (command == "dialog-children") return Children(gDialog);
  if (command == "list") {
    in >> number;
    return ListState(number);
  }
  if (command == "press-ok") return PressOk();
  if (command == "away") return Away();
  if (command == "away-end") return AwayEnd();
  if (command == "close") {
    in >> number;
    ULONGLONG since = GetTickCount64();
    PostMessageW(gWindow, WM_CLOSE, 0, 0);
    return WaitExit(number, since);
  }
  if (command == "dpi-changed" || command == "dialog-dpi-changed") {
    int dpi = 0;
    RECT r{};
    in >> dpi >> r.left >> r.top >> r.right >> r.bottom;
    r.right += r.left;
    r.bottom += r.top;
    HWND target = command == "dpi-changed" ? gWindow : gDialog;
    if (!target) return Failure("ask for the dialog first");
    return DpiChanged(target, dpi, r);
  }
  if (command == "wait-exit") {
    in >> number;
    return WaitExit(number, GetTickCount64());
  }
  return Failure("unknown command " + command);
}

}  // namespace

int main() {
  BecomeDpiAware();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string answer = Run(line);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  AwayEnd();
  return 0;
}
