#include "app/win32/following_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <string>

#include "app/win32/window_dpi.h"
#include "app/window_scale.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// Fixed frame and system menu. Owned by the main window: above it, no
// task-bar button of its own, gone with it.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

// Child ids above IDOK and IDCANCEL, as in the main window: Enter and Esc
// must never look like a control's command.
constexpr int kListId = 100;
constexpr int kProblemId = 101;
constexpr int kFirstButtonId = 102;  // then one a button, in kFollowingButtons' order
constexpr int kScheduleId = 90;  // below the list: the tests read the buttons from 102 on
constexpr int kTimeCaptionId = 91;
constexpr int kTimeId = 92;

// The boxes at 96 DPI (app/following.h): the button row at the bottom with
// the daily check's hour at its left and the buttons at its right; above it
// a line for a problem while there is one, above that the schedule's line
// while a book is followed; the list above them.
constexpr int kWidth = kFollowingClientWidth;
constexpr int kHeight = kFollowingClientHeight;
constexpr int kMargin = kFollowingMargin;
constexpr int kButtonTop = kHeight - kMargin - kFollowingButtonHeight;
constexpr int kLineHeight = 20;
constexpr int kFieldHeight = 22;

// The line boxes stack up from the button row; each shown one takes a line.
DesignBox LineBox(int linesUp) {
  return {kMargin, kButtonTop - linesUp * (kMargin + kLineHeight), kWidth - 2 * kMargin, kLineHeight};
}
DesignBox ProblemBox() { return LineBox(1); }
DesignBox ScheduleBox(bool problem) { return LineBox(problem ? 2 : 1); }
DesignBox ListBox(bool problem, bool schedule) {
  const int lines = (problem ? 1 : 0) + (schedule ? 1 : 0);
  const int bottom = (lines == 0 ? kButtonTop : LineBox(lines).top) - kMargin;
  return {kMargin, kMargin, kWidth - 2 * kMargin, bottom - kMargin};
}
constexpr DesignBox kTimeCaptionBox = {kMargin, kButtonTop, kFollowingTimeCaptionWidth,
                                       kFollowingButtonHeight};
constexpr DesignBox kTimeBox = {kMargin + kFollowingTimeCaptionWidth,
                                kButtonTop + (kFollowingButtonHeight - kFieldHeight) / 2,
                                kFollowingTimeFieldWidth, kFieldHeight};
DesignBox ButtonBox(int i) {
  const int after = kFollowingButtonCount - 1 - i;  // buttons right of this one
  const int left = kWidth - kMargin - (after + 1) * kFollowingButtonWidth - after * kMargin;
  return {left, kButtonTop, kFollowingButtonWidth, kFollowingButtonHeight};
}

SIZE OuterSize(int dpi) {
  return OuterSizeForDpi(ScaleForDpi(kWidth, dpi), ScaleForDpi(kHeight, dpi), kStyle, 0, dpi);
}

void Place(HWND control, const DesignBox& design, int dpi) {
  const DesignBox box = ScaleForDpi(design, dpi);
  SetWindowPos(control, nullptr, box.left, box.top, box.width, box.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

FollowingDialog::FollowingDialog(HWND owner, FollowingList* list, JobControl* runs)
    : owner_(owner), list_(list), runs_(runs) {}

FollowingDialog::~FollowingDialog() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  list_->Close();
}

bool FollowingDialog::Create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(instance, kClassName, &wc)) {
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) return false;
  }
  // At the main window's DPI, over its lower part: its button, its labels
  // and its bar stay in sight while 立即检查 runs. Within the screen's work
  // area. Should it land on a screen of another scale, it is laid out again
  // for that one.
  dpi_ = WindowDpi(owner_);
  SIZE outer = OuterSize(dpi_);
  RECT client;
  GetClientRect(owner_, &client);
  POINT origin = {0, 0};
  ClientToScreen(owner_, &origin);
  MONITORINFO screen = {};
  screen.cbSize = sizeof(screen);
  // No work area known: the dialog stays where it falls.
  ScreenBox work = {INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX};
  if (GetMonitorInfoW(MonitorFromWindow(owner_, MONITOR_DEFAULTTONEAREST), &screen)) {
    const RECT& area = screen.rcWork;
    work = {area.left, area.top, area.right - area.left, area.bottom - area.top};
  }
  const ScreenBox place = FollowingPlacement({origin.x, origin.y, client.right, client.bottom},
                                             outer.cx, outer.cy, work, dpi_);
  if (CreateWindowExW(0, kClassName, TextToWideLossy(kFollowingTitle).c_str(), kStyle, place.x,
                      place.y, outer.cx, outer.cy, owner_, nullptr, instance, this) == nullptr)
    return false;
  const int dpi = WindowDpi(hwnd_);
  if (dpi != dpi_) {
    outer = OuterSize(dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(dpi);
  }
  return true;
}

void FollowingDialog::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto make = [&](DWORD exStyle, const wchar_t* cls, const Text& text, DWORD style, int id) {
    return CreateWindowExW(exStyle, cls, TextToWideLossy(text).c_str(), WS_CHILD | style, 0, 0, 0,
                           0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                           nullptr);
  };
  // Child order is the Tab order: the list, then the buttons as they read.
  // A report list: one row a book, the whole row selected, one at a time,
  // the selection shown while a button has the focus; the columns keep the
  // list's order (no sorting by a click on their captions).
  view_ = make(
      WS_EX_CLIENTEDGE, WC_LISTVIEWW, Text(),
      WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
      kListId);
  // Double buffered: no flicker as a check rewrites the rows; a cell too
  // narrow for its text shows it whole under the mouse.
  SendMessageW(view_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  for (int i = 0; i < kFollowingColumnCount; ++i) {
    std::wstring caption = TextToWideLossy(kFollowingColumns[i].caption);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = caption.data();
    column.cx = kFollowingColumns[i].width;  // scaled in LayOut
    column.iSubItem = i;
    SendMessageW(view_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&column));
  }
  // What went wrong last, on one line cut with "…"; shown only then.
  problem_ = make(0, WC_STATICW, Text(), SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS,
                  kProblemId);
  // When the next daily check comes; shown while a book is followed.
  schedule_ = make(0, WC_STATICW, Text(), SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS,
                   kScheduleId);
  // The hour: its caption, then its field (Tab reaches it after the list).
  timeCaption_ = make(0, WC_STATICW, kFollowingTimeCaption, WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE,
                      kTimeCaptionId);
  time_ = make(WS_EX_CLIENTEDGE, WC_EDITW, list_->TimeText(), WS_VISIBLE | WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL,
               kTimeId);
  SendMessageW(time_, EM_LIMITTEXT, 5, 0);
  for (int i = 0; i < kFollowingButtonCount; ++i) {
    buttons_[i] =
        make(0, WC_BUTTONW, kFollowingButtons[i],
             WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER, kFirstButtonId + i);
  }
  LayOut(dpi_);
}

void FollowingDialog::LayOut(int dpi) {
  HFONT old = font_;
  dpi_ = dpi;
  font_ = CreateGuiFontForDpi(dpi);
  const WPARAM font = reinterpret_cast<WPARAM>(font_);
  SendMessageW(hwnd_, WM_SETFONT, font, FALSE);
  PlaceLines();
  Place(timeCaption_, kTimeCaptionBox, dpi);
  Place(time_, kTimeBox, dpi);
  for (int i = 0; i < kFollowingButtonCount; ++i) Place(buttons_[i], ButtonBox(i), dpi);
  // The list passes the font on to its header; its rows' height follows it.
  for (HWND control : {view_, problem_, schedule_, timeCaption_, time_, buttons_[0], buttons_[1], buttons_[2]})
    SendMessageW(control, WM_SETFONT, font, TRUE);
  static_assert(kFollowingButtonCount == 3);
  for (int i = 0; i + 1 < kFollowingColumnCount; ++i)
    SendMessageW(view_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                 ScaleForDpi(kFollowingColumns[i].width, dpi));
  FitLastColumn();
  // The controls hold the new font now; the old one can go.
  FreeGuiFont(old);
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void FollowingDialog::PlaceLines() {
  Place(view_, ListBox(problemShown_, scheduleShown_), dpi_);
  Place(problem_, ProblemBox(), dpi_);
  Place(schedule_, ScheduleBox(problemShown_), dpi_);
}

void FollowingDialog::FitLastColumn() {
  // The last column takes the rest of the list's width, which leaves out a
  // vertical scroll bar when there is one: no sideways scrolling.
  RECT client;
  GetClientRect(view_, &client);
  int used = 0;
  for (int i = 0; i + 1 < kFollowingColumnCount; ++i)
    used += static_cast<int>(SendMessageW(view_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
  const int least = ScaleForDpi(kFollowingColumns[kFollowingColumnCount - 1].width, dpi_) / 2;
  const int rest = client.right - used;
  SendMessageW(view_, LVM_SETCOLUMNWIDTH, kFollowingColumnCount - 1, rest > least ? rest : least);
}

void FollowingDialog::Present() {
  if (hwnd_ == nullptr && !Create()) return;
  // From now on the list tells of every change while the dialog is open.
  list_->Open([this] { Fill(); });
  Fill();
  if (!IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, SW_SHOW);
    SetFocus(view_);
  } else {
    if (IsIconic(owner_)) ShowWindow(owner_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
  }
}

int FollowingDialog::Selected() const {
  const int row = static_cast<int>(
      SendMessageW(view_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  return row >= 0 && row < static_cast<int>(shown_.size()) ? row : -1;
}

void FollowingDialog::Fill() {
  if (hwnd_ == nullptr) return;
  const std::vector<FollowingRow>& rows = list_->Rows();
  const int keep = KeptSelection(shown_, Selected(), rows);
  SendMessageW(view_, WM_SETREDRAW, FALSE, 0);
  shown_.clear();  // LVN_ITEMCHANGED while the rows go reads no stale row
  SendMessageW(view_, LVM_DELETEALLITEMS, 0, 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < kFollowingColumnCount; ++c) {
      std::wstring text = TextToWideLossy(rows[r].cells[c]);
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(r);
      item.iSubItem = c;
      item.pszText = text.data();
      SendMessageW(view_, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, c == 0 ? 0 : r,
                   reinterpret_cast<LPARAM>(&item));
    }
  }
  for (const FollowingRow& row : rows) shown_.push_back(row.address);
  if (keep >= 0) {
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(view_, LVM_SETITEMSTATE, static_cast<WPARAM>(keep),
                 reinterpret_cast<LPARAM>(&state));
  }
  SendMessageW(view_, WM_SETREDRAW, TRUE, 0);
  const Text& problem = list_->Problem();
  SetWindowTextW(problem_, TextToWideLossy(problem).c_str());
  const Text& schedule = list_->ScheduleLine();
  SetWindowTextW(schedule_, TextToWideLossy(schedule).c_str());
  if (problemShown_ != !problem.empty() || scheduleShown_ != !schedule.empty()) {
    problemShown_ = !problem.empty();
    scheduleShown_ = !schedule.empty();
    ShowWindow(problem_, problemShown_ ? SW_SHOWNA : SW_HIDE);
    ShowWindow(schedule_, scheduleShown_ ? SW_SHOWNA : SW_HIDE);
    PlaceLines();
  }
  // What is being typed stays; otherwise the hour as kept.
  if (GetFocus() != time_) SetWindowTextW(time_, TextToWideLossy(list_->TimeText()).c_str());
  FitLastColumn();
  InvalidateRect(view_, nullptr, TRUE);
  UpdateButtons();
}

void FollowingDialog::KeepTime() {
  if (time_ == nullptr) return;
  wchar_t typed[16] = {};
  GetWindowTextW(time_, typed, 16);
  const Text text = WideToTextLossy(typed);
  const Text kept = list_->TimeTyped(text);
  if (kept != text) SetWindowTextW(time_, TextToWideLossy(kept).c_str());
}

void FollowingDialog::UpdateButtons() {
  if (hwnd_ == nullptr) return;
  const int selected = Selected();
  HWND focus = GetFocus();
  for (int i = 0; i < kFollowingButtonCount; ++i)
    EnableWindow(buttons_[i], list_->Enabled(static_cast<FollowingButton>(i), selected));
  // A button that went grey with the focus would leave the keys nowhere.
  if (focus != nullptr && IsChild(hwnd_, focus) && !IsWindowEnabled(focus)) SetFocus(view_);
}

void FollowingDialog::Press(FollowingButton button) {
  // The list calls back with its new rows where they changed.
  list_->Press(button, Selected());
  UpdateButtons();
}

bool FollowingDialog::HandleKeys(MSG* msg) {
  if (hwnd_ == nullptr || (msg->hwnd != hwnd_ && !IsChild(hwnd_, msg->hwnd))) return false;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    if (!list_->Escape()) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    return true;
  }
  return IsDialogMessageW(hwnd_, msg) != 0;
}

LRESULT CALLBACK FollowingDialog::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<FollowingDialog*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FollowingDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT FollowingDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_CREATE: CreateControls(); return 0;
    case WM_DPICHANGED: {
      // Moved to a screen of another scale: where Windows suggests, at its DPI.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (HIWORD(wParam) != dpi_) LayOut(HIWORD(wParam));
      return 0;
    }
    case WM_COMMAND: {
      const int button = LOWORD(wParam) - kFirstButtonId;
      if (HIWORD(wParam) == BN_CLICKED && button >= 0 && button < kFollowingButtonCount)
        Press(static_cast<FollowingButton>(button));
      // Enter in the hour's field keeps it; elsewhere it does nothing (there
      // is no default button). Leaving the field keeps it too.
      if ((LOWORD(wParam) == IDOK && GetFocus() == time_) ||
          (LOWORD(wParam) == kTimeId && HIWORD(wParam) == EN_KILLFOCUS))
        KeepTime();
      return 0;
    }
    case WM_NOTIFY: {
      const NMHDR* note = reinterpret_cast<const NMHDR*>(lParam);
      if (note->hwndFrom == view_ && note->code == LVN_ITEMCHANGED) UpdateButtons();
      return 0;
    }
    case WM_ACTIVATE:
      // A run may have started or ended while the list was in the background.
      if (LOWORD(wParam) != WA_INACTIVE) UpdateButtons();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_DESTROY: list_->Close(); return 0;
    case WM_NCDESTROY:
      // The last message, after the controls are gone: their font may go too.
      FreeGuiFont(font_);
      font_ = nullptr;
      hwnd_ = view_ = problem_ = schedule_ = timeCaption_ = time_ = nullptr;
      for (HWND& b : buttons_) b = nullptr;
      shown_.clear();
      problemShown_ = scheduleShown_ = false;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace kestrin
