// The options menu of the GTK window (app/options.h): a GtkMenu built from
// the table, opened by a right-click on the window's background, Shift+F10
// or the menu key. The edit boxes keep their own context menus: a click or
// the keys there are theirs.
#pragma once

#include <gtk/gtk.h>

#include "app/options.h"

namespace kestrin {

class OptionsMenu {
 public:
  // `window` and `options` outlive the menu.
  OptionsMenu(GtkWidget* window, WindowOptions* options);
  ~OptionsMenu();
  OptionsMenu(const OptionsMenu&) = delete;
  OptionsMenu& operator=(const OptionsMenu&) = delete;

  GtkWidget* Menu() const { return menu_; }
  // The menu item of the table's row `row`.
  GtkWidget* Item(int row) const { return items_[row]; }

 private:
  void Popup(const GdkEvent* event, bool fromKeys);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnToggled(GtkCheckMenuItem* item, gpointer self);
  static void OnActivate(GtkMenuItem* item, gpointer self);

  GtkWidget* window_;
  WindowOptions* options_;
  GtkWidget* menu_ = nullptr;
  GtkWidget* items_[kOptionItemCount] = {};
  bool syncing_ = false;  // the items take the options' state: no toggle of ours
};

}  // namespace kestrin
