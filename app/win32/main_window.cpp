#include "app/win32/main_window.h"

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "app/main_window_created.h"
#include "app/win32/resource.h"
#include "app/win32/window_dpi.h"
#include "app/window_design.h"
#include "app/window_rules.h"
#include "app/window_scale.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

constexpr wchar_t kWindowClass[] = L"KestrinMainWindow";
// Fixed frame, system menu, minimize box; no maximize box. No
// WS_CLIPCHILDREN: the labels rely on the window painting beneath them.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Child ids start above IDOK and IDCANCEL: Enter and Esc reach the window as
// those two commands and must never look like a control's.
constexpr int kFirstControlId = 100;
constexpr int kProgressBarId = kFirstControlId + kControlCount;

// Labels draw their text on one line, vertically centred; no & prefixes.
constexpr DWORD kLabel = SS_CENTERIMAGE | SS_NOPREFIX;
// Edit boxes: no length limit, so the text scrolls rather than stops.
constexpr DWORD kSingleLineEdit = ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP;

// Child order, which is also the Tab order: each edit box's caption label
// comes just before it, so accessibility tools name the box after it.
constexpr Control kChildOrder[] = {
    Control::透明标签1, Control::编辑框1,   Control::按钮1,   Control::透明标签2,
    Control::透明标签3, Control::透明标签4, Control::编辑框2, Control::透明标签5,
    Control::透明标签6, Control::编辑框3,
};
static_assert(sizeof(kChildOrder) / sizeof(kChildOrder[0]) == kControlCount);

// The Win32 class and style bits (besides WS_CHILD | WS_VISIBLE) of a control
// of the design.
const wchar_t* WindowClassOf(const ControlDesign& d) {
  switch (d.kind) {
    case ControlKind::kLabel: return WC_STATICW;
    case ControlKind::kButton: return WC_BUTTONW;
    default: return WC_EDITW;
  }
}

DWORD StyleOf(const ControlDesign& d) {
  switch (d.kind) {
    case ControlKind::kLabel: return (d.centred ? SS_CENTER : SS_LEFT) | kLabel;
    case ControlKind::kButton: return BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | WS_TABSTOP;
    case ControlKind::kEdit: return kSingleLineEdit;
    case ControlKind::kMultiLineEdit:
      // Wraps at its width (no ES_AUTOHSCROLL); scrolls with the caret but shows no scroll bars.
      return ES_LEFT | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP;
  }
  return 0;
}

// Labels paint themselves: transparently, on one line with the line breaks
// left out (a break would otherwise show as a glyph), and a new text has the
// window's area beneath repainted first so the old one does not stay visible.
LRESULT CALLBACK LabelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
  switch (message) {
    case WM_ERASEBKGND: return 1;  // the window's background shows through
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
      text.resize(
          static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
      const std::wstring line = LabelLine(text);
      RECT box;
      GetClientRect(hwnd, &box);
      HGDIOBJ oldFont =
          SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      UINT align =
          (GetWindowLongPtrW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER ? DT_CENTER : DT_LEFT;
      DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &box,
                align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SelectObject(dc, oldFont);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
      HWND parent = GetParent(hwnd);
      RECT area;
      GetWindowRect(hwnd, &area);
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
      // At once: when SetControlText returns, the new text shows.
      RedrawWindow(parent, &area, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      return result;
    }
    default: return DefSubclassProc(hwnd, message, wParam, lParam);
  }
}

// 编辑框2 takes only digits and "-" when typed; control characters
// (Backspace, Ctrl+V, Ctrl+A ...) pass, and pasted text is not looked at.
LRESULT CALLBACK PauseEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR) {
  if (message == WM_CHAR) {
    wchar_t c = static_cast<wchar_t>(wParam);
    bool printable = c >= 0x20 && c != 0x7F;
    if (printable && !PauseBoxAcceptsTyped(c)) return 0;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The window's outer size at `dpi`: the design's at 96, else the scaled
// client area with a frame and title bar of that DPI.
SIZE OuterSize(int dpi) {
  if (dpi == kDesignDpi) return {kOuterWidth, kOuterHeight};
  return OuterSizeForDpi(ScaledClientWidth(dpi), ScaledClientHeight(dpi), kWindowStyle, 0, dpi);
}

}  // namespace

void MainWindow::CreateControls(HINSTANCE instance) {
  HWND hwnd = hwnd_;
  dpi_ = WindowDpi(hwnd);
  font_ = CreateGuiFontForDpi(dpi_);
  HFONT font = font_;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (Control which : kChildOrder) {
    const int index = static_cast<int>(which);
    const ControlDesign& d = kWindowDesign[index];
    const bool label = d.kind == ControlKind::kLabel;
    const bool edit = d.kind == ControlKind::kEdit || d.kind == ControlKind::kMultiLineEdit;
    const DesignBox box = ScaledControlBox(which, dpi_);
    HWND control = CreateWindowExW(
        edit ? WS_EX_CLIENTEDGE : 0, WindowClassOf(d),
        TextToWideLossy(InitialControlText(d.control)).c_str(), WS_CHILD | WS_VISIBLE | StyleOf(d),
        box.left, box.top, box.width, box.height, hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (label) SetWindowSubclass(control, LabelProc, 0, 0);
    if (edit) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);  // 0: as much as the box can hold
    if (d.control == Control::编辑框2) SetWindowSubclass(control, PauseEditProc, 0, 0);
    controls_[index] = control;
  }
  // Last in child order and without a tab stop: Tab and the labels' naming skip it.
  const DesignBox bar = ScaledProgressBox(dpi_);
  progressBar_ = CreateWindowExW(
      0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, bar.left, bar.top, bar.width, bar.height,
      hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressBarId)), instance, nullptr);
}

void MainWindow::LayOutForDpi(int dpi) {
  if (dpi == dpi_) return;
  HFONT old = font_;
  dpi_ = dpi;
  font_ = CreateGuiFontForDpi(dpi);
  const WPARAM font = reinterpret_cast<WPARAM>(font_);
  SendMessageW(hwnd_, WM_SETFONT, font, FALSE);
  for (int i = 0; i < kControlCount; ++i) {
    const DesignBox box = ScaledControlBox(static_cast<Control>(i), dpi);
    SetWindowPos(controls_[i], nullptr, box.left, box.top, box.width, box.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(controls_[i], WM_SETFONT, font, FALSE);
  }
  const DesignBox bar = ScaledProgressBox(dpi);
  SetWindowPos(progressBar_, nullptr, bar.left, bar.top, bar.width, bar.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The controls hold the new font now; the old one can go.
  FreeGuiFont(old);
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_CREATE: {
      CreateControls(reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance);
      surface_ = std::make_unique<WindowSurface>(hwnd, controls_, progressBar_, calls_);
      jobControl_ = std::make_unique<JobControl>(surface_.get(), surface_.get(), job_);
      // The options menu; read at each start, a change counts from the next run.
      jobControl_->SetRunOptions(
          [this](BookDownloadOptions* run) { options_.ApplyTo(run, surface_.get()); });
      following_ = std::make_unique<FollowingList>(options_, *jobControl_);
      options_.SetWindow(this);
      optionsMenu_ = std::make_unique<OptionsMenu>(hwnd, &options_);
      InstallControlSurface(surface_.get());
      OnMainWindowCreated(options_);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another scale: Windows suggests where the
      // window goes and how big it is; the controls follow at the new DPI.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayOutForDpi(HIWORD(wParam));
      return 0;
    }
    case WindowSurface::kTasksWaiting:
      if (surface_) surface_->RunPostedTasks();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kFirstControlId + static_cast<int>(Control::按钮1) &&
          HIWORD(wParam) == BN_CLICKED && jobControl_) {
        jobControl_->OnStartStopClicked();
      }
      return 0;  // IDOK (Enter) and IDCANCEL do nothing: there is no default button
    case WM_SYSCOMMAND:
      if (optionsMenu_ && optionsMenu_->OnSysCommand(wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CONTEXTMENU:
      if (optionsMenu_ && optionsMenu_->OnContextMenu(reinterpret_cast<HWND>(wParam), lParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_INITMENUPOPUP:
      if (optionsMenu_) optionsMenu_->OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CTLCOLORSTATIC: {
      // Whenever a label draws itself (some toolkits do so straight from
      // WM_SETTEXT), it draws no ground of its own.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case WM_NEXTDLGCTL: {
      // Tab in the multi-line edit asks its parent for the next control, as
      // it would a dialog.
      HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
      if (next != nullptr) SetFocus(next);
      return 0;
    }
    case WM_CLOSE:
      // Close box, system menu and Esc all come here, also while a run goes on.
      if (closing_) return 0;  // a second close while the first waits
      closing_ = true;
      followingDialog_.reset();   // the list goes with the window
      ShowWindow(hwnd, SW_HIDE);  // gone for the user at once
      // Stops the run (a closing message box goes with it) and waits, handling
      // the window's messages, until its thread has ended.
      if (jobControl_) jobControl_->End();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      InstallControlSurface(nullptr);
      if (surface_) surface_->Close();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The last message, after the controls are gone: their font may go too.
      FreeGuiFont(font_);
      font_ = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

MainWindow::~MainWindow() {
  // Before the list's model and the run object it reads.
  followingDialog_.reset();
}

void MainWindow::ShowInformation(const Text& title, const Text& text) {
  MessageBoxW(hwnd_, TextToWideLossy(text).c_str(), TextToWideLossy(title).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

bool MainWindow::InFront() const {
  // The window, or one of its own over it: the list, a message, the about box.
  HWND front = GetForegroundWindow();
  return hwnd_ != nullptr && front != nullptr &&
         (front == hwnd_ || GetAncestor(front, GA_ROOTOWNER) == hwnd_);
}

void MainWindow::ShowFollowing() {
  if (!followingDialog_)
    followingDialog_ =
        std::make_unique<FollowingDialog>(hwnd_, following_.get(), jobControl_.get());
  followingDialog_->Present();
}

namespace {

// Keys for the whole window: Esc closes it from any control (a multi-line
// edit would otherwise take the key), Tab moves between controls. Enter
// reaches the window as IDOK, which does nothing.
bool HandleWindowKeys(HWND window, MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE &&
      (msg->hwnd == window || IsChild(window, msg->hwnd))) {
    SendMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
  // Shift+F10 and the menu key outside the edit boxes: the options menu, on
  // the key's press; its release is taken too, so that F10 opens no menu bar.
  if (OptionsMenu::IsMenuKey(*msg, window)) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN)
      SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), -1);
    return true;
  }
  return IsDialogMessageW(window, msg) != 0;
}

}  // namespace

bool MainWindow::Create(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_KESTRIN));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTRIN), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return false;

  // Sized for the primary screen, where it opens; should the window land on
  // a screen of another scale, it is sized again for that one.
  const int dpi = SystemDpi();
  SIZE outer = OuterSize(dpi);
  HWND window = CreateWindowExW(0, kWindowClass, TextToWideLossy(kWindowTitle).c_str(),
                                kWindowStyle, (GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2, outer.cx, outer.cy,
                                nullptr, nullptr, instance, this);
  if (window == nullptr) return false;
  if (dpi_ != dpi) {
    outer = OuterSize(dpi_);
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window, SW_SHOWDEFAULT);  // as the shortcut asks
  UpdateWindow(window);
  return true;
}

int RunMainWindow(const BookDownloadOptions& job, const std::function<void(MainWindow&)>& ready,
                  const DownloadSystemCalls& calls, const OptionsSetup& setup) {
  StartHostServices();
  HINSTANCE instance = GetModuleHandleW(nullptr);

  // The list view: the list of followed books.
  INITCOMMONCONTROLSEX common = {sizeof(common),
                                 ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&common);

  MainWindow window(job, calls, setup);
  if (!window.Create(instance)) return 1;
  if (ready) ready(window);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (FollowingDialog* list = window.Following(); list != nullptr && list->HandleKeys(&msg))
      continue;
    if (HandleWindowKeys(window.Handle(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (const JobControl* job = window.Downloads()) EndProcessIfWorkerOutlived(*job);
  return 0;
}

}  // namespace kestrin
