// 手机收听… in GTK 3 (app/phone_feed.h): the selected book's feed address as
// text and as a QR code drawn at the window's resolution, 复制网址 and the
// line on how to subscribe; when the feed is off, the private addresses of
// this computer to turn it on at. Modal over the list; Esc or 关闭 ends it.
#pragma once

#include <gtk/gtk.h>

#include "app/phone_feed.h"

namespace kestrin {

class PhoneDialog {
 public:
  // `parent` outlives the dialog.
  PhoneDialog(GtkWidget* parent, const SettingsLocation& settings, const ScheduleSetup& schedule,
              int dpi);
  ~PhoneDialog();
  PhoneDialog(const PhoneDialog&) = delete;
  PhoneDialog& operator=(const PhoneDialog&) = delete;

  // Shows the book's feed, or the offer to turn the feed on.
  void Show(const FollowedBook& book);

  GtkWidget* Window() const { return window_; }
  GtkWidget* Code() const { return code_; }  // the QR code's drawing area (on)
  const PhoneFeedView& View() const { return view_; }

 private:
  void Fill();
  static gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer self);
  static void OnCopy(GtkButton*, gpointer self);
  static void OnTurnOn(GtkButton*, gpointer self);
  static void OnResponse(GtkDialog*, gint, gpointer self);

  GtkWidget* parent_;
  SettingsLocation settings_;
  ScheduleSetup schedule_;
  int dpi_;
  FollowedBook book_;
  PhoneFeedView view_;
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;  // refilled at each Show
  GtkWidget* code_ = nullptr;
  GtkWidget* addresses_ = nullptr;
};

}  // namespace kestrin
