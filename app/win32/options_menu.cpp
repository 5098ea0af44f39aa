#include "app/win32/options_menu.h"

#include <string>

#include "host/text_encoding.h"

namespace kestrin {
namespace {

// Below 0xF000, where the system's own commands are; the low four bits of a
// WM_SYSCOMMAND are the system's, so the ids step by 16.
constexpr UINT kFirstId = 0x1000;
constexpr UINT kIdStep = 0x10;

UINT IdOf(int row) { return kFirstId + static_cast<UINT>(row) * kIdStep; }

int RowOf(UINT id) {
  if (id < kFirstId || (id - kFirstId) % kIdStep != 0) return -1;
  const int row = static_cast<int>((id - kFirstId) / kIdStep);
  return row < kOptionItemCount ? row : -1;
}

bool IsEdit(HWND hwnd) {
  wchar_t name[16] = {};
  return hwnd != nullptr && GetClassNameW(hwnd, name, 16) > 0 && lstrcmpiW(name, L"Edit") == 0;
}

}  // namespace

OptionsMenu::OptionsMenu(HWND window, WindowOptions* options) : window_(window), options_(options) {
  if (HMENU system = GetSystemMenu(window_, FALSE)) {
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    Fill(system);
  }
  popup_ = CreatePopupMenu();
  if (popup_ != nullptr) Fill(popup_);
}

OptionsMenu::~OptionsMenu() {
  if (popup_ != nullptr) DestroyMenu(popup_);
}

void OptionsMenu::Fill(HMENU menu) {
  for (int row = 0; row < kOptionItemCount; ++row) {
    const OptionItem& item = kOptionsMenu[row];
    if (item.separatorBefore) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IdOf(row), TextToWideLossy(item.caption).c_str());
  }
}

void OptionsMenu::OnInitMenuPopup(HMENU menu) {
  // The items show the options as they are now.
  for (int row = 0; row < kOptionItemCount; ++row) {
    EnableMenuItem(
        menu, IdOf(row),
        MF_BYCOMMAND | (options_->Available(kOptionsMenu[row].id) ? MF_ENABLED : MF_GRAYED));
    if (kOptionsMenu[row].kind == OptionKind::kCommand) continue;
    CheckMenuItem(menu, IdOf(row),
                  MF_BYCOMMAND | (options_->Marked(kOptionsMenu[row].id) ? MF_CHECKED : MF_UNCHECKED));
  }
}

void OptionsMenu::Run(int row) {
  // Every item's work is the options' (the about box and the list of
  // followed books through the window); a file that cannot be written
  // leaves a change to this window alone.
  options_->Activate(kOptionsMenu[row].id);
}

bool OptionsMenu::OnSysCommand(WPARAM command) {
  const int row = RowOf(static_cast<UINT>(command & 0xFFF0));
  if (row < 0) return false;
  Run(row);
  return true;
}

bool OptionsMenu::OnContextMenu(HWND where, LPARAM point) {
  if (popup_ == nullptr || IsEdit(where)) return false;
  POINT at = {static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point))};
  if (point == -1) {
    // From the keys: under the focused control, or at the client area's corner.
    RECT box = {};
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window_, focus)) {
      GetWindowRect(focus, &box);
      at = {box.left, box.bottom};
    } else {
      at = {0, 0};
      ClientToScreen(window_, &at);
    }
  } else {
    // The title bar and the frame keep the system menu.
    POINT client = at;
    ScreenToClient(window_, &client);
    RECT area;
    GetClientRect(window_, &area);
    if (!PtInRect(&area, client)) return false;
  }
  OnInitMenuPopup(popup_);
  const UINT id = static_cast<UINT>(TrackPopupMenu(
      popup_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, window_,
      nullptr));
  const int row = RowOf(id);
  if (row >= 0) Run(row);
  return true;
}

bool OptionsMenu::IsMenuKey(const MSG& msg, HWND window) {
  const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  if (!down && !up) return false;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool asked = msg.wParam == VK_APPS || (msg.wParam == VK_F10 && shift);
  if (!asked || (msg.hwnd != window && !IsChild(window, msg.hwnd))) return false;
  return !IsEdit(GetFocus());
}

}  // namespace kestrin
