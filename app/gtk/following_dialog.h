// The list of followed books in GTK 3 (app/following.h): a window of its own
// over the lower part of the main window, not modal, so that 停止下载, the
// labels and the bar stay in sight while 立即检查 runs. A GtkTreeView of the rows, the three buttons under it, laid
// out at the screen's text resolution as the main window is. Esc or the
// close box hides it; the main window's close takes it along.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "app/following.h"
#include "app/gtk/phone_dialog.h"

namespace kestrin {

class FollowingDialog {
 public:
  // `parent` and `list` outlive the dialog.
  FollowingDialog(GtkWidget* parent, FollowingList* list, int dpi);
  ~FollowingDialog();
  FollowingDialog(const FollowingDialog&) = delete;
  FollowingDialog& operator=(const FollowingDialog&) = delete;

  // Reads the list and shows the dialog, or brings it to the front.
  void Present();

  GtkWidget* Window() const { return window_; }
  GtkWidget* List() const { return view_; }
  GtkWidget* Button(FollowingButton button) const { return buttons_[static_cast<int>(button)]; }
  GtkWidget* ProblemLabel() const { return problem_; }
  GtkWidget* ScheduleLabel() const { return schedule_; }
  GtkWidget* TimeField() const { return time_; }
  // 手机收听…, and its dialog once opened (else nullptr).
  GtkWidget* PhoneButton() const { return phoneButton_; }
  PhoneDialog* Phone() const { return phone_.get(); }
  // The selected row, -1: none.
  int Selected() const;

 private:
  void Fill();
  void Place();
  void Hide();
  void UpdateButtons();
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnSelectionChanged(GtkTreeSelection*, gpointer self);
  static void OnButtonClicked(GtkButton* button, gpointer self);
  static void OnPhoneClicked(GtkButton*, gpointer self);
  static void OnTimeActivate(GtkEntry*, gpointer self);
  static gboolean OnTimeFocusOut(GtkWidget*, GdkEvent*, gpointer self);
  void KeepTime();

  FollowingList* list_;
  GtkWidget* parent_;
  int dpi_;
  bool placed_ = false;
  GtkWidget* window_ = nullptr;
  GtkListStore* store_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* problem_ = nullptr;
  GtkWidget* schedule_ = nullptr;
  GtkWidget* time_ = nullptr;
  GtkWidget* buttons_[kFollowingButtonCount] = {};
  GtkWidget* phoneButton_ = nullptr;
  std::unique_ptr<PhoneDialog> phone_;
  std::vector<Text> previous_;  // the rows' addresses as last filled
  bool filling_ = false;  // the selection changes while the rows are put back
};

}  // namespace kestrin
