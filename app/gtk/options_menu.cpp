#include "app/gtk/options_menu.h"

#include "app/gtk/window_surface.h"

namespace kestrin {

namespace {

constexpr char kRowKey[] = "kestrin-options-row";

int RowOf(gpointer item) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kRowKey)); }

// Boxes that show a context menu of their own (cut, copy, paste).
bool HasOwnMenu(GtkWidget* widget) {
  return widget != nullptr && (GTK_IS_ENTRY(widget) || GTK_IS_TEXT_VIEW(widget));
}

}  // namespace

OptionsMenu::OptionsMenu(GtkWidget* window, WindowOptions* options)
    : window_(window), options_(options) {
  menu_ = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(menu_), window_, nullptr);
  for (int row = 0; row < kOptionItemCount; ++row) {
    const OptionItem& design = kOptionsMenu[row];
    if (design.separatorBefore) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    }
    const std::string caption = ToUtf8(design.caption);
    const bool showsCheck = design.kind != OptionKind::kCommand;
    GtkWidget* item = showsCheck ? gtk_check_menu_item_new_with_label(caption.c_str())
                                 : gtk_menu_item_new_with_label(caption.c_str());
    g_object_set_data(G_OBJECT(item), kRowKey, GINT_TO_POINTER(row));
    if (showsCheck) {
      g_signal_connect(item, "toggled", G_CALLBACK(OnToggled), this);
    } else {
      g_signal_connect(item, "activate", G_CALLBACK(OnActivate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    items_[row] = item;
  }
  gtk_widget_show_all(menu_);
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
}

OptionsMenu::~OptionsMenu() {
  // The menu is attached to the window and goes with it; its items call
  // into this object no more.
  g_signal_handlers_disconnect_by_data(window_, this);
  for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
}

void OptionsMenu::Popup(const GdkEvent* event, bool fromKeys) {
  // The items show the options as they are now.
  syncing_ = true;
  for (int row = 0; row < kOptionItemCount; ++row) {
    gtk_widget_set_sensitive(items_[row], options_->Available(kOptionsMenu[row].id));
    if (kOptionsMenu[row].kind == OptionKind::kCommand) continue;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(items_[row]),
                                   options_->Marked(kOptionsMenu[row].id));
  }
  syncing_ = false;
  if (!fromKeys) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), event);
    return;
  }
  // From the keys: under the focused control, or the client area's corner.
  GtkWidget* anchor = gtk_window_get_focus(GTK_WINDOW(window_));
  if (anchor == nullptr) anchor = gtk_bin_get_child(GTK_BIN(window_));
  gtk_menu_popup_at_widget(GTK_MENU(menu_), anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           event);
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu_), FALSE);
}

gboolean OptionsMenu::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  // What reaches the window is the background's: the boxes keep their clicks.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return FALSE;
  static_cast<OptionsMenu*>(self)->Popup(reinterpret_cast<GdkEvent*>(event), false);
  return TRUE;
}

gboolean OptionsMenu::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* menu = static_cast<OptionsMenu*>(self);
  const GdkModifierType mods =
      GdkModifierType(event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK));
  const bool asked = (event->keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK) ||
                     (event->keyval == GDK_KEY_Menu && mods == 0);
  if (!asked || HasOwnMenu(gtk_window_get_focus(GTK_WINDOW(menu->window_)))) return FALSE;
  menu->Popup(reinterpret_cast<GdkEvent*>(event), true);
  return TRUE;
}

void OptionsMenu::OnToggled(GtkCheckMenuItem* item, gpointer self) {
  auto* menu = static_cast<OptionsMenu*>(self);
  if (menu->syncing_) return;
  // A file that cannot be written leaves the change to this window alone; a
  // marked command's check shows its state at the next opening, whatever
  // the click made of it.
  menu->options_->Activate(kOptionsMenu[RowOf(item)].id);
}

void OptionsMenu::OnActivate(GtkMenuItem* item, gpointer self) {
  // What a command does is the options' (app/options.h), the about box included.
  static_cast<OptionsMenu*>(self)->options_->Activate(kOptionsMenu[RowOf(item)].id);
}

}  // namespace kestrin
