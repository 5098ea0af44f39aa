/*
 * Shows the FollowingList model in a GTK window of its own. The constructor builds every widget
 * once, and Present opens the list with Fill as its change callback, so the list pushes new rows
 * into the dialog whenever they may have changed. Fill rebuilds the store from the list's rows and
 * keeps the selected book selected by its address, using previous_. Buttons, the hour field and
 * Esc go to the list (Press, TimeTyped, Escape); Hide and the destructor call Close, which stops
 * those callbacks. The 手机收听… dialog is created on first use and kept.
 */
#include "app/gtk/following_dialog.h"

#include <algorithm>

#include "app/gtk/window_surface.h"
#include "app/window_scale.h"

namespace kestrin {

namespace {

// Object-data key under which each of the three buttons stores its index, read back in
// OnButtonClicked as a FollowingButton.
constexpr char kButtonKey[] = "kestrin-following-button";

}  // namespace

// Builds the widget tree only; no rows are read here. Every 96-DPI size goes through ScaleForDpi
// with `dpi`.
FollowingDialog::FollowingDialog(GtkWidget* parent, FollowingList* list, int dpi)
    : list_(list), parent_(parent), dpi_(dpi) {
  const int margin = ScaleForDpi(kFollowingMargin, dpi);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), ToUtf8(kFollowingTitle).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(window_), ScaleForDpi(kFollowingClientWidth, dpi),
                              ScaleForDpi(kFollowingClientHeight, dpi));
  // OnDelete returns TRUE, so the close box hides the window instead of destroying it.
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, margin);
  gtk_container_set_border_width(GTK_CONTAINER(column), margin);
  gtk_container_add(GTK_CONTAINER(window_), column);

  // The rows: the four texts of FollowingRow, and the last error whole as
  // the row's tooltip (markup), since its cell may cut it.
  store_ = gtk_list_store_new(kFollowingColumnCount + 1, G_TYPE_STRING, G_TYPE_STRING,
                              G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  // The store has one column more than the view shows: index kFollowingColumnCount holds the row's
  // tooltip as markup.
  view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
  for (int i = 0; i < kFollowingColumnCount; ++i) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // A long title or error is cut with "…" rather than widening the list.
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* viewColumn = gtk_tree_view_column_new_with_attributes(
        ToUtf8(kFollowingColumns[i].caption).c_str(), cell, "text", i, nullptr);
    gtk_tree_view_column_set_sizing(viewColumn, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(viewColumn, ScaleForDpi(kFollowingColumns[i].width, dpi));
    gtk_tree_view_column_set_resizable(viewColumn, TRUE);
    // Only the last column (the error) takes the width left over when the dialog grows.
    gtk_tree_view_column_set_expand(viewColumn, i == kFollowingColumnCount - 1);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view_), viewColumn);
  }
  // Tooltip text is read as markup, which is why Fill escapes the error before storing it.
  gtk_tree_view_set_tooltip_column(GTK_TREE_VIEW(view_), kFollowingColumnCount);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  g_signal_connect(selection, "changed", G_CALLBACK(OnSelectionChanged), this);
  atk_object_set_name(gtk_widget_get_accessible(view_), ToUtf8(kFollowingTitle).c_str());
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), view_);
  gtk_box_pack_start(GTK_BOX(column), scrolled, TRUE, TRUE, 0);

  // When the next daily check comes; shown while a book is followed.
  schedule_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(schedule_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(schedule_), PANGO_ELLIPSIZE_END);
  // no_show_all keeps show_all below from showing this label; Fill sets its visibility from the
  // schedule line.
  gtk_widget_set_no_show_all(schedule_, TRUE);
  gtk_box_pack_start(GTK_BOX(column), schedule_, FALSE, FALSE, 0);

  // What went wrong last; shown only then.
  problem_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(problem_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(problem_), PANGO_ELLIPSIZE_END);
  // Same as the schedule label: hidden until Fill finds a problem to show.
  gtk_widget_set_no_show_all(problem_, TRUE);
  gtk_box_pack_start(GTK_BOX(column), problem_, FALSE, FALSE, 0);

  // The bottom row: the daily check's hour at its left, the buttons at its right.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, margin);
  gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
  GtkWidget* caption = gtk_label_new(ToUtf8(kFollowingTimeCaption).c_str());
  gtk_label_set_xalign(GTK_LABEL(caption), 0);
  gtk_widget_set_size_request(caption, ScaleForDpi(kFollowingTimeCaptionWidth, dpi), -1);
  gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
  time_ = gtk_entry_new();
  // "HH:MM" is five characters, so the field accepts no more than that.
  gtk_entry_set_max_length(GTK_ENTRY(time_), 5);
  gtk_entry_set_width_chars(GTK_ENTRY(time_), 5);
  gtk_entry_set_alignment(GTK_ENTRY(time_), 0.5f);
  gtk_widget_set_size_request(time_, ScaleForDpi(kFollowingTimeFieldWidth, dpi), -1);
  gtk_widget_set_valign(time_, GTK_ALIGN_CENTER);
  atk_object_set_name(gtk_widget_get_accessible(time_), ToUtf8(kFollowingTimeCaption).c_str());
  // Enter and leaving the field both go through KeepTime, so the hour is kept either way.
  g_signal_connect(time_, "activate", G_CALLBACK(OnTimeActivate), this);
  g_signal_connect(time_, "focus-out-event", G_CALLBACK(OnTimeFocusOut), this);
  gtk_box_pack_start(GTK_BOX(row), time_, FALSE, FALSE, 0);
  for (int i = 0; i < kFollowingButtonCount; ++i) {
    buttons_[i] = gtk_button_new_with_label(ToUtf8(kFollowingButtons[i]).c_str());
    gtk_widget_set_size_request(buttons_[i], ScaleForDpi(kFollowingButtonWidth, dpi),
                                ScaleForDpi(kFollowingButtonHeight, dpi));
    // The index is stored as a pointer-sized integer, so no memory is owned by the button's data.
    g_object_set_data(G_OBJECT(buttons_[i]), kButtonKey, GINT_TO_POINTER(i));
    g_signal_connect(buttons_[i], "clicked", G_CALLBACK(OnButtonClicked), this);
    gtk_box_pack_end(GTK_BOX(row), buttons_[i], FALSE, FALSE, 0);
  }
  // pack_end puts the first button rightmost: the row reads from the left.
  for (int i = 0; i < kFollowingButtonCount; ++i)
    gtk_box_reorder_child(GTK_BOX(row), buttons_[i], kFollowingButtonCount - 1 - i);
  // 手机收听… after them, for the selected book.
  phoneButton_ = gtk_button_new_with_label(ToUtf8(kPhoneFeedButton).c_str());
  gtk_widget_set_size_request(phoneButton_, ScaleForDpi(kFollowingButtonWidth, dpi),
                              ScaleForDpi(kFollowingButtonHeight, dpi));
  g_signal_connect(phoneButton_, "clicked", G_CALLBACK(OnPhoneClicked), this);
  gtk_box_pack_end(GTK_BOX(row), phoneButton_, FALSE, FALSE, 0);
  // Index kFollowingButtonCount puts it directly after the three buttons in the row's child list.
  gtk_box_reorder_child(GTK_BOX(row), phoneButton_, kFollowingButtonCount);
  // Only the contents are shown here; the window itself appears in Present.
  gtk_widget_show_all(column);
}

// Close comes first, so the list no longer calls Fill on a dialog being torn down. Handlers are
// disconnected before the destroy so that a signal raised during it, such as the hour field's
// focus-out, cannot reach this object.
FollowingDialog::~FollowingDialog() {
  list_->Close();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), this);
    for (GtkWidget* button : buttons_) g_signal_handlers_disconnect_by_data(button, this);
    g_signal_handlers_disconnect_by_data(phoneButton_, this);
    phone_.reset();
    g_signal_handlers_disconnect_by_data(time_, this);
    gtk_widget_destroy(window_);
  }
  // The store's own reference comes from gtk_list_store_new; the view took a separate one.
  g_object_unref(store_);
}

// Open reads the rows and schedule without calling back, so Fill is called directly. Place runs
// only on the first Present; after that the dialog reopens where it was left.
void FollowingDialog::Present() {
  list_->Open([this] { Fill(); });
  Fill();
  if (!placed_) {
    placed_ = true;
    Place();
  }
  gtk_window_present(GTK_WINDOW(window_));
}

// Returns without moving anything while the parent has no child or is not realized.
void FollowingDialog::Place() {
  // Over the lower part of the window: its button, its labels and its bar
  // stay in sight while 立即检查 runs. Within the screen's work area; a
  // window manager may still place it its own way.
  GtkWidget* client = gtk_bin_get_child(GTK_BIN(parent_));
  GdkWindow* parentWindow = gtk_widget_get_window(parent_);
  if (client == nullptr || parentWindow == nullptr) return;
  int x = 0, y = 0;
  // The client's screen box is the origin of its GdkWindow plus its offset inside the parent; its
  // size comes from its allocation.
  gdk_window_get_origin(gtk_widget_get_window(client), &x, &y);
  int cx = 0, cy = 0;
  gtk_widget_translate_coordinates(client, parent_, 0, 0, &cx, &cy);
  GdkRectangle area{};
  gdk_monitor_get_workarea(
      gdk_display_get_monitor_at_window(gdk_window_get_display(parentWindow), parentWindow), &area);
  const ScreenBox place = FollowingPlacement(
      {x + cx, y + cy, gtk_widget_get_allocated_width(client),
       gtk_widget_get_allocated_height(client)},
      ScaleForDpi(kFollowingClientWidth, dpi_), ScaleForDpi(kFollowingClientHeight, dpi_),
      {area.x, area.y, area.width, area.height}, dpi_);
  gtk_window_move(GTK_WINDOW(window_), place.x, place.y);
}

// Closing the list stops refills while hidden; the next Present reads everything again.
void FollowingDialog::Hide() {
  list_->Close();
  gtk_widget_hide(window_);
}

// Single selection in a flat list store, so the path's first index is the row number.
int FollowingDialog::Selected() const {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), &model,
                                       &iter))
    return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  const int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

// The selection is worked out before the store is cleared. Example: previous_ [A, B, C] with B
// selected, new rows [B, C]: KeptSelection returns 0, so B stays selected. filling_ keeps the
// selection signals raised by the clear and the reselect from updating buttons against a
// half-filled store; UpdateButtons runs once at the end.
void FollowingDialog::Fill() {
  const std::vector<FollowingRow>& rows = list_->Rows();
  const int reselect = KeptSelection(previous_, Selected(), rows);
  filling_ = true;
  gtk_list_store_clear(store_);
  previous_.clear();
  for (const FollowingRow& row : rows) {
    GtkTreeIter iter;
    gtk_list_store_append(store_, &iter);
    for (int i = 0; i < kFollowingColumnCount; ++i)
      gtk_list_store_set(store_, &iter, i, ToUtf8(row.cells[i]).c_str(), -1);
    const std::string error = ToUtf8(row.cells[kFollowingColumnCount - 1]);
    // An empty error stores no tooltip, so the row shows none; g_free accepts nullptr.
    gchar* tooltip = error.empty() ? nullptr : g_markup_escape_text(error.c_str(), -1);
    gtk_list_store_set(store_, &iter, kFollowingColumnCount, tooltip, -1);
    g_free(tooltip);
    previous_.push_back(row.address);
  }
  if (reselect >= 0) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(reselect, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), path);
    gtk_tree_path_free(path);
  }
  filling_ = false;
  const Text& problem = list_->Problem();
  gtk_label_set_text(GTK_LABEL(problem_), ToUtf8(problem).c_str());
  gtk_widget_set_visible(problem_, !problem.empty());
  const Text& schedule = list_->ScheduleLine();
  gtk_label_set_text(GTK_LABEL(schedule_), ToUtf8(schedule).c_str());
  gtk_widget_set_visible(schedule_, !schedule.empty());
  // What is being typed stays; otherwise the hour as kept.
  if (!gtk_widget_has_focus(time_)) gtk_entry_set_text(GTK_ENTRY(time_), ToUtf8(list_->TimeText()).c_str());
  UpdateButtons();
}

// TimeTyped returns the hour the list keeps. For example, typing "abc" is refused, and the field
// goes back to the kept hour. The entry is rewritten only when that differs from what was typed.
void FollowingDialog::KeepTime() {
  const Text typed = FromUtf8(gtk_entry_get_text(GTK_ENTRY(time_)));
  const Text kept = list_->TimeTyped(typed);
  if (kept != typed) gtk_entry_set_text(GTK_ENTRY(time_), ToUtf8(kept).c_str());
}

void FollowingDialog::OnTimeActivate(GtkEntry*, gpointer self) { static_cast<FollowingDialog*>(self)->KeepTime(); }

gboolean FollowingDialog::OnTimeFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<FollowingDialog*>(self)->KeepTime();
  // FALSE lets GTK's own focus-out handling run as well.
  return FALSE;
}

// 手机收听… needs only a selected row; the other three ask the list, which also checks for a run under
// way.
void FollowingDialog::UpdateButtons() {
  const int selected = Selected();
  gtk_widget_set_sensitive(phoneButton_, selected >= 0);
  for (int i = 0; i < kFollowingButtonCount; ++i) {
    gtk_widget_set_sensitive(buttons_[i],
                             list_->Enabled(static_cast<FollowingButton>(i), selected));
  }
}

gboolean FollowingDialog::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<FollowingDialog*>(self)->Hide();
  return TRUE;  // kept for the next time
}

// Only Escape is handled. The dialog stays when the list stopped its own check, and hides
// otherwise; TRUE consumes the key in both cases.
gboolean FollowingDialog::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  auto* dialog = static_cast<FollowingDialog*>(self);
  if (!dialog->list_->Escape()) dialog->Hide();
  return TRUE;
}

void FollowingDialog::OnSelectionChanged(GtkTreeSelection*, gpointer self) {
  auto* dialog = static_cast<FollowingDialog*>(self);
  if (!dialog->filling_) dialog->UpdateButtons();
}

// UpdateButtons follows Press because Press can return without calling back, for example when it
// refuses a disabled button.
void FollowingDialog::OnButtonClicked(GtkButton* button, gpointer self) {
  auto* dialog = static_cast<FollowingDialog*>(self);
  const auto which =
      static_cast<FollowingButton>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kButtonKey)));
  // The list calls back with its new rows where they changed.
  dialog->list_->Press(which, dialog->Selected());
  dialog->UpdateButtons();
}

// The book passed on carries cell 0, which holds the title, or the address when the title is
// empty. The PhoneDialog is built on the first click and reused for later books.
void FollowingDialog::OnPhoneClicked(GtkButton*, gpointer self) {
  auto* dialog = static_cast<FollowingDialog*>(self);
  const int selected = dialog->Selected();
  const std::vector<FollowingRow>& rows = dialog->list_->Rows();
  if (selected < 0 || selected >= static_cast<int>(rows.size())) return;
  FollowedBook book;
  book.address = rows[std::size_t(selected)].address;
  book.title = rows[std::size_t(selected)].cells[0];
  if (!dialog->phone_) {
    const WindowOptions& options = dialog->list_->Options();
    dialog->phone_ = std::make_unique<PhoneDialog>(dialog->window_, options.Settings(),
                                                   options.Schedule(), dialog->dpi_);
  }
  dialog->phone_->Show(book);
}

}  // namespace kestrin
